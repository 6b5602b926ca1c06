// qel file over many files (-o DIR, --merge, -j N), the finished document
// (--data, message-ids, a full disk), start-up reports and help.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::read_file;
using qel_test::temp_dir;
using namespace qel_tool_test;

// Four lines but two commands: "hostname r1", and the interface line joined with its "mtu 9000".
// The summaries checked below count on these numbers, so a change here changes them too.
constexpr const char *config_a =
    "hostname r1\n"
    "interface GigabitEthernet0/0/0/0\n"
    " mtu 9000\n"
    "!\n";
// Six lines and two commands, one for "router-id" and one for "cost". The cost line has three
// parents, "router ospf 100", "area 0" and the interface, which tests folding over several levels.
constexpr const char *config_b =
    "router ospf 100\n"
    " router-id 10.255.0.1\n"
    " area 0\n"
    "  interface GigabitEthernet0/0/0/0\n"
    "   cost 10\n"
    "!\n";

std::string source(const char *relative) { return std::string(QEL_SOURCE_DIR) + "/" + relative; }

// The document of one file, converted alone.
std::string alone(const temp_dir &dir, const std::string &path,
                  const std::vector<std::string> &options = {}) {
    // The options go before the subcommand. The batch tests use the result as their reference, so
    // they check that a batch run equals single runs and do not repeat whole documents.
    std::vector<std::string> args = options;
    args.push_back("file");
    args.push_back(path);
    run_result r = qel(dir, args);
    EXPECT_EQ(r.status, 0) << path << "\n"
                           << r.err;
    return r.out;
}

// The output name is the input name with its last suffix replaced, or with a suffix added where
// there is none: a.cfg, b.conf and c become a.xml, b.xml and c.xml. A folder or a missing file
// among the inputs is reported and does not keep the others from being converted.
TEST(QelBatch, EachFileGetsItsDocumentAndEveryFailureIsNamed) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", config_a);
    std::string b = dir.write("b.conf", config_b);
    std::string c = dir.write("c", "hostname r3\n");
    ASSERT_EQ(mkdir((dir.path() + "/folder.cfg").c_str(), 0700), 0);
    std::string out = dir.path() + "/out";
    // One process and three must give the same messages in the same order, however the files are
    // shared out. The second pass writes over the documents of the first.
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        run_result r = qel(dir, {"-j", jobs, "-o", out, "file", a, "folder.cfg", b, "missing.cfg", c});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The three readable files have 4, 6 and 1 lines, which makes 11, and 2, 2 and 1 commands,
        // which makes 5. The two bad inputs are included in the 5 files and add nothing else.
        EXPECT_EQ(r.err,
                  "qel: folder.cfg: is a directory\n"
                  "qel: missing.cfg: No such file or directory\n"
                  "qel: 5 files, 11 lines, 5 commands, 0 unconverted lines, 2 files not read\n");
        EXPECT_EQ(read_file(out + "/a.xml"), alone(dir, a));
        EXPECT_EQ(read_file(out + "/b.xml"), alone(dir, b));
        EXPECT_EQ(read_file(out + "/c.xml"), alone(dir, c));
    }
    // JSON documents are named .json; an unchanged run keeps every byte.
    run_result json = qel(dir, {"--format", "compact", "-o", out, "file", a});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "qel: 1 file, 4 lines, 2 commands, 0 unconverted lines\n");
    EXPECT_EQ(read_file(out + "/a.json"), alone(dir, a, {"--format", "compact"}));
}

TEST(QelBatch, ManyFilesAcrossWorkers) {
    temp_dir dir;
    // Six words stand before the first file name, and the insert position below depends on that
    // number. With -q there is no summary line, so the expected errors are just the two bad
    // inputs.
    std::vector<std::string> args = {"-q", "-j", "4", "-o", dir.path() + "/out", "file"};
    constexpr int files = 10000;
    for (int i = 0; i < files; ++i)
        args.push_back(dir.write("r" + std::to_string(i) + ".cfg",
                                 "hostname r" + std::to_string(i) + "\n"));
    // A folder in the middle, and a file that cannot be read at the end.
    std::string folder = dir.path() + "/folder.cfg";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Skips the six leading words and 5000 files, so the folder stands between r4999.cfg and
    // r5000.cfg.
    args.insert(args.begin() + 6 + files / 2, folder);
    std::string locked = dir.write("locked.cfg", "hostname locked\n");
    chmod(locked.c_str(), 0);
    // Mode 0 does not stop root from reading, so the test asks the system and expects the
    // "Permission denied" line only where the file really is closed. The status is 1 in both cases
    // because of the folder.
    bool readable = access(locked.c_str(), R_OK) == 0;  // root reads it anyway
    args.push_back(locked);
    run_result r = qel(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qel: " + folder + ": is a directory\n" +
                         (readable ? "" : "qel: " + locked + ": Permission denied\n"));
    EXPECT_EQ(r.out, "");
    std::string one = alone(dir, dir.path() + "/r0.cfg");
    // Compares the first two files, the last one before the folder and the last of all. Only the
    // name differs between the documents, so each expected text is made from that of r0.
    for (int i : {0, 1, 4999, files - 1}) {
        std::string expected = one;
        expected.replace(expected.find("r0"), 2, "r" + std::to_string(i));
        EXPECT_EQ(read_file(dir.path() + "/out/r" + std::to_string(i) + ".xml"), expected) << i;
    }
    // Each comparison adds 1 or 0. This looks at all 10000 names, so a document skipped by a
    // worker is noticed even if it is not among the four compared.
    size_t written = 0;
    for (int i = 0; i < files; ++i)
        written += access((dir.path() + "/out/r" + std::to_string(i) + ".xml").c_str(), F_OK) == 0;
    EXPECT_EQ(written, size_t(files));
}

TEST(QelBatch, MergeGivesOneDocumentOfAllFiles) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", config_a);
    // A file that ends inside a block: the next file's lines never fold into it.
    std::string b = dir.write("b.cfg", "interface GigabitEthernet0/0/0/1\n mtu 1500");
    std::string c = dir.write("c.cfg", config_b);
    // The reference closes each block with "!" by hand. If the merge let b.cfg's open interface
    // run on, "router ospf 100" could be folded under it and the documents would differ.
    std::string joined = dir.write("joined.cfg", std::string(config_a) + "!\n" +
                                                     "interface GigabitEthernet0/0/0/1\n mtu 1500\n!\n" +
                                                     config_b);
    run_result r = qel(dir, {"--merge", "file", a, b, c});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alone(dir, joined));
    // The lines are 4, 2 and 6, the commands 2, 1 and 2. The unended last line of b.cfg counts as
    // a line.
    EXPECT_EQ(r.err, "qel: 3 files, 12 lines, 5 commands, 0 unconverted lines\n");

    // A file that cannot be read is named; the others still make the document.
    run_result missing = qel(dir, {"--merge", "file", a, "missing.cfg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, alone(dir, a));
    EXPECT_EQ(missing.err, "qel: missing.cfg: No such file or directory\n"
                           "qel: 2 files, 4 lines, 2 commands, 0 unconverted lines, 1 file not read\n");
}

TEST(QelBatch, RefusesWhatCannotBeWritten) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", config_a);
    std::string other = dir.path() + "/sub";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    std::string a2 = dir.write("sub/a.txt", config_b);
    // Inputs that an output would replace: by its own name, or through a link.
    std::string own = dir.write("in/own.xml", config_a);
    // The document of linked.cfg would be named in/linked.xml, and that name leads to a.cfg.
    // Comparing path names alone would miss this, so the check has to follow the link.
    ASSERT_EQ(symlink(a.c_str(), (dir.path() + "/in/linked.xml").c_str()), 0);
    std::string linked = dir.write("linked.cfg", config_b);
    // Status 2 is for requests that are refused as they stand, status 1 for the output folder that
    // turns out to be a file. Both a.cfg and sub/a.txt would become a.xml, which is why that pair
    // is refused and neither document simply wins.
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"several files to the standard output", {"file", a, a2}, 2, "qel: several files make several documents: give -o DIR for one file each, or --merge "
                                                                     "for one document of them all\n"},
        {"two files of one name", {"-o", "out", "file", a, a2}, 2, "qel: " + a + " and " + a2 + " would both be written to out/a.xml\n"},
        {"an input as its own output", {"-o", "in", "file", "in/own.xml"}, 2, "qel: the document of in/own.xml would replace the input in/own.xml\n"},
        {"an output linked to another input", {"-o", "in", "file", a, linked}, 2, "qel: the document of " + linked + " would replace the input " + a + "\n"},
        {"merge into a folder", {"--merge", "-o", "out", "file", a, a2}, 2, "qel: --merge prints one document; it does not take -o DIR\n"},
        {"a folder that is a file", {"-o", a, "file", a2}, 1, "qel: the output folder " + a + " is not a folder\n"},
        {"the standard input twice", {"--merge", "file", "-", "-"}, 2, "qel: the standard input (-) can be read once only\n"},
        {"-o for another command", {"-o", "out", "cfg", "hostname r1"}, 2, "qel: -o is for qel file\n"},
        {"no number of jobs", {"-j", "0", "file", a}, 2, "qel: option -j takes a number of processes, not '0'\n"},
    };
    for (const auto &c : cases) {
        run_result r = qel(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // The refusals must come before anything is written, so the inputs still hold their first
    // content.
    EXPECT_EQ(read_file(own), config_a);
    EXPECT_EQ(read_file(a), config_a);
    // The output folder is made with the folders above it, but not through a file.
    run_result nested = qel(dir, {"-o", "new/deeper/out", "file", a});
    EXPECT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(read_file(dir.path() + "/new/deeper/out/a.xml"), alone(dir, a));
    // Here a parent of the wanted folder is a regular file, so the system's own reason is "Not a
    // directory".
    run_result blocked = qel(dir, {"-o", a + "/out", "file", a});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "qel: cannot make the output folder " + a + "/out: Not a directory\n");

    // A full disk: the document is lost, and said so.
    run_result full = run(dir, program("qel"), {"cfg", "hostname r1"}, {}, "", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "qel: cannot write the standard output: No space left on device\n");
}

TEST(QelOutput, DataFormAndMessageIds) {
    temp_dir dir;
    std::string a = dir.write("a.cfg", config_a);
    std::string b = dir.write("b.cfg", config_b);
    run_result full = qel(dir, {"file", a});
    run_result data = qel(dir, {"--data", "file", a});
    ASSERT_EQ(full.status, 0);
    EXPECT_EQ(data.status, 0);
    // The elements below <config>, moved left by its depth and one step more.
    std::string expected;
    std::vector<std::string> lines;
    // Cuts the output into lines without their line ends. The loop relies on the text ending with
    // a line end: the last search then finds one, and at reaches the size.
    for (size_t at = 0; at < full.out.size();) {
        size_t end = full.out.find('\n', at);
        lines.push_back(full.out.substr(at, end - at));
        at = end + 1;
    }
    // The frame takes seven lines: five down to <config> and two closing ones. More than seven
    // means that there is at least one line of data.
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[4], "  <config>");
    // Starts after <config> and stops before the two closing lines. The four characters removed
    // are the two blanks before <config> and the two of one more step, so the top elements begin
    // at the left edge.
    for (size_t i = 5; i + 2 < lines.size(); ++i) expected += lines[i].substr(4) + "\n";
    EXPECT_EQ(data.out, expected);
    // With --data the frame is dropped, so the rpc format gives the same text as the default one.
    EXPECT_EQ(qel(dir, {"--data", "--format", "rpc", "file", a}).out, expected);

    // Every document of a run has its own message-id.
    run_result rpc = qel(dir, {"--format", "rpc", "-j", "2", "-o", "out", "file", a, b});
    EXPECT_EQ(rpc.status, 0);
    EXPECT_EQ(read_file(dir.path() + "/out/a.xml").substr(0, 21), "<rpc message-id=\"101\"");
    EXPECT_EQ(read_file(dir.path() + "/out/b.xml").substr(0, 21), "<rpc message-id=\"102\"");
    // Without a subcommand each input line is its own command and gives its own document, so the
    // ids must go on counting within one process.
    run_result two = qel(dir, {"--format", "rpc"}, "hostname r1\nhostname r2\n");
    EXPECT_NE(two.out.find("<rpc message-id=\"101\""), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("<rpc message-id=\"102\""), std::string::npos) << two.out;
}

TEST(QelStartUp, MetadataProblemsAreReported) {
    temp_dir dir;
    std::string meta = dir.path() + "/meta";
    ASSERT_EQ(mkdir(meta.c_str(), 0700), 0);
    qel_test::write_file(meta + "/host.xml", read_file(source("examples/meta/Orvex-shellutil-cfg.xml")));
    qel_test::write_file(meta + "/broken.xml", "<m ns='x'>\n<a node='leaf'>\n</m>\n");
    qel_test::write_file(meta + "/empty.xml", "");
    // What the other files hold still converts, but the run is not clean.
    run_result r = qel(dir, {"--meta", meta, "--format", "compact", "cfg", "hostname r1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}\n");
    // Directory order decides which comes first.
    std::string broken = meta + "/broken.xml:3: Opening and ending tag mismatch: a line 2 and m\n";
    std::string empty = meta + "/empty.xml:1: Document is empty\n";
    EXPECT_TRUE(r.err == broken + empty || r.err == empty + broken) << r.err;

    std::string bare = dir.path() + "/bare";
    ASSERT_EQ(mkdir(bare.c_str(), 0700), 0);
    // The folder exists but holds no *.xml file, which gives another message than a folder that is
    // missing.
    qel_test::write_file(bare + "/notes.txt", "no metadata here\n");
    run_result none = qel(dir, {"--meta", bare, "cfg", "hostname r1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "qel: no metadata file (*.xml) in " + bare + "\n");

    std::string only_broken = dir.path() + "/only";
    ASSERT_EQ(mkdir(only_broken.c_str(), 0700), 0);
    // Here a metadata file exists but cannot be parsed. The parser's message comes first, then the
    // one saying that no module is left, since qel cannot go on without any.
    qel_test::write_file(only_broken + "/x.xml", "<");
    run_result nothing = qel(dir, {"--meta", only_broken, "cfg", "hostname r1"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, only_broken + "/x.xml:1: StartTag: invalid element name\n"
                                         "qel: no module could be loaded from " +
                               only_broken + "\n");
}

TEST(QelHelp, EveryWayOfAskingAnswers) {
    temp_dir dir;
    std::string general = qel(dir, {"--help"}).out;
    ASSERT_EQ(general.rfind("usage: qel [OPTIONS] [COMMAND]\n", 0), 0u);
    // Only the first line of each help text is compared, as it shows which text was chosen. "help
    // file" and "file --help" must lead to the same one.
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"help"}, "usage: qel [OPTIONS] [COMMAND]"},
        {{"help", "file"}, "usage: qel [OPTIONS] file CONFIG...|-"},
        {{"file", "--help"}, "usage: qel [OPTIONS] file CONFIG...|-"},
        {{"cfg", "-h"}, "usage: qel [OPTIONS] cfg COMMAND..."},
        {{"help", "schema"}, "usage: qel [OPTIONS] schema PATH"},
    };
    for (const auto &c : cases) {
        run_result r = qel(dir, c.args);
        EXPECT_EQ(r.status, 0) << c.first_line;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(qel(dir, {"help"}).out, general);
    // Asking for help on an unknown word is a usage error with status 2, unlike the same request
    // at the prompt, which ends with 1.
    run_result unknown = qel(dir, {"help", "frob"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "qel: no command 'frob' (see qel help)\n");
}

}  // namespace

namespace {

// ASan and TSan both reserve more address space than a limit leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizer_runtime = true;
#else
// A constant and not an #if around the test, so the test is compiled in each build and skipped at
// run time.
constexpr bool sanitizer_runtime = false;
#endif

// A parent line far past the command length with many one-word children:
// counted without joining them, every child reported once.
TEST(QelBatch, AParentPastTheCommandLengthWithManyChildren) {
    temp_dir dir;
    // Joining this parent with each child would copy about 1,000,000 characters 20,000 times, some
    // 20 GB. The test would then take far too long or run out of memory.
    std::string config = "interface Gi" + std::string(1000000, 'x') + "\n";
    for (int i = 0; i < 20000; ++i) config += " mtu\n";
    std::string path = dir.write("wide.cfg", config);
    run_result r = qel(dir, {"-j", "1", "file", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(path + ":1: line longer than 65535 characters: interface Gix"));
    EXPECT_TRUE(r.err.ends_with(path + ":20001: no command matches:  mtu\n"
                                       "qel: " +
                                path + ": nothing converted\n"
                                       "qel: 1 file, 20001 lines, 20000 commands, 20001 unconverted lines\n"))
        << r.err.substr(r.err.size() - 300);
}

// Out of memory, in a file's conversion or anywhere else, is a report and
// exit status 1, never an abort: one file, workers, --merge, a command.
TEST(QelBatch, OutOfMemoryIsReported) {
    if (sanitizer_runtime) GTEST_SKIP() << "an address-space limit stops the sanitizer runtime";
    temp_dir dir;
    std::string config;
    // Each round gives another interface: i = 12345 becomes GigabitEthernet0/0/123/45. Three lines
    // a round make 120000 lines, and the two children make 80000 commands, the figures expected
    // below.
    for (int i = 0; i < 40000; ++i)
        config += "interface GigabitEthernet0/0/" + std::to_string(i / 100) + "/" +
                  std::to_string(i % 100) + "\n mtu 1500\n description link-" + std::to_string(i) +
                  "\n";
    std::string a = dir.write("a.cfg", config);
    std::string b = dir.write("b.cfg", config);
    // The limit is in units of 1024 bytes, so about 61 MB of address space. exec replaces the
    // shell with qel, so the status seen by the test is qel's own.
    const std::string limited = "ulimit -v 60000; exec \"$@\"";
    auto run_limited = [&](std::vector<std::string> args) {
        // The word after the script becomes $0, which "$@" leaves out. Without "sh" there, the
        // path of qel would be lost and its first option run as the program.
        std::vector<std::string> all = {"-c", limited, "sh", program("qel")};
        all.insert(all.end(), args.begin(), args.end());
        return run(dir, "/bin/sh", all);
    };
    // Only the end of the error text is compared, since other messages may stand before it. The
    // unconverted lines stay 0: the lines were understood, and it is the document that could not
    // be made. --merge has no summary to print after running out of memory.
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string err_end;
    } cases[] = {
        {"one file", {"-j", "1", "file", a}, a + ": nothing converted (out of memory)\n"
                                                 "qel: 1 file, 120000 lines, 80000 commands, 0 unconverted lines\n"},
        {"workers", {"-j", "2", "-o", dir.path() + "/out", "file", a, b}, b + ": nothing converted (out of memory)\n"
                                                                              "qel: 2 files, 240000 lines, 160000 commands, 0 unconverted lines\n"},
        {"--merge", {"--merge", "file", a, b}, "qel: out of memory\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_limited(c.args);
        EXPECT_EQ(r.status, 1);
        // Nothing may reach the standard output, so a document cut off by the lack of memory
        // cannot be taken for a complete one.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
    }
}

}  // namespace
