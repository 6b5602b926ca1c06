/*
 * Loads YANG modules into one libyang context and answers questions about their compiled nodes and
 * types. load() fills the context first and then walks each implemented tree, noting which nodes a
 * module has placed below another module's node; written() and added_by() read that record. The
 * free functions give a view of the tree without choice and case, and the other code here moves
 * through it with data_children() and data_parent(). Type questions combine the compiled type with
 * the parsed statement, since only the latter keeps the name as written. Node and module pointers
 * belong to the context and end with the schema object.
 */
#include "schema.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace qel_meta {

namespace {

// libyang's messages since the last clean, one a line.
std::string messages_of(const ly_ctx *ctx) {
    std::string out;
    for (const ly_err_item *e = ly_err_first(ctx); e; e = e->next) {
        // Warnings are passed over, so the text holds only errors. When none was stored, a fixed
        // sentence keeps the message from being empty.
        if (e->level != LY_LLERR || !e->msg) continue;
        if (!out.empty()) out += "\n";
        out += e->msg;
        if (e->path) out += std::string(" (") + e->path + ")";
    }
    return out.empty() ? "libyang refused it" : out;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Finds the type statement behind a compiled leaf or leaf-list. This relies on
// LY_CTX_SET_PRIV_PARSED, set in load(), which makes libyang keep the parsed node in priv. The
// node type must agree before the cast, since it decides which structure is read; otherwise the
// result is null.
const lysp_type *parsed_type(const lysc_node *node) {
    const auto *parsed = static_cast<const lysp_node *>(node->priv);
    if (!parsed || parsed->nodetype != node->nodetype) return nullptr;
    if (node->nodetype == LYS_LEAF) return &reinterpret_cast<const lysp_node_leaf *>(parsed)->type;
    return &reinterpret_cast<const lysp_node_leaflist *>(parsed)->type;
}

constexpr const char *builtin_names[] = {
    "binary",
    "bits",
    "boolean",
    "decimal64",
    "empty",
    "enumeration",
    "identityref",
    "instance-identifier",
    "int8",
    "int16",
    "int32",
    "int64",
    "leafref",
    "string",
    "uint8",
    "uint16",
    "uint32",
    "uint64",
    "union",
};

bool is_builtin(std::string_view name) {
    for (const char *b : builtin_names)
        if (name == b) return true;
    return false;
}

// Flattens a union into built-in names, with nested unions opened in place and leafrefs replaced
// by the type they lead to. A union of uint8 and a union of string and a leafref to a uint32 leaf
// gives uint8, string, uint32. Repeated names are kept, and nesting beyond the depth limit is
// dropped.
void union_members(const lysc_type *type, std::vector<std::string> &out, int depth) {
    if (depth > 16) return;
    const auto *u = reinterpret_cast<const lysc_type_union *>(type);
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(u->types, i) {
        const lysc_type *member = u->types[i];
        if (member->basetype == LY_TYPE_LEAFREF)
            if (const lysc_type *real = reinterpret_cast<const lysc_type_leafref *>(member)->realtype)
                member = real;
        if (member->basetype == LY_TYPE_UNION) union_members(member, out, depth + 1);
        else out.push_back(builtin_name(member->basetype));
    }
}

// One step of a leafref path: its prefix, its name, or ".." as the name.
struct path_step {
    std::string prefix;
    std::string name;
};

// The steps of a leafref path, predicates and blanks dropped; absolute
// tells a path from the root.
std::vector<path_step> path_steps(std::string_view path, bool &absolute) {
    // For ../../if:interface[if:name='x']/if:mtu the steps are "..", "..", interface with prefix
    // if, and mtu with prefix if.
    std::vector<path_step> steps;
    std::string current;
    int depth = 0;
    size_t at = 0;
    while (at < path.size() && (path[at] == ' ' || path[at] == '\t' || path[at] == '\n')) at++;
    absolute = at < path.size() && path[at] == '/';
    auto flush = [&] {
        // The slash of an absolute path arrives with nothing collected, and must not produce an
        // empty step.
        if (current.empty()) return;
        path_step s;
        size_t colon = current.find(':');
        if (colon != std::string::npos) {
            s.prefix = current.substr(0, colon);
            s.name = current.substr(colon + 1);
        } else {
            s.name = current;
        }
        steps.push_back(s);
        current.clear();
    };
    for (; at < path.size(); at++) {
        char c = path[at];
        // Brackets are tested ahead of the depth check so that a closing one is still seen inside
        // a predicate. Everything else in there is skipped, slashes included, so a path within a
        // predicate does not split the step.
        if (c == '[') depth++;
        else if (c == ']') depth = std::max(0, depth - 1);
        else if (depth > 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else if (c == '/') flush();
        else current += c;
    }
    // No slash follows the last step, so it has to be stored here.
    flush();
    return steps;
}

const lysc_node *child_named(const lysc_node *parent, const lys_module *top_module,
                             const lys_module *module, const std::string &name) {
    // A null module accepts a child of any module; the earliest match in tree order is returned.
    for (const lysc_node *child : data_children(parent, top_module))
        if (name == child->name && (!module || child->module == module)) return child;
    return nullptr;
}

bool ipv4_like(std::string_view type_name) {
    // Only the end of the name is compared, so the prefix does not matter: inet:ipv4-address
    // matches, inet:ip-address does not.
    return ends_with(type_name, "ipv4-address") || ends_with(type_name, "ipv4-address-no-zone");
}

// Looks through a leafref to the type libyang resolved for it, so the base type is known even
// where referred_leaf() could not follow the path and returned the leafref itself.
LY_DATA_TYPE base_of(const lysc_node *leaf) {
    const lysc_type *type = leaf_type(leaf);
    if (!type) return LY_TYPE_UNKNOWN;
    if (type->basetype == LY_TYPE_LEAFREF)
        if (const lysc_type *real = reinterpret_cast<const lysc_type_leafref *>(type)->realtype)
            return real->basetype;
    return type->basetype;
}

}  // namespace

schema::~schema() {
    if (ctx_) ly_ctx_destroy(ctx_);
}

bool schema::load(const std::vector<std::string> &folders, const std::vector<std::string> &modules,
                  std::string &error) {
    // Messages are stored in the context instead of printed, which is what lets messages_of() put
    // them into error.
    ly_log_options(LY_LOSTORE);
    // The current folder is not searched unless it is named, and features of imported modules are
    // enabled as well. The parsed nodes kept in priv are needed by parsed_type().
    uint16_t options = LY_CTX_DISABLE_SEARCHDIR_CWD | LY_CTX_NO_YANGLIBRARY | LY_CTX_SET_PRIV_PARSED |
                       LY_CTX_ENABLE_IMP_FEATURES;
    if (ly_ctx_new(nullptr, options, &ctx_) != LY_SUCCESS) {
        error = "libyang could not start";
        return false;
    }
    for (const std::string &folder : folders) {
        if (ly_ctx_set_searchdir(ctx_, folder.c_str()) != LY_SUCCESS) {
            error = folder + ": " + messages_of(ctx_);
            return false;
        }
    }
    static const char *all_features[] = {"*", nullptr};
    for (const std::string &name : modules) {
        // Drops messages left from earlier modules, so that an error reports only what concerns
        // this one.
        ly_err_clean(ctx_, nullptr);
        const lys_module *module = nullptr;
        bool yin = ends_with(name, ".yin");
        if (yin || ends_with(name, ".yang") || name.find('/') != std::string::npos) {
            // The modules it imports are looked for beside it too.
            size_t slash = name.rfind('/');
            // The cut is made after the slash, so /x.yang gives "/" and not an empty folder name.
            ly_ctx_set_searchdir(ctx_, slash == std::string::npos ? "." : name.substr(0, slash + 1).c_str());
            ly_in *in = nullptr;
            if (ly_in_new_filepath(name.c_str(), 0, &in) != LY_SUCCESS) {
                error = name + ": " + std::strerror(errno ? errno : ENOENT);
                return false;
            }
            lys_module *parsed = nullptr;
            LY_ERR rc = lys_parse(ctx_, in, yin ? LYS_IN_YIN : LYS_IN_YANG, all_features, &parsed);
            // The input is released before the result is tested, so the failing path frees it too.
            ly_in_free(in, 0);
            if (rc != LY_SUCCESS) {
                error = name + ": " + messages_of(ctx_);
                return false;
            }
            module = parsed;
        } else {
            module = ly_ctx_load_module(ctx_, name.c_str(), nullptr, all_features);
            if (!module) {
                error = name + ": " + messages_of(ctx_);
                return false;
            }
        }
        // The same module given twice, say by name and by file, is recorded once.
        if (std::find(named_.begin(), named_.end(), module) == named_.end()) named_.push_back(module);
    }
    // The trees are walked only after every module is loaded, because a later module can augment
    // the tree of an earlier one.
    uint32_t index = 0;
    while (const lys_module *module = ly_ctx_get_module_iter(ctx_, &index))
        if (module->implemented && module->compiled)
            for (const lysc_node *top : data_children(nullptr, module)) collect(top);
    return true;
}

// Records a node when its module differs from that of its data parent, which is the mark of an
// augment. If module b adds container ip with leaf mtu below a's interface, only ip is recorded
// for b; mtu has a parent of its own module and is written along with it. The recursion still goes
// below ip, so nodes a third module adds there are found.
void schema::collect(const lysc_node *node) {
    const lysc_node *parent = data_parent(node);
    if (parent && parent->module != node->module) {
        additions &list = added_[node->module];
        // Targets are searched in a plain list, which keeps them in the order the walk met them;
        // nodes with the same target share one entry.
        auto at = std::find_if(list.begin(), list.end(), [&](const auto &a) { return a.first == parent; });
        if (at == list.end()) {
            list.emplace_back(parent, std::vector<const lysc_node *>());
            // The insertion may have moved the list's storage, so the iterator is taken anew.
            at = list.end() - 1;
        }
        at->second.push_back(node);
    }
    for (const lysc_node *child : data_children(node, nullptr)) collect(child);
}

const schema::additions &schema::added_by(const lys_module *module) const {
    // A shared empty list lets the function return a reference for a module that added nothing.
    static const additions none;
    auto found = added_.find(module);
    return found == added_.end() ? none : found->second;
}

std::vector<const lys_module *> schema::written() const {
    std::vector<const lys_module *> out;
    uint32_t internal = ly_ctx_internal_modules_count(ctx_);
    uint32_t index = 0;
    while (const lys_module *module = ly_ctx_get_module_iter(ctx_, &index)) {
        bool named = std::find(named_.begin(), named_.end(), module) != named_.end();
        // The iterator has already moved index past the module it returned, so index is its
        // position counted from one. With 6 internal modules, positions 1 to 6 are skipped unless
        // named, and 7 is the first ordinary one.
        if (index <= internal && !named) continue;
        bool data = module->implemented && module->compiled &&
                    (!data_children(nullptr, module).empty() || !added_by(module).empty());
        // Identities count even in a module that is not implemented, as they need no data tree.
        if (data || LY_ARRAY_COUNT(module->identities) > 0) out.push_back(module);
    }
    return out;
}

std::vector<const lysc_node *> data_children(const lysc_node *parent, const lys_module *module) {
    std::vector<const lysc_node *> out;
    // The module matters only when there is no parent. With neither a parent nor a compiled module
    // there is nothing to walk, and the result is empty.
    const lysc_module *compiled = parent ? nullptr : (module ? module->compiled : nullptr);
    if (!parent && !compiled) return out;
    // Without flags, lys_getnext() descends through choices and cases by itself. It also returns
    // operations and notifications, which the node type test drops.
    for (const lysc_node *child = lys_getnext(nullptr, parent, compiled, 0); child;
         child = lys_getnext(child, parent, compiled, 0))
        if (child->nodetype & (LYS_CONTAINER | LYS_LIST | LYS_LEAF | LYS_LEAFLIST | LYS_ANYDATA))
            out.push_back(child);
    return out;
}

const lysc_node *data_parent(const lysc_node *node) {
    const lysc_node *parent = node ? node->parent : nullptr;
    while (parent && (parent->nodetype & (LYS_CHOICE | LYS_CASE))) parent = parent->parent;
    return parent;
}

std::vector<const lysc_node *> list_keys(const lysc_node *list) {
    std::vector<const lysc_node *> keys;
    if (!list || list->nodetype != LYS_LIST) return keys;
    // libyang places a list's keys ahead of its other children, in the order of the key statement,
    // so the loop can stop at the first child that is no key.
    for (const lysc_node *child = lysc_node_child(list); child && lysc_is_key(child); child = child->next)
        keys.push_back(child);
    return keys;
}

const lysc_type *leaf_type(const lysc_node *node) {
    if (node->nodetype == LYS_LEAF) return reinterpret_cast<const lysc_node_leaf *>(node)->type;
    if (node->nodetype == LYS_LEAFLIST) return reinterpret_cast<const lysc_node_leaflist *>(node)->type;
    return nullptr;
}

bool is_leaf(const lysc_node *node) { return node->nodetype & (LYS_LEAF | LYS_LEAFLIST); }
bool is_config(const lysc_node *node) { return node->flags & LYS_CONFIG_W; }
bool is_key(const lysc_node *node) { return node->nodetype == LYS_LEAF && lysc_is_key(node); }

const char *builtin_name(LY_DATA_TYPE type) {
    switch (type) {
    case LY_TYPE_BINARY: return "binary";
    case LY_TYPE_UINT8: return "uint8";
    case LY_TYPE_UINT16: return "uint16";
    case LY_TYPE_UINT32: return "uint32";
    case LY_TYPE_UINT64: return "uint64";
    case LY_TYPE_STRING: return "string";
    case LY_TYPE_BITS: return "bits";
    case LY_TYPE_BOOL: return "boolean";
    case LY_TYPE_DEC64: return "decimal64";
    case LY_TYPE_EMPTY: return "empty";
    case LY_TYPE_ENUM: return "enumeration";
    case LY_TYPE_IDENT: return "identityref";
    case LY_TYPE_INST: return "instance-identifier";
    case LY_TYPE_LEAFREF: return "leafref";
    case LY_TYPE_UNION: return "union";
    case LY_TYPE_INT8: return "int8";
    case LY_TYPE_INT16: return "int16";
    case LY_TYPE_INT32: return "int32";
    case LY_TYPE_INT64: return "int64";
    default: return "string";
    }
}

const char *prefix_in(const lys_module *from, const lys_module *to) {
    if (!from || !to) return nullptr;
    if (from == to) return from->prefix;
    if (!from->parsed) return nullptr;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(from->parsed->imports, i)
    if (from->parsed->imports[i].module == to) return from->parsed->imports[i].prefix;
    // Imports made in a submodule are not among the module's own, so they are searched afterwards.
    LY_ARRAY_FOR(from->parsed->includes, i) {
        const lysp_submodule *sub = from->parsed->includes[i].submodule;
        if (!sub) continue;
        LY_ARRAY_COUNT_TYPE j;
        LY_ARRAY_FOR(sub->imports, j)
        if (sub->imports[j].module == to) return sub->imports[j].prefix;
    }
    return nullptr;
}

const lys_module *module_of_prefix(const lysp_module *written_in, const std::string &prefix) {
    if (!written_in || !written_in->mod) return nullptr;
    // Inside a submodule the own prefix is the one from its belongs-to statement, which may differ
    // from the prefix the main module declares. Either way it stands for the main module.
    const char *own = written_in->is_submod
                          ? reinterpret_cast<const lysp_submodule *>(written_in)->prefix
                          : written_in->mod->prefix;
    if (own && prefix == own) return written_in->mod;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(written_in->imports, i)
    if (written_in->imports[i].prefix && prefix == written_in->imports[i].prefix)
        return written_in->imports[i].module;
    return nullptr;
}

// Describes a leaf's type for a document of file_module. A leaf written with type
// inet:ipv4-address gets that name, the local name ipv4-address, the module that defines it and
// the primitive string. For a built-in type, module, local and primitive stay empty.
type_facts type_of(const lysc_node *leaf, const lys_module *file_module) {
    type_facts facts;
    const lysc_type *type = leaf_type(leaf);
    if (!type) return facts;
    const lysp_type *written = parsed_type(leaf);
    // Without a parsed statement the base type's name stands in, and the type then counts as
    // built-in.
    std::string name = written && written->name ? written->name : builtin_name(type->basetype);
    if (is_builtin(name)) {
        facts.name = name;
    } else {
        size_t colon = name.find(':');
        // A prefix has meaning only in the (sub)module where the type statement stands. For a leaf
        // that comes from another module's grouping, that is not the leaf's own module.
        const lysp_module *where = written && written->pmod ? written->pmod : leaf->module->parsed;
        const lys_module *owner =
            colon == std::string::npos ? where->mod : module_of_prefix(where, name.substr(0, colon));
        facts.local = colon == std::string::npos ? name : name.substr(colon + 1);
        const char *prefix = prefix_in(file_module, owner);
        // When the file's module does not import the owner, the owner's own prefix is used; with
        // no owner found, the name stays as written.
        if (!prefix && owner) prefix = owner->prefix;
        facts.name = prefix ? std::string(prefix) + ":" + facts.local : name;
        facts.module = owner ? owner->name : "";
        facts.primitive = builtin_name(type->basetype);
    }
    if (type->basetype == LY_TYPE_UNION) union_members(type, facts.members, 0);
    if (type->basetype == LY_TYPE_LEAFREF)
        if (const lyxp_expr *path = reinterpret_cast<const lysc_type_leafref *>(type)->path)
            facts.path = lyxp_get_expr(path);
    return facts;
}

// Walks each leafref path over the data tree until a leaf of another type is reached. Any path
// that cannot be followed yields the original leaf, not the last one reached. The hop limit ends a
// circle of leafrefs.
const lysc_node *referred_leaf(const lysc_node *leaf) {
    const lysc_node *at = leaf;
    for (int hops = 0; hops < 16 && at; hops++) {
        const lysc_type *type = leaf_type(at);
        if (!type || type->basetype != LY_TYPE_LEAFREF) return at;
        const auto *ref = reinterpret_cast<const lysc_type_leafref *>(type);
        if (!ref->path) return at;
        bool absolute = false;
        std::vector<path_step> steps = path_steps(lyxp_get_expr(ref->path), absolute);
        // A relative path starts at the leaf itself, so its first ".." leads to the leaf's parent.
        const lysc_node *node = absolute ? nullptr : at;
        bool root = absolute;
        for (const path_step &step : steps) {
            if (step.name == "..") {
                node = node ? data_parent(node) : nullptr;
                // Going up from a top node leaves no node but puts the walk at the root. From
                // /a/b, the path ../../c goes to a, then to the root, and c is looked up among the
                // top nodes.
                root = !node;
                continue;
            }
            const lys_module *module = nullptr;
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(ref->prefixes, i)
            if (ref->prefixes[i].prefix && step.prefix == ref->prefixes[i].prefix) module = ref->prefixes[i].mod;
            if (root && !node) {
                // At the root a module is needed to pick the tree. A step whose prefix gives none
                // is looked up in the tree of the module of the current leaf.
                node = child_named(nullptr, module ? module : at->module, module, step.name);
                root = false;
            } else {
                node = node ? child_named(node, nullptr, module, step.name) : nullptr;
            }
            if (!node) return leaf;
        }
        // The path must end at a leaf or leaf-list other than the one it started from, or
        // following it would make no progress.
        if (!node || !is_leaf(node) || node == at) return leaf;
        at = node;
    }
    return at ? at : leaf;
}

// Both type names are tested because a leafref's own name is just leafref, while the leaf it
// refers to may be an ipv4-address. Signed and 64-bit integers are not mapped to uint32 and fall
// through to the last case.
const char *key_argument(const lysc_node *key) {
    const lysc_node *target = referred_leaf(key);
    LY_DATA_TYPE base = base_of(target);
    std::string own = type_of(key, key->module).name;
    std::string referred = type_of(target, target->module).name;
    if (base == LY_TYPE_UINT8 || base == LY_TYPE_UINT16 || base == LY_TYPE_UINT32) return "uint32";
    if (base == LY_TYPE_STRING && (ipv4_like(own) || ipv4_like(referred))) return "ipv4";
    // Key values are words of the SysDB path, where a "/" is written "_":
    // only that argument type takes names such as Ethernet1/1 or 10.0.0.0/8.
    return "ifname";
}

const char *value_argument(const lysc_node *leaf) {
    const lysc_node *target = referred_leaf(leaf);
    LY_DATA_TYPE base = base_of(target);
    // A leaf of type empty has no value, so null tells the caller that no argument follows the
    // keywords.
    if (base == LY_TYPE_EMPTY) return nullptr;
    if (base == LY_TYPE_UINT8 || base == LY_TYPE_UINT16 || base == LY_TYPE_UINT32) return "uint32";
    if (base == LY_TYPE_STRING) {
        if (ipv4_like(type_of(leaf, leaf->module).name) || ipv4_like(type_of(target, target->module).name))
            return "ipv4";
        return "line";
    }
    // Other base types end here, so an enumeration, a boolean or an int32 takes a single string
    // argument, while plain strings got line above.
    return "string";
}

}  // namespace qel_meta
