#include "cli/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame/trace.h"

extern char **environ;

namespace qel {

namespace {

constexpr double default_timeout = 30;
// Polling step while waiting for a child that closed its output to exit.
constexpr auto exit_poll = std::chrono::milliseconds(2);

// Children running now, and the SIGCHLD disposition of the host that was
// set aside for them (see the header).
std::mutex sigchld_mutex;
size_t sigchld_holders = 0;
bool sigchld_replaced = false;
struct sigaction host_sigchld {};

// SIGCHLD at its default for a child about to start, when the host ignores it.
void hold_sigchld() {
    std::lock_guard<std::mutex> lock(sigchld_mutex);
    if (sigchld_holders++ > 0) return;
    struct sigaction now {};
    if (sigaction(SIGCHLD, nullptr, &now) != 0) return;
    if (now.sa_handler != SIG_IGN && !(now.sa_flags & SA_NOCLDWAIT)) return;
    struct sigaction wanted = now;
    if (now.sa_handler == SIG_IGN) wanted.sa_handler = SIG_DFL;
    wanted.sa_flags &= ~SA_NOCLDWAIT;
    if (sigaction(SIGCHLD, &wanted, nullptr) != 0) return;
    host_sigchld = now;
    sigchld_replaced = true;
}

void release_sigchld() {
    std::lock_guard<std::mutex> lock(sigchld_mutex);
    if (sigchld_holders == 0 || --sigchld_holders > 0) return;
    if (sigchld_replaced) sigaction(SIGCHLD, &host_sigchld, nullptr);
    sigchld_replaced = false;
}

// The host's environment with entry ("NAME=VALUE") in place of any NAME.
std::vector<char *> environment_with(const char *entry) {
    std::vector<char *> out;
    std::string_view name(entry, std::strcspn(entry, "="));
    for (char **e = environ; e && *e; ++e) {
        std::string_view held(*e);
        if (held.size() > name.size() && held[name.size()] == '=' && held.starts_with(name)) continue;
        out.push_back(*e);
    }
    out.push_back(const_cast<char *>(entry));
    out.push_back(nullptr);
    return out;
}

}  // namespace

double child_timeout_seconds() {
    const char *value = std::getenv("QEL_CHILD_TIMEOUT");
    if (!value || !*value) return default_timeout;
    char *end = nullptr;
    double seconds = std::strtod(value, &end);
    if (*end || !std::isfinite(seconds) || seconds <= 0) return default_timeout;
    return std::min(seconds, 1e6);
}

bool child_process::spawn(const char *file, char *const argv[]) {
    start_error_ = 0;
    auto failed = [&](int error) {
        start_error_ = error ? error : EIO;
        return false;
    };
    std::vector<char *> environment;
    if (child_variable_) {
        try {
            environment = environment_with(child_variable_);
        } catch (const std::bad_alloc &) {
            return failed(ENOMEM);
        }
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return failed(errno);
    int reader = fds[0];
    int writer = fds[1];
    // The child's copy on descriptor 1 must be a fresh, inheritable one.
    if (writer <= 2) {
        int moved = fcntl(writer, F_DUPFD_CLOEXEC, 3);
        int error = errno;
        close(writer);
        if (moved < 0) {
            close(reader);
            return failed(error);
        }
        writer = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
        close(reader);
        close(writer);
        return failed(rc);
    }
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        close(reader);
        close(writer);
        return failed(rc);
    }
    // The child starts with SIGPIPE at its default and nothing blocked,
    // whatever the host set for itself, in a process group of its own.
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_adddup2(&actions, writer, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    char **envp = child_variable_ ? environment.data() : environ;
    if (rc == 0) {
        // Held from before the child exists, so that it is never reaped unseen.
        hold_sigchld();
        rc = posix_spawn(&pid, file, &actions, &attr, argv, envp);
        if (rc != 0) release_sigchld();
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(writer);
    if (rc != 0) {
        close(reader);
        return failed(rc);
    }
    pid_ = pid;
    pipe_ = reader;
    auto timeout = std::chrono::duration<double>(child_timeout_seconds());
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return true;
}

namespace {

// The file that runs a program named without a "/", looked for on PATH as
// execvp looks: the first entry that holds an executable regular file of
// that name (an empty entry is the current folder). Looked up before any
// child exists, so that a program that is not there is an error of the
// start, even where posix_spawnp cannot report a failed exec (valgrind
// runs it as a fork). Empty, with error set, when none is found.
std::string program_on_path(const char *name, int &error) {
    if (std::strchr(name, '/')) return name;
    const char *path = std::getenv("PATH");
    std::string_view entries = path ? path : "/bin:/usr/bin";
    error = ENOENT;
    for (;;) {
        size_t colon = entries.find(':');
        std::string_view folder = entries.substr(0, colon);
        if (folder.empty()) folder = ".";
        std::string file;
        file.reserve(folder.size() + 1 + std::strlen(name));
        file.append(folder).append(1, '/').append(name);
        struct stat info;
        if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (access(file.c_str(), X_OK) == 0) return file;
            error = EACCES;
        }
        if (colon == std::string_view::npos) return {};
        entries.remove_prefix(colon + 1);
    }
}

}  // namespace

bool child_process::start_program(char *const argv[]) {
    if (!argv || !argv[0] || pid_ >= 0) return false;
    std::string file;
    int error = 0;
    try {
        file = program_on_path(argv[0], error);
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
    }
    if (file.empty()) {
        start_error_ = error ? error : ENOENT;
        return false;
    }
    return spawn(file.c_str(), argv);
}

bool child_process::start_shell(const char *line) {
    if (!line || pid_ >= 0) return false;
    const char *argv[] = {"sh", "-c", line, nullptr};
    return spawn("/bin/sh", const_cast<char *const *>(argv));
}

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
    release_sigchld();  // held since the spawn of the child waited for here
}

}  // namespace qel
