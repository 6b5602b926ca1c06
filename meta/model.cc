#include "meta/model.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/arena.h"

namespace qel {

namespace {

int strcmp_convention(const char *a, const char *b) {
    if (a == b) return 2;  // names are interned: the same text is the same pointer
    int c = std::strcmp(a ? a : "", b ? b : "");
    return c == 0 ? 2 : (c < 0 ? 1 : 0);
}

}  // namespace

const char *name_after_link(const void *record) {
    const char *name;
    std::memcpy(&name, static_cast<const char *>(record) + sizeof(vem_avl_link_t), sizeof name);
    return name;
}

int32_t table_code(const name_code *table, const char *text, int32_t fallback) {
    if (!text) return fallback;
    for (const name_code *row = table; row->name; row++)
        if (row->name[0] == text[0] && std::strcmp(row->name, text) == 0) return row->code;
    return fallback;
}

int yang_node_cmp(const void *a, const void *b) {
    return strcmp_convention(static_cast<const yang_node *>(a)->name,
                             static_cast<const yang_node *>(b)->name);
}

int name_cmp(const void *a, const void *b) {
    return strcmp_convention(name_after_link(a), name_after_link(b));
}

void *new_record(size_t size, const char *tag, const char *fn) {
    void *p = vem_named_calloc_(1, size, tag, 0);
    if (!p) QEL_ERR(fn, "Out of memory.");
    return p;
}

void *new_model_record(size_t size, const char *fn) {
    void *p = arena_new(size);
    if (!p) QEL_ERR(fn, "Out of memory.");
    return p;
}

void release_yang_node(void *record) {
    auto *node = static_cast<yang_node *>(record);
    // A node of the arena was built by the loader, and so was its subtree:
    // they all go with the arena.
    if (!node || arena_owns(node)) return;
    if (node->children) {
        vem_avl_tree_destroy(node->children, release_yang_node, nullptr);
        vem_named_free(node->children);
    }
    vem_named_free(node);
}

namespace {

void release_queue(vem_queue_t *&queue) {
    if (!queue) return;
    while (void *entry = vem_queue_dequeue(queue)) vem_named_free(entry);
    vem_named_free(queue);
    queue = nullptr;
}

}  // namespace

void release_yang_module(void *record) {
    auto *module = static_cast<yang_module *>(record);
    if (!module) return;
    release_queue(module->includes);
    release_queue(module->imports);
    vem_named_free(module);
}

const yang_node *module_ancestor(const yang_node *node) {
    for (const yang_node *p = node ? node->parent : nullptr; p; p = p->parent)
        if (p->flags.kind == kind_module) return p;
    return nullptr;
}

yang_module *module_of(const yang_node *node) {
    if (!node || node->flags.kind != kind_module || node->flags.packed) return nullptr;
    return node->module;
}

}  // namespace qel

using namespace qel;

extern "C" {

// The loaded modules by name and their root nodes; null before qel_init.
vem_avl_tree_t *yang_modules = nullptr;
vem_avl_tree_t *yang_roots = nullptr;

void *obj_new(size_t size) {
    QEL_SHARED;
    return new_record(size, tag_yang, "obj_new");
}

// Records of the model's arena go with the model; others are freed here. The
// lock keeps a start-up or shut-down from changing the arena meanwhile.
void obj_free(void **ref) {
    QEL_SHARED;
    if (!ref || !*ref) return;
    if (!arena_owns(*ref)) vem_named_free(*ref);
    *ref = nullptr;
}

str_ref *str_ref_new(void) { return static_cast<str_ref *>(obj_new(sizeof(str_ref))); }

yang_node *yang_node_new(void) { return static_cast<yang_node *>(obj_new(sizeof(yang_node))); }

void yang_node_free(yang_node **ref) { obj_free(reinterpret_cast<void **>(ref)); }

const char *yang_type_name(const yang_node *node) {
    if (!node) return nullptr;
    // Every line of a document asks this, so the names stand in an array
    // indexed by the 7-bit code, the first row of a code winning.
    static constexpr auto names = [] {
        std::array<const char *, 128> by_code{};
        for (const name_code *row = base_type_table; row->name; row++)
            if (row->code >= 0 && row->code < 128 && !by_code[row->code]) by_code[row->code] = row->name;
        return by_code;
    }();
    return names[node->flags.base_type];
}

const char *yang_node_type_name(int32_t kind) {
    for (const name_code *row = node_kind_table; row->name; row++)
        if (row->code == kind) return row->name;
    return nullptr;
}

uint32_t string_hash_calc(const void *text) {
    if (!text) return 0;
    auto *s = static_cast<const char *>(text);
    return vem_hash_calculate(s, static_cast<uint32_t>(std::strlen(s)));
}

int32_t string_hash_cmp(const void *a, const void *b) {
    if (!a || !b) return 0;
    return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
}

}  // extern "C"
