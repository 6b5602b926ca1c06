#include "frame/serial.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <ltrace.h>

namespace qel {

namespace {

// A reader/writer lock that lets a waiting writer in before readers that
// come after it: with conversions running on many threads back to back, a
// setter or qel_deinit would otherwise wait for as long as they keep coming.
// Each thread reads under a flag of its own, on a cache line of its own, so
// that readers on many threads never write to one shared line (a shared
// reader count costs every call a contended atomic operation). A writer
// raises writing, then waits for every reader flag to drop; a reader that
// finds writing raised drops its flag and waits on the writers' mutex.
// No thread takes it twice (see depth), so readers never wait on themselves.
class entry_lock {
public:
    void lock() {
        writers_.lock();
        writing_.store(true, std::memory_order_seq_cst);
        std::lock_guard<std::mutex> guard(slots_lock_);
        for (reader_slot *slot = slots_; slot; slot = slot->next)
            for (unsigned spins = 0; slot->reading.load(std::memory_order_seq_cst); spins++)
                if (spins > 64) std::this_thread::yield();
    }
    void unlock() {
        writing_.store(false, std::memory_order_seq_cst);
        writers_.unlock();
    }
    // Takes the lock shared; false when it took it alone instead, for a
    // thread whose slot went back at its end (an exit handler's late call).
    bool lock_shared() {
        reader_slot *slot = own_slot();
        if (!slot) {
            lock();
            return false;
        }
        for (;;) {
            slot->reading.store(true, std::memory_order_seq_cst);
            if (!writing_.load(std::memory_order_seq_cst)) return true;
            slot->reading.store(false, std::memory_order_seq_cst);
            // Waits for the writer (and any queued before it) to finish.
            std::lock_guard<std::mutex> wait(writers_);
        }
    }
    void unlock_shared() { mine->reading.store(false, std::memory_order_release); }

private:
    struct alignas(64) reader_slot {
        std::atomic<bool> reading{false};
        bool taken = true;  // owned by a live thread
        reader_slot *next = nullptr;
    };
    // The thread's slot, and whether the thread gave it back on its way out.
    static thread_local reader_slot *mine;
    static thread_local bool gone;
    // Gives the thread's slot back (for another thread to take) when it ends.
    struct slot_owner {
        entry_lock *lock;
        ~slot_owner() {
            std::lock_guard<std::mutex> guard(lock->slots_lock_);
            mine->taken = false;
            mine = nullptr;
            gone = true;
        }
    };
    reader_slot *own_slot() {
        if (mine || gone) return mine;
        std::lock_guard<std::mutex> guard(slots_lock_);
        reader_slot *free = slots_;
        while (free && free->taken) free = free->next;
        if (free) {
            free->taken = true;
        } else {
            free = new reader_slot;
            free->next = slots_;
            slots_ = free;
        }
        mine = free;
        thread_local slot_owner owner{this};
        return mine;
    }

    std::mutex writers_;  // held by the writer, and queues writers
    std::atomic<bool> writing_{false};
    std::mutex slots_lock_;  // guards the slot list and its taken flags
    reader_slot *slots_ = nullptr;
};

thread_local entry_lock::reader_slot *entry_lock::mine = nullptr;
thread_local bool entry_lock::gone = false;

// Never destroyed: an entry point called from a late exit handler still
// finds it.
entry_lock &the_lock() {
    static entry_lock *lock = new entry_lock;
    return *lock;
}

// How many guards of this thread hold the lock.
thread_local unsigned depth = 0;

}  // namespace

entry_guard::entry_guard(entry_hold hold) : held_(true), exclusive_(hold == entry_hold::exclusive) {
    if (depth++ != 0) return;
    if (exclusive_)
        the_lock().lock();
    else
        exclusive_ = !the_lock().lock_shared();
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
    if (exclusive_)
        the_lock().unlock();
    else
        the_lock().unlock_shared();
}

}  // namespace qel
