#include "load/loader.h"
#include "load/walk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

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

// The value of an attribute or the text content of an element, read once:
// borrowed from the document when it is a single text node (the usual case),
// otherwise assembled by libxml2 and owned here.
struct xml_text {
    const char *text = nullptr;
    owned_xml_text owned;
};

const char *single_text(xmlNodePtr first) {
    if (first && !first->next && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE))
        return first->content ? text_of(first->content) : "";
    return nullptr;
}

xmlNodePtr element_from(xmlNodePtr node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

xmlAttrPtr find_attribute(xmlNodePtr element, const char *name) {
    for (xmlAttrPtr attr = element->properties; attr; attr = attr->next)
        if (same_text(text_of(attr->name), name)) return attr;
    return nullptr;
}

// A parsed document seen by the model walk.
struct dom_tree {
    using elem = xmlNodePtr;
    using attr = xmlAttrPtr;

    static elem first_element(elem e) { return element_from(e->children); }
    static elem next_element(elem e) { return element_from(e->next); }
    static const char *name(elem e) { return text_of(e->name); }
    static element_name code(elem e) { return element_name_of(text_of(e->name)); }
    static attr attribute(elem e, attr_slot slot) { return find_attribute(e, attr_names[slot]); }
    static bool text_first(elem e) { return e->children && e->children->type == XML_TEXT_NODE; }

    static const char *intern(const xml_text &t) { return intern_text(t.text, std::strlen(t.text)); }
    static const char *intern_name(elem e) { return intern_text(name(e), std::strlen(name(e))); }

    // As xmlGetProp gives it.
    static xml_text attribute_text(attr a) {
        xml_text t;
        if (!a) return t;
        t.text = single_text(a->children);
        if (!t.text) {
            if (a->children) t.owned.reset(xmlNodeListGetString(a->doc, a->children, 1));
            t.text = t.owned ? text_of(t.owned.get()) : "";
        }
        return t;
    }

    // As xmlNodeGetContent gives it: all text inside the element.
    static xml_text content(elem e) {
        xml_text t;
        t.text = single_text(e->children);
        if (!t.text) {
            if (e->children) t.owned.reset(xmlNodeGetContent(e));
            t.text = t.owned ? text_of(t.owned.get()) : "";
        }
        return t;
    }
};

using dom_walk = model_walk<dom_tree>;

std::unordered_map<const yang_node *, type_facts> node_type_facts;

}  // namespace

const type_facts *type_facts_of(const yang_node *node) {
    if (node_type_facts.empty()) return nullptr;
    auto found = node_type_facts.find(node);
    return found == node_type_facts.end() ? nullptr : &found->second;
}

void note_type_path(const yang_node *node, const char *path) {
    if (!node || !path) return;
    try {
        node_type_facts[node].path = path;
    } catch (const std::bad_alloc &) {
        // Unknown: the value is written by the type's name alone.
    }
}

void note_type_member(const yang_node *node, const char *type_name, const char *path) {
    if (!node || !type_name) return;
    try {
        node_type_facts[node].members.push_back({type_name, path});
    } catch (const std::bad_alloc &) {
        // A union short of members takes a value by those it has, else as a string.
    }
}

void forget_type_facts(const yang_node *node) {
    if (!node_type_facts.empty()) node_type_facts.erase(node);
}

void release_type_facts() { node_type_facts = {}; }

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

namespace {

struct registration {
    tree_node *at;
    yang_node *node;
};

// Kept from root to root, so that its room is allocated once.
std::vector<registration> registrations;

void withdraw_registrations(size_t mark) {
    // Latest first: a tree_node is dropped only once nothing below it is left.
    while (registrations.size() > mark) {
        withdraw_registration(registrations.back().at, registrations.back().node);
        registrations.pop_back();
    }
}

}  // namespace

namespace {

// At most this many bytes of a refused text go into its report, cut before
// a character rather than inside one.
std::string_view shown(const char *text) {
    std::string_view all(text);
    size_t n = std::min<size_t>(all.size(), 80);
    if (n < all.size())
        while (n > 0 && (static_cast<unsigned char>(all[n]) & 0xC0) == 0x80) n--;
    return all.substr(0, n);
}

void refuse(const char *what, const char *text, const char *why) {
    std::string_view s = shown(text);
    QEL_ERR("yang_load_meta", "refused %s '%.*s%s': %s", what, static_cast<int>(s.size()), s.data(),
            s.size() < std::strlen(text) ? "..." : "", why);
}

// An XML name without a colon (a YANG identifier is one): ASCII names are
// checked here, others by libxml2.
bool is_ncname(std::string_view name) {
    if (name.empty()) return false;
    bool ascii = true;
    for (size_t i = 0; i < name.size() && ascii; i++) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            ascii = false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                     (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.')))) {
            return false;
        }
    }
    if (ascii) return true;
    owned_xml_text copy(xmlStrndup(reinterpret_cast<const xmlChar *>(name.data()), static_cast<int>(name.size())));
    return copy && xmlValidateNCName(copy.get(), 0) == 0;
}

}  // namespace

// The classic document writes a name with its xmlns text into one element
// name of at most 4095 bytes: a longer one would be cut, in the middle of a
// character or of its quotes. No YANG name or namespace comes near this.
constexpr size_t name_limit = 1024;

bool acceptable_name(const char *name) {
    if (name && std::strlen(name) > name_limit) {
        refuse("element", name, "its name is longer than 1024 bytes");
        return false;
    }
    if (name && is_ncname(name)) return true;
    refuse("element", name ? name : "", "its name is not an XML name");
    return false;
}

bool acceptable_namespace(const char *module, const char *ns) {
    // Written between double quotes as it is; libxml2 gives the texts of a
    // parsed file in UTF-8, a host's own document may not.
    if (ns && std::strlen(ns) > name_limit) {
        refuse("module", module, "its namespace is longer than 1024 bytes");
        return false;
    }
    bool fits = ns && xmlCheckUTF8(reinterpret_cast<const xmlChar *>(ns));
    for (const char *p = ns; fits && *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '<' || c == '&' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            fits = false;
    }
    if (!fits) refuse("module", module, "its namespace cannot stand in an attribute");
    return fits;
}

bool acceptable_augment_path(const char *path) {
    // Each step's name part, behind its first run of ":" up to a further
    // ":", becomes an element name.
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view step = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t colon = step.find(':');
        if (colon == std::string_view::npos) continue;
        step.remove_prefix(colon);
        size_t begin = step.find_first_not_of(':');
        if (begin == std::string_view::npos) continue;
        step.remove_prefix(begin);
        std::string_view name = step.substr(0, step.find(':'));
        if (name.size() > name_limit || !is_ncname(name)) {
            refuse("augment", path, "a step of its path is not an XML name");
            return false;
        }
    }
    return true;
}

void start_registrations() { registrations.clear(); }

size_t registration_mark() { return registrations.size(); }

void note_registration(yang_node *node) {
    tree_node *at = register_node_path(node);
    if (!at) return;
    try {
        registrations.push_back({at, node});
    } catch (const std::bad_alloc &) {
        // Without a note the registration could not be withdrawn later.
        withdraw_registration(at, node);
        QEL_ERR("load_tree_node_internal", "Out of memory.");
    }
}

void withdraw_root_registrations() { withdraw_registrations(0); }

void link_child(yang_node *node, yang_node *child, const char *element_name, size_t mark) {
    child->parent = node;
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
        withdraw_registrations(mark);
    } else if (vem_avl_insert(node->children, child) != 0) {
        QEL_ERR("yang_avl_insert", "Failed to insert node (%s)", element_name);
        drop_node(child);
        withdraw_registrations(mark);
    }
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
    return qel::dom_walk::load_root(element, out);
}
