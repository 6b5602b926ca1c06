#include "frame/serial.h"

#include <pthread.h>

#include <ltrace.h>

namespace qel {

namespace {

// A reader/writer lock that lets a waiting writer in before readers that
// come after it: with conversions running on many threads back to back, a
// setter or qel_deinit would otherwise wait for as long as they keep coming.
// No thread takes it twice (see depth), so readers never wait on themselves.
class entry_lock {
public:
    entry_lock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    void lock() { pthread_rwlock_wrlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

// Never destroyed: an entry point called from a late exit handler still
// finds it.
entry_lock &the_lock() {
    static entry_lock *lock = new entry_lock;
    return *lock;
}

// How many guards of this thread hold the lock.
thread_local unsigned depth = 0;

}  // namespace

entry_guard::entry_guard(entry_hold hold) : held_(true) {
    if (depth++ != 0) return;
    if (hold == entry_hold::exclusive)
        the_lock().lock();
    else
        the_lock().lock_shared();
    // The call's trace records are kept on the thread, many reaching the
    // buffers at a time.
    ltrace_stage_begin();
}

entry_guard::~entry_guard() { release(); }

void entry_guard::release() {
    if (!held_) return;
    held_ = false;
    if (--depth != 0) return;
    ltrace_stage_end();
    the_lock().unlock();
}

}  // namespace qel
