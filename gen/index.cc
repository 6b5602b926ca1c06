// Index of the children of a document's elements, so that finding the
// element to reuse costs the same however many siblings it has. Only the
// document that a front-end is building is indexed: the library alone adds
// to it, always at the end of a parent's children, so an index that has seen
// the children up to some last one catches up by walking back from the new
// last child. Every other document is searched child by child, as before.
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gen/element_data.h"
#include "gen/gen.h"

namespace qel {

namespace {

std::string_view name_of(xmlNodePtr element) {
    return element->name ? std::string_view(reinterpret_cast<const char *>(element->name))
                         : std::string_view();
}

// The classic bucket of a name: the text before its first space.
std::string_view classic_bucket(std::string_view name) { return name.substr(0, name.find(' ')); }

// True when the child's name, up to its first space, names the wanted element.
bool names_match(const xmlChar *child, const char *wanted) {
    auto *have = reinterpret_cast<const char *>(child);
    const char *space = std::strchr(have, ' ');
    if (!space) return std::strcmp(have, wanted) == 0;
    size_t n = static_cast<size_t>(space - have);
    return std::strncmp(have, wanted, n) == 0 && (wanted[n] == '\0' || wanted[n] == ' ');
}

bool is_named_element(xmlNodePtr node) {
    return node && node->type == XML_ELEMENT_NODE && node->name;
}

enum class flavour { classic, standard };

uint64_t work = 0;

// The first child of each standard key, by the key's hash, in one flat
// table of open addressing. It holds no copy of the keys: a child found by
// its hash is checked against the key itself, and a key that is not there
// costs a probe or two.
class standard_table {
public:
    xmlNodePtr find(std::string_view key, uint32_t hash) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = home(hash, mask()); slots_[i].child; i = (i + 1) & mask()) {
            work++;
            if (slots_[i].hash == hash && standard_key_equals(slots_[i].child, key))
                return slots_[i].child;
        }
        return nullptr;
    }

    // Adds child under key unless a child of the same key is there: the
    // first one stays.
    void add(std::string_view key, uint32_t hash, xmlNodePtr child) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        size_t i = home(hash, mask());
        for (; slots_[i].child; i = (i + 1) & mask()) {
            work++;
            if (slots_[i].hash == hash && standard_key_equals(slots_[i].child, key)) return;
        }
        slots_[i] = {hash, child};
        count_++;
    }

    void clear() {
        slots_.clear();
        count_ = 0;
    }

private:
    struct slot {
        uint32_t hash = 0;
        xmlNodePtr child = nullptr;
    };

    size_t mask() const { return slots_.size() - 1; }

    // The slot a hash starts from: its bits mixed first, so that keys that
    // differ in their last characters alone spread over the table.
    static size_t home(uint32_t hash, size_t mask) {
        hash ^= hash >> 16;
        hash *= 0x85ebca6bu;
        hash ^= hash >> 13;
        hash *= 0xc2b2ae35u;
        hash ^= hash >> 16;
        return hash & mask;
    }

    void grow() {
        std::vector<slot> wider(slots_.empty() ? 16 : slots_.size() * 2);
        size_t wider_mask = wider.size() - 1;
        for (const slot &s : slots_) {
            if (!s.child) continue;
            size_t i = home(s.hash, wider_mask);
            while (wider[i].child) i = (i + 1) & wider_mask;
            wider[i] = s;
        }
        slots_.swap(wider);
    }

    std::vector<slot> slots_;  // a power of two of them, at most half used
    size_t count_ = 0;
};

// The children of one parent seen so far, by key: for classic names each
// list in document order, for standard keys the first child alone, which is
// the one a search finds.
struct child_map {
    bool ready = false;
    xmlNodePtr first = nullptr;
    xmlNodePtr last = nullptr;
    std::unordered_map<std::string, std::vector<xmlNodePtr>> by_key;
    standard_table first_by_key;
};

struct parent_entry {
    child_map classic;
    child_map standard;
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
    std::unordered_map<xmlNodePtr, parent_entry> parents;
    recent_child recent[recent_count];
    size_t next_recent = 0;
};

document_index *current = nullptr;
// Children of one parent searched one by one before the parent is mapped.
constexpr size_t scan_limit = 16;
uint64_t serials = 0;

void add_child(child_map &map, xmlNodePtr child, flavour f) {
    work++;
    if (!is_named_element(child)) return;
    if (f == flavour::classic) {
        map.by_key[std::string(classic_bucket(name_of(child)))].push_back(child);
    } else if (std::string key = standard_key(child); !key.empty()) {
        map.first_by_key.add(key, key_hash(key), child);
    }
}

// Brings the map up to the parent's present children.
void sync(child_map &map, xmlNodePtr parent, flavour f) {
    if (map.ready && parent->children == map.first && parent->last == map.last) return;
    std::vector<xmlNodePtr> fresh;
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
        map.by_key.clear();
        map.first_by_key.clear();
        for (xmlNodePtr c = parent->children; c; c = c->next) add_child(map, c, f);
    } else {
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) add_child(map, *it, f);
    }
    map.ready = true;
    map.first = parent->children;
    map.last = parent->last;
}

// The map of the parent's children when the parent belongs to the indexed
// document, else null. An index that cannot grow is given up.
child_map *map_of(xmlNodePtr parent, flavour f) {
    if (!current || !parent || parent->doc != current->doc) return nullptr;
    try {
        parent_entry &entry = current->parents[parent];
        if (element_data *data = writable_data_of(parent)) data->mapped = true;
        child_map &map = f == flavour::classic ? entry.classic : entry.standard;
        sync(map, parent, f);
        return &map;
    } catch (const std::bad_alloc &) {
        delete current;
        current = nullptr;
        return nullptr;
    }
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
    if (child_map *map = map_of(element, flavour::classic)) {
        auto found = map->by_key.find(std::string(classic_bucket(name)));
        if (found == map->by_key.end()) return nullptr;
        for (xmlNodePtr child : found->second) {
            work++;
            if (names_match(child->name, name)) return child;
        }
        return nullptr;
    }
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
        const element_data *parent_data = data_of(element);
        auto entry = parent_data && !parent_data->mapped ? current->parents.end()
                                                          : current->parents.find(element);
        if (entry == current->parents.end() || !entry->second.standard.ready) {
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
    if (child_map *map = map_of(element, flavour::standard)) {
        xmlNodePtr found = map->first_by_key.find(key, hash);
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
    auto entry = current->parents.find(parent);
    if (entry != current->parents.end()) entry->second.standard.ready = false;
}

void standard_child_added(xmlNodePtr parent, xmlNodePtr child, const std::string &key,
                          uint32_t hash, bool leaf) {
    if (!current || !parent || !child || key.empty() || parent->doc != current->doc) return;
    if (element_data *data = writable_data_of(child)) data->key_hash = hash;
    // No child of parent had the key before: this one is the first. Leaves
    // are not asked for again as containers are.
    if (!leaf) remember(parent, child, hash);
    if (const element_data *parent_data = data_of(parent); parent_data && !parent_data->mapped) return;
    auto entry = current->parents.find(parent);
    if (entry == current->parents.end()) return;
    child_map &map = entry->second.standard;
    // Only a map that had seen every child before this one takes it as is;
    // any other catches up from the document on its next search.
    if (!map.ready || child != parent->last || child->prev != map.last) return;
    if (!map.first && parent->children != child) return;
    try {
        work++;
        map.first_by_key.add(key, hash, child);
        map.first = parent->children;
        map.last = child;
    } catch (const std::bad_alloc &) {
        map.ready = false;
    }
}

}  // namespace qel
