// Standard instance data: every element carries its module, a list entry
// its key values, and elements are reused only for the same node in the same
// module (and, for list entries, the same keys). Augments are resolved into
// the elements of their target, which are the target module's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/attributes.h"
#include "frame/settings.h"
#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

const xmlChar *x(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

struct free_text {
    void operator()(char *text) const { std::free(text); }
};
using text_ptr = std::unique_ptr<char, free_text>;

using maybe_text = std::optional<std::string>;

// One step of a node's chain from the top of its module down, with augments
// replaced by their target's steps. node is null for a target step that no
// loaded node stands for.
struct step {
    const yang_node *node;
    std::string_view name;
    const yang_module *module;
};

// Augments inside augment targets are followed this deep at most.
constexpr int max_augment_depth = 32;

const yang_module *module_of_node(const yang_node *node) {
    return module_of(module_ancestor(node));
}

const yang_node *child_named(const yang_node *parent, std::string_view name) {
    if (!parent || !parent->children) return nullptr;
    std::string wanted(name);
    yang_node probe{};
    probe.name = wanted.c_str();
    void *found = nullptr;
    if (vem_avl_search(parent->children, &probe, &found) != 0) return nullptr;
    return static_cast<const yang_node *>(found);
}

void chain_into(const yang_node *node, std::vector<step> &out, int depth);

// The steps of an augment's target: the target node's own chain when the
// whole path leads to a loaded node, else a step per path step in the target
// module. Nothing when the target module cannot be found, so that the
// augment's children stand under its container, as in the classic document.
void target_into(const yang_node *augment, std::vector<step> &out, int depth) {
    if (!augment->path || depth > max_augment_depth) return;
    const yang_module *own = module_of_node(augment);
    if (!own) return;
    std::string_view rest = augment->path;
    std::string_view prefix;
    std::string_view name = step_name(next_step(rest), &prefix);
    if (name.empty()) return;
    const yang_module *target =
        own->prefix && prefix == own->prefix ? own : imported_module(own, prefix);
    if (!target) return;

    std::vector<std::string_view> names;
    for (; !name.empty(); name = step_name(next_step(rest), nullptr)) names.push_back(name);
    const yang_node *at = target->node;
    for (std::string_view n : names) at = child_named(at, n);
    if (at) {
        chain_into(at, out, depth + 1);
        return;
    }
    // Some step names no loaded node: keep what leads there, then bare steps.
    at = target->node;
    for (std::string_view n : names) {
        at = at ? child_named(at, n) : nullptr;
        out.push_back({at, n, target});
    }
}

void chain_into(const yang_node *node, std::vector<step> &out, int depth) {
    if (!node || node->flags.kind == kind_module) return;
    if (node->parent && node->parent->flags.kind != kind_module)
        chain_into(node->parent, out, depth);
    if (node->flags.kind == kind_augment) {
        target_into(node, out, depth);
        return;
    }
    out.push_back({node, node->name ? node->name : "", module_of_node(node)});
}

bool is_list(const step &s) { return s.node && s.node->flags.kind == kind_list; }

// The key leaves of a list in the order of its key text, or, when it has
// none, its key children in name order.
std::vector<const yang_node *> list_keys(const yang_node *list) {
    std::vector<const yang_node *> keys;
    if (list->key) {
        std::string_view words = list->key;
        while (!words.empty()) {
            size_t begin = words.find_first_not_of(" \t\n");
            if (begin == std::string_view::npos) break;
            words.remove_prefix(begin);
            size_t end = words.find_first_of(" \t\n");
            if (const yang_node *key = child_named(list, words.substr(0, end))) keys.push_back(key);
            words.remove_prefix(end == std::string_view::npos ? words.size() : end);
        }
        if (!keys.empty()) return keys;
    }
    if (!list->children) return keys;
    for (auto *child = static_cast<yang_node *>(vem_avl_get_first(list->children)); child;
         child = static_cast<yang_node *>(vem_avl_get_next_from_node(list->children, child)))
        if (child->name && child->flags.is_key) keys.push_back(child);
    return keys;
}

// The components of a SysDB path pattern, or of a show command's path.
std::vector<std::string_view> plain_components(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        size_t begin = text.find_first_not_of('/');
        if (begin == std::string_view::npos) break;
        text.remove_prefix(begin);
        size_t end = text.find('/');
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return parts;
}

// The components of a command's SysDB text, up to its "=": a component that
// begins with "<" runs to the ">" that ends it (the first one followed by
// "/", "=" or the end), so that a key may hold "/" or ">".
std::vector<std::string_view> command_components(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '/') {
            at++;
            continue;
        }
        size_t end = std::string_view::npos;
        if (text[at] == '<') {
            for (size_t close = text.find('>', at + 1); close != std::string_view::npos;
                 close = text.find('>', close + 1)) {
                if (close + 1 == text.size() || text[close + 1] == '/' || text[close + 1] == '=') {
                    end = close + 1;
                    break;
                }
            }
        }
        if (end == std::string_view::npos) end = text.find_first_of("/=", at);
        if (end == std::string_view::npos) end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end;
        if (at < text.size() && text[at] == '=') break;
    }
    return parts;
}

bool is_placeholder(std::string_view component) {
    return component.size() >= 2 && component.front() == '<' &&
           component.find('>') != std::string_view::npos;
}

// The values that the placeholders of node's path pattern take from the
// SysDB text, in order; a value that is empty or unknown is none.
std::vector<maybe_text> placeholder_values(const yang_node *node, const char *key_text,
                                           bool command_text) {
    std::vector<maybe_text> values;
    if (!node || !node->path || !key_text) return values;
    std::vector<std::string_view> pattern = plain_components(node->path);
    std::vector<std::string_view> text =
        command_text ? command_components(key_text) : plain_components(key_text);
    size_t p = 0;
    // A command's text is relative to /cfg.
    if (command_text && !pattern.empty() && pattern[0] == "cfg" &&
        (text.empty() || text[0] != "cfg"))
        p = 1;
    for (size_t t = 0; p < pattern.size() && t < text.size(); p++, t++) {
        if (!is_placeholder(pattern[p])) continue;
        std::string_view v = text[t];
        if (command_text && v.size() >= 2 && v.front() == '<' && v.back() == '>')
            v = v.substr(1, v.size() - 2);
        if (v.empty() || v == ".*") values.emplace_back();
        else values.emplace_back(std::string(v));
    }
    return values;
}

// The rendered value of a key leaf from its placeholder text.
maybe_text key_value(const yang_node *key, const maybe_text &raw) {
    if (!raw) return std::nullopt;
    text_ptr v(format_key_value(key, raw->c_str()));
    if (!v) return std::nullopt;
    if (is_interface_type(key)) restore_slashes(v.get());
    return std::string(v.get());
}

// A chain with the key values of each of its lists.
struct keyed_chain {
    std::vector<step> steps;
    std::vector<std::vector<std::pair<const yang_node *, maybe_text>>> keys;  // per step
};

keyed_chain keyed_chain_of(const yang_node *node, const char *key_text, bool command_text) {
    keyed_chain chain;
    chain_into(node, chain.steps, 0);
    chain.keys.resize(chain.steps.size());
    std::vector<maybe_text> values = placeholder_values(node, key_text, command_text);
    size_t next = 0;
    for (size_t i = 0; i < chain.steps.size(); i++) {
        if (!is_list(chain.steps[i])) continue;
        for (const yang_node *key : list_keys(chain.steps[i].node)) {
            maybe_text raw = next < values.size() ? values[next] : std::nullopt;
            next++;
            chain.keys[i].emplace_back(key, key_value(key, raw));
        }
    }
    return chain;
}

void key_join(std::string &key, std::string_view part) {
    key += '\n';
    key += part;
}

std::string module_name_key(const yang_module *module, std::string_view name) {
    std::string key(module && module->name ? module->name : "");
    key_join(key, name);
    return key;
}

// Sets the attributes that every standard element carries.
void set_standard(xmlNodePtr element, const yang_node *node, const yang_module *module,
                  const char *kind) {
    xmlSetProp(element, x("node"), x(kind));
    xmlSetProp(element, x("module"), x(module && module->name ? module->name : ""));
    if (module && module->ns) xmlSetProp(element, x("ns"), x(module->ns));
    if (node && (node->flags.kind == kind_leaf || node->flags.kind == kind_leaf_list))
        xmlSetProp(element, x("type"), x(builtin_type_name(node)));
}

const char *kind_name(const step &s) {
    if (!s.node) return "container";
    const char *name = yang_node_type_name(static_cast<int32_t>(s.node->flags.kind));
    return name ? name : "";
}

// Element names are bounded as in the classic document.
std::string element_name(std::string_view name) { return std::string(name.substr(0, 4095)); }

xmlNodePtr list_entry(xmlNodePtr container, const step &s,
                      const std::vector<std::pair<const yang_node *, maybe_text>> &keys) {
    std::string wanted = module_name_key(s.module, s.name);
    for (const auto &[key, value] : keys) key_join(wanted, value ? *value : "");
    if (xmlNodePtr found = find_standard_child(container, wanted)) return found;
    xmlNodePtr list = new_element(element_name(s.name).c_str());
    if (!list) return nullptr;
    for (const auto &[key, value] : keys) {
        xmlNodePtr k = new_element(element_name(key->name).c_str());
        if (!k) continue;
        set_standard(k, key, module_of_node(key),
                     yang_node_type_name(static_cast<int32_t>(key->flags.kind)));
        xmlSetProp(k, x("is_key"), x("True"));
        if (value) xmlSetProp(k, x("value"), x(value->c_str()));
        xmlAddChild(list, k);
    }
    set_standard(list, s.node, s.module, "list");
    xmlAddChild(container, list);
    return list;
}

// The value a leaf takes from the command's text: packed members always
// have one (empty when it cannot be formed).
maybe_text leaf_value(const yang_node *node, const char *value) {
    text_ptr v(node->flags.packed ? find_tuple_value(node, value) : find_item_value(node, value));
    if (!v) return node->flags.packed ? maybe_text("") : std::nullopt;
    if (is_interface_type(node)) restore_slashes(v.get());
    return std::string(v.get());
}

xmlNodePtr leaf_entry(xmlNodePtr container, const step &s, const char *value) {
    maybe_text v = value || s.node->flags.packed ? leaf_value(s.node, value) : std::nullopt;
    bool leaf_list = s.node->flags.kind == kind_leaf_list;
    std::string wanted = module_name_key(s.module, s.name);
    if (leaf_list) key_join(wanted, v ? "\2" + *v : "\1");
    if (xmlNodePtr found = find_standard_child(container, wanted)) {
        // A later line of a configuration wins.
        if (!leaf_list && v) xmlSetProp(found, x("value"), x(v->c_str()));
        return found;
    }
    xmlNodePtr leaf = new_element(element_name(s.name).c_str());
    if (!leaf) return nullptr;
    if (v) xmlSetProp(leaf, x("value"), x(v->c_str()));
    set_standard(leaf, s.node, s.module, kind_name(s));
    xmlAddChild(container, leaf);
    return leaf;
}

xmlNodePtr plain_entry(xmlNodePtr container, const step &s) {
    if (xmlNodePtr found = find_standard_child(container, module_name_key(s.module, s.name)))
        return found;
    xmlNodePtr element = new_element(element_name(s.name).c_str());
    if (!element) return nullptr;
    set_standard(element, s.node, s.module, kind_name(s));
    xmlAddChild(container, element);
    return element;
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

void xpath_predicate(std::string &out, std::string_view name, std::string_view value) {
    if (std::optional<std::string> literal = xpath_literal(value)) {
        out += '[';
        out += name;
        out += '=';
        out += *literal;
        out += ']';
    }
}

std::string standard_key(xmlNodePtr element) {
    if (!element || !element->name || !has_attribute(element, "module")) return {};
    std::string key(attribute_or_empty(element, "module"));
    key_join(key, reinterpret_cast<const char *>(element->name));
    std::string_view kind = attribute_or_empty(element, "node");
    if (kind == "list") {
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            if (has_attribute(c, "is_key")) key_join(key, attribute_or_empty(c, "value"));
    } else if (kind == "leaf-list") {
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "\2" + string.
        std::string marked(1, has_attribute(element, "value") ? '\2' : '\1');
        if (marked[0] == '\2') marked += attribute_or_empty(element, "value");
        key_join(key, marked);
    }
    return key;
}

xmlNodePtr build_standard_node(const yang_node *node, xmlNodePtr parent, const char *value,
                               const char *key_text, bool command_text, int *stop_flag) {
    if (!node || *stop_flag == 1) return parent;
    try {
        keyed_chain chain = keyed_chain_of(node, key_text, command_text);
        xmlNodePtr container = parent;
        for (size_t i = 0; i < chain.steps.size(); i++) {
            const step &s = chain.steps[i];
            xmlNodePtr element;
            if (is_list(s))
                element = list_entry(container, s, chain.keys[i]);
            else if (s.node && (s.node->flags.kind == kind_leaf ||
                                s.node->flags.kind == kind_leaf_list))
                element = leaf_entry(container, s, value);
            else
                element = plain_entry(container, s);
            // What cannot be made is left out; the rest of the chain goes
            // under the last element made.
            if (element) container = element;
            // A bag is built, nothing below it, nor anything later in this call.
            if (s.node && s.node->flags.bag) {
                *stop_flag = 1;
                break;
            }
        }
        return container;
    } catch (const std::bad_alloc &) {
        return parent;
    }
}

char *standard_xpath(const yang_node *node, const char *key_text, bool command_text) {
    try {
        keyed_chain chain = keyed_chain_of(node, key_text, command_text);
        std::string out;
        const yang_module *previous = nullptr;
        for (size_t i = 0; i < chain.steps.size(); i++) {
            const step &s = chain.steps[i];
            out += '/';
            if (s.module && s.module != previous && s.module->name) {
                out += s.module->name;
                out += ':';
            }
            previous = s.module;
            out += s.name;
            for (const auto &[key, value] : chain.keys[i])
                if (value && key->name) xpath_predicate(out, key->name, *value);
            // A leaf-list entry is named by its value, when the command gives one.
            if (s.node && s.node->flags.kind == kind_leaf_list && command_text) {
                if (maybe_text v = leaf_value(s.node, key_text)) xpath_predicate(out, ".", *v);
            }
        }
        return out.empty() ? nullptr : strdup(out.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace qel
