// Metadata model: node and module records, the constant tables, interning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel.h"

namespace qel {

// Allocation tags of the library's records.
inline constexpr const char *tag_forge = "qelforge";
inline constexpr const char *tag_yang = "qel yang";

// Node-kind codes used by the library itself.
enum node_kind : int32_t {
    kind_module = 1,
    kind_submodule = 2,
    kind_anyxml = 3,
    kind_augment = 4,
    kind_case = 5,
    kind_choice = 6,
    kind_container = 7,
    kind_grouping = 8,
    kind_input = 10,
    kind_leaf = 11,
    kind_leaf_list = 12,
    kind_list = 13,
    kind_notification = 14,
    kind_output = 15,
    kind_rpc = 16,
    kind_uses = 17,
    kind_must = 18,
    kind_when = 19,
    kind_typedef = 20,
    kind_enum = 23,
};

// Code that a type name found in no row of base_type_table gets.
inline constexpr uint32_t base_type_derived = 20;

struct name_code {
    const char *name;
    int32_t code;
};

// Kind names and codes, ended by a row with a null name.
inline constexpr name_code node_kind_table[] = {
    {"container", 7},
    {"leaf", 11},
    {"list", 13},
    {"leaf-list", 12},
    {"grouping", 8},
    {"module", 1},
    {"submodule", 2},
    {"uses", 17},
    {"typedef", 20},
    {"enum", 23},
    {"must", 18},
    {"when", 19},
    {"augment", 4},
    {"case", 5},
    {"choice", 6},
    {"input", 10},
    {"output", 15},
    {"rpc", 16},
    {"notification", 14},
    {"anyxml", 3},
    {nullptr, 0},
};

// Built-in type names and codes; searches stop at the first null name.
inline constexpr name_code base_type_table[] = {
    {"binary", 1},
    {"bits", 2},
    {"boolean", 3},
    {"decimal64", 4},
    {"empty", 5},
    {"enumeration", 6},
    {"identityref", 7},
    {"instance-identifier", 8},
    {"int8", 9},
    {"int16", 10},
    {"int32", 11},
    {"int64", 12},
    {"leafref", 13},
    {"string", 14},
    {"uint8", 15},
    {"uint16", 16},
    {"uint32", 17},
    {"uint64", 18},
    {nullptr, 20},
    {nullptr, 0},
};

// Code of the first row whose name equals text, or fallback.
int32_t table_code(const name_code *table, const char *text, int32_t fallback);

// Compare functions of the model's trees (2 equal, 1 before, 0 after).
int yang_node_cmp(const void *a, const void *b);
// Compares the string field that follows the link block (yang_module, tree_node).
int name_cmp(const void *a, const void *b);
// That string field of a tree record.
const char *name_after_link(const void *record);

// Release a node with its whole subtree / a header with its queues.
void release_yang_node(void *node);
void release_yang_module(void *module);

// A zeroed record with the given tag, reporting exhaustion as fn would.
void *new_record(size_t size, const char *tag, const char *fn);

// A zeroed record of the model arena (which qel_deinit drops at once),
// reporting exhaustion as fn would. Releasing it alone does nothing.
void *new_model_record(size_t size, const char *fn);

// find_literal for a text of known length (which holds no zero byte); the
// caller holds the library's lock.
const char *intern_text(const char *text, size_t length);

// The same with the text's literal_hash already taken; prefetch_literal
// starts loading what a later lookup of that hash reads first, so that a
// caller can take the hash ahead of time.
uint32_t literal_hash(const char *text, size_t length);
void prefetch_literal(uint32_t hash);
const char *intern_hashed(const char *text, size_t length, uint32_t hash);

// Empties and frees the literal table (every interned pointer dies).
void release_literal_table();

// Shrinks the literal table's slot array to what its texts need, once a load
// has put them all in; every interned pointer stays.
void fit_literal_table();

// Texts in the literal table.
size_t literal_count();

// Bytes of the literal table's copies (each text and its terminating zero)
// and of its slot array.
size_t literal_text_bytes();
size_t literal_slot_bytes();

// Nearest ancestor of kind module, or null.
const yang_node *module_ancestor(const yang_node *node);

// The header of a module node, or null. A schema node given the kind "module"
// by its "node" attribute has none, and when it carries "kp-pack-format" the
// shared pointer word holds that text instead, so the packed flag decides.
// Read a module node's header only through this.
yang_module *module_of(const yang_node *node);

}  // namespace qel
