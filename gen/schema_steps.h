// Schema steps of standard data: a node's chain from the top of its module
// down with augments resolved into their targets, each step in the module
// its own prefix names; the leaf whose type a leafref's values follow; the
// member of a union that takes a value.
#pragma once

#include <string_view>
#include <vector>

#include "load/loader.h"
#include "qel.h"

namespace qel {

// One step of a chain. node is null for a target step that no loaded node
// stands for.
struct step {
    const yang_node *node;
    std::string_view name;
    const yang_module *module;
};

// The header of the module that node belongs to, or null.
const yang_module *module_of_node(const yang_node *node);

// The child of parent named name, or null.
const yang_node *child_named(const yang_node *parent, std::string_view name);

// The words of a list's key text, in order (none for null).
std::vector<std::string_view> key_words(const char *key);

// Appends node's chain to out: its ancestors below the module and node
// itself, an augment replaced by the steps of its target.
void chain_into(const yang_node *node, std::vector<step> &out);

// The node whose type the values of node follow: for a leafref, the leaf its
// path reaches (through leafrefs to leafrefs); for a leafref key without a
// path, the leaf of the same name in its entry's "config" container. Any
// other node, or one whose target is not found, stands for itself.
const yang_node *value_type_node(const yang_node *node);

// The leaf a leafref key refers to, one hop: the one its path reaches, or
// for a key without a path the leaf of its name in the entry's "config"
// container. Null for any other node, or when no leaf is found.
const yang_node *key_target(const yang_node *key);

// The union members of node's type, or null when it lists none.
const std::vector<type_member> *union_members(const yang_node *node);

// The built-in type of the first member, in order, whose value space holds
// text (static text); "string" when none does. node is the leaf whose type
// the members belong to, which a leafref member's path starts from.
const char *union_member_type(const yang_node *node, const std::vector<type_member> &members,
                              std::string_view text);

}  // namespace qel
