#include "frame/serial.h"

#include <shared_mutex>

#include <ltrace.h>

namespace qel {

namespace {

std::shared_mutex &entry_mutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// How many guards of this thread hold the lock, and in which form the first
// took it.
thread_local unsigned depth = 0;
thread_local entry_hold first_hold = entry_hold::shared;

}  // namespace

entry_guard::entry_guard(entry_hold hold) : held_(true) {
    if (depth++ != 0) return;
    first_hold = hold;
    if (hold == entry_hold::exclusive)
        entry_mutex().lock();
    else
        entry_mutex().lock_shared();
    // The call's trace records reach their buffers together as it ends.
    ltrace_stage_begin();
}

entry_guard::~entry_guard() { release(); }

void entry_guard::release() {
    if (!held_) return;
    held_ = false;
    if (--depth != 0) return;
    ltrace_stage_end();
    if (first_hold == entry_hold::exclusive)
        entry_mutex().unlock();
    else
        entry_mutex().unlock_shared();
}

}  // namespace qel
