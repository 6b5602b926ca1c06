/*
 * Starts a program in a child process and gathers what it leaves behind, in one of two ways. run()
 * gives it files for its three streams and reads them back after the child has ended, so no pipe
 * can fill up and block it. A terminal keeps the child on a pseudo-terminal instead: type() sends
 * keys, read_until() collects the screen in pending_ until an awaited text shows, and wait()
 * fetches the exit status. Both ways end in exec_with(), which sets up the environment and
 * replaces the child.
 */
#include "tools_test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qel_tool_test {

std::string program(const char *name) { return std::string(QEL_BINARY_DIR) + "/bin/" + name; }

namespace {

void exec_with(const std::string &path, const std::vector<std::string> &args,
               const environment &env) {
    // Cleared before env is applied, so a test can still set either variable through env.
    unsetenv("QEL_CLI_COMMANDS");
    unsetenv("QEL_SCHEMA_HELPER_DATA");
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers that fork copied from the test program.
    _exit(127);
}

}  // namespace

run_result run(const qel_test::temp_dir &dir, const std::string &path,
               const std::vector<std::string> &args, const environment &env,
               const std::string &input, const std::string &stdout_path) {
    std::string in = dir.write("stdin", input);
    std::string out = stdout_path.empty() ? dir.path() + "/stdout" : stdout_path;
    std::string err = dir.path() + "/stderr";
    pid_t pid = fork();
    // The child reports a failed setup as 126 and a failed exec as 127; a failed fork or death by
    // a signal leaves status at -1.
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        int fd0 = open(in.c_str(), O_RDONLY);
        int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(126);
        dup2(fd0, 0);
        dup2(fd1, 1);
        dup2(fd2, 2);
        exec_with(path, args, env);
    }
    run_result result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    // A given stdout_path is not read back: /dev/full, for one, would supply bytes without end.
    if (stdout_path.empty()) result.out = qel_test::read_file(out);
    result.err = qel_test::read_file(err);
    return result;
}

run_result qel(const qel_test::temp_dir &dir, const std::vector<std::string> &args,
               const std::string &input) {
    return run(dir, program("qel"), args, {}, input);
}

terminal::terminal(const std::string &path, const std::vector<std::string> &args,
                   const environment &env) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
        setenv("TERM", "dumb", 1);
        exec_with(path, args, env);
    }
}

terminal::~terminal() {
    // wait() sets pid_ to -1 after reaping, so a process number that may since belong to another
    // process is not killed here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
}

void terminal::type(const std::string &keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t wrote = write(fd_, keys.data() + done, keys.size() - done);
        if (wrote <= 0) return;
        done += size_t(wrote);
    }
}

std::string terminal::read_until(const std::string &what, bool anywhere) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto found = [&] {
        return anywhere ? pending_.find(what) != std::string::npos : pending_.ends_with(what);
    };
    while (!found() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop check the deadline even when the program stays
        // silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t got = read(fd_, chunk, sizeof chunk);
        // Once the program has closed its side, reading the master end fails or gives 0; what came
        // so far is still returned.
        if (got <= 0) break;
        pending_.append(chunk, size_t(got));
    }
    std::string out = std::move(pending_);
    pending_.clear();
    return out;
}

int terminal::wait() {
    int status = 0;
    // Drain what is left so that the program is never stuck writing.
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char chunk[4096];
        if (read(fd_, chunk, sizeof chunk) <= 0) break;
    }
    pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qel_tool_test
