// Where XPaths are built: the steps, predicates and literals every XPath
// is made of; the XPath of a model node, from the module down
// (/mod:top/child/leaf); and the instance identifier of a node with its
// list keys read from a SysDB text.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/text.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "gen/standard_data.h"
#include "meta/model.h"

namespace qel {

using namespace standard_data;

namespace {

// True when the list has a named key child, so that it takes a step.
bool has_named_key(const yang_node *list) {
    if (!list->children) return false;
    for (auto *child = static_cast<yang_node *>(vem_avl_get_first(list->children)); child;
         child = static_cast<yang_node *>(vem_avl_get_next_from_node(list->children, child)))
        if (child->flags.is_key && child->name) return true;
    return false;
}

// An XPath literal: in single quotes, or in double quotes when the text holds
// a single quote. A text holding both has no literal (none).
std::optional<std::string> xpath_literal(std::string_view text) {
    char quote = text.find('\'') == std::string_view::npos ? '\'' : '"';
    if (quote == '"' && text.find('"') != std::string_view::npos) return std::nullopt;
    std::string out(1, quote);
    out += text;
    out += quote;
    return out;
}

}  // namespace

void append_xpath_step(std::string &out, std::string_view name) {
    out += '/';
    out += name;
}

void append_xpath_step(std::string &out, std::string_view module, std::string_view name) {
    out += '/';
    out += module;
    out += ':';
    out += name;
}

void xpath_predicate(std::string &out, std::string_view name, std::string_view value) {
    if (std::optional<std::string> literal = xpath_literal(value)) {
        out += '[';
        out += name;
        out += '=';
        out += *literal;
        out += ']';
    }
}

char *standard_xpath(const yang_node *node, const char *key_text, bool command_text, bool as_written) {
    try {
        chain_plan plan;
        plan_into(node, plan);
        const std::vector<key_values> &keys = keys_of(plan, key_text, command_text, as_written);
        std::string out;
        const yang_module *previous = nullptr;
        for (size_t i = 0; i < plan.steps.size(); i++) {
            const step &s = plan.steps[i];
            // The module is named where it changes.
            if (s.module && s.module != previous && s.module->name)
                append_xpath_step(out, s.module->name, s.name);
            else
                append_xpath_step(out, s.name);
            previous = s.module;
            for (const auto &[key, value] : keys[i])
                if (value && key->name) xpath_predicate(out, key->name, *value);
            // A leaf-list entry is named by its value, when the command gives one.
            if (s.node && s.node->flags.kind == kind_leaf_list && command_text) {
                std::string v;
                if (leaf_value_into(s.node, plan.facts[i].format, key_text, plan.facts[i].interface, v))
                    xpath_predicate(out, ".", v);
            }
        }
        return out.empty() ? nullptr : strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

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
