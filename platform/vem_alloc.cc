// Tagged allocation over calloc/free, with a switch that makes allocations
// fail so that every out-of-memory path of a caller can be driven.
#include <vem.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<uint64_t> attempts{0};
// Attempt number that fails once; 0 when none is armed.
std::atomic<uint64_t> fail_at{0};
std::atomic<bool> fail_every{false};

bool should_fail(uint64_t attempt) {
    if (fail_every.load(std::memory_order_relaxed)) return true;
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
    if (count == 0 || size == 0) return calloc(1, 1);
    return calloc(count, size);
}

void vem_named_free(void *block) { free(block); }

void vem_alloc_fail_after(uint64_t n) {
    fail_at.store(n == 0 ? 0 : attempts.load(std::memory_order_relaxed) + n,
                  std::memory_order_relaxed);
}

void vem_alloc_fail_all(int on) { fail_every.store(on != 0, std::memory_order_relaxed); }

uint64_t vem_alloc_count(void) { return attempts.load(std::memory_order_relaxed); }

}  // extern "C"
