// What qel-meta reads of compiled YANG modules (libyang): the modules that
// get a metadata file, their data nodes without choice and case, the nodes
// each module adds to another's tree, and the facts of a leaf's type.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <libyang/libyang.h>

namespace qel_meta {

// A libyang context holding the named modules and what they import.
class schema {
public:
    schema() = default;
    ~schema();
    schema(const schema &) = delete;
    schema &operator=(const schema &) = delete;

    // Loads each module by name (found in the folders) or by the path of a
    // .yang or .yin file, all features on. False with a message in error.
    bool load(const std::vector<std::string> &folders, const std::vector<std::string> &modules,
              std::string &error);

    ly_ctx *context() const { return ctx_; }
    const std::vector<const lys_module *> &named() const { return named_; }

    // The modules that get a metadata file: those that hold data nodes, add
    // nodes to another module's tree, or define identities; libyang's own
    // modules only when named. In the context's order.
    std::vector<const lys_module *> written() const;

    // The nodes a module adds below a node of another module's tree, by that
    // node (the augment's target, as data nodes see it).
    using additions = std::vector<std::pair<const lysc_node *, std::vector<const lysc_node *>>>;
    const additions &added_by(const lys_module *module) const;

private:
    void collect(const lysc_node *node);

    ly_ctx *ctx_ = nullptr;
    std::vector<const lys_module *> named_;
    std::map<const lys_module *, additions> added_;
};

// The data nodes below parent (or the top nodes of module when parent is
// null), through choices and cases: containers, lists, leaves, leaf-lists,
// anydata and anyxml.
std::vector<const lysc_node *> data_children(const lysc_node *parent, const lys_module *module);

// The nearest ancestor that is a data node, or null at the top.
const lysc_node *data_parent(const lysc_node *node);

// The key leaves of a list, in key order.
std::vector<const lysc_node *> list_keys(const lysc_node *list);

bool is_leaf(const lysc_node *node);
// The compiled type of a leaf or leaf-list; null for other nodes.
const lysc_type *leaf_type(const lysc_node *node);
bool is_config(const lysc_node *node);
bool is_key(const lysc_node *node);

// The built-in name of a libyang base type ("uint32", "union", ...).
const char *builtin_name(LY_DATA_TYPE type);

// The prefix under which module `from` names module `to`: its own prefix,
// the prefix of its import of `to`, or null when it does not import it.
const char *prefix_in(const lys_module *from, const lys_module *to);

// The module a prefix names in the (sub)module where a type or path is
// written, or null.
const lys_module *module_of_prefix(const lysp_module *written_in, const std::string &prefix);

// A leaf's type as metadata describes it.
struct type_facts {
    std::string name;                  // as written; a derived type's with its module's prefix
    std::string module;                // a derived type's module, empty for a built-in type
    std::string local;                 // a derived type's name without prefix
    std::string primitive;             // the built-in type under a derived type, else empty
    std::vector<std::string> members;  // a union's member types, built-in names in order
    std::string path;                  // a leafref's path as written
};
type_facts type_of(const lysc_node *leaf, const lys_module *file_module);

// The leaf a leafref leaf refers to, following leafrefs to leafrefs; the leaf
// itself when it is no leafref or its path leads nowhere known.
const lysc_node *referred_leaf(const lysc_node *leaf);

// The command-table argument type of a key leaf (in a path) or of a leaf's
// value (the last word).
const char *key_argument(const lysc_node *key);
const char *value_argument(const lysc_node *leaf);

}  // namespace qel_meta
