#include "pathtree/tree.h"

#include <regex.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/arena.h"
#include "meta/model.h"

namespace qel {

tree_node *path_root = nullptr;

namespace {

constexpr size_t normal_form_limit = 2063;
constexpr const char *fn_insert = "load_tree_node_internal";

// Changes whenever a node is added to the path tree or a tree is released,
// so that a lookup memo of an older tree is not used.
std::atomic<uint64_t> tree_generation{1};

// One path component as a terminated text: kept inline when it fits (always,
// for paths in normal form), on the heap otherwise.
struct component_text {
    char inline_text[normal_form_limit + 1];
    owned_text heap;
    const char *text = inline_text;
    size_t size = 0;
};

// False when a long component could not be copied.
bool set_component(component_text &c, std::string_view component) {
    char *dest = c.inline_text;
    if (component.size() >= sizeof c.inline_text) {
        c.heap.reset(static_cast<char *>(std::malloc(component.size() + 1)));
        if (!c.heap) return false;
        dest = c.heap.get();
    }
    std::memcpy(dest, component.data(), component.size());
    dest[component.size()] = '\0';
    c.text = dest;
    c.size = component.size();
    return true;
}

// The first non-empty run between "/" separators at or after *cursor; moves
// *cursor past it. Empty when the text holds no further component.
std::string_view take_component(const char *&cursor) {
    while (*cursor == '/') cursor++;
    const char *begin = cursor;
    while (*cursor && *cursor != '/') cursor++;
    return {begin, static_cast<size_t>(cursor - begin)};
}

// True when the text after a component names another one. Runs of "/" count
// as one separator, so "/a//b" walks like "/a/b" and "/a//" like "/a/".
bool has_component(const char *rest) {
    while (*rest == '/') rest++;
    return *rest != '\0';
}

tree_node *child_named(tree_node *parent, const char *name) {
    if (!parent->children) return nullptr;
    tree_node probe{};
    probe.name = name;
    void *found = nullptr;
    if (vem_avl_search(parent->children, &probe, &found) != 0) return nullptr;
    return static_cast<tree_node *>(found);
}

// A new child of parent named component, linked into parent's children; null
// (reported) when memory ran out.
tree_node *add_child(tree_node *parent, const char *component) {
    auto *child = static_cast<tree_node *>(arena_new(sizeof(tree_node)));
    const char *name = child ? intern_text(component, std::strlen(component)) : nullptr;
    if (!name) {
        QEL_ERR(fn_insert, "out of memory for tree node.");
        return nullptr;
    }
    child->parent = parent;
    child->name = name;
    if (!parent->children) {
        auto *head = static_cast<vem_avl_tree_t *>(new_model_record(sizeof(vem_avl_tree_t), fn_insert));
        if (!head) return nullptr;
        vem_avl_tree_init(head, name_cmp, 0);
        parent->children = head;
    }
    if (vem_avl_insert(parent->children, child) != 0) return nullptr;
    tree_generation.fetch_add(1, std::memory_order_relaxed);
    return child;
}

// A node's entry queue comes with its first entry in one record; most
// components map one node.
struct entry_block {
    vem_queue_t head;
    tree_entry first;
};

bool add_entry(tree_node *target, yang_node *node) {
    tree_entry *entry;
    if (!target->entries) {
        auto *block = static_cast<entry_block *>(new_model_record(sizeof(entry_block), fn_insert));
        if (!block) return false;
        vem_queue_init(&block->head, 1);
        target->entries = &block->head;
        entry = &block->first;
    } else {
        entry = static_cast<tree_entry *>(new_model_record(sizeof(tree_entry), fn_insert));
        if (!entry) return false;
    }
    entry->node = node;
    vem_queue_enqueue(target->entries, entry);
    return true;
}

// The first child of a parent whose name holds ".*", with its expression
// compiled once. Children are only ever added while the tree lives, so the
// parent's child count tells whether the entry still holds.
struct pattern_entry {
    size_t child_count = 0;
    tree_node *child = nullptr;  // null: no child holds ".*"
    bool any = false;            // the name is exactly ".*": every component matches
    bool compiled = false;       // false with a child: the expression does not compile
    regex_t expression{};
};

struct pattern_cache {
    std::unordered_map<const tree_node *, pattern_entry> entries;
    uint64_t generation = 0;  // of the tree the entries were found in
    void clear() {
        for (auto &[parent, entry] : entries)
            if (entry.compiled) regfree(&entry.expression);
        entries.clear();
    }
    ~pattern_cache() { clear(); }
};

// The thread's pattern children: lookups on many threads each keep their
// own. Entries found in an older tree are dropped at the next lookup.
thread_local pattern_cache thread_patterns;

pattern_cache &patterns(uint64_t generation) {
    pattern_cache &cache = thread_patterns;
    if (cache.generation != generation) {
        cache.clear();
        cache.generation = generation;
    }
    return cache;
}

void find_pattern(tree_node *start, pattern_entry &entry) {
    entry.child_count = vem_avl_count(start->children);
    for (auto *child = static_cast<tree_node *>(vem_avl_get_first(start->children)); child;
         child = static_cast<tree_node *>(vem_avl_get_next_from_node(start->children, child))) {
        if (!std::strstr(child->name, ".*")) continue;
        entry.child = child;
        entry.any = std::strcmp(child->name, ".*") == 0;
        entry.compiled = regcomp(&entry.expression, child->name, REG_EXTENDED) == 0;
        return;
    }
}

bool is_ascii(const component_text &component) {
    for (size_t i = 0; i < component.size; i++)
        if (static_cast<unsigned char>(component.text[i]) >= 0x80) return false;
    return true;
}

bool pattern_accepts(const regex_t &expression, const component_text &component) {
    regmatch_t match[1];
    return regexec(&expression, component.text, 1, match, 0) == 0 &&
           match[0].rm_eo == static_cast<regoff_t>(component.size);
}

// The first child whose name holds ".*", as an extended regular expression,
// accepts component when its leftmost match ends where the component ends.
// No other child is tried. A name of exactly ".*" takes any component of
// single-byte characters without running the expression.
tree_node *pattern_child(tree_node *start, const component_text &component, uint64_t generation) {
    pattern_entry *entry = nullptr;
    pattern_entry uncached;
    try {
        entry = &patterns(generation).entries[start];
        if (entry->child_count != vem_avl_count(start->children)) {
            if (entry->compiled) regfree(&entry->expression);
            *entry = pattern_entry{};
            find_pattern(start, *entry);
        }
    } catch (const std::bad_alloc &) {
        // No room to cache: compile for this step alone.
        entry = &uncached;
        find_pattern(start, *entry);
    }
    tree_node *found = nullptr;
    if (entry->child && entry->compiled) {
        if ((entry->any && is_ascii(component)) || pattern_accepts(entry->expression, component))
            found = entry->child;
    }
    if (entry == &uncached && uncached.compiled) regfree(&uncached.expression);
    return found;
}

void release_entries(vem_queue_t *&entries) {
    if (!entries) return;
    if (!arena_owns(entries)) {
        while (void *entry = vem_queue_dequeue(entries))
            if (!arena_owns(entry)) vem_named_free(entry);
        vem_named_free(entries);
    }
    entries = nullptr;
}

// The path tree's records come from the arena (and a node of the arena has
// only such records below it), so only records made elsewhere are walked.
void release_tree_node(void *record);

// Releases what a node holds that the arena did not make: its children's
// head and records, then its entries.
void release_contents(tree_node *node) {
    tree_generation.fetch_add(1, std::memory_order_relaxed);
    if (node->children) {
        if (!arena_owns(node->children)) {
            vem_avl_tree_destroy(node->children, release_tree_node, nullptr);
            vem_named_free(node->children);
        }
        node->children = nullptr;
    }
    release_entries(node->entries);
}

void release_tree_node(void *record) {
    auto *node = static_cast<tree_node *>(record);
    if (arena_owns(node)) return;
    release_contents(node);
    vem_named_free(node);
}

// The components of the last registered path with their tree nodes: paths
// come in model order, so the next one mostly shares its leading components.
struct registration_cache {
    const tree_node *parent = nullptr;  // null: empty
    char text[normal_form_limit + 1];
    struct step {
        uint32_t begin;
        uint32_t size;
        tree_node *node;
    } steps[normal_form_limit / 2 + 1];
    size_t depth = 0;
};

registration_cache last_registered;

// The nodes the last lookup of this thread passed through, by component:
// consecutive lookups mostly share their leading components (the lines of
// one block of a configuration file), and among many siblings each search
// costs a cache miss a level. Short components only, kept inline.
struct lookup_memo {
    static constexpr size_t text_max = 48;
    static constexpr size_t depth_max = 12;
    uint64_t generation = 0;
    const tree_node *start = nullptr;
    struct step {
        uint8_t size;
        char text[text_max];
        tree_node *node;
    } steps[depth_max];
    size_t depth = 0;
};

thread_local lookup_memo last_lookup;

// The children that lookups found, by a hash of parent and name, filled as
// lookups find them and emptied when the tree changes. Among 1,500
// siblings an AVL search visits a dozen nodes and their names' texts, each a
// cache miss in a large model; a probe here reads one slot and one name.
struct child_index {
    // A child knows its parent, so a slot needs no more than the child.
    struct slot {
        tree_node *child;  // null: empty
        uint64_t hash;
    };
    uint64_t generation = 0;
    std::vector<slot> slots;
    size_t used = 0;

    static uint64_t hash_of(const tree_node *parent, std::string_view name) {
        uint64_t h = std::hash<std::string_view>{}(name) ^ reinterpret_cast<uintptr_t>(parent);
        return h * 0x9e3779b97f4a7c15ull;
    }

    void reset(uint64_t now) {
        generation = now;
        slots.clear();
        used = 0;
    }

    tree_node *find(const tree_node *parent, const component_text &name, uint64_t h) const {
        if (slots.empty()) return nullptr;
        size_t mask = slots.size() - 1;
        for (size_t at = (h >> 32) & mask; slots[at].child; at = (at + 1) & mask) {
            const slot &s = slots[at];
            if (s.hash == h && s.child->parent == parent && std::strcmp(s.child->name, name.text) == 0)
                return s.child;
        }
        return nullptr;
    }

    // Adds child; nothing when there is no room (lookups then search the tree).
    void add(tree_node *child, uint64_t h) {
        try {
            if (2 * (used + 1) > slots.size()) {
                std::vector<slot> old = std::move(slots);
                slots.assign(std::max<size_t>(64, 2 * old.size()), slot{});
                used = 0;
                for (const slot &s : old)
                    if (s.child) place(s);
            }
        } catch (const std::bad_alloc &) {
            reset(generation);
            return;
        }
        place({child, h});
    }

private:
    void place(const slot &s) {
        size_t mask = slots.size() - 1;
        size_t at = (s.hash >> 32) & mask;
        while (slots[at].child) at = (at + 1) & mask;
        slots[at] = s;
        ++used;
    }
};

thread_local child_index many_children;

// The child of parent named component, through the index. The index is
// asked first, whatever the number of children: reading that number is a
// cache miss of its own in a large model.
tree_node *indexed_child(tree_node *parent, const component_text &component, uint64_t generation) {
    child_index &index = many_children;
    if (index.generation != generation) index.reset(generation);
    uint64_t h = child_index::hash_of(parent, {component.text, component.size});
    if (tree_node *found = index.find(parent, component, h)) return found;
    tree_node *found = child_named(parent, component.text);
    if (found) index.add(found, h);
    return found;
}

}  // namespace

namespace {

// Writes the normal form of text into out, which holds capacity characters
// and a terminating zero; returns the length written.
// The characters that end a plain run of a path: those normalize_into
// treats apart, and the terminating zero.
constexpr auto run_enders = [] {
    std::array<bool, 256> enders{};
    for (unsigned char c : {'\0', '.', '~', '=', '<', '`'}) enders[c] = true;
    return enders;
}();

size_t normalize_into(const char *text, char *out, size_t capacity) {
    size_t n = 0;
    const char *p = text;
    while (*p && n < capacity) {
        // A run of plain characters is copied at once.
        const char *run = p;
        while (!run_enders[static_cast<unsigned char>(*p)] && static_cast<size_t>(p - run) < capacity - n) p++;
        if (p != run) {
            std::memcpy(out + n, run, static_cast<size_t>(p - run));
            n += static_cast<size_t>(p - run);
            continue;
        }
        char c = *p;
        if (c == '.' || c == '~' || c == '=') break;
        if (c == '<') {
            const char *close = std::strchr(p, '>');
            p = close ? close + 1 : p + std::strlen(p);
            if (n + 2 > capacity) break;  // no half placeholder at the limit
            out[n++] = '.';
            out[n++] = '*';
        } else {  // '`'
            while (*p && *p != '/') p++;
        }
    }
    out[n] = '\0';
    return n;
}

}  // namespace

char *normalize_path(const char *text) {
    if (!text) return nullptr;
    // A placeholder of one "<" at the very end is the only input that grows.
    size_t capacity = std::min(std::strlen(text) + 1, normal_form_limit);
    auto *out = static_cast<char *>(std::malloc(capacity + 1));
    if (out) normalize_into(text, out, capacity);
    return out;
}

const char *next_path_component(const char *path) {
    if (!path) return nullptr;
    if (*path == '/') path++;
    while (*path && *path != '/') path++;
    return path;
}

tree_node *load_tree_node_internal(tree_node *parent, const char *path, yang_node *node) {
    if (!parent || !path || !node) return nullptr;
    component_text component;
    const char *cursor = path;
    std::string_view run = take_component(cursor);
    if (run.empty()) return nullptr;  // no component: nothing to register
    registration_cache &cache = last_registered;
    size_t length = std::strlen(path);
    bool cacheable = length < sizeof cache.text;
    if (cache.parent != parent) cache.depth = 0;
    tree_node *target = parent;
    for (size_t depth = 0;; depth++) {
        tree_node *child = nullptr;
        bool same = depth < cache.depth && cache.steps[depth].size == run.size() &&
                    std::memcmp(cache.text + cache.steps[depth].begin, run.data(), run.size()) == 0;
        if (same) {
            child = cache.steps[depth].node;
            cache.steps[depth].begin = static_cast<uint32_t>(run.data() - path);  // where it sits in this path
        } else {
            cache.depth = std::min(cache.depth, depth);  // what follows no longer holds
            if (!set_component(component, run)) {
                QEL_ERR(fn_insert, "out of memory for tree node.");
                return nullptr;
            }
            child = child_named(target, component.text);
            if (!child) child = add_child(target, component.text);
            if (!child) return nullptr;
            if (cacheable && depth == cache.depth && depth < std::size(cache.steps)) {
                cache.steps[depth] = {static_cast<uint32_t>(run.data() - path), static_cast<uint32_t>(run.size()), child};
                cache.depth = depth + 1;
            }
        }
        target = child;
        if (!has_component(cursor)) break;
        run = take_component(cursor);
    }
    if (cacheable) {
        std::memcpy(cache.text, path, length + 1);
        cache.parent = parent;
    } else {
        cache.parent = nullptr;
        cache.depth = 0;
    }
    return add_entry(target, node) ? target : nullptr;
}

void withdraw_registration(tree_node *at, yang_node *node) {
    if (!at || !node) return;
    if (at->entries) {
        // The queue links one way only: it is rebuilt without node's entries,
        // the others in their order. The records stay with the arena.
        vem_queue_t kept;
        vem_queue_init(&kept, 1);
        while (auto *entry = static_cast<tree_entry *>(vem_queue_dequeue(at->entries)))
            if (entry->node != node) vem_queue_enqueue(&kept, entry);
        while (void *entry = vem_queue_dequeue(&kept)) vem_queue_enqueue(at->entries, entry);
    }
    // The cache of the last registration, and the lookups' memo, index and
    // pattern children, may name the nodes dropped here.
    tree_generation.fetch_add(1, std::memory_order_relaxed);
    last_registered.parent = nullptr;
    last_registered.depth = 0;
    while (at->parent && vem_queue_size(at->entries) == 0 && vem_avl_count(at->children) == 0) {
        tree_node *parent = at->parent;
        if (vem_avl_remove(parent->children, at) != 0) break;
        at = parent;
    }
}

tree_node *find_tree_node(const char *path, tree_node *start) {
    if (!path || !start) return nullptr;
    lookup_memo &memo = last_lookup;
    uint64_t generation = tree_generation.load(std::memory_order_relaxed);
    if (memo.generation != generation || memo.start != start) {
        memo.generation = generation;
        memo.start = start;
        memo.depth = 0;
    }
    component_text component;
    const char *cursor = path;
    std::string_view run = take_component(cursor);
    for (size_t depth = 0; !run.empty(); depth++) {
        if (!start->children) return start;
        tree_node *candidate = nullptr;
        if (depth < memo.depth && memo.steps[depth].size == run.size() &&
            std::memcmp(memo.steps[depth].text, run.data(), run.size()) == 0) {
            candidate = memo.steps[depth].node;
        } else {
            memo.depth = std::min(memo.depth, depth);  // what follows no longer holds
            if (run == ".*") {
                candidate = static_cast<tree_node *>(vem_avl_get_first(start->children));
            } else {
                if (!set_component(component, run)) return start;
                candidate = indexed_child(start, component, generation);
                if (!candidate) candidate = pattern_child(start, component, generation);
            }
            if (!candidate) return start;
            if (depth == memo.depth && depth < lookup_memo::depth_max && run.size() <= lookup_memo::text_max) {
                lookup_memo::step &step = memo.steps[depth];
                step.size = static_cast<uint8_t>(run.size());
                std::memcpy(step.text, run.data(), run.size());
                step.node = candidate;
                memo.depth = depth + 1;
            }
        }
        start = candidate;
        if (!has_component(cursor)) break;
        run = take_component(cursor);
    }
    return start;
}

void release_path_tree() {
    // Every thread's lookup memo, index and pattern children go stale.
    tree_generation.fetch_add(1, std::memory_order_relaxed);
    last_registered.parent = nullptr;
    last_registered.depth = 0;
    if (!path_root) return;
    release_contents(path_root);
}

}  // namespace qel

namespace qel {

tree_node *register_node_path(yang_node *node) {
    if (!node || !node->path || !*node->path) return nullptr;
    char normal[normal_form_limit + 1];
    normalize_into(node->path, normal, normal_form_limit);
    return load_tree_node_internal(path_root, normal, node);
}

}  // namespace qel

extern "C" void load_tree_node(yang_node *node) {
    QEL_SERIALISED;
    qel::register_node_path(node);
}
