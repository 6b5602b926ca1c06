// Exec shell detection against fake process listers placed first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli_test_oper.h"
#include "frame/trace.h"
#include "qel.h"
#include "support/test_support.h"

namespace {

using oper_test::env_guard;
using qel_test::trace_record;

class ExecShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
        std::string path = dir.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        path_guard.emplace("PATH", path.c_str());
    }
    void TearDown() override {
        path_guard.reset();
        EXPECT_EQ(qel_test::trace_records("qel/err"), expected_errors);
    }

    // A fake lister: records how it was called in <name>.log, then prints
    // its output file.
    void fake_lister(const char *name, const std::string &output) {
        std::string out = dir.write(std::string(name) + ".out", output);
        std::string log = dir.path() + "/" + name + ".log";
        std::string script = dir.write(
            name, "#!/bin/sh\necho \"$0 $*\" >> '" + log + "'\ncat '" + out + "'\n");
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    }
    std::string calls(const char *name) { return qel_test::read_file(dir.path() + "/" + name + ".log"); }

    qel_test::temp_dir dir;
    std::optional<env_guard> path_guard;
    std::vector<trace_record> expected_errors;
};

// The lister follows the router type: ps for the set bits of 0x34A0, pidin
// for every other type, also those above 13 and an unset or unreadable type.
TEST_F(ExecShellTest, RouterTypeChoosesTheLister) {
    fake_lister("ps", "  1234 pts/0    00:00:01 exec\n");
    fake_lister("pidin", "  777 1 /pkg/bin/exec 10r RECEIVE\n");
    struct {
        const char *type;
        const char *id;
    } cases[] = {
        {"5", "1234"},
        {"7", "1234"},
        {"10", "1234"},
        {"12", "1234"},
        {"13", "1234"},
        {"0", "777"},
        {"4", "777"},
        {"6", "777"},
        {"11", "777"},
        {"14", "777"},
        {"37", "777"},
        {"4294967295", "777"},
        {nullptr, "777"},
        {"abc", "777"},
        {"5x", "777"},
    };
    std::string expected_ps, expected_pidin;
    for (auto &c : cases) {
        env_guard type("QEL_ROUTER_TYPE", c.type);
        char *result = nullptr;
        find_exec_shell(&result);
        const char *shown = c.type ? c.type : "(unset)";
        ASSERT_NE(result, nullptr) << shown;
        EXPECT_STREQ(result, c.id) << shown;
        free(result);
        bool by_ps = strcmp(c.id, "1234") == 0;
        (by_ps ? expected_ps : expected_pidin) += dir.path() + (by_ps ? "/ps -e\n" : "/pidin \n");
    }
    EXPECT_EQ(calls("ps"), expected_ps);
    EXPECT_EQ(calls("pidin"), expected_pidin);
}

// The first line of the filtered listing decides; the host's text is
// replaced only when a number followed by something was found.
TEST_F(ExecShellTest, FirstLineOfTheListing) {
    env_guard type("QEL_ROUTER_TYPE", "5");
    const std::string digits(4093, '7');
    struct {
        const char *name;
        std::string listing;
        std::optional<std::string> stored;  // none: the host's text stays
    } cases[] = {
        {"blanks, number, fields", "  1234 pts/0 00:00:01 exec\n", "1234"},
        {"only the first match counts", "  1234 ? exec\n  5678 ? exec\n", "1234"},
        {"lines without exec are filtered", "  1 ? init\n  42 ? exec\n", "42"},
        {"all white space skipped", "\t\v\f\r 99 exec\n", "99"},
        {"begins with a letter", "exec 1234\n", ""},
        {"begins with punctuation", "  -12 exec\n", ""},
        {"nothing matches", "  1 ? init\n", std::nullopt},
        {"empty listing", "", std::nullopt},
        // Only 4095 characters of the line are read: blanks and digits that
        // fill them end nowhere, so nothing is taken.
        {"number cut by the line limit", "  " + digits + " exec\n", std::nullopt},
        {"blanks up to the line limit", std::string(4095, ' ') + "exec\n", std::nullopt},
        {"number ends on the last character read", " " + digits + " exec\n", digits},
    };
    for (auto &c : cases) {
        fake_lister("ps", c.listing);
        char *result = strdup("old");
        find_exec_shell(&result);
        ASSERT_NE(result, nullptr) << c.name;
        EXPECT_EQ(result, c.stored.value_or("old")) << c.name;
        free(result);
    }

    // A null variable receives a new text.
    fake_lister("ps", "  31 ? exec\n");
    char *result = nullptr;
    find_exec_shell(&result);
    EXPECT_STREQ(result, "31");
    free(result);
    find_exec_shell(nullptr);
}

// A listing that cannot be started is reported and leaves the text alone.
TEST_F(ExecShellTest, ListingThatCannotStart) {
    fake_lister("pidin", "  5 ? exec\n");
    env_guard type("QEL_ROUTER_TYPE", "0");
    // Use up every descriptor so that the pipe cannot be made.
    char *result = strdup("old");
    qel_test::without_descriptors([&] { find_exec_shell(&result); });
    EXPECT_STREQ(result, "old");
    free(result);
    expected_errors = {{qel::trace_descriptor<const char *>(qel::level_err),
                        "ERR:find_exec_shell fp open failure"}};
    EXPECT_EQ(calls("pidin"), "");
}

}  // namespace
