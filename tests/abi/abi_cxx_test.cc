// The public header compiles as C++ and pins the record layouts hosts rely on.
#include <qel.h>

#include <cstddef>
#include <cstdio>

// Stops the build when a record's size or a field's offset changes, then checks at run time where
// each listed flag sits in its word. The flags need the second step because offsetof cannot be
// applied to bit-fields: main sets one field at a time through a union and compares the whole
// word. The two sizes given in plain bytes assume eight-byte pointers. The program exits with 1 if
// a flag has moved.
static_assert(sizeof(vem_avl_tree_t) == 24);
static_assert(sizeof(vem_queue_t) == 32);
static_assert(sizeof(vem_avl_link_t) == 3 * sizeof(void *));
static_assert(sizeof(vem_queue_link_t) == sizeof(void *));

// Every record's fields in their documented order, one pointer word each
// (the flag word takes a word with its padding).
constexpr size_t w = sizeof(void *);
// The link fills words 0 to 2. The module, pack_format and target_prefix fields share word 13, so
// a node can hold only one of them at a time.
static_assert(offsetof(yang_node, link) == 0 && offsetof(yang_node, parent) == 3 * w &&
              offsetof(yang_node, name) == 4 * w && offsetof(yang_node, task) == 5 * w &&
              offsetof(yang_node, sch_arg_name) == 6 * w && offsetof(yang_node, sch_type) == 7 * w &&
              offsetof(yang_node, path) == 8 * w && offsetof(yang_node, key) == 9 * w &&
              offsetof(yang_node, type_name) == 10 * w && offsetof(yang_node, flags) == 11 * w &&
              offsetof(yang_node, children) == 12 * w && offsetof(yang_node, module) == 13 * w &&
              offsetof(yang_node, pack_format) == 13 * w && offsetof(yang_node, target_prefix) == 13 * w &&
              offsetof(yang_node, primitive_type) == 14 * w && offsetof(yang_node, default_value) == 15 * w &&
              offsetof(yang_node, xml_map) == 16 * w && sizeof(yang_node) == 17 * w);
static_assert(offsetof(yang_module, name) == 3 * w && offsetof(yang_module, ns) == 4 * w &&
              offsetof(yang_module, revision) == 5 * w && offsetof(yang_module, prefix) == 6 * w &&
              offsetof(yang_module, includes) == 7 * w && offsetof(yang_module, imports) == 8 * w &&
              offsetof(yang_module, node) == 9 * w);
static_assert(offsetof(str_ref, str1) == w && offsetof(str_ref, str2) == 2 * w && offsetof(str_ref, str3) == 3 * w);
static_assert(offsetof(tree_node, name) == 3 * w && offsetof(tree_node, children) == 4 * w &&
              offsetof(tree_node, entries) == 5 * w && offsetof(tree_node, parent) == 6 * w);
static_assert(offsetof(tree_entry, node) == w);
// Here kind and is_key share one pointer word: with eight-byte pointers kind starts at byte 32,
// is_key at 36 and config at 40.
static_assert(offsetof(yang_tree_rec, name) == 3 * w && offsetof(yang_tree_rec, kind) == 4 * w &&
              offsetof(yang_tree_rec, is_key) == 4 * w + 4 && offsetof(yang_tree_rec, config) == 5 * w);
static_assert(offsetof(open_line, indent) == 0 && offsetof(open_line, line) == w);
static_assert(sizeof(yang_node_flags) == 4);

namespace {

// Reading the word after writing the flags relies on union punning, which GCC and Clang support.
union flag_word {
    yang_node_flags flags;
    uint32_t word;
};

// Sets one bit-field to its largest value and returns the word it gives.
template <typename Set>
uint32_t word_of(Set set) {
    flag_word w{};
    // Clears every bit of the word, so whatever is set afterwards comes from the one field under
    // test.
    w.word = 0;
    set(w.flags);
    return w.word;
}

}  // namespace

int main() {
    // Each wanted word is the field's largest value shifted to its first bit: path_format has
    // three bits from bit 7, so 7 << 7 = 0x380. No row covers bit 26.
    struct {
        const char *name;
        uint32_t got;
        uint32_t want;
    } cases[] = {
        {"kind", word_of([](yang_node_flags &f) { f.kind = 0x7f; }), 0x7fu},
        {"path_format", word_of([](yang_node_flags &f) { f.path_format = 7; }), 7u << 7},
        {"pack_elem_size", word_of([](yang_node_flags &f) { f.pack_elem_size = 7; }), 7u << 10},
        {"base_type", word_of([](yang_node_flags &f) { f.base_type = 0x7f; }), 0x7fu << 13},
        {"config", word_of([](yang_node_flags &f) { f.config = 1; }), 1u << 20},
        {"has_default", word_of([](yang_node_flags &f) { f.has_default = 1; }), 1u << 21},
        {"is_key", word_of([](yang_node_flags &f) { f.is_key = 1; }), 1u << 22},
        {"bag", word_of([](yang_node_flags &f) { f.bag = 1; }), 1u << 23},
        {"packed", word_of([](yang_node_flags &f) { f.packed = 1; }), 1u << 24},
        {"mandatory", word_of([](yang_node_flags &f) { f.mandatory = 1; }), 1u << 25},
        {"exported", word_of([](yang_node_flags &f) { f.exported = 1; }), 1u << 27},
    };
    int failures = 0;
    // Goes on after a mismatch, so one run names every field that moved.
    for (const auto &c : cases) {
        if (c.got != c.want) {
            std::printf("%s: word 0x%08x, want 0x%08x\n", c.name, c.got, c.want);
            failures++;
        }
    }
    return failures != 0;
}
