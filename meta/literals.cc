// The literal table: one copy of every text the model keeps, so that equal
// texts are the same pointer. The copies sit end to end in large blocks,
// without a header each, and the table is an open-addressing array of 8-byte
// slots: the text's hash and a 32-bit reference to its copy (block number and
// offset). An intern costs one hash and usually one probe, and release frees
// a few blocks rather than every text.
#include <cstring>

#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/model.h"

namespace qel {

namespace {

constexpr const char *tag_literals = "qel literals";
constexpr uint32_t offset_bits = 18;
constexpr size_t block_size = size_t{1} << offset_bits;  // 256 KiB
// A reference of 32 bits holds the block number above the offset; the last
// number is left out so that reference + 1 (a slot's mark of use) fits.
constexpr uint32_t block_limit = (uint32_t{1} << (32 - offset_bits)) - 1;
constexpr uint32_t initial_slots = 1024;

struct slot {
    uint32_t hash;
    uint32_t ref;  // reference + 1; 0: empty slot
};

struct literal_table {
    slot *slots = nullptr;
    uint32_t capacity = 0;  // slots
    uint32_t count = 0;
    char **blocks = nullptr;  // copies; a long text has a block of its own
    uint32_t block_count = 0;
    uint32_t block_room = 0;   // entries of blocks
    uint32_t shared = 0;       // the block that takes short texts, when used < block_size
    size_t used = block_size;  // bytes taken in the shared block
    size_t text_bytes = 0;     // of all copies, terminating zeros included
};

literal_table table;

// The texts found lately, one per entry by hash: names, types and
// annotations repeat across a model, and this small table stays in cache
// where the big one does not.
struct recent_text {
    const char *text;  // null: empty
    uint32_t hash;
    uint32_t length;
};
constexpr uint32_t recent_count = 4096;  // a power of two
recent_text recent[recent_count];

const char *text_at(uint32_t ref) {
    uint32_t r = ref - 1;
    return table.blocks[r >> offset_bits] + (r & (block_size - 1));
}

// The first slot to probe for hash: the hash spread over all its bits, then
// scaled to the capacity, which need not be a power of two.
uint32_t slot_of(uint32_t hash, uint32_t capacity) {
    uint32_t spread = hash * 0x9e3779b1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(spread) * capacity) >> 32);
}

uint32_t next_slot(uint32_t at, uint32_t capacity) { return at + 1 == capacity ? 0 : at + 1; }

slot *make_slots(uint32_t capacity) {
    return static_cast<slot *>(vem_named_calloc_(capacity, sizeof(slot), tag_literals, 0));
}

// Moves every text to a slot array of capacity slots; false (the table
// unchanged) without memory.
bool rehash(uint32_t capacity) {
    slot *slots = make_slots(capacity);
    if (!slots) return false;
    for (uint32_t i = 0; i < table.capacity; i++) {
        const slot &s = table.slots[i];
        if (!s.ref) continue;
        uint32_t at = slot_of(s.hash, capacity);
        while (slots[at].ref) at = next_slot(at, capacity);
        slots[at] = s;
    }
    vem_named_free(table.slots);
    table.slots = slots;
    table.capacity = capacity;
    return true;
}

// A new block of size bytes at the end of the block list; its number, or
// block_limit without memory or numbers.
uint32_t add_block(size_t size) {
    if (table.block_count == block_limit) return block_limit;
    if (table.block_count == table.block_room) {
        uint32_t room = table.block_room ? table.block_room * 2 : 16;
        auto *grown = static_cast<char **>(vem_named_calloc_(room, sizeof(char *), tag_literals, 0));
        if (!grown) return block_limit;
        if (table.blocks) std::memcpy(grown, table.blocks, table.block_count * sizeof(char *));
        vem_named_free(table.blocks);
        table.blocks = grown;
        table.block_room = room;
    }
    auto *block = static_cast<char *>(vem_named_calloc_(1, size, tag_literals, 0));
    if (!block) return block_limit;
    table.blocks[table.block_count] = block;
    return table.block_count++;
}

// A copy of length bytes of text and a terminating zero; its reference + 1,
// or 0 without memory. A long text gets a block of its own, so that the
// shared block keeps its room.
uint32_t copy_text(const char *text, size_t length) {
    size_t need = length + 1;
    uint32_t number;
    size_t offset = 0;
    if (need > block_size / 4) {
        number = add_block(need);
        if (number == block_limit) return 0;
    } else {
        if (block_size - table.used < need) {
            uint32_t fresh = add_block(block_size);
            if (fresh == block_limit) return 0;
            table.shared = fresh;
            table.used = 0;
        }
        number = table.shared;
        offset = table.used;
        table.used += need;
    }
    char *copy = table.blocks[number] + offset;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    table.text_bytes += need;
    return ((number << offset_bits) | static_cast<uint32_t>(offset)) + 1;
}

}  // namespace

void release_literal_table() {
    for (uint32_t i = 0; i < table.block_count; i++) vem_named_free(table.blocks[i]);
    vem_named_free(table.blocks);
    vem_named_free(table.slots);
    table = literal_table{};
    std::memset(recent, 0, sizeof recent);
}

void fit_literal_table() {
    QEL_SERIALISED;
    // About seven tenths full: a probe or two per lookup, and room for the
    // texts that come later before the table grows.
    uint64_t fitted = static_cast<uint64_t>(table.count) * 10 / 7 + 1;
    if (!table.slots || fitted < initial_slots || fitted * 10 > static_cast<uint64_t>(table.capacity) * 9) return;
    rehash(static_cast<uint32_t>(fitted));  // without memory the table stays as it is
}

size_t literal_count() { return table.count; }

size_t literal_text_bytes() { return table.text_bytes; }

size_t literal_slot_bytes() { return size_t{table.capacity} * sizeof(slot); }

}  // namespace qel

using namespace qel;

namespace qel {

uint32_t literal_hash(const char *text, size_t length) {
    return vem_hash_calculate(text, static_cast<uint32_t>(length));
}

void prefetch_literal(uint32_t hash) {
    __builtin_prefetch(&recent[hash & (recent_count - 1)]);
    if (table.slots) __builtin_prefetch(&table.slots[slot_of(hash, table.capacity)]);
}

const char *intern_text(const char *text, size_t length) {
    return text && length < UINT32_MAX ? intern_hashed(text, length, literal_hash(text, length)) : nullptr;
}

const char *intern_hashed(const char *text, size_t length, uint32_t hash) {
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
    recent_text &seen = recent[hash & (recent_count - 1)];
    if (seen.text && seen.hash == hash && seen.length == length && std::memcmp(seen.text, text, length) == 0)
        return seen.text;
    uint32_t at = slot_of(hash, table.capacity);
    for (;; at = next_slot(at, table.capacity)) {
        const slot &s = table.slots[at];
        if (!s.ref) break;
        if (s.hash != hash) continue;
        // strncmp stops at the copy's end when it is the shorter one.
        const char *copy = text_at(s.ref);
        if (std::strncmp(copy, text, length) == 0 && copy[length] == '\0') {
            seen = {copy, hash, static_cast<uint32_t>(length)};
            return copy;
        }
    }
    // At most three quarters full; without room to grow, a table with one
    // slot left refuses new texts rather than fill up.
    uint32_t capacity = table.capacity;
    if (static_cast<uint64_t>(table.count + 1) * 4 > static_cast<uint64_t>(capacity) * 3 &&
        !(capacity <= UINT32_MAX / 2 && rehash(capacity * 2)) && table.count + 2 > table.capacity)
        return nullptr;
    uint32_t ref = copy_text(text, length);
    if (!ref) return nullptr;
    if (table.capacity != capacity) {  // grown: find the free slot anew
        at = slot_of(hash, table.capacity);
        while (table.slots[at].ref) at = next_slot(at, table.capacity);
    }
    table.slots[at] = {hash, ref};
    table.count++;
    // Not kept in the recent texts: a text met once (most paths) would push
    // out one that repeats.
    return text_at(ref);
}

}  // namespace qel

extern "C" const char *find_literal(const char *text) {
    QEL_SERIALISED;
    return text ? intern_text(text, std::strlen(text)) : nullptr;
}
