// The SysDB client's EDM capture files under /tmp, shared by every process
// of the node. A capture holds an exclusive flock on the EDM output file for
// its whole length, so that two captures never mix their data and a start-up
// or shut-down elsewhere leaves a running capture alone.
#pragma once

#include "frame/settings.h"

namespace qel {

// Seconds a capture waits for another one to end before it gives up: twice
// the child deadline, so that a capture ahead of it can run out its own.
double capture_wait_seconds();

// Why a capture file is not used.
enum class capture_refusal { none,
                             symlink,
                             not_regular,
                             foreign,
                             linked };

// Reports a refusal of the file name under caller's name.
void report_refusal(capture_refusal why, const char *name, const char *caller);

class capture_lock {
public:
    enum result { locked,
                  refused,
                  timed_out };

    capture_lock() = default;
    ~capture_lock() { release(); }
    capture_lock(const capture_lock &) = delete;
    capture_lock &operator=(const capture_lock &) = delete;

    // Opens the EDM output file (made with mode 0600 when missing) without
    // following a link and takes the lock, waiting at most wait_seconds.
    // Refused (see refusal(), for the caller to report): a link, anything
    // but a regular file, a file of another user or one with more than one
    // link. A wait that runs out is reported under caller's name.
    result acquire(const char *caller, double wait_seconds);

    // The locked output file, or -1.
    int fd() const { return fd_; }
    capture_refusal refusal() const { return refusal_; }

    // Ends the lock and closes the file.
    void release();

private:
    int fd_ = -1;
    capture_refusal refusal_ = capture_refusal::none;
};

// Creates name empty with mode 0600, or empties it, without following a
// link: a link, anything but a regular file, or a file of another user found
// there is left alone and reported under caller's name. Returns whether the
// file is now ours and empty.
bool reset_capture_file(const char *name, const char *caller);

}  // namespace qel
