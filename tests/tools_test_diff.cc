// qel diff and qel file --map on the bundled model: outputs, reports and exit
// statuses as a user sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::temp_dir;
using namespace qel_tool_test;

const std::string old_config = "hostname r1\n"
                               "interface Gi0/1\n"
                               " mtu 9000\n"
                               "!\n";
const std::string new_config = "hostname r1\n"
                               "interface Gi0/1\n"
                               " mtu 1500\n"
                               "!\n";
// The path that every expected xpath line is built around: a sign goes before it and the new value
// after it. The module name stands on the top node only, since the nodes below belong to the same
// module.
const std::string mtu = "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration"
                        "[interface-name='Gi0/1']/mtu";

TEST(QelDiff, FormsStatusesAndReports) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", old_config);
    std::string b = dir.write("b.cfg", new_config);
    // The four good lines still convert, so the mtu change is expected in the output even though
    // the fifth line matches no command and is reported as bad.cfg:5.
    std::string bad = dir.write("bad.cfg", new_config + "interface Gi0/1 mtux 1\n");
    // Status 0 means the change was written, 1 that a line or a file failed or that --exit-code
    // found a difference, and 2 that the command line was refused. A difference alone gives 0, as
    // the first row shows, so the 1 of the quiet row comes from the bad line, whose report -q
    // holds back.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"xpath", {"--format", "xpath", "diff", a, b}, "", 0, "+ " + mtu + " 1500\n", ""},
        {"the standard input", {"--format", "xpath", "diff", "-", b}, old_config, 0, "+ " + mtu + " 1500\n", ""},
        {"data", {"--data", "diff", a, b}, "", 0, "<interface-configurations xmlns=\"http://orvex.net/ns/yang/Orvex-ifmgr-cfg\">\n"
                                                  "  <interface-configuration>\n"
                                                  "    <interface-name>Gi0/1</interface-name>\n"
                                                  "    <mtu>1500</mtu>\n"
                                                  "  </interface-configuration>\n"
                                                  "</interface-configurations>\n",
         ""},
        {"map", {"--format", "xpath", "--map", "diff", a, b}, "", 0, "+ " + mtu + " 1500 # " + b + ":3\n", ""},
        {"running", {"--target", "running", "diff", a, a}, "", 0, "<edit-config>\n  <target>\n    <running/>\n  </target>\n  <config/>\n</edit-config>\n", ""},
        {"exit code, same", {"--exit-code", "--format", "xpath", "diff", a, a}, "", 0, "", ""},
        {"exit code, different", {"--exit-code", "--format", "xpath", "diff", a, b}, "", 1, "+ " + mtu + " 1500\n", ""},
        {"a line that does not convert", {"--format", "xpath", "diff", a, bad}, "", 1, "+ " + mtu + " 1500\n", bad + ":5: no command matches: interface Gi0/1 mtux 1\n"},
        {"quiet", {"-q", "--format", "xpath", "diff", bad, a}, "", 1, "+ " + mtu + " 9000\n", ""},
        {"a file that cannot be read", {"diff", a, dir.path() + "/none.cfg"}, "", 1, "", "qel: " + dir.path() + "/none.cfg: No such file or directory\n"},
        {"two standard inputs", {"diff", "-", "-"}, "", 2, "", "qel: the standard input (-) can be read once only\n"},
        {"one file", {"diff", a}, "", 2, "", "qel: usage: qel [OPTIONS] diff OLD NEW\n"},
        {"exit code elsewhere", {"--exit-code", "file", a}, "", 2, "", "qel: --exit-code is for qel diff\n"},
        {"a bad target", {"--target", "startup", "diff", a, b}, "", 2, "", "qel: unknown target 'startup' (running or candidate)\n"},
        {"validation", {"--yang", dir.path(), "diff", a, b}, "", 2, "", "qel: a change is no instance data; diff takes no --yang\n"},
        {"classic data", {"--classic", "diff", a, b}, "", 2, "", "qel: diff works on standard data; it takes no --classic\n"},
    };
    // Output and errors are compared whole, so a stray extra line on either stream fails the row.
    // The trace names the row, as the expectations are shared by all of them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = qel(dir, c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(QelDiff, OutputFolder) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", old_config);
    std::string b = dir.write("b.cfg", new_config);
    run_result r = qel(dir, {"--format", "json", "-o", dir.path() + "/out", "diff", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The document is named after the NEW file with the ending of the format, so b.cfg becomes
    // b.json, and nothing goes to the standard output.
    std::string patch = qel_test::read_file(dir.path() + "/out/b.json");
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix without scanning the rest of the patch.
    EXPECT_EQ(patch.rfind("{\n  \"ietf-yang-patch:yang-patch\" : {\n", 0), 0u) << patch;
}

// The change is never written over one of its inputs.
TEST(QelDiff, OutputFolderNeverReplacesAnInput) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", old_config);
    // The input ends in .xml so that the document made from it, in the default format, would get
    // the very same name.
    std::string b = dir.write("b.xml", new_config);
    // The added "/." spells the folder differently from the path of b, so comparing the two paths
    // as plain text would not show that they are one file.
    run_result r = qel(dir, {"-o", dir.path() + "/.", "diff", a, b});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qel: the document of " + b + " would replace the input " + b + "\n");
    EXPECT_EQ(qel_test::read_file(b), new_config);
}

TEST(QelFileMap, EveryValueAtTheLineThatSetItLast) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", old_config + "interface Gi0/1 mtu 1514\nhostname\n");
    run_result r = qel(dir, {"file", "--map", a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, a + ":1: /Orvex-shellutil-cfg:host-name r1\n" + a + ":5: " + mtu + " 1514\n");
    EXPECT_EQ(r.err, a + ":6: incomplete command: hostname\n");
    run_result refused = qel(dir, {"--map", "show", "x"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "qel: --map is for qel file and qel diff\n");
}

TEST(QelDiff, Help) {
    temp_dir dir;
    // The vector type is spelled out for both entries because a range-for cannot deduce a type
    // from nested braces.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"help", "diff"}, std::vector<std::string>{"diff", "--help"}}) {
        run_result r = qel(dir, args);
        EXPECT_EQ(r.status, 0);
        // Only the first line is compared, so the text of the options below it can change without
        // touching this test.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "usage: qel [OPTIONS] diff OLD NEW");
    }
    EXPECT_NE(qel(dir, {"--help"}).out.find("  diff OLD NEW        the change that turns"),
              std::string::npos);
}

}  // namespace
