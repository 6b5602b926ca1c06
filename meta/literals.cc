// The literal table: one copy of every text the model keeps, so that equal
// texts are the same pointer. The copies sit end to end in large blocks and
// the table is an open-addressing array of (text, length, hash) slots, so an
// intern costs one hash and usually one probe, and release frees a few
// blocks rather than every text.
#include <cstring>

#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/model.h"

namespace qel {

namespace {

constexpr const char *tag_literals = "qel literals";
constexpr size_t block_size = 256 * 1024;
constexpr uint32_t initial_slots = 1024;  // a power of two

struct slot {
    const char *text;  // null: empty slot
    uint32_t length;
    uint32_t hash;
};

// A block of copies; the first word links to the block before it.
struct text_block {
    text_block *previous;
    size_t capacity;
    size_t used;
    char bytes[];
};

struct literal_table {
    slot *slots = nullptr;
    uint32_t capacity = 0;  // slots; a power of two
    uint32_t count = 0;
    text_block *blocks = nullptr;  // the newest first
};

literal_table table;

// The texts met lately, one per slot by hash: names, types and annotations
// repeat across a model, and this small table stays in cache where the big
// one does not.
constexpr uint32_t recent_slots = 4096;  // a power of two
slot recent[recent_slots];

uint32_t slot_of(uint32_t hash, uint32_t capacity) {
    // Fibonacci hashing spreads the hash over the index bits.
    return static_cast<uint32_t>((static_cast<uint64_t>(hash) * 0x9e3779b97f4a7c15ull) >> 32) & (capacity - 1);
}

slot *make_slots(uint32_t capacity) {
    return static_cast<slot *>(vem_named_calloc_(capacity, sizeof(slot), tag_literals, 0));
}

// Doubles the slot array; false (the table unchanged) without memory.
bool grow() {
    uint32_t capacity = table.capacity * 2;
    slot *slots = make_slots(capacity);
    if (!slots) return false;
    for (uint32_t i = 0; i < table.capacity; i++) {
        const slot &s = table.slots[i];
        if (!s.text) continue;
        uint32_t at = slot_of(s.hash, capacity);
        while (slots[at].text) at = (at + 1) & (capacity - 1);
        slots[at] = s;
    }
    vem_named_free(table.slots);
    table.slots = slots;
    table.capacity = capacity;
    return true;
}

// A copy of length bytes of text and a terminating zero in the newest block,
// starting a block when it is full; null without memory. A long text gets a
// block of its own, behind the newest one, so the newest keeps its room.
char *copy_text(const char *text, size_t length) {
    size_t need = length + 1;
    text_block *block = table.blocks;
    if (!block || block->capacity - block->used < need) {
        size_t capacity = need > block_size / 4 ? need : block_size - sizeof(text_block);
        auto *fresh = static_cast<text_block *>(vem_named_calloc_(1, sizeof(text_block) + capacity, tag_literals, 0));
        if (!fresh) return nullptr;
        fresh->capacity = capacity;
        if (capacity == need && block) {
            fresh->previous = block->previous;
            block->previous = fresh;
        } else {
            fresh->previous = block;
            table.blocks = fresh;
        }
        block = fresh;
    }
    char *copy = block->bytes + block->used;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    block->used += need;
    return copy;
}

}  // namespace

void release_literal_table() {
    for (text_block *b = table.blocks, *previous; b; b = previous) {
        previous = b->previous;
        vem_named_free(b);
    }
    vem_named_free(table.slots);
    table = literal_table{};
    std::memset(recent, 0, sizeof recent);
}

size_t literal_count() { return table.count; }

}  // namespace qel

using namespace qel;

namespace qel {

const char *intern_text(const char *text, size_t length) {
    if (!text) return nullptr;
    if (!table.slots) {
        table.slots = make_slots(initial_slots);
        if (!table.slots) {
            // Callers treat a null interned text as missing, so the process goes on.
            QEL_ERR("find_literal", "Cannot create string hashmap.");
            return nullptr;
        }
        table.capacity = initial_slots;
    }
    if (length >= UINT32_MAX) return nullptr;
    uint32_t hash = vem_hash_calculate(text, static_cast<uint32_t>(length));
    slot &seen = recent[hash & (recent_slots - 1)];
    if (seen.text && seen.hash == hash && seen.length == length && std::memcmp(seen.text, text, length) == 0)
        return seen.text;
    uint32_t mask = table.capacity - 1;
    uint32_t at = slot_of(hash, table.capacity);
    for (;; at = (at + 1) & mask) {
        const slot &s = table.slots[at];
        if (!s.text) break;
        if (s.hash == hash && s.length == length && std::memcmp(s.text, text, length) == 0) {
            seen = s;
            return s.text;
        }
    }
    // At most three quarters full; without room to grow, a table with one
    // slot left refuses new texts rather than fill up.
    if ((table.count + 1) * 4 > table.capacity * 3 && !grow() && table.count + 2 > table.capacity) return nullptr;
    char *copy = copy_text(text, length);
    if (!copy) return nullptr;
    if (table.capacity != mask + 1) {  // grown: find the free slot anew
        mask = table.capacity - 1;
        at = slot_of(hash, table.capacity);
        while (table.slots[at].text) at = (at + 1) & mask;
    }
    table.slots[at] = {copy, static_cast<uint32_t>(length), hash};
    table.count++;
    seen = table.slots[at];
    return copy;
}

}  // namespace qel

extern "C" const char *find_literal(const char *text) {
    QEL_SERIALISED;
    return text ? intern_text(text, std::strlen(text)) : nullptr;
}
