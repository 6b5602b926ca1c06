// The schema-helper key/value table: the parser, lookups, and getkvTab
// against small fake schema_helper programs placed first on PATH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output_test_doc.h"

using namespace output_test;
using qel_test::trace_record;

namespace {

// Every entry of a table up to its null key.
std::vector<std::string> entries(char **table) {
    std::vector<std::string> out;
    // Keys and values alternate, so one pair gives two entries. An empty text is not null and does
    // not end the walk, and a null table reads as empty.
    for (size_t i = 0; table && table[i]; i++) out.push_back(table[i]);
    return out;
}

// The table of getKeyValue and its texts are blocks of vem_named_calloc_.
void release(char **table) {
    // The texts go first, since the array holds the only pointers to them.
    for (size_t i = 0; table && table[i]; i++) vem_named_free(table[i]);
    vem_named_free(table);
}

// A copy of text in a block of vem_named_calloc_, as convertName takes over.
char *vem_copy(const char *text) {
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(vem_named_calloc_(n, 1, "test", 0));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Expected once for each token that is cut. The descriptor says that an int was logged as well,
// but the record holds only the descriptor and the text.
const trace_record too_long = {err_text_int,
                               "ERR:getKeyValue key or value is more than 127 chars."};

using KvTest = OutputTest;

// Room and content are worked out separately. Each colon inside braces makes room for one pair,
// even within a quoted value, and the quoted tokens then fill the slots in order. In {'a':1,
// 'b':'c'} two colons give four slots, the bare 1 is skipped, and so b becomes the value of a, c
// becomes a key and the last slot stays empty.
TEST_F(KvTest, ParserPairsTokensInTheOrderTheyStand) {
    // The capital X shows which slot a token landed in: a key is cut to 127 characters and put in
    // lower case, a value is cut and keeps its capitals.
    const std::string X200(200, 'X'), x127(127, 'x');
    struct {
        const char *name;
        std::string text;
        std::vector<std::string> table;
        size_t errors;
    } cases[] = {
        {"one pair", "{'Interface-Name':'Gi0'}", {"interfacename", "Gi0"}, 0},
        {"no colon inside braces", "{'a' 'b'} 'c':'d'", {}, 0},
        {"no braces", "'a':'b'", {}, 0},
        {"empty text", "", {}, 0},
        {"colon inside a value", "{'k':'v:w'}", {"k", "v:w", "", ""}, 0},
        {"unquoted value shifts", "{'a':1, 'b':'c'}", {"a", "b", "c", ""}, 0},
        {"unquoted last value", "{'a':'b', 'c':3}", {"a", "b", "c", ""}, 0},
        {"empty tokens", "{'':'x', 'y':''}", {"", "x", "y", ""}, 0},
        {"keys normalised, values kept", "{'A_B-1 c':'V_1'}", {"ab1c", "V_1"}, 0},
        {"nested braces", "{'a':{'b':'c'}}", {"a", "b", "c", ""}, 0},
        {"depth below zero", "}{'a':'b'}", {}, 0},
        {"tokens beyond the pairs", "{'a':'b'} 'c' 'd'", {"a", "b"}, 0},
        {"unterminated last token", "{'a':'b", {"a", "b"}, 0},
        {"127 characters", "{'" + x127 + "':'v'}", {x127, "v"}, 0},
        {"128 characters", "{'" + std::string(128, 'Y') + "':'v'}", {std::string(127, 'y'), "v"}, 1},
        // A long token is cut and the scan goes on after its closing quote,
        // so the pairs after it keep their places.
        {"long key", "{'" + X200 + "':'v', 'k':'w'}", {x127, "v", "k", "w"}, 1},
        {"long value", "{'k':'" + std::string(300, 'z') + "', 'n':'m'}", {"k", std::string(127, 'z'), "n", "m"}, 1},
        {"two long tokens", "{'" + X200 + "':'" + X200 + "'}", {x127, std::string(127, 'X')}, 2},
        {"long unterminated value", "{'k':'" + X200, {"k", std::string(127, 'X')}, 1},
        // A cut never splits a UTF-8 sequence: "é" at characters 127 and 128.
        {"cut before a two-byte character", "{'k':'" + std::string(126, 'z') + "\xc3\xa9z'}", {"k", std::string(126, 'z')}, 1},
    };
    for (auto &c : cases) {
        // The trace grows through the whole loop, so each case is judged by the records it adds.
        size_t before = qel_test::trace_records("qel/err").size();
        char **table = getKeyValue(c.text.c_str());
        ASSERT_NE(table, nullptr) << c.name;
        EXPECT_EQ(entries(table), c.table) << c.name;
        // The null key stands directly after the last pair, which is where entries() and release()
        // stop.
        EXPECT_EQ(table[c.table.size()], nullptr) << c.name;
        EXPECT_EQ(qel_test::trace_records("qel/err").size() - before, c.errors) << c.name;
        // TearDown compares the whole trace, so the records of each case are added up here.
        for (size_t i = 0; i < c.errors; i++) expected_errors.push_back(too_long);
        release(table);
    }
    // A null text gives null and no error record, unlike an empty text, which gives a table
    // without pairs.
    EXPECT_EQ(getKeyValue(nullptr), nullptr);
}

TEST_F(KvTest, ParserReportsExhaustedMemoryAndLeavesNothingBehind) {
    struct {
        uint64_t fail_at;  // the table, its two areas, then the normalised key
        trace_record record;
    } cases[] = {
        {1, {err_text, "ERR:getKeyValue memory is not allocated by calloc."}},
        {2, {err_text_int, "ERR:getKeyValue keyvalue[0] is not allocated by calloc."}},
        {3, {err_text_int, "ERR:getKeyValue keyvalue[1] is not allocated by calloc."}},
        {4, {err_text_int, "ERR:getKeyValue keyvalue[0] is not allocated by calloc."}},
    };
    for (auto &c : cases) {
        // Fails the allocation with this number, counted from here. A failure at the fourth comes
        // after the table and both areas were made, so these have to be freed on the way out.
        vem_alloc_fail_after(c.fail_at);
        EXPECT_EQ(getKeyValue("{'Key':'value'}"), nullptr) << c.fail_at;
        expected_errors.push_back(c.record);
    }
    // One pair takes four allocations, so a failure set for the fifth is never reached and the
    // table is complete. TearDown disarms it.
    vem_alloc_fail_after(5);
    char **table = getKeyValue("{'Key':'value'}");
    EXPECT_EQ(entries(table), (std::vector<std::string>{"key", "value"}));
    release(table);
}

TEST_F(KvTest, LookupsUseTheNormalisedName) {
    // Stored in the global table, which the fixture's TearDown frees. The keys are normalised on
    // the way in, so 'mtu' and 'MTU' become equal.
    kvTab = getKeyValue("{'Interface_Name':'Gi0', 'mtu':'1500', 'MTU':'again', 'Descr':''}");
    EXPECT_STREQ(getVal(kvTab, "interfacename"), "Gi0");
    EXPECT_STREQ(getVal(kvTab, "mtu"), "1500");  // the first of equal keys
    // A key with an empty value gives "", while a missing key gives null, so callers can tell them
    // apart.
    EXPECT_STREQ(getVal(kvTab, "descr"), "");
    // getVal compares the name as it is given and does not normalise it, so the raw spelling is
    // not found. Pass it through convertName first, as below.
    EXPECT_EQ(getVal(kvTab, "Interface_Name"), nullptr);
    EXPECT_EQ(getVal(kvTab, "interface"), nullptr);
    EXPECT_EQ(getVal(kvTab, nullptr), nullptr);
    EXPECT_EQ(getVal(nullptr, "mtu"), nullptr);

    // With 0 the input stays with the caller, which is why a string constant may be passed. The
    // result is a new block that the caller frees.
    char *name = convertName(const_cast<char *>("Interface-Name"), 0);
    EXPECT_STREQ(getVal(kvTab, name), "Gi0");
    vem_named_free(name);
}

TEST_F(KvTest, ConvertNameKeepsLowerCaseLettersAndDigits) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"Interface-Name", "interfacename"},
        {"interface_name", "interfacename"},
        {"InterfaceName", "interfacename"},
        {"Gi0/0/0/1", "gi0001"},
        {"'A : b'", "ab"},
        {"", ""},
        {"-_ .", ""},
    };
    for (auto &c : cases) {
        char *out = convertName(const_cast<char *>(c.in), 0);
        EXPECT_STREQ(out, c.out) << c.in;
        vem_named_free(out);
        // With 1 the function takes over its input and frees it, so the text has to be a heap
        // block of the matching allocator.
        out = convertName(vem_copy(c.in), 1);  // the leak checker sees the input go
        EXPECT_STREQ(out, c.out) << c.in;
        vem_named_free(out);
    }
    // Null passes through as null even when the input is to be taken over.
    EXPECT_EQ(convertName(nullptr, 1), nullptr);
}

TEST_F(KvTest, ShowAndFreeTheTable) {
    EXPECT_EQ(qel_test::capture_stdout([] { showkvTab(nullptr); }), ">>kvTab is empty\n");
    // A text without pairs gives a real table that holds only the null key. It prints nothing,
    // whereas a null table prints a message.
    char **empty = getKeyValue("no pairs");
    EXPECT_EQ(qel_test::capture_stdout([&] { showkvTab(empty); }), "");
    release(empty);

    freekvTab();  // no table: nothing happens
    EXPECT_EQ(kvTab, nullptr);
    kvTab = getKeyValue("{'A':'1', 'B':'2'}");
    EXPECT_EQ(qel_test::capture_stdout([] { showkvTab(kvTab); }),
              ">>key: a\n>>val: 1\n>>key: b\n>>val: 2\n");
    freekvTab();
    EXPECT_EQ(kvTab, nullptr);
}

// Descriptors open in this process that a child would inherit.
std::set<int> inheritable_descriptors() {
    std::set<int> out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return out;
    int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        // Leaves out the descriptor that opendir itself opened, as it is closed again before
        // returning.
        if (fd == own) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
    }
    closedir(dir);
    return out;
}

size_t open_descriptors() {
    // The count includes ".", ".." and the directory's own descriptor. That does no harm as long
    // as it is only compared with another result of this function.
    size_t n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir && readdir(dir)) n++;
    if (dir) closedir(dir);
    return n;
}

// Runs getkvTab against a shell script named schema_helper in a temporary directory. TearDown then
// checks for every test that no child process and no open descriptor is left.
class GetKvTabTest : public KvTest {
protected:
    void SetUp() override {
        KvTest::SetUp();
        const char *path = getenv("PATH");
        saved_path = path ? path : "";
        // The directory comes first so that the fake is found before any installed helper. The old
        // path stays behind it because the scripts need tools such as head, tr and find.
        setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
        // Counted after the base setup, so descriptors opened there belong to the baseline and are
        // not taken for leaks.
        descriptors_before = open_descriptors();
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("QEL_TEST_ARGS");
        unsetenv("QEL_TEST_FD_REPORT");
        // No child of ours is left, reaped or not, and no descriptor stays open.
        errno = 0;
        // A running child would give 0 and an unreaped one its process id. Only -1 with ECHILD
        // means that there are none, and errno is cleared first so that an old value can't pass
        // for it.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(open_descriptors(), descriptors_before);
        KvTest::TearDown();
    }

    // Writes the script and then sets its mode. A test may call it again to replace the script, or
    // pass a mode without execute permission to make the start fail.
    void helper(const std::string &body, mode_t mode = 0755) {
        std::string path = dir.write("schema_helper", "#!/bin/sh\n" + body);
        chmod(path.c_str(), mode);
    }

    // Runs getkvTab and returns its table's entries; the run must not take long.
    std::vector<std::string> run(const char *command) {
        auto start = std::chrono::steady_clock::now();
        char **table = getkvTab(command);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Far below the 60 seconds that one of the scripts sleeps, so waiting for a helper to end
        // by itself would fail here.
        EXPECT_LT(took.count(), 5.0) << command;
        // The returned table is the global one and not a copy, so the entries are copied out
        // before freekvTab releases it.
        EXPECT_EQ(table, kvTab);
        EXPECT_NE(table, nullptr);
        std::vector<std::string> out = entries(table);
        freekvTab();
        return out;
    }

    qel_test::temp_dir dir;
    std::string saved_path;
    size_t descriptors_before = 0;
};

const trace_record buffer_end = {err_text, "ERR:getkvTab reach buf end, exiting"};
const trace_record not_started = {err_text, "ERR:getkvTab fp open failure"};

TEST_F(GetKvTabTest, ReadsTheHelpersOutputForTheCommandsWords) {
    // The script writes each argument on a line of its own, which shows exactly how the command
    // was split, and then prints a table.
    helper("printf '%s\\n' \"$@\" > \"$QEL_TEST_ARGS\"\n"
           "printf \"{'Interface-Name':'Gi0/0/0/1', 'Admin State':'up'}\\n\"\n");
    std::string args = dir.path() + "/args";
    setenv("QEL_TEST_ARGS", args.c_str(), 1);
    // Two blanks, a tab and the final newline separate words without giving empty ones. The rest
    // is text that a shell would act on.
    std::string command = "show  interface\tGi0/0/0/1 ; touch " + dir.path() +
                          "/pwned $(id) `id` 'q' \"$HOME\"\n";
    EXPECT_EQ(run(command.c_str()),
              (std::vector<std::string>{"interfacename", "Gi0/0/0/1", "adminstate", "up"}));
    // Every word arrives as written: no shell saw the command.
    EXPECT_EQ(qel_test::read_file(args), "show\ninterface\nGi0/0/0/1\n;\ntouch\n" + dir.path() +
                                             "/pwned\n$(id)\n`id`\n'q'\n\"$HOME\"\n");
    // The file would exist if a shell had run the part after the semicolon.
    EXPECT_FALSE(std::ifstream(dir.path() + "/pwned").good());
}

TEST_F(GetKvTabTest, ReadsAtMost4096Bytes) {
    // "{" and a run of colons: each colon read counts one pair, so the table
    // shows exactly how many bytes were parsed.
    struct {
        int colons;
        size_t pairs;
        bool cut;
    } cases[] = {{6000, 4095, true}, {4095, 4095, true}, {4094, 4094, false}};
    // The brace takes one byte. 6000 colons make 6001 bytes, of which 4096 are read, leaving 4095
    // colons. 4095 colons fill the limit exactly and are still reported as reaching the end, while
    // 4094 colons make 4095 bytes and are not.
    for (auto &c : cases) {
        helper("printf '{'\nhead -c " + std::to_string(c.colons) + " /dev/zero | tr '\\0' ':'\n");
        EXPECT_EQ(run("show").size(), 2 * c.pairs) << c.colons;
        if (c.cut) expected_errors.push_back(buffer_end);
    }
}

TEST_F(GetKvTabTest, AHelperStillRunningAfterTheLimitNeitherHangsNorStays) {
    // The first script writes until the closed pipe ends it. The second ignores that signal, and
    // the third stops writing and sleeps, so closing the pipe ends neither of them and getkvTab
    // has to end them itself.
    const char *bodies[] = {
        "while :; do printf \"{'a':'b'} \"; done\n",
        "trap '' PIPE\nwhile :; do printf \"{'a':'b'} \" 2>/dev/null; done\n",
        "printf \"{'a':'b'}\"\nhead -c 5000 /dev/zero | tr '\\0' ' '\nexec sleep 60\n",
    };
    for (const char *body : bodies) {
        helper(body);
        std::vector<std::string> table = run("show");
        // The endless scripts repeat the pair hundreds of times and the third prints it once, so
        // only the first pair is compared.
        ASSERT_GE(table.size(), 2u) << body;
        EXPECT_EQ(table[0], "a");
        EXPECT_EQ(table[1], "b");
        expected_errors.push_back(buffer_end);
    }
}

TEST_F(GetKvTabTest, AHelperThatCannotStartGivesAnEmptyTable) {
    // Valgrind runs posix_spawn's child as a fork, so a program that cannot
    // start looks started and gives no data: the table is empty, no error.
    if (getenv("QEL_UNDER_VALGRIND")) GTEST_SKIP() << "posix_spawn cannot report a failed start under valgrind";
    // The old path is left out here, so an installed schema_helper can't be found instead.
    setenv("PATH", dir.path().c_str(), 1);  // no schema_helper anywhere
    EXPECT_EQ(run("show interface"), std::vector<std::string>{});
    helper("printf \"{'a':'b'}\"\n", 0644);  // present but not executable
    // A failed start still gives a table, only without entries. The failure shows in the error
    // record alone.
    EXPECT_EQ(run("show interface"), std::vector<std::string>{});
    expected_errors = {not_started, not_started};
}

TEST_F(GetKvTabTest, NoDescriptorOfOursReachesTheHelper) {
    std::string script = dir.path() + "/schema_helper";
    std::string report = dir.path() + "/fds";
    // The shell's own descriptors are listed, through $$, and not those of find. Each line holds
    // the number and what it points to.
    helper("find /proc/$$/fd -mindepth 1 -maxdepth 1 -fprintf \"$QEL_TEST_FD_REPORT\" '%f %l\\n'\n"
           "printf \"{'a':'b'}\"\n");
    setenv("QEL_TEST_FD_REPORT", report.c_str(), 1);
    // Taken before the run: what the test process already leaves inheritable is not getkvTab's
    // doing. Any other number above 2 counts as a leak.
    std::set<int> allowed = inheritable_descriptors();
    EXPECT_EQ(run("show"), (std::vector<std::string>{"a", "b"}));

    std::istringstream lines(qel_test::read_file(report));
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
        seen++;
        int fd = std::atoi(line.c_str());
        std::string target = line.substr(line.find(' ') + 1);
        if (fd == 1) {
            EXPECT_EQ(target.rfind("pipe:", 0), 0u) << line;
        }
        if (fd <= 2 || target == script) continue;  // the shell reads its script
        EXPECT_TRUE(allowed.count(fd)) << "leaked into the helper: " << line;
    }
    // Standard input, output and error must be listed. Without this check an empty report would
    // pass, since the loop would have nothing to look at.
    EXPECT_GE(seen, 3u);
}

TEST_F(GetKvTabTest, ATableThatCannotBeMadeLeavesKvTabNull) {
    helper("printf \"{'a':'b'}\"\n");
    vem_alloc_fail_all(1);
    // Called directly because run() expects a table. The helper's output is still read, and the
    // failure comes when getKeyValue allocates.
    EXPECT_EQ(getkvTab("show"), nullptr);
    vem_alloc_fail_all(0);
    EXPECT_EQ(kvTab, nullptr);
    // getKeyValue's record is the only one: getkvTab passes the null on without logging an error
    // of its own.
    expected_errors = {{err_text, "ERR:getKeyValue memory is not allocated by calloc."}};
}

}  // namespace
