// The capture files under /tmp are shared by every process of the node:
// captures in two processes at once never lose or swap data, a start-up or
// shut-down elsewhere leaves a running capture alone, a capture that cannot
// get the files in time gives up, and files of another user are refused.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_test_oper.h"
#include "qel.h"

using namespace oper_test;

namespace {

// A process forked off this one; its standard output comes back through a pipe.
struct forked {
    pid_t pid = -1;
    int out = -1;
};

template <typename Fn>
forked fork_with_output(Fn &&fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        fn();
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Everything the process printed; waits for it to end.
std::string collect(forked &f) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(f.out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
    close(f.out);
    int status = 0;
    waitpid(f.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(exit status " + std::to_string(status) + ")";
    return out;
}

void show_in_child(const char *command) {
    char buffer[QEL_COMMAND_BUFFER_SIZE] = {};
    std::strncpy(buffer, command, sizeof buffer - 1);
    handle_oper_command(buffer);
}

// Two show conversions at once, in two processes, while a third starts and
// stops the library: each conversion gets exactly its own paths, both from
// its output and from the EDM file, in every round.
TEST_F(OperTest, ConcurrentCapturesKeepTheirOwnData) {
    set_type_print(3);  // echo lines only: each conversion prints the paths it read
    for (const char *name : {"one", "two"}) {
        std::string n = name;
        fake_show(n, "SYSDB LIB: GET '/oper/" + n + "/access'\n", "",
                  "(Req Id: 1) Forwarded '/oper/" + n + "/edm'\n");
    }
    int lost_or_mixed = 0;
    for (int round = 0; round < 200; round++) {
        forked one = fork_with_output([] { show_in_child("show fake one"); });
        forked two = fork_with_output([] { show_in_child("show fake two"); });
        forked restart = fork_with_output([] {
            qel_deinit();
            qel_init();
        });
        std::string got_one = collect(one);
        std::string got_two = collect(two);
        collect(restart);
        bool good = got_one == "SYSDB: /oper/one/access\nEDM: /oper/one/edm\n" &&
                    got_two == "SYSDB: /oper/two/access\nEDM: /oper/two/edm\n";
        if (!good && lost_or_mixed++ < 3)
            ADD_FAILURE() << "round " << round << ":\n"
                          << got_one << "--\n"
                          << got_two;
    }
    EXPECT_EQ(lost_or_mixed, 0);
}

// While another process holds the capture, start-up and shut-down leave the
// files, and a capture waits for its turn; past the limit it gives up and
// reports it, printing and returning nothing of the held files.
TEST_F(OperTest, ACaptureThatCannotGetTheFilesGivesUp) {
    fake_show("held", "SYSDB LIB: GET '/oper/sys/uptime'\n", "", "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
    set_type_print(3);
    ASSERT_EQ(show("show fake held"), "SYSDB: /oper/sys/uptime\nEDM: /oper/if/eth0/rx\n");
    qel_test::write_file(switch_file, "");

    int held = open(output_file, O_RDWR | O_NOFOLLOW);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    qel_deinit();
    ASSERT_EQ(qel_init(), 0u);
    EXPECT_TRUE(exists(switch_file));
    EXPECT_TRUE(exists(output_file));
    EXPECT_EQ(qel_test::read_file(output_file), "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");

    env_guard timeout("QEL_CHILD_TIMEOUT", "0.1");  // a wait of at most 0.2 s
    EXPECT_EQ(show("show fake held"), "");
    EXPECT_EQ(to_yang("show fake held").rc, QEL_ERR_BUSY);
    EXPECT_EQ(qel_test::read_file(output_file), "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
    close(held);

    EXPECT_EQ(show("show fake held"), "SYSDB: /oper/sys/uptime\nEDM: /oper/if/eth0/rx\n");
    expected_errors = {
        {err_two_texts, "ERR:handle_oper_command gave up waiting for the capture in /tmp/sysdb_debug_edm_print"},
        {err_two_texts, "ERR:qel_cli_to_yang gave up waiting for the capture in /tmp/sysdb_debug_edm_print"},
    };
}

// The capture files are the user's own: created with mode 0600 (an older,
// wider file of ours is narrowed), and a file with a second link is refused.
TEST_F(OperTest, CaptureFilesArePrivate) {
    fake_show("private", "SYSDB LIB: GET '/oper/sys/uptime'\n", "", "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
    set_type_print(3);
    mode_t old_mask = umask(0);
    qel_test::write_file(output_file, "stale\n");
    chmod(output_file, 0666);
    EXPECT_EQ(show("show fake private"), "SYSDB: /oper/sys/uptime\nEDM: /oper/if/eth0/rx\n");
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(output_file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    to_yang("show fake private");
    ASSERT_EQ(stat(switch_file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string second = bin.path() + "/second-link";
    ASSERT_EQ(link(output_file, second.c_str()), 0);
    EXPECT_EQ(show("show fake private"), "SYSDB: /oper/sys/uptime\n");
    // Neither emptied nor read: the command's line went after the earlier one.
    EXPECT_EQ(qel_test::read_file(second),
              "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
    unlink(second.c_str());
    expected_errors = {
        {err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_print: more than one link"},
        cannot_read(),
    };
}

// Runs fn in a child process as the unprivileged user "nobody"; its exit
// status is fn's result.
template <typename Fn>
int as_nobody(Fn &&fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Files that another local user put in place are neither trusted nor read:
// their lines never become paths, and that user cannot read what a capture
// of ours accessed.
TEST_F(OperTest, OtherUsersCannotForgeOrReadCaptures) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    fake_show("victim", "SYSDB LIB: GET '/oper/sys/uptime'\n", "", "(Req Id: 1) Forwarded '/oper/if/eth0/rx'\n");
    set_type_print(3);

    EXPECT_EQ(show("show fake victim"), "SYSDB: /oper/sys/uptime\nEDM: /oper/if/eth0/rx\n");
    EXPECT_EQ(as_nobody([] {
                  return open(output_file, O_RDONLY) < 0 && errno == EACCES &&
                                 open(output_file, O_WRONLY | O_APPEND) < 0 && errno == EACCES
                             ? 0
                             : 1;
              }),
              0);

    unlink(switch_file);
    unlink(output_file);
    int made = as_nobody([] {
        umask(0);
        int fd = open(output_file, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) return 1;
        const char line[] = "(Req Id: 8) Forwarded '/oper/planted'\n";
        bool ok = write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
        close(fd);
        return ok ? 0 : 2;
    });
    ASSERT_EQ(made, 0);
    EXPECT_EQ(show("show fake victim"), "SYSDB: /oper/sys/uptime\n");
    EXPECT_EQ(to_yang("show fake victim").rc, 0u);
    expected_errors = {
        {err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_print: owned by another user"},
        cannot_read(),
        {err_two_texts, "ERR:qel_cli_to_yang Refusing /tmp/sysdb_debug_edm_print: owned by another user"},
    };
    unlink(output_file);
}

}  // namespace
