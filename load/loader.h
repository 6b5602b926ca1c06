// Metadata loader: one metadata element and its subtree to yang_node records.
#pragma once

#include <cstddef>
#include <string_view>

#include <libxml/tree.h>

#include "qel.h"

namespace qel {

// Keeps a node that no tree holds (a refused child, a root start-up does not
// keep) until release_dropped_nodes: the path tree may refer to it. The node
// must be in no AVL tree: its link block is reused for the list.
void drop_node(yang_node *node);

// Releases every dropped node with its subtree (and the header of a dropped
// module root).
void release_dropped_nodes();

// The identities that modules list in their kp-identity header elements.
// note_identity records one (both texts interned); identity_module gives
// the name of the one module that defines it, or null when none or two do.
void note_identity(const char *identity, const char *module);
const char *identity_module(std::string_view identity);
void release_identities();

// Number of dropped nodes held now.
size_t dropped_node_count();

}  // namespace qel
