// Tagged allocation over calloc/free, with a switch that makes allocations
// fail so that every out-of-memory path of a caller can be driven. Blocks
// are plain calloc blocks: a host may release them with free() as well as
// with vem_named_free, and vem_named_free takes any malloc block.
#include <vem.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// The counts of one thread. Only the thread itself writes them, by a plain
// load and store, so that threads allocating at once never write a shared
// cache line; readers sum every thread's.
struct thread_counts {
    std::atomic<uint64_t> attempts{0};
    std::atomic<int64_t> live{0};  // blocks made here less blocks freed here
    thread_counts *next = nullptr;
};

struct all_counts {
    std::mutex lock;
    thread_counts *threads = nullptr;  // of the threads that have allocated
    // Of threads that have ended, and of allocations made as a thread ends.
    std::atomic<uint64_t> attempts{0};
    std::atomic<int64_t> live{0};
};

// Never destroyed: allocations from late exit handlers still count.
all_counts &counts() {
    static all_counts *all = new all_counts;
    return *all;
}

// Plain data, so that it outlives the thread's objects.
struct thread_slot {
    thread_counts *counts;
    bool reaped;
};
thread_local constinit thread_slot slot{nullptr, false};

// Folds the thread's counts into those of ended threads as it ends.
struct counts_reaper {
    ~counts_reaper() {
        thread_counts *mine = slot.counts;
        if (!mine) return;
        all_counts &all = counts();
        {
            std::lock_guard guard(all.lock);
            for (thread_counts **at = &all.threads; *at; at = &(*at)->next)
                if (*at == mine) {
                    *at = mine->next;
                    break;
                }
            all.attempts.fetch_add(mine->attempts.load(std::memory_order_relaxed), std::memory_order_relaxed);
            all.live.fetch_add(mine->live.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        mine->~thread_counts();
        std::free(mine);
        slot.counts = nullptr;
        slot.reaped = true;
    }
};

// The thread's counts, made at its first allocation; null as it ends or
// without memory (its counts then go to the shared ones).
thread_counts *thread_counts_of() {
    if (slot.counts || slot.reaped) return slot.counts;
    void *room = std::calloc(1, sizeof(thread_counts));  // not through operator new, which tests count
    if (!room) return nullptr;
    auto *mine = new (room) thread_counts;
    all_counts &all = counts();
    {
        std::lock_guard guard(all.lock);
        mine->next = all.threads;
        all.threads = mine;
    }
    thread_local counts_reaper reaper;
    (void)reaper;
    slot.counts = mine;
    return mine;
}

template <typename T>
void bump(std::atomic<T> &count, T by) {
    count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

void count_attempt() {
    if (thread_counts *mine = thread_counts_of())
        bump<uint64_t>(mine->attempts, 1);
    else
        counts().attempts.fetch_add(1, std::memory_order_relaxed);
}

void count_live(int64_t by) {
    if (thread_counts *mine = thread_counts_of())
        bump<int64_t>(mine->live, by);
    else
        counts().live.fetch_add(by, std::memory_order_relaxed);
}

// Attempts left until the one that fails, while armed.
std::atomic<bool> armed{false};
std::atomic<int64_t> countdown{0};
std::atomic<bool> fail_every{false};

bool should_fail() {
    if (fail_every.load(std::memory_order_relaxed)) return true;
    // A plain read first: the locked operation only while a failure is armed.
    if (!armed.load(std::memory_order_relaxed)) return false;
    int64_t left = countdown.fetch_sub(1, std::memory_order_relaxed);
    if (left > 1) return false;
    armed.store(false, std::memory_order_relaxed);
    return left == 1;
}

}  // namespace

extern "C" {

void *vem_named_calloc_(size_t count, size_t size, const char *tag, uint32_t flags) {
    (void)tag;
    (void)flags;
    count_attempt();
    if (should_fail()) return nullptr;
    // A zero-sized request still gives a distinct block, so null always means failure.
    if (count == 0 || size == 0) count = size = 1;
    void *block = calloc(count, size);
    if (block) count_live(1);
    return block;
}

void vem_named_free(void *block) {
    if (!block) return;
    count_live(-1);
    free(block);
}

void vem_alloc_fail_after(uint64_t n) {
    armed.store(false, std::memory_order_relaxed);
    if (n == 0) return;
    countdown.store(static_cast<int64_t>(n), std::memory_order_relaxed);
    armed.store(true, std::memory_order_relaxed);
}

void vem_alloc_fail_all(int on) { fail_every.store(on != 0, std::memory_order_relaxed); }

int vem_alloc_attempt_fails(void) {
    count_attempt();
    return should_fail() ? 1 : 0;
}

uint64_t vem_alloc_count(void) {
    all_counts &all = counts();
    std::lock_guard guard(all.lock);
    uint64_t n = all.attempts.load(std::memory_order_relaxed);
    for (const thread_counts *t = all.threads; t; t = t->next) n += t->attempts.load(std::memory_order_relaxed);
    return n;
}

uint64_t vem_blocks_live(void) {
    all_counts &all = counts();
    std::lock_guard guard(all.lock);
    int64_t n = all.live.load(std::memory_order_relaxed);
    for (const thread_counts *t = all.threads; t; t = t->next) n += t->live.load(std::memory_order_relaxed);
    return static_cast<uint64_t>(n);
}

}  // extern "C"
