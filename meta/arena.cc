#include "meta/arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <vem.h>

namespace qel {

namespace {

constexpr const char *tag_arena = "qel arena";
constexpr size_t block_size = 1024 * 1024;
constexpr size_t alignment = alignof(void *);
// A record larger than this gets a block of its own.
constexpr size_t largest_shared = block_size / 16;

struct span {
    uintptr_t begin;
    uintptr_t end;
};

struct arena_state {
    span *blocks = nullptr;  // ordered by address
    size_t count = 0;
    size_t capacity = 0;
    size_t bytes = 0;        // handed out in records
    char *cursor = nullptr;  // free room of the newest shared block
    char *limit = nullptr;
};

arena_state arena;

// Takes a new block of size bytes into the ordered list; null without memory.
char *add_block(size_t size) {
    if (arena.count == arena.capacity) {
        size_t capacity = arena.capacity ? arena.capacity * 2 : 64;
        auto *grown = static_cast<span *>(std::realloc(arena.blocks, capacity * sizeof(span)));
        if (!grown) return nullptr;
        arena.blocks = grown;
        arena.capacity = capacity;
    }
    auto *block = static_cast<char *>(vem_named_calloc_(1, size, tag_arena, 0));
    if (!block) return nullptr;
    span s{reinterpret_cast<uintptr_t>(block), reinterpret_cast<uintptr_t>(block) + size};
    span *at = std::upper_bound(arena.blocks, arena.blocks + arena.count, s,
                                [](const span &a, const span &b) { return a.begin < b.begin; });
    std::move_backward(at, arena.blocks + arena.count, arena.blocks + arena.count + 1);
    *at = s;
    arena.count++;
    return block;
}

}  // namespace

void *arena_new(size_t size) {
    // Every record is an allocation as the failure switches count them, so
    // that each one's out-of-memory path can still be driven.
    if (vem_alloc_attempt_fails()) return nullptr;
    size = (std::max<size_t>(size, 1) + alignment - 1) & ~(alignment - 1);
    if (size > largest_shared) {
        char *own = add_block(size);
        if (own) arena.bytes += size;
        return own;
    }
    if (static_cast<size_t>(arena.limit - arena.cursor) < size) {
        char *block = add_block(block_size);
        if (!block) return nullptr;
        arena.cursor = block;
        arena.limit = block + block_size;
    }
    void *record = arena.cursor;
    arena.cursor += size;
    arena.bytes += size;
    return record;
}

bool arena_owns(const void *p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    const span *next = std::upper_bound(arena.blocks, arena.blocks + arena.count, at,
                                        [](uintptr_t a, const span &b) { return a < b.begin; });
    return next != arena.blocks && at < (next - 1)->end;
}

void arena_release() {
    for (size_t i = 0; i < arena.count; i++) vem_named_free(reinterpret_cast<void *>(arena.blocks[i].begin));
    std::free(arena.blocks);
    arena = arena_state{};
}

size_t arena_bytes() { return arena.bytes; }

}  // namespace qel
