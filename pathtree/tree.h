// Path tree: the index from normalised SysDB path components to the YANG
// nodes that map them.
#pragma once

#include "qel.h"

namespace qel {

// The root tree_node; null until the first qel_init.
extern tree_node *path_root;

// The normal form of a metadata path or a SysDB text: "<...>" becomes ".*",
// a backquote drops up to the next "/", the first ".", "~" or "=" ends it.
// A new text (at most 2063 characters) that the caller frees; null when out of memory.
char *normalize_path(const char *text);

// Where the first component of path ends: one leading "/" is stepped over,
// then everything up to the next "/" or the end.
const char *next_path_component(const char *path);

// Registers node under path below parent; the tree_node it went to, or null
// when it could not be registered.
tree_node *load_tree_node_internal(tree_node *parent, const char *path, yang_node *node);

// load_tree_node for a caller that holds the library's lock; where node went.
tree_node *register_node_path(yang_node *node);

// Takes node's entries off at, then every tree_node from at upwards that is
// left with neither entries nor children: the path tree is then as if node
// had never been registered there.
void withdraw_registration(tree_node *at, yang_node *node);

// The deepest tree_node that path leads to from start; start itself when even
// the first component matches nothing; null when path or start is null.
tree_node *find_tree_node(const char *path, tree_node *start);

// Releases every tree_node and tree_entry below path_root (keeping the root).
void release_path_tree();

}  // namespace qel
