/*
 * Guards the capture file with an exclusive flock and checks that a file is a regular one, owned
 * by the effective user and with a single link. Acquiring opens the file, checks it, locks it,
 * then confirms that the name still leads to the locked file; the descriptor kept in fd_ is the
 * lock until release. Resetting a capture file applies the same checks before emptying it, but
 * takes no lock itself.
 */
#include "cli/capture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "cli/child.h"
#include "frame/trace.h"

namespace qel {

namespace {

// A symbolic link as the last path component makes open fail, a FIFO cannot block it, and programs
// started by exec do not inherit the descriptor, which would keep the flock alive.
constexpr int capture_flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the file at name is still the one open as fd.
bool still_named(int fd, const char *name) {
    struct stat open_st {};
    struct stat named_st {};
    return fstat(fd, &open_st) == 0 && lstat(name, &named_st) == 0 && same_file(open_st, named_st);
}

// Why a capture file found open as st is refused, or none.
capture_refusal refusal_of(const struct stat &st) {
    if (!S_ISREG(st.st_mode)) return capture_refusal::not_regular;
    if (st.st_uid != geteuid()) return capture_refusal::foreign;
    if (st.st_nlink > 1) return capture_refusal::linked;
    return capture_refusal::none;
}

// What was found at name when it could not be opened.
capture_refusal refusal_at(const char *name) {
    // Gives none when nothing can be examined or the file itself passes the checks, so
    // report_refusal then prints nothing.
    struct stat st {};
    if (lstat(name, &st) != 0) return capture_refusal::none;
    if (S_ISLNK(st.st_mode)) return capture_refusal::symlink;
    return refusal_of(st);
}

// Only the owner may read what was accessed.
void make_private(int fd, const struct stat &st) {
    // Mode 0644 becomes 0600; a file without group or other bits is left alone.
    if (st.st_mode & 077) fchmod(fd, st.st_mode & 0700);
}

}  // namespace

void report_refusal(capture_refusal why, const char *name, const char *caller) {
    switch (why) {
    case capture_refusal::none:
        break;
    case capture_refusal::symlink:
        QEL_ERR(caller, "Refusing %s: a symbolic link", name);
        break;
    case capture_refusal::not_regular:
        QEL_ERR(caller, "Refusing %s: not a regular file", name);
        break;
    case capture_refusal::foreign:
        QEL_ERR(caller, "Refusing %s: owned by another user", name);
        break;
    case capture_refusal::linked:
        QEL_ERR(caller, "Refusing %s: more than one link", name);
        break;
    }
}

double capture_wait_seconds() { return 2 * child_timeout_seconds(); }

capture_lock::result capture_lock::acquire(const char *caller, double wait_seconds) {
    // A lock still held here would conflict with the new one even within this process, since flock
    // belongs to each separate open.
    release();
    refusal_ = capture_refusal::none;
    auto start = std::chrono::steady_clock::now();
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        int fd = open(edm_output_file, O_RDWR | O_CREAT | capture_flags, 0600);
        if (fd < 0) {
            refusal_ = refusal_at(edm_output_file);
            return refused;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            close(fd);
            return refused;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            refusal_ = refusal_of(st);
            close(fd);
            return refused;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Whoever held the lock before may have removed the file: then
            // lock the one that bears the name now.
            if (!still_named(fd, edm_output_file)) {
                close(fd);
                continue;
            }
            // Status is read again because the link count may have changed while the lock was
            // being sought.
            if (fstat(fd, &st) == 0 && st.st_nlink > 1) {
                refusal_ = capture_refusal::linked;
                close(fd);
                return refused;
            }
            make_private(fd, st);
            fd_ = fd;
            return locked;
        }
        // Saved first, as close may overwrite errno.
        int why = errno;
        close(fd);
        if (why != EWOULDBLOCK && why != EINTR) {
            QEL_ERR(caller, "Cannot lock %s", edm_output_file);
            return refused;
        }
        std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        // Tested after an attempt, so a wait of zero still tries once.
        if (waited.count() >= wait_seconds) {
            QEL_ERR(caller, "gave up waiting for the capture in %s", edm_output_file);
            return timed_out;
        }
        std::this_thread::sleep_for(pause);
        // Pauses double from 0.5 ms to 1, 2, 4, 8 and 16 ms, then stay at 20 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

void capture_lock::release() {
    if (fd_ >= 0) close(fd_);  // closing ends the flock
    fd_ = -1;
}

bool reset_capture_file(const char *name, const char *caller) {
    int fd = open(name, O_WRONLY | O_CREAT | capture_flags, 0600);
    if (fd < 0) {
        report_refusal(refusal_at(name), name, caller);
        return false;
    }
    struct stat st {};
    // A failed fstat counts as not_regular, so an unexamined file is never emptied.
    capture_refusal why = fstat(fd, &st) == 0 ? refusal_of(st) : capture_refusal::not_regular;
    if (why != capture_refusal::none) {
        report_refusal(why, name, caller);
        close(fd);
        return false;
    }
    make_private(fd, st);
    // Emptying waits until the checks pass; O_TRUNC in open would already have destroyed the
    // contents of a refused file.
    bool emptied = ftruncate(fd, 0) == 0;
    close(fd);
    return emptied;
}

}  // namespace qel
