// Index of the children of a document's elements, so that finding the
// element to reuse costs the same however many siblings it has. Only the
// document that a front-end is building is indexed: the library alone adds
// to it, always at the end of a parent's children, so an index that has seen
// the children up to some last one catches up by walking back from the new
// last child. Every other document is searched child by child, as before.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gen/element_data.h"
#include "gen/gen.h"

namespace qel {

namespace {

// True when the child's name, up to its first space, names the wanted element:
// a name without a space only itself, one with a space any name of the same
// text before the space (or none). One pass over both texts.
bool names_match(const xmlChar *child, const char *wanted) {
    auto *have = reinterpret_cast<const char *>(child);
    size_t i = 0;
    for (; have[i] && have[i] != ' '; i++)
        if (have[i] != wanted[i]) return false;
    return wanted[i] == '\0' || (have[i] == ' ' && wanted[i] == ' ');
}

bool is_named_element(xmlNodePtr node) {
    return node && node->type == XML_ELEMENT_NODE && node->name;
}

enum class flavour : uint8_t { classic,
                               standard };

// Children visited or indexed by this thread's searches.
thread_local uint64_t work = 0;

// The hash of a name's classic bucket (its text before the first space),
// taken as the text is read.
uint32_t bucket_hash(const char *name) {
    uint32_t hash = 2166136261u;
    for (; *name && *name != ' '; name++) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash;
}

// Bits of a map's id and a key's hash mixed, so that the slots of one map
// spread over the table as well as those of many.
uint64_t mix(uint64_t bits) {
    bits ^= bits >> 33;
    bits *= 0xff51afd7ed558ccdull;
    bits ^= bits >> 33;
    bits *= 0xc4ceb9fe1a85ec53ull;
    bits ^= bits >> 33;
    return bits;
}

// Every mapped child of the document in one table of open addressing, by
// the id of the map that holds it (a parent's classic or standard map) and
// the hash of its key: a search reads a slot and the child it names, and no
// key is copied. A key that is not there costs a probe or two. The children
// of one map and key lie in the order they were added along their probe
// sequence, which growing keeps. A map that is made anew takes a new id and
// leaves its old slots behind, dead, until the table grows.
class child_table {
public:
    // The first child of map with the hash, in the order they were added,
    // for which match holds; null when none does.
    template <typename Match>
    xmlNodePtr find(uint32_t map, uint32_t hash, Match &&match) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(map, hash); slots_[i].child; i = (i + 1) & mask_) {
            work++;
            const slot &s = slots_[i];
            if (s.hash == hash && s.map == map && match(s.child)) return s.child;
        }
        return nullptr;
    }

    // Adds child to map after the children of the same hash, unless one of
    // them is the same as it (same holds). live tells the ids of the maps
    // in use, whose slots a growth keeps.
    template <typename Same>
    void add(uint32_t map, uint32_t hash, xmlNodePtr child, Same &&same, const std::vector<uint8_t> &live) {
        if ((used_ + 1) * 2 > slots_.size()) grow(live);
        size_t i = home(map, hash);
        for (; slots_[i].child; i = (i + 1) & mask_) {
            work++;
            const slot &s = slots_[i];
            if (s.hash == hash && s.map == map && same(s.child)) return;
        }
        slots_[i] = {child, hash, map};
        used_++;
    }

private:
    struct slot {
        xmlNodePtr child = nullptr;
        uint32_t hash = 0;
        uint32_t map = 0;
    };

    size_t home(uint32_t map, uint32_t hash) const {
        return static_cast<size_t>(mix(uint64_t{map} << 32 | hash)) & mask_;
    }

    // Moves the live slots to a table at most a third full. The old table is
    // walked from an empty slot, so that no run of slots is split and the
    // children of one key keep their order.
    void grow(const std::vector<uint8_t> &live) {
        size_t alive = 0;
        for (const slot &s : slots_) alive += s.child && live[s.map];
        size_t size = 16;
        while (size < 3 * (alive + 1)) size *= 2;
        std::vector<slot> wider(size);
        size_t wider_mask = size - 1;
        size_t start = 0;
        while (start < slots_.size() && slots_[start].child) start++;
        for (size_t k = 0; k < slots_.size(); k++) {
            const slot &s = slots_[(start + k) & mask_];
            if (!s.child || !live[s.map]) continue;
            size_t i = static_cast<size_t>(mix(uint64_t{s.map} << 32 | s.hash)) & wider_mask;
            while (wider[i].child) i = (i + 1) & wider_mask;
            wider[i] = s;
        }
        slots_.swap(wider);
        mask_ = wider_mask;
        used_ = alive;
    }

    std::vector<slot> slots_;  // a power of two of them, at most half used (dead ones counted)
    size_t mask_ = 0;
    size_t used_ = 0;
};

constexpr uint32_t no_id = UINT32_MAX;

// What a parent's map has seen of its children: for classic names every
// child in document order, for standard keys the first child of each key,
// which is the one a search finds.
struct parent_map {
    xmlNodePtr parent = nullptr;
    xmlNodePtr first = nullptr;
    xmlNodePtr last = nullptr;
    uint32_t id = no_id;  // of its slots in the child table, no_id before its first
    flavour kind = flavour::classic;
    bool ready = false;
};

// The maps of the document's parents, one for each parent and flavour, in
// a table of open addressing by the parent's address. A map's place moves
// when the table grows: a pointer to one holds until the next one is added.
class parent_maps {
public:
    parent_map *find(xmlNodePtr parent, flavour kind) {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(parent, kind, mask()); slots_[i].parent; i = (i + 1) & mask()) {
            if (slots_[i].parent == parent && slots_[i].kind == kind) return &slots_[i];
        }
        return nullptr;
    }

    // The map of parent, a new one (not ready) when it had none.
    parent_map &get(xmlNodePtr parent, flavour kind) {
        if (parent_map *found = find(parent, kind)) return *found;
        if ((count_ + 1) * 2 > slots_.size()) grow();
        size_t i = home(parent, kind, mask());
        while (slots_[i].parent) i = (i + 1) & mask();
        slots_[i].parent = parent;
        slots_[i].kind = kind;
        count_++;
        return slots_[i];
    }

private:
    size_t mask() const { return slots_.size() - 1; }

    static size_t home(xmlNodePtr parent, flavour kind, size_t mask) {
        return static_cast<size_t>(mix(reinterpret_cast<uintptr_t>(parent) ^ static_cast<uint64_t>(kind))) & mask;
    }

    void grow() {
        std::vector<parent_map> wider(slots_.empty() ? 16 : slots_.size() * 2);
        size_t wider_mask = wider.size() - 1;
        for (const parent_map &m : slots_) {
            if (!m.parent) continue;
            size_t i = home(m.parent, m.kind, wider_mask);
            while (wider[i].parent) i = (i + 1) & wider_mask;
            wider[i] = m;
        }
        slots_.swap(wider);
    }

    std::vector<parent_map> slots_;  // a power of two of them, at most half used
    size_t count_ = 0;
};

// A standard child found or added lately: the lines of one list entry ask
// for the same containers and entry again and again.
struct recent_child {
    xmlNodePtr parent = nullptr;
    xmlNodePtr child = nullptr;
    uint32_t hash = 0;
};
constexpr size_t recent_count = 4;

struct document_index {
    xmlDocPtr doc = nullptr;
    uint64_t serial = 0;
    parent_maps parents;
    child_table children;
    std::vector<uint8_t> live;      // by map id: whether that map is in use
    std::vector<xmlNodePtr> fresh;  // children a map catches up with, last first
    recent_child recent[recent_count];
    size_t next_recent = 0;

    // An id for a map made anew; the one it had before, if any, is dropped.
    uint32_t new_id(parent_map &map) {
        if (map.id != no_id) live[map.id] = 0;
        live.push_back(1);
        return static_cast<uint32_t>(live.size() - 1);
    }
};

// The index of the document this thread builds, if any.
thread_local document_index *current = nullptr;
// Children of one parent searched one by one before the parent is mapped.
constexpr size_t scan_limit = 16;
// Names every indexing of any thread apart.
std::atomic<uint64_t> serials{0};

void add_child(parent_map &map, xmlNodePtr child) {
    work++;
    if (!is_named_element(child)) return;
    if (map.kind == flavour::classic) {
        current->children.add(
            map.id, bucket_hash(reinterpret_cast<const char *>(child->name)), child,
            [](xmlNodePtr) { return false; }, current->live);
    } else if (std::string key = standard_key(child); !key.empty()) {
        current->children.add(
            map.id, key_hash(key), child,
            [&](xmlNodePtr other) { return standard_key_equals(other, key); }, current->live);
    }
}

// Brings the map up to the parent's present children.
void sync(parent_map &map, xmlNodePtr parent) {
    if (map.ready && parent->children == map.first && parent->last == map.last) return;
    std::vector<xmlNodePtr> &fresh = current->fresh;
    fresh.clear();
    bool rebuild = !map.ready || parent->children != map.first;
    if (!rebuild) {
        // Compare pointers only: map.last is never read, it may be gone.
        xmlNodePtr n = parent->last;
        for (; n && n != map.last; n = n->prev) {
            work++;
            fresh.push_back(n);
        }
        rebuild = map.last && !n;
    }
    if (rebuild) {
        map.id = current->new_id(map);
        for (xmlNodePtr c = parent->children; c; c = c->next) add_child(map, c);
    } else {
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) add_child(map, *it);
    }
    map.ready = true;
    map.first = parent->children;
    map.last = parent->last;
}

// The map of the parent's children when the parent belongs to the indexed
// document, else null. An index that cannot grow is given up.
parent_map *map_of(xmlNodePtr parent, flavour kind) {
    if (!current || !parent || parent->doc != current->doc) return nullptr;
    try {
        parent_map &map = current->parents.get(parent, kind);
        if (element_data *data = writable_data_of(parent)) data->mapped = true;
        sync(map, parent);
        return &map;
    } catch (const std::bad_alloc &) {
        delete current;
        current = nullptr;
        return nullptr;
    }
}

// The standard map of parent when it has one, without making one.
parent_map *standard_map(xmlNodePtr parent) {
    if (const element_data *data = data_of(parent); data && !data->mapped) return nullptr;
    return current->parents.find(parent, flavour::standard);
}

xmlNodePtr recent_lookup(xmlNodePtr parent, const std::string &key, uint32_t hash) {
    for (const recent_child &r : current->recent)
        // The child's own key is compared, as the map does: a key set anew
        // since it was remembered makes it another entry.
        if (r.parent == parent && r.hash == hash && standard_key_equals(r.child, key)) return r.child;
    return nullptr;
}

// Whether child holds other elements, as containers and list entries do:
// those are asked for again by the lines that follow. A leaf seldom is, and
// remembering one would push them out.
bool holds_elements(xmlNodePtr child) {
    const element_data *data = data_of(child);
    if (!data) return true;
    // "leaf" and "leaf-list" are the kinds that begin so.
    return std::strncmp(data->kind, "leaf", 4) != 0;
}

// Remembers a child just found or added; the oldest one makes room.
void remember(xmlNodePtr parent, xmlNodePtr child, uint32_t hash) {
    if (!holds_elements(child)) return;
    current->recent[current->next_recent] = recent_child{parent, child, hash};
    current->next_recent = (current->next_recent + 1) % recent_count;
}

}  // namespace

void index_document(xmlDocPtr doc) {
    delete current;
    current = nullptr;
    if (!doc) return;
    current = new (std::nothrow) document_index;
    if (current) {
        current->doc = doc;
        current->serial = ++serials;
    }
}

void unindex_document(xmlDocPtr doc) {
    if (current && current->doc == doc) {
        delete current;
        current = nullptr;
        forget_plans();
    }
}

uint64_t index_work() { return work; }

uint64_t indexed_serial(xmlDocPtr doc) {
    return current && doc && current->doc == doc ? current->serial : 0;
}

xmlNodePtr find_child_element(xmlNodePtr element, const char *name) {
    if (!element || !name) return nullptr;
    if (parent_map *map = map_of(element, flavour::classic))
        return current->children.find(map->id, bucket_hash(name),
                                      [name](xmlNodePtr child) { return names_match(child->name, name); });
    for (xmlNodePtr child = element->children; child; child = child->next) {
        work++;
        if (child->type == XML_ELEMENT_NODE && child->name && names_match(child->name, name))
            return child;
    }
    return nullptr;
}

xmlNodePtr find_standard_child(xmlNodePtr element, const std::string &key, uint32_t hash) {
    if (!element || key.empty()) return nullptr;
    if (current && element->doc == current->doc) {
        if (xmlNodePtr child = recent_lookup(element, key, hash)) {
            work++;
            return child;
        }
        // A parent of a few children is searched child by child, which
        // costs less than keeping a map for it; one that has more gets one.
        // A parent's record tells when it has none.
        const parent_map *known = standard_map(element);
        if (!known || !known->ready) {
            // Children added here carry the hash of their key: most are
            // passed over by it.
            size_t seen = 0;
            xmlNodePtr child = element->children;
            for (; child && seen < scan_limit; child = child->next, seen++) {
                work++;
                if (!is_named_element(child)) continue;
                if (const element_data *data = data_of(child); data && data->key_hash && data->key_hash != hash)
                    continue;
                if (standard_key_equals(child, key)) {
                    remember(element, child, hash);
                    return child;
                }
            }
            if (!child) return nullptr;
        }
    }
    if (parent_map *map = map_of(element, flavour::standard)) {
        xmlNodePtr found = current->children.find(
            map->id, hash, [&key](xmlNodePtr child) { return standard_key_equals(child, key); });
        work++;
        if (!found) return nullptr;
        remember(element, found, hash);
        return found;
    }
    for (xmlNodePtr child = element->children; child; child = child->next) {
        work++;
        if (is_named_element(child) && standard_key_equals(child, key)) return child;
    }
    return nullptr;
}

void standard_key_changed(xmlNodePtr parent) {
    if (!current || !parent || parent->doc != current->doc) return;
    if (parent_map *map = current->parents.find(parent, flavour::standard)) map->ready = false;
}

void standard_child_added(xmlNodePtr parent, xmlNodePtr child, const std::string &key,
                          uint32_t hash, bool leaf) {
    if (!current || !parent || !child || key.empty() || parent->doc != current->doc) return;
    if (element_data *data = writable_data_of(child)) data->key_hash = hash;
    // No child of parent had the key before: this one is the first. Leaves
    // are not asked for again as containers are.
    if (!leaf) remember(parent, child, hash);
    parent_map *map = standard_map(parent);
    // Only a map that had seen every child before this one takes it as is;
    // any other catches up from the document on its next search.
    if (!map || !map->ready || child != parent->last || child->prev != map->last) return;
    if (!map->first && parent->children != child) return;
    try {
        current->children.add(
            map->id, hash, child, [&key](xmlNodePtr other) { return standard_key_equals(other, key); },
            current->live);
        work++;
        map->first = parent->children;
        map->last = child;
    } catch (const std::bad_alloc &) {
        map->ready = false;
    }
}

}  // namespace qel
