// The model walk: one metadata element and its subtree to yang_node records.
// It runs over a parsed libxml2 document (yang_load_meta) and over the
// compact element tree the streaming start-up loader builds, so both fill
// the model the same way, record for record and in the same order.
//
// A tree type T gives:
//   T::elem                   an element handle (null ends a list)
//   T::attr                   an attribute handle (null: no such attribute)
//   T::first_element(e), T::next_element(e)   element children in order
//   T::name(e), T::code(e)    the element's name and its element_name code
//   T::attribute(e, slot)     the first attribute of that local name
//   T::attribute_text(a), T::content(e)   an object whose .text is the
//                             attribute's value / all text inside e
//   T::text_first(e)          whether e's first child is a text node
//   T::intern(t)              the interned copy of such an object's text
//   T::intern_name(e)         the interned copy of e's name
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "load/loader.h"
#include "meta/identities.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace qel {

// The element names the walk tells apart.
enum class element_name : uint8_t {
    other,
    augment,
    files,
    file,
    prefix,
    import,
    kp_identity,
    type_name,
    type_path,  // a leafref type's path
    // Annotations of a schema node.
    kp_task,
    kp_path,
    kp_sch_arg_name,
    kp_scope,
    kp_pack_format,
    kp_pack_elem_size,
    kp_sch_type,
    type,
    kp_bag,
    mandatory,
    default_value,
    kp_primitive_type,
    kp_xml_map,
};

struct element_name_row {
    const char *text;
    element_name code;
};

inline constexpr element_name_row element_names[] = {
    {"augment", element_name::augment},
    {"files", element_name::files},
    {"file", element_name::file},
    {"prefix", element_name::prefix},
    {"import", element_name::import},
    {"kp-identity", element_name::kp_identity},
    {"type-name", element_name::type_name},
    {"path", element_name::type_path},
    {"kp-task", element_name::kp_task},
    {"kp-path", element_name::kp_path},
    {"kp-sch-arg-name", element_name::kp_sch_arg_name},
    {"kp-scope", element_name::kp_scope},
    {"kp-pack-format", element_name::kp_pack_format},
    {"kp-pack-elem-size", element_name::kp_pack_elem_size},
    {"kp-sch-type", element_name::kp_sch_type},
    {"type", element_name::type},
    {"kp-bag", element_name::kp_bag},
    {"mandatory", element_name::mandatory},
    {"default", element_name::default_value},
    {"kp-primitive-type", element_name::kp_primitive_type},
    {"kp-xml-map", element_name::kp_xml_map},
};

inline bool is_annotation(element_name code) { return code >= element_name::kp_task; }

// Names whose text the walk reads: header elements, type names, annotations.
inline bool reads_text(element_name code) { return code >= element_name::file; }

// The attributes the walk reads, by local name.
enum attr_slot : uint8_t {
    attr_node,
    attr_ns,
    attr_revision,
    attr_config,
    attr_is_key,
    attr_key,
    attr_path,
    attr_pathformat,
    attr_submodule,
    attr_prefix,
    attr_slot_count,
};

inline constexpr const char *attr_names[attr_slot_count] = {
    "node",
    "ns",
    "revision",
    "config",
    "is-key",
    "key",
    "path",
    "kp-pathformat",
    "submodule",
    "prefix",
};

// strcmp equality, the first byte compared inline: most names the loader
// tries differ there.
inline bool same_text(const char *a, const char *b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

inline element_name element_name_of(const char *name) {
    for (const element_name_row &row : element_names)
        if (same_text(name, row.text)) return row.code;
    return element_name::other;
}

inline constexpr name_code path_format_table[] = {
    {"hex_zerox", 1},
    {"hex_nozerox", 2},
    {"hex_padded_zerox", 3},
    {"hex_padded_nozerox", 4},
    {"decimal", 5},
    {nullptr, 0},
};

// Shared steps of the walk, in loader.cc.
void split_augment_target(yang_node *node, const char *target);
str_ref *append_ref(vem_queue_t *&queue);
// Links child below node; a child that cannot be linked is dropped, and the
// path registrations made since mark (its subtree's) are withdrawn.
void link_child(yang_node *node, yang_node *child, const char *element_name, size_t mark);
// The path registrations of the root being loaded: registers node's path and
// notes where it went; the count noted so far; a fresh log for a new root.
void note_registration(yang_node *node);
size_t registration_mark();
void start_registrations();
// Names and namespaces that the output writes into element names and xmlns
// texts. Each is true when the text can stand there; otherwise the element
// is reported as refused.
bool acceptable_name(const char *name);
bool acceptable_namespace(const char *module, const char *ns);
bool acceptable_augment_path(const char *path);

template <class T>
struct model_walk {
    using elem = typename T::elem;
    using attr = typename T::attr;

    // The attributes read for every element, found in one pass.
    struct attrs {
        attr node{}, ns{}, revision{}, config{}, is_key{}, key{}, path{};
    };

    static bool text_is(const char *text, const char *word) { return text && std::strcmp(text, word) == 0; }

    static const char *intern_attribute(attr a) {
        if (!a) return nullptr;
        auto text = T::attribute_text(a);
        return T::intern(text);
    }

    static bool is_schema_element(elem e, const attrs &a) { return a.node || T::code(e) == element_name::augment; }

    static bool is_skipped(elem e) {
        switch (T::code(e)) {
        case element_name::files:
        case element_name::file:
        case element_name::prefix:
        case element_name::import: return !T::attribute(e, attr_node);
        default: return false;
        }
    }

    // Text of a header element, taken only when its first child is text.
    static const char *header_text(elem e) {
        if (!T::text_first(e)) return nullptr;
        auto text = T::content(e);
        return T::intern(text);
    }

    // The first "type-name" child whose first child is text sets type_name and base_type.
    static void read_type(elem type, yang_node *node) {
        forget_type_facts(node);
        bool named = false;
        for (elem child = T::first_element(type); child; child = T::next_element(child)) {
            element_name code = T::code(child);
            if (code == element_name::type_name && !named && T::text_first(child)) {
                auto text = T::content(child);
                const char *name = text.text;
                node->type_name = T::intern(text);
                node->flags.base_type = static_cast<uint32_t>(table_code(base_type_table, name, base_type_derived));
                named = true;
            } else if (code == element_name::type) {
                read_members(child, node, 0);
            } else if (code == element_name::type_path) {
                if (const char *path = type_path(child)) note_type_path(node, path);
            }
        }
    }

    // The text of a type's "path" child, or null when empty.
    static const char *type_path(elem path) {
        auto text = T::content(path);
        const char *interned = T::intern(text);
        return interned && *interned ? interned : nullptr;
    }

    // A union member: a nested "type" element, as YIN writes it. One that
    // nests types of its own (a union, or a type derived from one) stands
    // for its members, in order.
    static void read_members(elem type, yang_node *node, int depth) {
        constexpr int deepest = 16;
        const char *name = nullptr;
        const char *path = nullptr;
        bool nested = false;
        for (elem child = T::first_element(type); child; child = T::next_element(child)) {
            element_name code = T::code(child);
            if (code == element_name::type_name && !name && T::text_first(child)) {
                auto text = T::content(child);
                name = T::intern(text);
            } else if (code == element_name::type) {
                nested = true;
                if (depth < deepest) read_members(child, node, depth + 1);
            } else if (code == element_name::type_path && !path) {
                path = type_path(child);
            }
        }
        if (!nested && name) note_type_member(node, name, path);
    }

    static void read_annotation(element_name what, elem child, yang_node *node) {
        switch (what) {
        case element_name::type: read_type(child, node); return;
        case element_name::kp_bag: node->flags.bag = 1; return;
        default: break;
        }
        auto text = T::content(child);
        const char *value = text.text;
        auto interned = [&] { return T::intern(text); };
        switch (what) {
        case element_name::kp_task: node->task = interned(); break;
        case element_name::kp_path: {
            const char *path = interned();
            node->path = path && *path ? path : nullptr;
            if (node->path) note_registration(node);
            break;
        }
        case element_name::kp_sch_arg_name: node->sch_arg_name = interned(); break;
        case element_name::kp_scope:
            if (text_is(value, "exported")) node->flags.exported = 1;
            break;
        case element_name::kp_pack_format:
            node->flags.packed = 1;
            node->pack_format = interned();
            break;
        case element_name::kp_pack_elem_size:
            node->flags.pack_elem_size = static_cast<uint32_t>(std::strtol(value, nullptr, 10)) & 7u;
            break;
        case element_name::kp_sch_type: node->sch_type = interned(); break;
        case element_name::mandatory:
            if (text_is(value, "true")) node->flags.mandatory = 1;
            break;
        case element_name::default_value:
            node->flags.has_default = 1;
            node->default_value = interned();
            break;
        case element_name::kp_primitive_type: node->primitive_type = interned(); break;
        case element_name::kp_xml_map: node->xml_map = interned(); break;
        default: break;
        }
    }

    static void read_schema_node(elem e, const attrs &a, yang_node *node) {
        if (T::code(e) == element_name::augment) {
            node->flags.kind = kind_augment;
        } else {
            auto kind = T::attribute_text(a.node);
            node->flags.kind = static_cast<uint32_t>(table_code(node_kind_table, kind.text, 0));
        }
        if (!a.config) {
            node->flags.config = 1;
        } else {
            auto config = T::attribute_text(a.config);
            node->flags.config = text_is(config.text, "true");
        }
        if (a.is_key) {
            auto is_key = T::attribute_text(a.is_key);
            node->flags.is_key = text_is(is_key.text, "true");
        }
        if (a.key) node->key = intern_attribute(a.key);

        for (elem child = T::first_element(e); child; child = T::next_element(child)) {
            if (attr format = T::attribute(child, attr_pathformat)) {
                auto text = T::attribute_text(format);
                if (int32_t code = table_code(path_format_table, text.text, 0))
                    node->flags.path_format = static_cast<uint32_t>(code);
            }
            element_name code = T::code(child);
            if (is_annotation(code)) read_annotation(code, child, node);
        }

        if (node->flags.kind == kind_augment && a.path) {
            node->path = intern_attribute(a.path);
            if (node->path) split_augment_target(node, node->path);
        }
    }

    // str_ref holds its texts as char *; interned texts are never written.
    static char *ref_text(const char *interned) { return const_cast<char *>(interned); }

    static void read_includes(elem files, yang_module *module) {
        for (elem file = T::first_element(files); file; file = T::next_element(file)) {
            if (T::code(file) != element_name::file || T::attribute(file, attr_node)) continue;
            attr revision = T::attribute(file, attr_revision);
            attr submodule = T::attribute(file, attr_submodule);
            if (!revision && !submodule) continue;
            str_ref *ref = append_ref(module->includes);
            if (!ref) continue;
            ref->str2 = ref_text(intern_attribute(revision));
            ref->str3 = ref_text(intern_attribute(submodule));
            ref->str1 = ref_text(header_text(file));
        }
    }

    static void read_module(elem e, const attrs &a, yang_node *node) {
        auto *module = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
        if (!module) return;  // reported by obj_new; the node stays of kind 0
        module->name = node->name;
        module->ns = intern_attribute(a.ns);
        module->revision = intern_attribute(a.revision);
        module->node = node;
        node->module = module;
        node->flags.kind = kind_module;

        for (elem child = T::first_element(e); child; child = T::next_element(child)) {
            // Header elements are direct children without a "node" attribute.
            if (!is_skipped(child)) continue;
            element_name code = T::code(child);
            if (code == element_name::prefix) {
                if (const char *prefix = header_text(child)) module->prefix = prefix;
            } else if (code == element_name::import) {
                attr prefix = T::attribute(child, attr_prefix);
                if (!prefix) continue;
                str_ref *ref = append_ref(module->imports);
                if (!ref) continue;
                ref->str2 = ref_text(intern_attribute(prefix));
                ref->str1 = ref_text(header_text(child));
            } else if (code == element_name::files) {
                read_includes(child, module);
            }
        }
        // The identities the module defines: header elements, never schema nodes.
        for (elem child = T::first_element(e); child; child = T::next_element(child)) {
            if (T::code(child) != element_name::kp_identity || T::attribute(child, attr_node)) continue;
            if (const char *identity = header_text(child)) note_identity(identity, module->name);
        }
    }

    static attrs read_attributes(elem e) {
        attrs a;
        a.node = T::attribute(e, attr_node);
        a.ns = T::attribute(e, attr_ns);
        a.revision = T::attribute(e, attr_revision);
        a.config = T::attribute(e, attr_config);
        a.is_key = T::attribute(e, attr_is_key);
        a.key = T::attribute(e, attr_key);
        a.path = T::attribute(e, attr_path);
        return a;
    }

    // Whether e names itself, or the elements of its output, with texts that
    // well-formed output can hold: an element that does not is left out,
    // with its subtree, and reported.
    static bool acceptable(elem e, const attrs &a) {
        if (T::code(e) == element_name::augment) {
            if (!a.path) return true;
            auto path = T::attribute_text(a.path);
            return acceptable_augment_path(path.text);
        }
        if (!acceptable_name(T::name(e))) return false;
        if (is_schema_element(e, a) || !a.ns) return true;
        auto ns = T::attribute_text(a.ns);
        return acceptable_namespace(T::name(e), ns.text);
    }

    static int32_t load_element(elem e, const attrs &a, yang_node **out) {
        if (!acceptable(e, a)) return 0;
        auto *node = static_cast<yang_node *>(new_model_record(sizeof(yang_node), "obj_new"));
        if (!node) return 0;
        node->name = T::intern_name(e);
        if (is_schema_element(e, a)) read_schema_node(e, a, node);
        else if (a.ns) read_module(e, a, node);
        *out = node;

        for (elem child = T::first_element(e); child; child = T::next_element(child)) {
            attrs child_attrs = read_attributes(child);
            if (!is_schema_element(child, child_attrs)) continue;
            yang_node *loaded = nullptr;
            size_t mark = registration_mark();
            if (load_element(child, child_attrs, &loaded) == 1) link_child(node, loaded, T::name(child), mark);
        }
        return 1;
    }

    // What yang_load_meta does with a root element.
    static int32_t load_root(elem e, yang_node **out) {
        if (is_skipped(e)) return 0;
        start_registrations();
        return load_element(e, read_attributes(e), out);
    }
};

}  // namespace qel
