// Tagged allocation over calloc/free, with a switch that makes allocations
// fail so that every out-of-memory path of a caller can be driven.
//
// Built with VEM_GUARD_BLOCKS (test builds) every block starts a guard
// header before the address handed out, the way a platform allocator keeps
// its own bookkeeping: free() on such a block, or vem_named_free on a
// malloc block, is then caught (by the sanitizers, else by the check here).
#include <vem.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<uint64_t> attempts{0};
// Attempt number that fails once; 0 when none is armed.
std::atomic<uint64_t> fail_at{0};
std::atomic<bool> fail_every{false};
std::atomic<uint64_t> live{0};

bool should_fail(uint64_t attempt) {
    if (fail_every.load(std::memory_order_relaxed)) return true;
    // A plain read first: the exchange, a locked operation, only for the attempt armed.
    if (fail_at.load(std::memory_order_relaxed) != attempt) return false;
    uint64_t armed = attempt;
    return fail_at.compare_exchange_strong(armed, 0, std::memory_order_relaxed);
}

#ifdef VEM_GUARD_BLOCKS
// 16 bytes keep the block as aligned as calloc's own.
struct alignas(16) guard_header {
    uint64_t magic;
    uint64_t unused;
};
constexpr uint64_t guard_magic = 0x76656d626c6f636bull;  // "vemblock"
constexpr uint64_t freed_magic = 0x76656d6672656564ull;  // "vemfreed"

void *guarded_calloc(size_t count, size_t size) {
    if (count != 0 && size > (SIZE_MAX - sizeof(guard_header)) / count) return nullptr;
    auto *head = static_cast<guard_header *>(calloc(1, count * size + sizeof(guard_header)));
    if (!head) return nullptr;
    head->magic = guard_magic;
    return head + 1;
}

void guarded_free(void *block) {
    auto *head = static_cast<guard_header *>(block) - 1;
    if (head->magic != guard_magic) {
        std::fprintf(stderr, "vem_named_free: %p is no block of vem_named_calloc_ (%s)\n", block,
                     head->magic == freed_magic ? "freed twice" : "foreign block");
        std::abort();
    }
    head->magic = freed_magic;
    free(head);
}
#endif

}  // namespace

extern "C" {

void *vem_named_calloc_(size_t count, size_t size, const char *tag, uint32_t flags) {
    (void)tag;
    (void)flags;
    uint64_t attempt = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (should_fail(attempt)) return nullptr;
    // A zero-sized request still gives a distinct block, so null always means failure.
    if (count == 0 || size == 0) count = size = 1;
#ifdef VEM_GUARD_BLOCKS
    void *block = guarded_calloc(count, size);
#else
    void *block = calloc(count, size);
#endif
    if (block) live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void vem_named_free(void *block) {
    if (!block) return;
    live.fetch_sub(1, std::memory_order_relaxed);
#ifdef VEM_GUARD_BLOCKS
    guarded_free(block);
#else
    free(block);
#endif
}

void vem_alloc_fail_after(uint64_t n) {
    fail_at.store(n == 0 ? 0 : attempts.load(std::memory_order_relaxed) + n,
                  std::memory_order_relaxed);
}

void vem_alloc_fail_all(int on) { fail_every.store(on != 0, std::memory_order_relaxed); }

int vem_alloc_attempt_fails(void) {
    return should_fail(attempts.fetch_add(1, std::memory_order_relaxed) + 1) ? 1 : 0;
}

uint64_t vem_alloc_count(void) { return attempts.load(std::memory_order_relaxed); }

uint64_t vem_blocks_live(void) { return live.load(std::memory_order_relaxed); }

}  // extern "C"
