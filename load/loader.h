// Metadata loader: one metadata element and its subtree to yang_node records.
#pragma once

#include <cstddef>
#include <vector>

#include <libxml/tree.h>

#include "qel.h"

namespace qel {

// Keeps a node that no tree holds (a refused child, a root start-up does not
// keep) until release_dropped_nodes: the path tree may refer to it. The node
// must be in no AVL tree: its link block is reused for the list.
void drop_node(yang_node *node);

// Withdraws every path registration made while the root last loaded was
// read: for a root that start-up does not keep.
void withdraw_root_registrations();

// Releases every dropped node with its subtree (and the header of a dropped
// module root).
void release_dropped_nodes();

// What a node's type says beyond its name, for standard data: a union's
// members in the order they are tried (nested unions flattened), each its
// type-name and, for a leafref member, its path; a leafref's path. Texts are
// interned. Kept beside the model, whose records have no room for them.
struct type_member {
    const char *type_name;
    const char *path;
};
struct type_facts {
    std::vector<type_member> members;
    const char *path = nullptr;
};
// The facts of node's type, or null when its type says nothing more.
const type_facts *type_facts_of(const yang_node *node);
// Record them (interned texts); without memory they stay unknown, and the
// node's values are written as when its metadata gives none.
void note_type_path(const yang_node *node, const char *path);
void note_type_member(const yang_node *node, const char *type_name, const char *path);
// Forget what was noted of node (its type given anew).
void forget_type_facts(const yang_node *node);
void release_type_facts();

// Number of dropped nodes held now.
size_t dropped_node_count();

}  // namespace qel
