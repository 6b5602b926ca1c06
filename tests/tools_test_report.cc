// What qel tells about its input: the FILE:LINE report of lines that do not
// convert, validation against YANG modules, the progress bar of a batch on a
// terminal, and output that cannot be written.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::read_file;
using qel_test::temp_dir;
using namespace qel_tool_test;

// Runs the real qel program on small configurations and compares its exit status, standard output
// and standard error with exact expected text. Every test writes its input into a temporary folder
// of its own, which is also where its programs run, so short names such as r.cfg resolve and come
// back unchanged in the reports. Most tests loop over a table of cases, with the case's name or a
// word of its arguments as the failure label. Where a test needs stricter YANG rules, it copies
// the bundled modules into that folder and edits the text of one. The progress bar is read from a
// pseudo-terminal instead of caught streams.
std::string source(const char *relative) { return std::string(QEL_SOURCE_DIR) + "/" + relative; }

// Mixes two lines that convert, 1 and 8, with seven that fail for different reasons, and checks
// that each failure keeps its own line number while the rest still converts.
TEST(QelReport, EveryLineThatDoesNotConvertIsNamed) {
    temp_dir dir;
    // The NUL is appended as a single char because a string built from a literal ends at the first
    // NUL. The literals are also split after \x9b: a hex escape takes every hex digit that
    // follows, so the 2 of "2J" would otherwise become part of the escape.
    const std::string config = std::string(
                                   "hostname r1\n"
                                   "hostnme r2\n"
                                   "interface GigabitEthernet0/0/0/0\n"
                                   " mtu abc\n"
                                   "!\n"
                                   "\tmtu 1500\n"
                                   "interface GigabitEthernet0/0/0/1\n"
                                   " mtu 9000\n"
                                   "!\n"
                                   "hostname r") +
                               '\0' + "3\n" +
                               "hostname \x1b[2Jr4\n" +  // a control character the terminal would act on
                               "hostnme \xc2\x9b"
                               "2J \x9b"
                               "2J \xc3\xa9\xc4\x81\xe2\x80\x9b\n" +  // CSI as UTF-8 and as a byte
                               "vlan GigabitEthernet0/0/0/2 100 enabled \xc2\x9b"
                               "2J\n";  // and quoted by a reason
    std::string file = dir.write("r.cfg", config);
    // GigabitEthernet0/0/0/0 is absent because its only setting, "mtu abc", was refused, and a
    // header alone leaves no entry. The host name stays r1, as none of the later hostname lines
    // converts.
    const std::string document =
        "{\"Orvex-shellutil-cfg:host-name\" : \"r1\","
        "\"Orvex-ifmgr-cfg:interface-configurations\" : {\"interface-configuration\" : "
        "[{\"interface-name\" : \"GigabitEthernet0/0/0/1\",\"mtu\" : 9000}]}}\n";
    const std::string report = "r.cfg:2: no command matches: hostnme r2\n"
                               "r.cfg:4: bad uint32 'abc':  mtu abc\n"
                               "r.cfg:6: indented with a tab: \tmtu 1500\n"
                               "r.cfg:10: NUL byte in line: hostname r\\03\n"
                               "r.cfg:11: bad string '\\x1b[2Jr4': hostname \\x1b[2Jr4\n"
                               "r.cfg:12: no command matches: hostnme \\u009b2J \\x9b2J \xc3\xa9\xc4\x81\xe2\x80\x9b\n"
                               "r.cfg:13: not a boolean: '\\u009b2J': vlan GigabitEthernet0/0/0/2 100 enabled \\u009b2J\n";
    // Commands and lines are counted apart. Block headers and "!" lines are no commands, and the
    // unconverted count covers all seven reported lines.
    const std::string summary = "qel: 1 file, 13 lines, 8 commands, 7 unconverted lines\n";
    std::string from_stdin = report;
    // Turns the report for r.cfg into the one for standard input. The step of 8 is the length of
    // "<stdin>:", so the search goes on just behind the replaced name.
    for (size_t at = 0; (at = from_stdin.find("r.cfg:", at)) != std::string::npos; at += 8)
        from_stdin.replace(at, 5, "<stdin>");
    // The same input gives the same document in all three cases; only the name in the report
    // differs, and -q drops both the report and the summary but not the exit status.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"a file", {"--format", "compact", "file", "r.cfg"}, report + summary},
        {"the standard input", {"--format", "compact", "file", "-"}, from_stdin + summary},
        {"-q", {"-q", "--format", "compact", "file", "r.cfg"}, ""},
    };
    for (const auto &c : cases) {
        // What converted is printed all the same; the exit status says not all did.
        run_result r = qel(dir, c.args, config);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, document) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// A run that converts nothing fails with status 1 and prints no document, even when no line was
// wrong.
TEST(QelReport, AFileWithNothingToConvertSaysSo) {
    temp_dir dir;
    dir.write("empty.cfg", "");
    dir.write("comments.cfg", "!\n! nothing but comments\n");
    dir.write("typo.cfg", "hostnme r1\n");
    // The remark about an empty file is due only at 0 lines: comments.cfg has two lines and no
    // command, so it goes without. For typo.cfg the line's own report comes first, then the note
    // on the file, then the summary, with its nouns in the singular. The cfg form reads no file
    // and so has no summary.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"file", "empty.cfg"}, "", "qel: empty.cfg: nothing converted (the file is empty)\n"
                                    "qel: 1 file, 0 lines, 0 commands, 0 unconverted lines\n"},
        {{"file", "-"}, "", "qel: <stdin>: nothing converted (the file is empty)\n"
                            "qel: 1 file, 0 lines, 0 commands, 0 unconverted lines\n"},
        {{"file", "comments.cfg"}, "", "qel: comments.cfg: nothing converted\n"
                                       "qel: 1 file, 2 lines, 0 commands, 0 unconverted lines\n"},
        {{"file", "typo.cfg"}, "", "typo.cfg:1: no command matches: hostnme r1\n"
                                   "qel: typo.cfg: nothing converted\n"
                                   "qel: 1 file, 1 line, 1 command, 1 unconverted line\n"},
        {{"cfg", ""}, "", "qel: nothing converted\n"},
    };
    for (const auto &c : cases) {
        run_result r = qel(dir, c.args, c.input);
        // The second argument labels a failure, so every case needs at least two arguments.
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

// Every tenth line bad: each is reported once, with its own number, and the
// document is that of the file without them.
TEST(QelReport, ManyBadLinesEachReportedOnce) {
    temp_dir dir;
    std::string bad, clean, expected;
    constexpr int blocks = 300;
    // A block is ten lines in the bad file and nine in the clean one: a header, the bad line (bad
    // file only), seven settings and "!". The settings repeat mtu, description and shutdown, so
    // one leaf is set more than once in a block.
    for (int i = 0; i < blocks; ++i) {
        std::string head = "interface GigabitEthernet0/0/0/" + std::to_string(i) + "\n";
        std::string tail = " mtu " + std::to_string(1500 + i) + "\n description link-" +
                           std::to_string(i) + "\n shutdown\n mtu 9000\n description x\n"
                                               " shutdown\n mtu 1600\n!\n";
        // The bad line stands right behind the header, so it must not end the block: the settings
        // after it still belong to that interface.
        bad += head + " mtux " + std::to_string(i) + "\n" + tail;
        clean += head + tail;
        expected += "bad.cfg:" + std::to_string(10 * i + 2) + ": no command matches:  mtux " +
                    std::to_string(i) + "\n";
    }
    dir.write("bad.cfg", bad);
    dir.write("clean.cfg", clean);
    run_result b = qel(dir, {"file", "bad.cfg"});
    run_result c = qel(dir, {"file", "clean.cfg"});
    EXPECT_EQ(b.status, 1);
    // A bad line still counts as a command: 300 blocks of 8 make 2400, against 300 of 7, or 2100,
    // in the clean file.
    EXPECT_EQ(b.err, expected + "qel: 1 file, 3000 lines, 2400 commands, 300 unconverted lines\n");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "qel: 1 file, 2700 lines, 2100 commands, 0 unconverted lines\n");
    // Without this check, two empty documents would pass the comparison below.
    EXPECT_FALSE(c.out.empty());
    EXPECT_EQ(b.out, c.out);
}

// Checks generated data against YANG modules in several output formats, and that an invalid value
// is traced back to the input line that set it.
TEST(QelValidation, DataCheckedAgainstYangModules) {
    temp_dir dir;
    const std::string yang = source("examples/yang");
    const std::string router = source("examples/router.cfg");
    // The bundled modules with the MTU allowed up to 1000 only.
    std::string narrow = dir.path() + "/yang";
    ASSERT_EQ(mkdir(narrow.c_str(), 0700), 0);
    // The narrowed folder takes the place of the bundled one in --yang, so the unchanged modules
    // are copied along with the edited one.
    for (const char *module : {"Orvex-types", "Orvex-if-types", "Orvex-shellutil-cfg",
                               "Orvex-ifmgr-cfg", "Orvex-ipv4-io-cfg", "Orvex-ospf-cfg",
                               "Orvex-vlan-cfg", "Orvex-ifmgr-oper", "Orvex-ospf-oper",
                               "Orvex-eth-cfg", "Orvex-swvlan-cfg", "Orvex-static-cfg"}) {
        std::string text = read_file(yang + "/" + module + ".yang");
        if (std::string(module) == "Orvex-ifmgr-cfg") {
            // The type is searched for from the mtu leaf on, so the range lands on that leaf and
            // not on an earlier uint32. The 12 below is the length of "type uint32;". The
            // assertions stop the test if the module's text no longer matches, before replace is
            // given a position outside the string.
            size_t mtu = text.find("leaf mtu");
            ASSERT_NE(mtu, std::string::npos);
            size_t type = text.find("type uint32;", mtu);
            ASSERT_NE(type, std::string::npos);
            text.replace(type, 12, "type uint32 { range \"1..1000\"; }");
        }
        qel_test::write_file(narrow + "/" + module + ".yang", text);
    }
    const std::string out_of_range = "Unsatisfied range - value \"9000\" is out of the allowed range";
    const std::string vlans = dir.write("vlans.cfg", "vlan GigabitEthernet0/0/0/2 5000\n"
                                                     " enabled true\n"
                                                     " label x\n"
                                                     "!\n"
                                                     "vlan GigabitEthernet0/0/0/2 100\n"
                                                     " label 5000\n"
                                                     " enabled false\n"
                                                     "!\n");
    const std::string twice = dir.write("twice.cfg", "interface GigabitEthernet0/0/0/0\n"
                                                     " mtu 500\n"
                                                     " mtu 9000\n"
                                                     "!\n");
    // A value that fails validation is no unconverted line: the line did convert, so the summary
    // still says 0 while the status is 1. For cfg the line number is the position of the argument,
    // so the second command is <arguments>:2. Cases that read no file expect no summary.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"the bundled file", {"--yang", yang, "file", router}, 0, "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"the data alone", {"--yang", yang, "--data", "file", router}, 0, "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"JSON", {"--yang", yang, "--format", "json", "file", router}, 0, "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"show data", {"--yang", yang, "show", "interface", "GigabitEthernet0/0/0/0"}, 0, ""},
        {"JSON show data with a leaf that got no value",
         {"--yang", yang, "--format", "json", "show", "interface", "GigabitEthernet0/0/0/1"},
         0,
         ""},
        {"XPaths: their data is checked", {"--yang", yang, "--format", "xpath", "file", router}, 0, "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"XPaths of data out of range", {"--yang", narrow, "--format", "xpath", "file", router}, 1, router + ":7: " + out_of_range + ":  mtu 9000\n" + "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"a value out of range, named by its line", {"--yang", narrow, "file", router}, 1, router + ":7: " + out_of_range + ":  mtu 9000\n" + "qel: 1 file, 47 lines, 24 commands, 0 unconverted lines\n"},
        {"the same in a command argument",
         {"--yang", narrow, "cfg", "hostname r1", "interface GigabitEthernet0/0/0/0 mtu 9000"},
         1,
         "<arguments>:2: " + out_of_range + ": interface GigabitEthernet0/0/0/0 mtu 9000\n"},
        // The line that typed the bad value: a block header for a key, the
        // later of two lines that set one leaf.
        {"a key out of range, named by its header",
         {"--yang", yang, "file", vlans},
         1,
         vlans + ":1: Unsatisfied range - value \"5000\" is out of the allowed range: "
                 "vlan GigabitEthernet0/0/0/2 5000\n" +
             "qel: 1 file, 8 lines, 4 commands, 0 unconverted lines\n"},
        {"a leaf set twice, named by the line of the bad value",
         {"--yang", narrow, "file", twice},
         1,
         twice + ":3: " + out_of_range + ":  mtu 9000\n" +
             "qel: 1 file, 4 lines, 2 commands, 0 unconverted lines\n"},
        {"a folder that is not there", {"--yang", dir.path() + "/none", "cfg", "hostname r1"}, 1, "qel: --yang " + dir.path() + "/none: cannot open the folder: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        run_result r = qel(dir, c.args);
        // Status 1 stands both for invalid data and for a folder that cannot be opened; the check
        // on the output below tells them apart.
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The document is printed whether or not it is valid.
        EXPECT_EQ(r.out.empty(), c.name == std::string("a folder that is not there")) << c.name;
    }
}

// A condition on another module's data: a VLAN is refused on a shut-down
// interface, each document judged as libyang judges it whole.
TEST(QelValidation, ConditionOnAnotherModule) {
    temp_dir dir;
    std::string yang = dir.path() + "/yang";
    ASSERT_EQ(mkdir(yang.c_str(), 0700), 0);
    for (const char *module : {"Orvex-types", "Orvex-if-types", "Orvex-shellutil-cfg", "Orvex-ifmgr-cfg",
                               "Orvex-ipv4-io-cfg", "Orvex-ospf-cfg", "Orvex-vlan-cfg", "Orvex-ifmgr-oper",
                               "Orvex-ospf-oper"}) {
        std::string text = read_file(source("examples/yang/") + module + ".yang");
        if (std::string(module) == "Orvex-vlan-cfg") {
            // The must expression refers to the interface module by the prefix ifm, so the import
            // that declares the prefix has to be added as well.
            size_t at = text.find("import Orvex-if-types");
            ASSERT_NE(at, std::string::npos);
            text.insert(at, "import Orvex-ifmgr-cfg { prefix ifm; }\n  ");
            const std::string interfaces = "/ifm:interface-configurations/ifm:interface-configuration";
            // The condition goes into the first boolean leaf, the one "enabled" sets. There
            // current() is the leaf itself and its parent holds the VLAN's interface name, so the
            // path picks the interface entry of that same name and fails if it has a shutdown.
            at = text.find("type boolean;");
            ASSERT_NE(at, std::string::npos);
            text.insert(at, "must \"not(" + interfaces + "[ifm:interface-name = current()/../interface-name]" +
                                "/ifm:shutdown)\";\n        ");
        }
        qel_test::write_file(yang + "/" + module + ".yang", text);
    }
    const struct {
        const char *name;
        const char *config;
        int status;
        const char *err;  // the start of the first report line
    } cases[] = {
        {"a configured interface", "interface GigabitEthernet0/0/0/0\n mtu 1500\n!\n"
                                   "vlan GigabitEthernet0/0/0/0 5 enabled true\n",
         0,
         "qel: 1 file, 4 lines, 2 commands, 0 unconverted lines\n"},
        {"another interface shut down", "interface GigabitEthernet0/0/0/1\n shutdown\n!\n"
                                        "vlan GigabitEthernet0/0/0/0 5 enabled true\n",
         0,
         "qel: 1 file, 4 lines, 2 commands, 0 unconverted lines\n"},
        {"a shut-down interface", "interface GigabitEthernet0/0/0/0\n shutdown\n!\n"
                                  "vlan GigabitEthernet0/0/0/0 5 enabled true\n",
         1,
         "r.cfg:4: Must condition"},
    };
    for (const auto &c : cases) {
        dir.write("r.cfg", c.config);
        run_result r = qel(dir, {"--yang", yang, "file", "r.cfg"});
        EXPECT_EQ(r.status, c.status) << c.name;
        // Only the start is compared, which leaves the rest of the condition's message open. For
        // the valid cases that start is the summary itself, so a report line printed before it
        // would fail the check.
        EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err) << c.name << ": " << r.err;
    }
}

// The documents go to the folder given with -o, so the screen shows nothing but the bar and the
// summary.
TEST(QelBatch, ProgressBarOnATerminal) {
    temp_dir dir;
    std::vector<std::string> args = {"-j", "2", "-o", dir.path() + "/out", "file"};
    for (int i = 0; i < 3; ++i)
        args.push_back(dir.write("r" + std::to_string(i) + ".cfg",
                                 "hostname r" + std::to_string(i) + "\n!\n"));
    terminal t(program("qel"), args, {});
    std::string screen = t.read_until("unconverted lines\r\n", true);
    EXPECT_EQ(t.wait(), 0);
    // The last bar shows every file done; it is cleared before the summary.
    EXPECT_NE(screen.find("\r[==============================] 3/3 files, "), std::string::npos)
        << screen;
    // The sequence \033[K erases to the end of the line. The last bar ends with one, then a
    // carriage return and a second one wipe the bar, so the summary starts on an empty line. The
    // terminal turns each newline into \r\n.
    EXPECT_NE(screen.find(" lines/s, 0:00 left\033[K\r\033[Kqel: 3 files, 6 lines, 3 commands, "
                          "0 unconverted lines\r\n"),
              std::string::npos)
        << screen;

    // One file makes no bar.
    terminal one(program("qel"), {"-o", dir.path() + "/out", "file", args.back()}, {});
    screen = one.read_until("unconverted lines\r\n", true);
    EXPECT_EQ(one.wait(), 0);
    // The comparison is exact, so a single stray escape sequence would show.
    EXPECT_EQ(screen, "qel: 1 file, 2 lines, 1 command, 0 unconverted lines\r\n");
}

// Covers two kinds of failed write: a standard output that takes no data, and an output file that
// grows past a size limit.
TEST(QelBatch, OutputThatCannotBeWritten) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", "hostname r1\n");
    const std::string full = "qel: cannot write the standard output: No space left on device\n";
    // Each way of printing has to notice the failed write, help and version included. Runs over
    // files still give their summary after the error, since that goes to standard error.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"file", a}, full + "qel: 1 file, 1 line, 1 command, 0 unconverted lines\n"},
        {{"--merge", "file", a, a}, full + "qel: 2 files, 2 lines, 2 commands, 0 unconverted lines\n"},
        {{"show", "interface", "GigabitEthernet0/0/0/0"}, full},
        {{"xpaths", "show", "interface", "GigabitEthernet0/0/0/0"}, full},
        {{"schema", "RootCfg.OSPF"}, full},
        {{"dump", "modules"}, full},
        {{"--help"}, full},
        {{"--version"}, full},
    };
    for (const auto &c : cases) {
        // /dev/full can be opened, but every write to it fails for lack of space, so the error
        // appears only when the output is written.
        run_result r = run(dir, program("qel"), c.args, {}, "", "/dev/full");
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }

    // A document too big to write: the file of the last run stays whole, the
    // others are written.
    std::string big_config;
    // Makes 3000 lines with 1000 commands; a.cfg adds one of each, hence the 3001 and 1001
    // expected below.
    for (int i = 0; i < 1000; ++i)
        big_config += "interface GigabitEthernet0/0/0/" + std::to_string(i) + "\n mtu 9000\n!\n";
    std::string big = dir.write("big.cfg", big_config);
    std::string out = dir.path() + "/out";
    run_result first = qel(dir, {"-q", "-o", out, "file", big, a});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string kept = read_file(out + "/big.xml");
    // The document must be far larger than the limit of at most 16 KiB, or the second run would
    // not fail and the test would show nothing.
    ASSERT_GT(kept.size(), 65536u);
    // Replaces the good result with a marker, so that a file written by the next run can be told
    // from one left alone.
    qel_test::write_file(out + "/a.xml", "old\n");
    // At most 16 blocks (8 or 16 KiB) a file, the signal of a longer write ignored.
    run_result limited =
        run(dir, "/bin/sh",
            {"-c", "ulimit -f 16 && trap '' XFSZ && exec \"$0\" \"$@\"", program("qel"), "-j", "1",
             "-o", out, "file", big, a});
    EXPECT_EQ(limited.status, 1);
    // An ignored signal stays ignored across exec, so the write that is too long returns an error
    // that qel can report instead of ending the program. The summary still counts both files.
    EXPECT_EQ(limited.err, "qel: cannot write " + out + "/big.xml: File too large\n"
                                                        "qel: 2 files, 3001 lines, 1001 commands, 0 unconverted lines\n");
    // The failed write must leave neither a shortened nor an empty file in place of the earlier
    // result.
    EXPECT_EQ(read_file(out + "/big.xml"), kept);
    // The marker is gone and the file holds just what the same conversion prints to standard
    // output, so the failure of one file did not keep the other from being written.
    EXPECT_EQ(read_file(out + "/a.xml"), qel(dir, {"file", a}).out);
}

}  // namespace
