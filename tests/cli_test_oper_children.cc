// Children that do not end: a show command or schema_helper that hangs, or
// leaves a process of its own holding the pipe, is stopped at the deadline
// with its whole process group, reported, and what it wrote is converted.
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_test_oper.h"
#include "frame/child.h"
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
TEST_F(OperTest, ChildTimeoutSetting) {
    struct {
        const char *value;
        double seconds;
    } cases[] = {{nullptr, 30}, {"", 30}, {"2", 2}, {"0.25", 0.25}, {"0", 30},
                 {"-1", 30},    {"1x", 30}, {"nan", 30}, {"inf", 30}};
    for (auto &c : cases) {
        env_guard g("QEL_CHILD_TIMEOUT", c.value);
        EXPECT_EQ(qel::child_timeout_seconds(), c.seconds) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
