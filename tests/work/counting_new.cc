// A global operator new that counts the blocks and bytes it hands out, for the
// test programs that measure work by counting. It takes the place of the
// standard one in the programs linked with it, so only they use it.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/work_meter.h"

namespace {

std::atomic<uint64_t> blocks{0};
std::atomic<uint64_t> bytes{0};

void *take(std::size_t size) {
    blocks.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace qel_test {

uint64_t new_blocks_so_far() { return blocks.load(std::memory_order_relaxed); }
uint64_t new_bytes_so_far() { return bytes.load(std::memory_order_relaxed); }

}  // namespace qel_test

void *operator new(std::size_t size) { return take(size); }
void *operator new[](std::size_t size) { return take(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return take(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
