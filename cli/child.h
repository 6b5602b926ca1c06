// Child processes with a deadline: a program or shell line whose standard
// output is read through a pipe. The child runs in a process group of its
// own, so that at the deadline it is stopped together with whatever it
// started, even when one of those still holds the pipe.
//
// A host that ignores SIGCHLD (SIG_IGN or SA_NOCLDWAIT, as daemons do) would
// have its children reaped by the kernel, and their exit status lost: while
// any child of this class runs, SIGCHLD has its default disposition, and the
// host's own is put back when the last one has been waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace qel {

// Seconds a child may run: QEL_CHILD_TIMEOUT when it holds a positive
// number, otherwise 30.
double child_timeout_seconds();

class child_process {
public:
    // caller names the operation in the deadline report.
    explicit child_process(const char *caller) : caller_(caller) {}
    ~child_process() { finish(); }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // Gives the child entry ("NAME=VALUE") in its environment, in place of
    // any NAME of the host's, which stays as it is. Before a start; entry
    // must live until then.
    void set_child_variable(const char *entry) { child_variable_ = entry; }

    // Starts argv[0], found on PATH, with argv as its arguments; false when
    // it could not be started (start_error then tells why).
    bool start_program(char *const argv[]);
    // Starts line through /bin/sh -c.
    bool start_shell(const char *line);

    // Reads at most size bytes of the child's output, waiting no later than
    // the deadline; 0 at the end of the output or at the deadline.
    size_t read_some(char *out, size_t size);

    // Reads one line as fgets does, in pieces of at most size - 1 characters;
    // continued tells whether the piece goes on a line whose start came in an
    // earlier piece. false at the end of the output or at the deadline.
    bool read_line(char *line, size_t size, bool &continued);

    // Closes the pipe and waits for the child until the deadline; a child
    // still running then is killed with its process group and reported.
    // kill_now stops it at once, without a report (its output was cut).
    void finish(bool kill_now = false);

    bool timed_out() const { return timed_out_; }
    // The wait status finish got (as waitpid gives it); -1 before, and when
    // the child never started or could not be waited for.
    int wait_status() const { return status_; }
    // The errno of a start that failed (EMFILE, EAGAIN, ENOENT, ...); 0
    // when none did.
    int start_error() const { return start_error_; }

private:
    bool spawn(const char *file, char *const argv[]);
    int remaining_ms() const;
    void report_deadline();

    const char *caller_;
    const char *child_variable_ = nullptr;
    int start_error_ = 0;
    pid_t pid_ = -1;
    int pipe_ = -1;
    bool timed_out_ = false;
    int status_ = -1;
    bool reported_ = false;
    bool ended_with_newline_ = true;
    std::chrono::steady_clock::time_point deadline_{};
    char buffer_[4096];
    size_t buffered_ = 0;
    size_t consumed_ = 0;
    bool eof_ = false;
};

}  // namespace qel
