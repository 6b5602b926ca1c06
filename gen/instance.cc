// The annotated instance document: one chain of elements per registered node,
// from the module down, merged with the chains already in the document.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "frame/conversion.h"
#include "frame/owned.h"
#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

const xmlChar *x(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// Element names are formatted into a bounded area; a longer name is cut.
struct element_name {
    char text[4096];
};

// The texts joined into area, cut to its size as snprintf would cut them.
const char *joined(element_name &area, std::initializer_list<std::string_view> parts) {
    size_t used = 0;
    for (std::string_view part : parts) {
        size_t n = std::min(part.size(), sizeof area.text - 1 - used);
        std::memcpy(area.text + used, part.data(), n);
        used += n;
    }
    area.text[used] = '\0';
    return area.text;
}

// name itself, or its first 4095 characters in area when it is longer.
const char *bounded(const char *name, element_name &area) {
    if (!name || strnlen(name, sizeof area.text) < sizeof area.text) return name;
    std::snprintf(area.text, sizeof area.text, "%s", name);
    return area.text;
}

// Sets "node" to the kind name; a kind without a name gets an empty attribute.
void set_kind(xmlNodePtr element, const yang_node *node) {
    xmlSetProp(element, x("node"), x(yang_node_type_name(static_cast<int32_t>(node->flags.kind))));
}

// The child named name under parent, made and appended when there is none.
xmlNodePtr reuse_or_append(conversion_context &cx, xmlNodePtr parent, const char *name) {
    if (xmlNodePtr found = find_child_element(parent, name)) return found;
    xmlNodePtr made = new_element(cx, name);
    if (made) xmlAddChild(parent, made);
    return made;
}

// A list element with one key element per named key child, in name order.
xmlNodePtr new_list_element(conversion_context &cx, const yang_node *node, const char *name) {
    xmlNodePtr list = new_element(cx, name);
    if (!list || !node->children) return list;
    for (auto *child = static_cast<const yang_node *>(vem_avl_get_first(node->children)); child;
         child = static_cast<const yang_node *>(vem_avl_get_next_from_node(
             node->children, const_cast<yang_node *>(child)))) {
        if (!child->name || !child->flags.is_key) continue;
        element_name area;
        xmlNodePtr key = new_element(cx, bounded(child->name, area));
        if (!key) continue;
        set_kind(key, child);
        xmlSetProp(key, x("is_key"), x("True"));
        xmlAddChild(list, key);
    }
    return list;
}

// A leaf element with its value: packed members always get "value" (empty
// when there is none), other leaves only when a value can be formed.
xmlNodePtr new_leaf_element(conversion_context &cx, const yang_node *node, const char *name,
                            const char *value) {
    xmlNodePtr leaf = new_element(cx, name);
    if (!leaf) return nullptr;
    if (node->flags.packed) {
        owned_text v(find_tuple_value(node, value));
        xmlSetProp(leaf, x("value"), x(v ? v.get() : ""));
    } else if (owned_text v{find_item_value(node, value)}) {
        xmlSetProp(leaf, x("value"), x(v.get()));
    }
    return leaf;
}

// The elements of an augment's target path, made or reused below container;
// returns the last one, or container when the target cannot be resolved.
xmlNodePtr build_augment_target(conversion_context &cx, const yang_node *augment,
                                xmlNodePtr container) {
    if (!augment->path) return container;
    std::string_view rest = augment->path;
    std::string_view prefix;
    std::string_view name = step_name(next_step(rest), &prefix);
    if (name.empty()) return container;

    const yang_node *owner = module_ancestor(augment);
    const yang_module *own_module = module_of(owner);
    if (!own_module) return container;
    const yang_module *target = imported_module(own_module, prefix);
    if (!target) return container;

    element_name first;
    std::snprintf(first.text, sizeof first.text, "%.*s xmlns=\"%s\"",
                  static_cast<int>(name.size()), name.data(), target->ns ? target->ns : "");
    xmlNodePtr element = reuse_or_append(cx, container, first.text);
    while (element) {
        std::string_view step = next_step(rest);
        name = step_name(step, nullptr);
        if (name.empty()) break;
        element_name bare;
        std::snprintf(bare.text, sizeof bare.text, "%.*s", static_cast<int>(name.size()),
                      name.data());
        xmlNodePtr next = reuse_or_append(cx, element, bare.text);
        if (!next) break;
        element = next;
    }
    return element ? element : container;
}

}  // namespace

// One "/"-separated step of an augment target, and the next one.
std::string_view next_step(std::string_view &rest) {
    size_t begin = rest.find_first_not_of('/');
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    size_t end = rest.find('/');
    std::string_view step = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return step;
}

// The name part of a prefix:name step: the text behind the first run of ":"
// up to a further ":"; empty when the step has no ":" or nothing behind it.
std::string_view step_name(std::string_view step, std::string_view *prefix) {
    size_t colon = step.find(':');
    if (prefix) *prefix = step.substr(0, colon);
    if (colon == std::string_view::npos) return {};
    step.remove_prefix(colon);
    size_t begin = step.find_first_not_of(':');
    if (begin == std::string_view::npos) return {};
    step.remove_prefix(begin);
    return step.substr(0, step.find(':'));
}

// The header of the module that `module` imports under prefix, or null.
const yang_module *imported_module(const yang_module *module, std::string_view prefix) {
    if (!module->imports || !yang_modules) return nullptr;
    for (auto *ref = static_cast<const str_ref *>(vem_queue_peek_head(module->imports)); ref;
         ref = static_cast<const str_ref *>(vem_queue_get_next(const_cast<str_ref *>(ref)))) {
        if (!ref->str2 || prefix != ref->str2) continue;
        // Only the first import with that prefix counts.
        if (!ref->str1) return nullptr;
        yang_module probe{};
        probe.name = ref->str1;
        void *found = nullptr;
        if (vem_avl_search(yang_modules, &probe, &found) != 0) return nullptr;
        return static_cast<const yang_module *>(found);
    }
    return nullptr;
}

xmlNodePtr make_element(const char *name) {
    if (!name) return nullptr;
    xmlNodePtr element = xmlNewNode(nullptr, x(name));
    if (element && !element->name) {
        xmlFreeNode(element);
        return nullptr;
    }
    return element;
}

xmlNodePtr new_element(conversion_context &cx, const char *name) {
    xmlNodePtr element = make_element(name);
    if (element) cx.content_flag = 1;
    return element;
}

xmlNodePtr build_instance_node(conversion_context &cx, xmlDocPtr doc, const yang_node *node,
                               xmlNodePtr parent, int *first_flag, const char *value, int *stop_flag) {
    if (!node) return nullptr;
    xmlNodePtr container = parent;
    if (node->parent) {
        xmlNodePtr above =
            build_instance_node(cx, doc, node->parent, parent, first_flag, value, stop_flag);
        if (above) container = above;
    }
    if (node->flags.kind == kind_module || *stop_flag == 1) return parent;
    if (node->flags.bag) *stop_flag = 1;

    // The first element of a chain names its module.
    element_name qualified;
    const char *name = bounded(node->name, qualified);
    if (*first_flag == 1) {
        if (const yang_node *owner = module_ancestor(node)) {
            *first_flag = 0;
            if (const yang_module *module = module_of(owner); module && node->name) {
                if (cx.prints_compact())
                    joined(qualified, {module->name ? module->name : "", ":", node->name});
                else
                    joined(qualified, {node->name, " xmlns=\"", module->ns ? module->ns : "", "\""});
                name = qualified.text;
            }
        }
    }

    // A second value for an element already in the document is dropped.
    if (xmlNodePtr found = find_child_element(container, name)) return found;
    cx.content_flag = 1;

    xmlNodePtr element;
    switch (node->flags.kind) {
    case kind_list:
        element = new_list_element(cx, node, name);
        break;
    case kind_leaf:
    case kind_leaf_list:
        element = new_leaf_element(cx, node, name, value);
        break;
    case kind_augment:
        return build_augment_target(cx, node, container);
    default:
        element = new_element(cx, name);
        break;
    }
    if (!element) return parent;
    set_kind(element, node);
    xmlAddChild(container, element);
    return element;
}

}  // namespace qel
