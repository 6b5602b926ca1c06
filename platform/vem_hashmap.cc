// String-key hash map with separate chaining. Every entry is its own block,
// so growing the bucket array or removing an entry never moves another entry.
// Entries also sit on a list in insertion order, which the first/next walk
// follows; the walk survives removal of the entry just left behind.
#include <vem.h>

#include <cerrno>
#include <cstring>

// Maps caller-supplied keys to integer-sized values by keeping each entry on two lists at once: a
// singly linked bucket chain for lookup and a doubly linked list for ordered walks. Insert and
// remove must update both, together with the count that decides when the buckets double. The map
// owns its entries and bucket array but only borrows the keys, and it takes no lock.
struct vem_hashmap_entry {
    void *key;
    uintptr_t value;
    // Stored so that growth can rebuild the chains without calling the hash function, and so that
    // unequal hashes skip the key comparison.
    uint32_t hash;
    vem_hashmap_entry *chain;  // next in the same bucket
    vem_hashmap_entry *prev;   // insertion order
    vem_hashmap_entry *next;
};

struct vem_hashmap {
    vem_hash_fn hash;
    vem_equal_fn equal;
    vem_hashmap_entry **buckets;
    // Stays within min_bits and max_bits, which keeps the shift in bucket_of between 2 and 28; a
    // value of 0 would shift by 32, which is undefined.
    unsigned bits;  // the bucket count is 1 << bits
    size_t count;
    vem_hashmap_entry *first;
    vem_hashmap_entry *last;
};

namespace {

constexpr const char *tag = "vem hashmap";
constexpr unsigned min_bits = 4;
constexpr unsigned max_bits = 30;

// Entries looked at by this thread's lookups, for vem_hashmap_steps.
thread_local uint64_t steps = 0;

// Fibonacci hashing spreads a weak caller hash over the high bits.
size_t bucket_of(const vem_hashmap *m, uint32_t hash) {
    // The product wraps to 32 bits and its top bits become the index: with 4 bits, hash 1 gives
    // 0x9e3779b9 >> 28 = 9 and hash 2 gives 0x3c6ef372 >> 28 = 3.
    return static_cast<uint32_t>(hash * 0x9e3779b9u) >> (32 - m->bits);
}

vem_hashmap_entry **alloc_buckets(unsigned bits) {
    return static_cast<vem_hashmap_entry **>(
        vem_named_calloc_(size_t{1} << bits, sizeof(vem_hashmap_entry *), tag, 0));
}

// Doubles the bucket array once the map holds as many entries as buckets.
// Without memory the map keeps its buckets: longer chains, nothing lost.
void grow_if_full(vem_hashmap *m) {
    // The count already includes the entry being inserted, so with 16 buckets the 16th insert
    // grows to 32. After a failed allocation the condition still holds and the next insert tries
    // again.
    if (m->count < (size_t{1} << m->bits) || m->bits >= max_bits) return;
    unsigned bits = m->bits + 1;
    vem_hashmap_entry **buckets = alloc_buckets(bits);
    if (!buckets) return;
    vem_hashmap_entry **old = m->buckets;
    size_t old_size = size_t{1} << m->bits;
    m->buckets = buckets;
    m->bits = bits;
    for (size_t i = 0; i < old_size; ++i) {
        for (vem_hashmap_entry *e = old[i], *next; e; e = next) {
            // The old successor must be read first, because linking the entry into its new chain
            // overwrites it.
            next = e->chain;
            vem_hashmap_entry **slot = &m->buckets[bucket_of(m, e->hash)];
            e->chain = *slot;
            *slot = e;
        }
    }
    vem_named_free(old);
}

vem_hashmap_entry *find(const vem_hashmap *m, const void *key, uint32_t hash) {
    for (vem_hashmap_entry *e = m->buckets[bucket_of(m, hash)]; e; e = e->chain) {
        ++steps;
        // The caller's function must return exactly 1 for equal keys; any other value counts as
        // different.
        if (e->hash == hash && m->equal(e->key, key) == 1) return e;
    }
    return nullptr;
}

}  // namespace

extern "C" {

int vem_hashmap_create(vem_hashmap_t **out, uint32_t size_hint, vem_hash_fn hash,
                       vem_equal_fn equal, uint32_t flags) {
    (void)flags;
    if (!out || !hash || !equal) return EINVAL;
    *out = nullptr;
    // Rounds the hint up to a power of two: 100 gives 128 buckets, 0 to 16 give 16, and the cap is
    // 1 << 30.
    unsigned bits = min_bits;
    while (bits < max_bits && (size_t{1} << bits) < size_hint) ++bits;
    // The block comes zeroed, so the count and both list ends already describe an empty map.
    auto *m = static_cast<vem_hashmap *>(vem_named_calloc_(1, sizeof(vem_hashmap), tag, 0));
    if (!m) return ENOMEM;
    m->buckets = alloc_buckets(bits);
    if (!m->buckets) {
        vem_named_free(m);
        return ENOMEM;
    }
    m->hash = hash;
    m->equal = equal;
    m->bits = bits;
    *out = m;
    return 0;
}

vem_hashmap_entry_t *vem_hashmap_get(vem_hashmap_t *map, const void *key) {
    if (!map || !key) return nullptr;
    return find(map, key, map->hash(key));
}

int vem_hashmap_insert(vem_hashmap_t *map, void *key, uintptr_t value) {
    if (!map || !key) return EINVAL;
    uint32_t hash = map->hash(key);
    // Checked before anything is allocated: a duplicate keeps the old entry and its value, and
    // running out of memory leaves the map unchanged.
    if (find(map, key, hash)) return EEXIST;
    auto *e = static_cast<vem_hashmap_entry *>(vem_named_calloc_(1, sizeof(vem_hashmap_entry), tag, 0));
    if (!e) return ENOMEM;
    // Only the pointer is kept, so the key must stay alive and unchanged while its entry is in the
    // map.
    e->key = key;
    e->value = value;
    e->hash = hash;
    e->prev = map->last;
    if (map->last)
        map->last->next = e;
    else
        map->first = e;
    map->last = e;
    ++map->count;
    // Growth must come before the slot is computed, since it may free the bucket array. The new
    // entry is on no chain yet, so rehashing cannot link it twice.
    grow_if_full(map);
    vem_hashmap_entry **slot = &map->buckets[bucket_of(map, hash)];
    e->chain = *slot;
    *slot = e;
    return 0;
}

void *vem_hashmap_key(const vem_hashmap_entry_t *entry) { return entry ? entry->key : nullptr; }

uintptr_t vem_hashmap_value(const vem_hashmap_entry_t *entry) { return entry ? entry->value : 0; }

vem_hashmap_entry_t *vem_hashmap_first(vem_hashmap_t *map) { return map ? map->first : nullptr; }

// Removal frees the entry, so a walk that removes must fetch the next entry first.
vem_hashmap_entry_t *vem_hashmap_next(vem_hashmap_t *map, vem_hashmap_entry_t *entry) {
    return map && entry ? entry->next : nullptr;
}

int vem_hashmap_remove(vem_hashmap_t *map, const void *key) {
    if (!map || !key) return EINVAL;
    uint32_t hash = map->hash(key);
    // Pointing at the link rather than the entry lets the head of a chain be cut out like any
    // other.
    vem_hashmap_entry **slot = &map->buckets[bucket_of(map, hash)];
    while (*slot && !((*slot)->hash == hash && map->equal((*slot)->key, key) == 1)) {
        ++steps;
        slot = &(*slot)->chain;
    }
    vem_hashmap_entry *e = *slot;
    if (!e) return ENOENT;
    *slot = e->chain;
    (e->prev ? e->prev->next : map->first) = e->next;
    (e->next ? e->next->prev : map->last) = e->prev;
    --map->count;
    vem_named_free(e);
    return 0;
}

size_t vem_hashmap_count(const vem_hashmap_t *map) { return map ? map->count : 0; }

// Counts across all maps used by the calling thread and is never reset, so measure by difference.
uint64_t vem_hashmap_steps(void) { return steps; }

// Clears the caller's pointer, so a second call does nothing. Keys and values are left to the
// caller.
void vem_hashmap_free(vem_hashmap_t **map) {
    if (!map || !*map) return;
    for (vem_hashmap_entry *e = (*map)->first, *next; e; e = next) {
        next = e->next;
        vem_named_free(e);
    }
    vem_named_free((*map)->buckets);
    vem_named_free(*map);
    *map = nullptr;
}

// MurmurHash3 (x86, 32-bit) with seed 0: fast and well mixed.
uint32_t vem_hash_calculate(const void *bytes, uint32_t length) {
    if (!bytes) return 0;
    const auto *p = static_cast<const unsigned char *>(bytes);
    constexpr uint32_t c1 = 0xcc9e2d51u;
    constexpr uint32_t c2 = 0x1b873593u;
    auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
    uint32_t h = 0;
    uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t k;
        // Copying avoids a misaligned read; the word has the host's byte order.
        memcpy(&k, p + 4 * i, 4);
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64u;
    }
    const unsigned char *tail = p + 4 * blocks;
    uint32_t k = 0;
    switch (length & 3) {
    case 3:
        k ^= uint32_t{tail[2]} << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t{tail[1]} << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
    }
    // Without the length, a single zero byte would hash to 0 just like empty input.
    h ^= length;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

}  // extern "C"
