/*
 * Runs one child at a time with its standard output on a pipe, under a single deadline that covers
 * both reading and the final wait. A start function goes through spawn, which sets the process,
 * the pipe and the deadline. read_line takes its bytes from read_some through a buffer, so a
 * caller reading directly with read_some misses what that buffer still holds. A timeout met while
 * reading is only remembered; finish reports it, kills the process group and reaps the child.
 */
#include "frame/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/trace.h"

extern char **environ;

namespace qel {

namespace {

constexpr double default_timeout = 30;
// Polling step while waiting for a child that closed its output to exit.
constexpr auto exit_poll = std::chrono::milliseconds(2);

}  // namespace

// The whole value must be a finite positive number: "2.5" gives 2.5, while "10s", "0" and "inf"
// all give the default. The cap of 1e6 seconds keeps the later conversion to clock ticks and
// milliseconds in range.
double child_timeout_seconds() {
    const char *value = std::getenv("QEL_CHILD_TIMEOUT");
    if (!value || !*value) return default_timeout;
    char *end = nullptr;
    double seconds = std::strtod(value, &end);
    if (*end || !std::isfinite(seconds) || seconds <= 0) return default_timeout;
    return std::min(seconds, 1e6);
}

bool child_process::spawn(const char *file, char *const argv[], bool search_path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    int reader = fds[0];
    int writer = fds[1];
    // The child's copy on descriptor 1 must be a fresh, inheritable one.
    if (writer <= 2) {
        // A dup2 of descriptor 1 onto itself makes no copy and leaves close-on-exec set, so the
        // child would lose its output; the writer therefore moves to 3 or above.
        int moved = fcntl(writer, F_DUPFD_CLOEXEC, 3);
        close(writer);
        if (moved < 0) {
            close(reader);
            return false;
        }
        writer = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(reader);
        close(writer);
        return false;
    }
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        close(reader);
        close(writer);
        return false;
    }
    // The child starts with SIGPIPE at its default and nothing blocked,
    // whatever the host set for itself, in a process group of its own.
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    // rc keeps the first error and skips the steps after it, so success and failure share the
    // cleanup below.
    int rc = posix_spawn_file_actions_adddup2(&actions, writer, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 makes the child's pid its group id, which is what lets finish signal the group as
    // -pid_.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (rc == 0)
        rc = search_path ? posix_spawnp(&pid, file, &actions, &attr, argv, environ)
                         : posix_spawn(&pid, file, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the reader would never see the end of the output.
    close(writer);
    if (rc != 0) {
        close(reader);
        return false;
    }
    pid_ = pid;
    pipe_ = reader;
    auto timeout = std::chrono::duration<double>(child_timeout_seconds());
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return true;
}

bool child_process::start_program(char *const argv[]) {
    if (!argv || !argv[0] || pid_ >= 0) return false;
    return spawn(argv[0], argv, true);
}

bool child_process::start_shell(const char *line) {
    if (!line || pid_ >= 0) return false;
    const char *argv[] = {"sh", "-c", line, nullptr};
    return spawn("/bin/sh", const_cast<char *const *>(argv), false);
}

// Rounds up so that poll does not wake just short of the deadline: 1.7 ms left gives 2. Less than
// one millisecond counts as expired.
int child_process::remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

size_t child_process::read_some(char *out, size_t size) {
    if (pipe_ < 0 || size == 0 || timed_out_) return 0;
    for (;;) {
        int wait = remaining_ms();
        if (wait == 0) {
            timed_out_ = true;
            return 0;
        }
        pollfd p{pipe_, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (ready == 0) continue;  // the deadline is checked above
        ssize_t n = read(pipe_, out, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return 0;
        return static_cast<size_t>(n);
    }
}

// With size 4, "abcdef" and a newline arrive as "abc", "def" and the newline alone, with continued
// false, true, true. A last line without a newline is still returned, and the next call gives
// false.
bool child_process::read_line(char *line, size_t size, bool &continued) {
    if (!line || size < 2) return false;
    size_t used = 0;
    while (used < size - 1) {
        if (consumed_ == buffered_) {
            if (eof_) break;
            buffered_ = read_some(buffer_, sizeof buffer_);
            consumed_ = 0;
            if (buffered_ == 0) {
                eof_ = true;
                break;
            }
        }
        char c = buffer_[consumed_++];
        line[used++] = c;
        if (c == '\n') break;
    }
    if (used == 0) return false;
    line[used] = '\0';
    continued = !ended_with_newline_;
    ended_with_newline_ = line[used - 1] == '\n';
    return true;
}

void child_process::report_deadline() {
    if (reported_) return;
    reported_ = true;
    QEL_ERR(caller_, "a child process did not finish in time; stopped it");
}

void child_process::finish(bool kill_now) {
    if (pipe_ >= 0) {
        // Closed before waiting, so a child still writing gets SIGPIPE instead of blocking on a
        // full pipe.
        close(pipe_);
        pipe_ = -1;
    }
    if (pid_ < 0) return;
    if (kill_now) {
        kill(-pid_, SIGKILL);
    } else if (timed_out_) {
        report_deadline();
        kill(-pid_, SIGKILL);
    }
    int status;
    for (;;) {
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) status_ = status;
        if (got == pid_ || (got < 0 && errno != EINTR)) break;
        // A result of 0 means the child is not yet reaped, so its pid cannot have been reused when
        // the group is killed.
        if (got == 0 && remaining_ms() == 0) {
            timed_out_ = true;
            report_deadline();
            kill(-pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(exit_poll);
    }
    pid_ = -1;
}

}  // namespace qel
