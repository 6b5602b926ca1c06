// XPaths of model nodes, from the module down: /mod:top/child/leaf.
#include <cstdio>

#include "frame/text.h"
#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

// True when the list has a named key child, so that it takes a step.
bool has_named_key(const yang_node *list) {
    if (!list->children) return false;
    for (auto *child = static_cast<yang_node *>(vem_avl_get_first(list->children)); child;
         child = static_cast<yang_node *>(vem_avl_get_next_from_node(list->children, child)))
        if (child->flags.is_key && child->name) return true;
    return false;
}

}  // namespace

char *append_xpath_separator(const yang_node *node, char *text) {
    const yang_node *parent = node ? node->parent : nullptr;
    const yang_module *module = module_of(parent);
    bool after_module = parent && parent->name && module && module->ns;
    return string_append(&text, after_module ? ":" : "/", 0);
}

char *build_xpath(const yang_node *node, char *text) {
    if (!node) return text;
    if (node->parent) text = build_xpath(node->parent, text);
    switch (node->flags.kind) {
    case kind_list:
        // A list without key children adds no step; one with keys adds its
        // bare name (the SysDB path carries no key values to put in a predicate).
        if (!has_named_key(node)) return text;
        text = append_xpath_separator(node, text);
        return string_append(&text, node->name, 0);
    case kind_augment: {
        const char *target = node->path ? node->path : "";
        if (*target == '/') target++;
        char step[4096];
        std::snprintf(step, sizeof step, "/augment:%s", target);
        text = append_xpath_separator(node, text);
        return string_append(&text, step, 0);
    }
    default:
        text = append_xpath_separator(node, text);
        return string_append(&text, node->name, 0);
    }
}

}  // namespace qel
