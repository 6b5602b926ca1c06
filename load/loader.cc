#include "load/loader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace qel {

namespace {

// Nodes kept outside every tree, released by qel_deinit.
vem_queue_t dropped_nodes;
bool dropped_nodes_ready = false;

const char *text_of(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

// strcmp equality, the first byte compared inline: most names the loader
// tries differ there.
inline bool same_text(const char *a, const char *b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

bool named(xmlNodePtr element, const char *name) { return same_text(text_of(element->name), name); }

bool is_text_node(xmlNodePtr node) { return node && node->type == XML_TEXT_NODE; }

// The value of an attribute or the text content of an element, read once:
// borrowed from the document when it is a single text node (the usual case),
// otherwise assembled by libxml2 and owned here. Null for no attribute.
struct xml_text {
    const char *text = nullptr;
    owned_xml_text owned;
};

const char *single_text(xmlNodePtr first) {
    if (first && !first->next && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
        return first->content ? text_of(first->content) : "";
    return nullptr;
}

// As xmlGetProp gives it.
xml_text attribute_text(xmlAttrPtr attr) {
    xml_text t;
    if (!attr) return t;
    t.text = single_text(attr->children);
    if (!t.text) {
        if (attr->children) t.owned.reset(xmlNodeListGetString(attr->doc, attr->children, 1));
        t.text = t.owned ? text_of(t.owned.get()) : "";
    }
    return t;
}

// As xmlNodeGetContent gives it: all text inside the element.
xml_text element_text(xmlNodePtr element) {
    xml_text t;
    t.text = single_text(element->children);
    if (!t.text) {
        if (element->children) t.owned.reset(xmlNodeGetContent(element));
        t.text = t.owned ? text_of(t.owned.get()) : "";
    }
    return t;
}

bool text_is(const xml_text &t, const char *word) { return t.text && std::strcmp(t.text, word) == 0; }

const char *intern_attribute(xmlAttrPtr attr) { return attr ? find_literal(attribute_text(attr).text) : nullptr; }

const char *intern_content(xmlNodePtr element) { return find_literal(element_text(element).text); }

// The attributes the loader reads, found in one pass by local name.
struct element_attributes {
    xmlAttrPtr node = nullptr;
    xmlAttrPtr ns = nullptr;
    xmlAttrPtr revision = nullptr;
    xmlAttrPtr config = nullptr;
    xmlAttrPtr is_key = nullptr;
    xmlAttrPtr key = nullptr;
    xmlAttrPtr path = nullptr;
};

element_attributes read_attributes(xmlNodePtr element) {
    element_attributes found;
    struct slot {
        const char *name;
        xmlAttrPtr element_attributes::*field;
    };
    static constexpr slot slots[] = {
        {"node", &element_attributes::node},     {"ns", &element_attributes::ns},
        {"revision", &element_attributes::revision}, {"config", &element_attributes::config},
        {"is-key", &element_attributes::is_key}, {"key", &element_attributes::key},
        {"path", &element_attributes::path},
    };
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
        for (const slot &s : slots)
            if (same_text(text_of(attr->name), s.name)) {
                if (!(found.*s.field)) found.*s.field = attr;
                break;
            }
    return found;
}

xmlAttrPtr find_attribute(xmlNodePtr element, const char *name) {
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
        if (same_text(text_of(attr->name), name)) return attr;
    return nullptr;
}

bool has_node_attribute(xmlNodePtr element) { return find_attribute(element, "node") != nullptr; }

// Elements that become schema nodes: a "node" attribute, or the name "augment".
bool is_schema_element(xmlNodePtr element, const element_attributes &attrs) {
    return attrs.node || named(element, "augment");
}

enum class annotation {
    task, path, sch_arg_name, scope, pack_format, pack_elem_size, sch_type,
    type, bag, mandatory, default_value, primitive_type, xml_map,
};

struct annotation_row {
    const char *name;
    annotation what;
};

constexpr annotation_row annotation_table[] = {
    {"kp-task", annotation::task},
    {"kp-path", annotation::path},
    {"kp-sch-arg-name", annotation::sch_arg_name},
    {"kp-scope", annotation::scope},
    {"kp-pack-format", annotation::pack_format},
    {"kp-pack-elem-size", annotation::pack_elem_size},
    {"kp-sch-type", annotation::sch_type},
    {"type", annotation::type},
    {"kp-bag", annotation::bag},
    {"mandatory", annotation::mandatory},
    {"default", annotation::default_value},
    {"kp-primitive-type", annotation::primitive_type},
    {"kp-xml-map", annotation::xml_map},
};

const annotation_row *find_annotation(xmlNodePtr element) {
    for (const annotation_row &row : annotation_table)
        if (named(element, row.name)) return &row;
    return nullptr;
}

constexpr name_code path_format_table[] = {
    {"hex_zerox", 1}, {"hex_nozerox", 2}, {"hex_padded_zerox", 3}, {"hex_padded_nozerox", 4},
    {"decimal", 5},   {nullptr, 0},
};

// The first "type-name" child whose first child is text sets type_name and base_type.
void read_type(xmlNodePtr type, yang_node *node) {
    for (xmlNodePtr child = type->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !named(child, "type-name") || !is_text_node(child->children))
            continue;
        xml_text text = element_text(child);
        const char *name = text.text;
        node->type_name = find_literal(name);
        node->flags.base_type = static_cast<uint32_t>(table_code(base_type_table, name, base_type_derived));
        return;
    }
}

void read_annotation(annotation what, xmlNodePtr child, yang_node *node) {
    switch (what) {
    case annotation::type: read_type(child, node); return;
    case annotation::bag: node->flags.bag = 1; return;
    default: break;
    }
    xml_text text = element_text(child);
    const char *value = text.text;
    switch (what) {
    case annotation::task: node->task = find_literal(value); break;
    case annotation::path: {
        const char *path = find_literal(value);
        node->path = path && *path ? path : nullptr;
        if (node->path) load_tree_node(node);
        break;
    }
    case annotation::sch_arg_name: node->sch_arg_name = find_literal(value); break;
    case annotation::scope:
        if (text_is(text, "exported")) node->flags.exported = 1;
        break;
    case annotation::pack_format:
        node->flags.packed = 1;
        node->pack_format = find_literal(value);
        break;
    case annotation::pack_elem_size:
        node->flags.pack_elem_size = static_cast<uint32_t>(std::strtol(value, nullptr, 10)) & 7u;
        break;
    case annotation::sch_type: node->sch_type = find_literal(value); break;
    case annotation::mandatory:
        if (text_is(text, "true")) node->flags.mandatory = 1;
        break;
    case annotation::default_value:
        node->flags.has_default = 1;
        node->default_value = find_literal(value);
        break;
    case annotation::primitive_type: node->primitive_type = find_literal(value); break;
    case annotation::xml_map: node->xml_map = find_literal(value); break;
    case annotation::type:
    case annotation::bag: break;
    }
}

// An augment's target path: the module prefix before the first colon (leading
// colons skipped) and the steps after it, which become the node's name.
void split_augment_target(yang_node *node, const char *target) {
    const char *p = target;
    while (*p == ':') p++;
    if (!*p) {
        node->target_prefix = nullptr;
        node->name = find_literal("");
        return;
    }
    const char *colon = std::strchr(p, ':');
    if (!colon) {
        node->target_prefix = find_literal(p);
        node->name = find_literal("");
        return;
    }
    owned_text prefix(strndup(p, static_cast<size_t>(colon - p)));
    node->target_prefix = find_literal(prefix.get());
    node->name = find_literal(colon + 1);
}

void read_schema_node(xmlNodePtr element, const element_attributes &attrs, yang_node *node) {
    if (named(element, "augment")) {
        node->flags.kind = kind_augment;
    } else {
        node->flags.kind =
            static_cast<uint32_t>(table_code(node_kind_table, attribute_text(attrs.node).text, 0));
    }
    node->flags.config = !attrs.config || text_is(attribute_text(attrs.config), "true");
    node->flags.is_key = attrs.is_key && text_is(attribute_text(attrs.is_key), "true");
    if (attrs.key) node->key = intern_attribute(attrs.key);

    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (xmlAttrPtr format = find_attribute(child, "kp-pathformat")) {
            if (int32_t code = table_code(path_format_table, attribute_text(format).text, 0))
                node->flags.path_format = static_cast<uint32_t>(code);
        }
        if (const annotation_row *row = find_annotation(child)) read_annotation(row->what, child, node);
    }

    if (node->flags.kind == kind_augment && attrs.path) {
        node->path = intern_attribute(attrs.path);
        if (node->path) split_augment_target(node, node->path);
    }
}

// Appends a str_ref to *queue, making the queue head on first use; null when
// memory ran out (reported by obj_new).
str_ref *append_ref(vem_queue_t *&queue) {
    if (!queue) {
        auto *head = static_cast<vem_queue_t *>(obj_new(sizeof(vem_queue_t)));
        if (!head) return nullptr;
        vem_queue_init(head, 1);
        queue = head;
    }
    str_ref *ref = str_ref_new();
    if (ref) vem_queue_enqueue(queue, ref);
    return ref;
}

// str_ref holds its texts as char *; interned texts are never written.
char *ref_text(const char *interned) { return const_cast<char *>(interned); }

// Text of a header element, taken only when its first child is text.
const char *header_text(xmlNodePtr element) {
    return is_text_node(element->children) ? intern_content(element) : nullptr;
}

void read_includes(xmlNodePtr files, yang_module *module) {
    for (xmlNodePtr file = files->children; file; file = file->next) {
        if (file->type != XML_ELEMENT_NODE || !named(file, "file") || has_node_attribute(file)) continue;
        xmlAttrPtr revision = find_attribute(file, "revision");
        xmlAttrPtr submodule = find_attribute(file, "submodule");
        if (!revision && !submodule) continue;
        str_ref *ref = append_ref(module->includes);
        if (!ref) continue;
        ref->str2 = ref_text(intern_attribute(revision));
        ref->str3 = ref_text(intern_attribute(submodule));
        ref->str1 = ref_text(header_text(file));
    }
}

void read_module(xmlNodePtr element, const element_attributes &attrs, yang_node *node) {
    auto *module = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
    if (!module) return;  // reported by obj_new; the node stays of kind 0
    module->name = node->name;
    module->ns = intern_attribute(attrs.ns);
    module->revision = intern_attribute(attrs.revision);
    module->node = node;
    node->module = module;
    node->flags.kind = kind_module;

    for (xmlNodePtr child = element->children; child; child = child->next) {
        // Header elements are direct children without a "node" attribute.
        if (child->type != XML_ELEMENT_NODE || !is_skipped_element(child)) continue;
        if (named(child, "prefix")) {
            if (const char *prefix = header_text(child)) module->prefix = prefix;
        } else if (named(child, "import")) {
            xmlAttrPtr prefix = find_attribute(child, "prefix");
            if (!prefix) continue;
            str_ref *ref = append_ref(module->imports);
            if (!ref) continue;
            ref->str2 = ref_text(intern_attribute(prefix));
            ref->str1 = ref_text(header_text(child));
        } else if (named(child, "files")) {
            read_includes(child, module);
        }
    }
    // The identities the module defines: header elements, never schema nodes.
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || !named(child, "kp-identity") ||
            has_node_attribute(child))
            continue;
        if (const char *identity = header_text(child)) note_identity(identity, module->name);
    }
}

void link_child(yang_node *node, yang_node *child, xmlNodePtr element) {
    child->parent = node;
    const char *element_name = text_of(element->name);
    if (!node->children) {
        auto *head = static_cast<vem_avl_tree_t *>(new_model_record(sizeof(vem_avl_tree_t), "obj_new"));
        if (head && vem_avl_tree_init(head, yang_node_cmp, 0) != 0) {
            QEL_ERR("yang_avl_insert", "Failed to initialize avl children (%s)", element_name);
            head = nullptr;  // its room goes with the arena
        }
        node->children = head;
    }
    if (!node->children) {
        drop_node(child);
    } else if (vem_avl_insert(node->children, child) != 0) {
        QEL_ERR("yang_avl_insert", "Failed to insert node (%s)", element_name);
        drop_node(child);
    }
}

int32_t load_element(xmlNodePtr element, const element_attributes &attrs, yang_node **out) {
    auto *node = static_cast<yang_node *>(new_model_record(sizeof(yang_node), "obj_new"));
    if (!node) return 0;
    node->name = find_literal(text_of(element->name));
    if (is_schema_element(element, attrs)) read_schema_node(element, attrs, node);
    else if (attrs.ns) read_module(element, attrs, node);
    *out = node;

    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        element_attributes child_attrs = read_attributes(child);
        if (!is_schema_element(child, child_attrs)) continue;
        yang_node *loaded = nullptr;
        if (load_element(child, child_attrs, &loaded) == 1) link_child(node, loaded, child);
    }
    return 1;
}

// Identity name to the name of the module that defines it; null when two
// modules define it. Both texts are interned.
std::unordered_map<std::string_view, const char *> identities;

}  // namespace

void note_identity(const char *identity, const char *module) {
    if (!identity || !*identity || !module) return;
    try {
        auto [at, fresh] = identities.try_emplace(identity, module);
        if (!fresh && at->second && std::strcmp(at->second, module) != 0) at->second = nullptr;
    } catch (const std::bad_alloc &) {
        // Without memory the identity stays unknown: its values print as written.
    }
}

const char *identity_module(std::string_view identity) {
    auto found = identities.find(identity);
    return found == identities.end() ? nullptr : found->second;
}

void release_identities() { identities.clear(); }

bool is_skipped_element(xmlNodePtr element) {
    if (!element || !element->name) return false;
    for (const char *name : skipped_elements)
        if (named(element, name)) return !has_node_attribute(element);
    return false;
}

void drop_node(yang_node *node) {
    if (!node) return;
    if (!dropped_nodes_ready) {
        vem_queue_init(&dropped_nodes, 1);
        dropped_nodes_ready = true;
    }
    vem_queue_enqueue(&dropped_nodes, node);
}

void release_dropped_nodes() {
    if (!dropped_nodes_ready) return;
    while (auto *node = static_cast<yang_node *>(vem_queue_dequeue(&dropped_nodes))) {
        release_yang_module(module_of(node));
        release_yang_node(node);
    }
}

size_t dropped_node_count() { return dropped_nodes_ready ? vem_queue_size(&dropped_nodes) : 0; }

}  // namespace qel

extern "C" int32_t yang_load_meta(xmlNodePtr element, yang_node **out) {
    QEL_SERIALISED;
    if (!element || element->type != XML_ELEMENT_NODE || !out) return 0;
    if (qel::is_skipped_element(element)) return 0;
    return qel::load_element(element, qel::read_attributes(element), out);
}
