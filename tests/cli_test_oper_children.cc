// Children that do not end: a show command or schema_helper that hangs, or
// leaves a process of its own holding the pipe, is stopped at the deadline
// with its whole process group, reported, and what it wrote is converted.
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_oper.h"
#include "cli/child.h"
#include "qel.h"

using namespace oper_test;

namespace {

const qel_test::trace_record stopped(const char *caller) {
    return {qel::trace_descriptor<const char *>(qel::level_err),
            std::string("ERR:") + caller + " a child process did not finish in time; stopped it"};
}

// Whether pid names a live process (a zombie waiting for its reaper is not).
bool alive_now(pid_t pid) {
    std::string stat = qel_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

// Whether pid is still alive a while after it was sent SIGKILL.
bool alive(pid_t pid) {
    for (int i = 0; i < 200 && alive_now(pid); i++) usleep(10000);
    return alive_now(pid);
}

pid_t recorded_pid(const qel_test::temp_dir &dir, const std::string &name) {
    return static_cast<pid_t>(std::atol(qel_test::read_file(dir.path() + "/" + name).c_str()));
}

class ChildDeadline : public OperTest {
protected:
    env_guard timeout{"QEL_CHILD_TIMEOUT", "0.5"};
};

TEST_F(ChildDeadline, AShowCommandThatNeverEnds) {
    struct {
        const char *name;
        const char *then;  // after its output; records the pid of what must be stopped
    } cases[] = {
        {"sleeps", "sleep 600 & echo $! > \"$d/$1.pid\"; wait\n"},
        {"leaves-a-child", "sleep 600 & echo $! > \"$d/$1.pid\"\n"},  // exits; the child holds the pipe
        {"ignores-term", "trap '' TERM HUP INT; sleep 600 & echo $! > \"$d/$1.pid\"; wait\n"},
    };
    schema_output("{'Uptime':'42'}");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        fake_show(name, "SYSDB LIB: GET '/oper/sys/uptime'\n", "",
                  "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
        fake_show_then(name, c.then);
        EXPECT_EQ(show("show fake " + name),
                  "{\"qt-oper:system\" : {\"uptime\" : \"42\"},\"qt-oper:interfaces\" : "
                  "{\"interface\" : [{\"name\" : [ null ]},{\"rx-packets\" : [ null ]}]}}");
        EXPECT_FALSE(alive(recorded_pid(bin, name + ".pid")));
        to_yang_result r = to_yang("show fake " + name);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.xpaths, std::vector<std::string>{"/qt-oper:system/uptime"});
        EXPECT_FALSE(alive(recorded_pid(bin, name + ".pid")));
        expected_errors.push_back(stopped("handle_oper_command"));
        expected_errors.push_back(stopped("qel_cli_to_yang"));
    }
}

TEST_F(ChildDeadline, ASchemaHelperThatNeverEnds) {
    fake_show("plain", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    schema_output("{'Uptime':'42'}");
    schema_then("sleep 600 & echo $! > \"$d/helper.pid\"; wait\n");
    EXPECT_EQ(show("show fake plain"), "{\"qt-oper:system\" : {\"uptime\" : \"42\"}}");
    EXPECT_FALSE(alive(recorded_pid(bin, "helper.pid")));
    expected_errors.push_back(stopped("getkvTab"));
}

// Only a valid positive number of seconds counts; anything else means 30.
// A host that ignores SIGCHLD, as daemons do, still gets each command's exit
// status, and its own disposition back afterwards.
TEST_F(OperTest, ShowCommandsUnderAnIgnoredSigchld) {
    fake_show("ok", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    fake_show("bad", "% no such thing\n");
    struct {
        const char *name;
        struct sigaction host;
    } cases[2]{};
    cases[0].name = "SIG_IGN";
    cases[0].host.sa_handler = SIG_IGN;
    cases[1].name = "SA_NOCLDWAIT";
    cases[1].host.sa_handler = SIG_DFL;
    cases[1].host.sa_flags = SA_NOCLDWAIT;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &saved), 0);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sigaction(SIGCHLD, &c.host, nullptr), 0);
        char *text = nullptr;
        EXPECT_EQ(qel_convert_show("show fake ok", QEL_JSON_COMPACT, &text), 0u);
        EXPECT_STREQ(text, "{\"qt-oper:system\" : {\"uptime\" : [ null ]}}");
        qel_free(text);
        EXPECT_EQ(qel_convert_show("show fail bad", QEL_XML, &text), QEL_ERR_SHOW_FAILED);
        EXPECT_STREQ(text, "% no such thing\n");
        qel_free(text);
        EXPECT_EQ(to_yang("show fake ok").rc, 0u);
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.host.sa_handler);
        EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, c.host.sa_flags & SA_NOCLDWAIT);
    }
    ASSERT_EQ(sigaction(SIGCHLD, &saved, nullptr), 0);
}

// A show command that cannot start for want of descriptors says why, in the
// error trace and in the result of either front-end.
TEST_F(OperTest, ShowCommandThatCannotStart) {
    fake_show("ok", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    char *text = nullptr;
    uint32_t shown = 0;
    to_yang_result r{};
    qel_test::without_descriptors([&] {
        shown = qel_convert_show("show fake ok", QEL_XML, &text);
        r = to_yang("show fake ok");
    });
    EXPECT_EQ(shown, QEL_ERR_SHOW_FAILED);
    EXPECT_STREQ(text, "cannot start the show command: Too many open files");
    qel_free(text);
    EXPECT_EQ(r.rc, static_cast<uint32_t>(EMFILE));
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(qel_test::read_file(bin.path() + "/ok.env"), "");
    const qel_test::trace_record kv_failed{qel::trace_descriptor<const char *>(qel::level_err),
                                           "ERR:getkvTab fp open failure"};
    expected_errors = {
        kv_failed,
        {err_two_texts, "ERR:handle_oper_command cannot start the show command: Too many open files"},
        cannot_read(),
        {err_two_texts, "ERR:qel_cli_to_yang cannot start the show command: Too many open files"},
    };
}

// A command that floods distinct paths is stopped at the cap, reported, and
// its conversion fails; one that repeats a path is not held to the cap.
TEST_F(OperTest, AFloodOfPathsIsCutShort) {
    env_guard cap("QEL_SHOW_PATHS_MAX", "100");
    env_guard timeout("QEL_CHILD_TIMEOUT", "20");
    fake_show("flood", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    fake_show_then("flood",
                   "i=0; while :; do printf \"SYSDB LIB: GET '/oper/sys/x%d'\\n\" $i; i=$((i+1)); done\n");
    fake_show("same", "");
    fake_show_then("same",
                   "i=0; while [ $i -lt 3000 ]; do echo \"SYSDB LIB: GET '/oper/sys/uptime'\"; i=$((i+1)); done\n");
    auto start = std::chrono::steady_clock::now();
    char *text = nullptr;
    char *paths = nullptr;
    EXPECT_EQ(qel_convert_show_paths("show fake flood", QEL_XML, &text, &paths), QEL_ERR_SHOW_FAILED);
    EXPECT_STREQ(text, "the show command read more than 100 distinct paths or 256 MiB; stopped it");
    std::string read = paths ? paths : "";
    qel_free(text);
    qel_free(paths);
    EXPECT_EQ(std::count(read.begin(), read.end(), '\n'), 100);
    EXPECT_TRUE(read.ends_with("SYSDB: /oper/sys/x98\n")) << read.substr(read.size() - 100);
    EXPECT_EQ(to_yang("show fake flood").rc, QEL_ERR_SHOW_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    EXPECT_EQ(qel_convert_show("show fake same", QEL_JSON_COMPACT, &text), 0u);
    EXPECT_STREQ(text, "{\"qt-oper:system\" : {\"uptime\" : [ null ]}}");
    qel_free(text);
    const char *cut = " the show command read more than 100 distinct paths or 256 MiB; stopped it";
    expected_errors = {
        {qel::trace_descriptor<const char *, unsigned long>(qel::level_err),
         std::string("ERR:handle_oper_command") + cut},
        {qel::trace_descriptor<const char *, unsigned long>(qel::level_err),
         std::string("ERR:qel_cli_to_yang") + cut},
    };
}

TEST_F(OperTest, ChildTimeoutSetting) {
    struct {
        const char *value;
        double seconds;
    } cases[] = {{nullptr, 30}, {"", 30}, {"2", 2}, {"0.25", 0.25}, {"0", 30}, {"-1", 30}, {"1x", 30}, {"nan", 30}, {"inf", 30}};
    for (auto &c : cases) {
        env_guard g("QEL_CHILD_TIMEOUT", c.value);
        EXPECT_EQ(qel::child_timeout_seconds(), c.seconds) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
