// Tagged allocation over calloc/free, with a switch that makes allocations
// fail so that every out-of-memory path of a caller can be driven. Blocks
// are plain calloc blocks: a host may release them with free() as well as
// with vem_named_free, and vem_named_free takes any malloc block.
#include <vem.h>

#include <atomic>
#include <cstdint>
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

}  // namespace

extern "C" {

void *vem_named_calloc_(size_t count, size_t size, const char *tag, uint32_t flags) {
    (void)tag;
    (void)flags;
    uint64_t attempt = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (should_fail(attempt)) return nullptr;
    // A zero-sized request still gives a distinct block, so null always means failure.
    if (count == 0 || size == 0) count = size = 1;
    void *block = calloc(count, size);
    if (block) live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void vem_named_free(void *block) {
    if (!block) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    free(block);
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
