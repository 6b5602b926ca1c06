// Schema steps of standard data. A node added by an augment hangs under the
// augment's node in the loaded model, not under its target; so a step that
// is no child of its parent is looked for among the augments of the module
// that its prefix names, whose targets are resolved the same way (an augment
// of a node that another augment adds).
#include "gen/schema_steps.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "gen/gen.h"
#include "gen/types.h"
#include "load/loader.h"
#include "meta/identities.h"
#include "meta/model.h"

namespace qel {

namespace {

// Augments inside augment targets are followed this deep at most.
constexpr int max_augment_depth = 32;
// Targets looked for through other augments, this deep at most.
constexpr int max_lookup_depth = 8;
// Leafrefs to leafrefs, followed this far at most.
constexpr int max_leafref_hops = 8;
// Augments examined in one resolution at most, so that a model of many
// augments of one name cannot make a chain cost more than this.
constexpr int lookup_budget = 4096;
// The budget of the resolution that this thread runs.
thread_local int lookups_left = lookup_budget;

// Gives each resolution that the public functions begin its own budget.
struct lookup_scope {
    lookup_scope() {
        if (depth++ == 0) lookups_left = lookup_budget;
    }
    ~lookup_scope() { depth--; }
    lookup_scope(const lookup_scope &) = delete;
    lookup_scope &operator=(const lookup_scope &) = delete;
    static inline thread_local int depth = 0;
};

bool has_base_type(const yang_node *node, const char *name) {
    const char *base = node ? yang_type_name(node) : nullptr;
    return base && std::strcmp(base, name) == 0;
}

bool is_leafref(const yang_node *node) {
    return has_base_type(node, "leafref") ||
           (node->primitive_type && std::strcmp(node->primitive_type, "leafref") == 0);
}

bool is_leafy(const yang_node *node) {
    return node && (node->flags.kind == kind_leaf || node->flags.kind == kind_leaf_list);
}

// The module that a prefix names for a node of own: own itself, or the one
// it imports under that prefix.
const yang_module *module_by_prefix(const yang_module *own, std::string_view prefix) {
    if (!own) return nullptr;
    if (own->prefix && prefix == own->prefix) return own;
    return imported_module(own, prefix);
}

struct target_step {
    const yang_module *module;
    std::string_view name;
};

// The steps of an augment's target, each in the module its prefix names (a
// prefix that names none keeps the module of the step before). False when
// the first step names no module. The path ends at a step without a prefix.
bool target_steps(const yang_node *augment, std::vector<target_step> &out) {
    if (!augment->path) return false;
    const yang_module *own = module_of_node(augment);
    std::string_view rest = augment->path;
    std::string_view prefix;
    std::string_view name = step_name(next_step(rest), &prefix);
    const yang_module *module = name.empty() ? nullptr : module_by_prefix(own, prefix);
    if (!module) return false;
    while (!name.empty()) {
        out.push_back({module, name});
        name = step_name(next_step(rest), &prefix);
        if (const yang_module *named = module_by_prefix(own, prefix)) module = named;
    }
    return true;
}

// The name of an augment target's last step: only an augment whose target
// ends so can add children to a node of that name.
std::string_view last_target_name(const yang_node *augment) {
    std::string_view path = augment->path ? augment->path : "";
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return step_name(last, nullptr);
}

const yang_node *find_step(const yang_node *parent, const yang_module *module, std::string_view name,
                           int depth);

const yang_node *augment_target(const yang_node *augment, int depth) {
    std::vector<target_step> steps;
    if (depth > max_lookup_depth || !target_steps(augment, steps)) return nullptr;
    const yang_node *at = nullptr;
    for (const target_step &s : steps)
        if (!(at = find_step(at, s.module, s.name, depth))) return nullptr;
    return at;
}

// The child name of module under parent that one of the module's augments adds.
const yang_node *augmented_child(const yang_node *parent, const yang_module *module,
                                 std::string_view name, int depth) {
    const yang_node *top = module->node;
    if (!top || !top->children || !parent->name) return nullptr;
    for (auto *child = static_cast<yang_node *>(vem_avl_get_first(top->children)); child;
         child = static_cast<yang_node *>(vem_avl_get_next_from_node(top->children, child))) {
        if (child->flags.kind != kind_augment || last_target_name(child) != parent->name) continue;
        if (lookups_left <= 0) return nullptr;
        lookups_left--;
        if (augment_target(child, depth + 1) != parent) continue;
        if (const yang_node *found = child_named(child, name)) return found;
    }
    return nullptr;
}

// The loaded node of module named name under parent (at the top of module
// when parent is null), or null.
const yang_node *find_step(const yang_node *parent, const yang_module *module, std::string_view name,
                           int depth) {
    if (!module) return nullptr;
    if (!parent) {
        const yang_node *top = child_named(module->node, name);
        return top && top->flags.kind != kind_augment ? top : nullptr;
    }
    const yang_node *child = child_named(parent, name);
    if (child && child->flags.kind != kind_augment && module_of_node(child) == module) return child;
    return augmented_child(parent, module, name, depth);
}

void chain_into(const yang_node *node, std::vector<step> &out, int depth);

// The steps of an augment's target: the target node's own chain when the
// whole path leads to a loaded node, else a step per path step. Nothing when
// the first step names no module, so that the augment's children stand
// under its container, as in the classic document.
void target_into(const yang_node *augment, std::vector<step> &out, int depth) {
    std::vector<target_step> steps;
    if (depth > max_augment_depth || !target_steps(augment, steps)) return;
    std::vector<const yang_node *> nodes;
    const yang_node *at = nullptr;
    for (const target_step &s : steps) {
        at = nodes.empty() || at ? find_step(at, s.module, s.name, 0) : nullptr;
        nodes.push_back(at);
    }
    if (at) {
        chain_into(at, out, depth + 1);
        return;
    }
    // Some step names no loaded node: keep what leads there, then bare steps.
    for (size_t i = 0; i < steps.size(); i++) out.push_back({nodes[i], steps[i].name, steps[i].module});
}

void chain_into(const yang_node *node, std::vector<step> &out, int depth) {
    if (!node || node->flags.kind == kind_module) return;
    if (node->parent && node->parent->flags.kind != kind_module) chain_into(node->parent, out, depth);
    if (node->flags.kind == kind_augment) {
        target_into(node, out, depth);
        return;
    }
    out.push_back({node, node->name ? node->name : "", module_of_node(node)});
}

std::string_view trimmed(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The steps of a leafref path ("..", "." or [prefix:]name), predicates
// dropped; absolute tells a path from the root.
std::vector<std::string_view> path_steps(std::string_view path, bool &absolute) {
    std::vector<std::string_view> steps;
    path = trimmed(path);
    absolute = !path.empty() && path[0] == '/';
    size_t begin = 0;
    int brackets = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        char c = i < path.size() ? path[i] : '/';
        if (c == '[') brackets++;
        else if (c == ']' && brackets > 0) brackets--;
        if (c != '/' || brackets > 0) continue;
        std::string_view s = path.substr(begin, i - begin);
        s = trimmed(s.substr(0, s.find('[')));
        if (!s.empty()) steps.push_back(s);
        begin = i + 1;
    }
    return steps;
}

// Choices and cases are no data nodes: a path passes over them.
bool is_schema_only(const step &s) {
    return s.node && (s.node->flags.kind == kind_choice || s.node->flags.kind == kind_case);
}

// The node a leafref path reaches from context, or null.
const yang_node *path_target(const yang_node *context, std::string_view path) {
    const yang_module *own = module_of_node(context);
    if (!own) return nullptr;
    bool absolute = false;
    std::vector<std::string_view> tokens = path_steps(path, absolute);
    std::vector<step> steps;
    if (!absolute) chain_into(context, steps, 0);
    for (std::string_view token : tokens) {
        if (token == ".") continue;
        if (token == "..") {
            if (steps.empty()) return nullptr;
            steps.pop_back();
            while (!steps.empty() && is_schema_only(steps.back())) steps.pop_back();
            continue;
        }
        size_t colon = token.find(':');
        std::string_view prefix = colon == std::string_view::npos ? std::string_view() : token.substr(0, colon);
        std::string_view name = colon == std::string_view::npos ? token : token.substr(colon + 1);
        const yang_module *module = prefix.empty() ? own : module_by_prefix(own, prefix);
        if (!module || name.empty()) return nullptr;
        const yang_node *parent = steps.empty() ? nullptr : steps.back().node;
        if (!steps.empty() && !parent) return nullptr;
        const yang_node *found = find_step(parent, module, name, 0);
        // A name without prefix, written as if in its parent's module.
        if (!found && prefix.empty() && !steps.empty() && steps.back().module != module)
            found = find_step(parent, module = steps.back().module, name, 0);
        if (!found) return nullptr;
        steps.push_back({found, name, module});
    }
    return steps.empty() ? nullptr : steps.back().node;
}

// Whether node is a key of the list it stands in.
bool is_list_key(const yang_node *node) {
    const yang_node *list = node->parent;
    if (!list || list->flags.kind != kind_list || !node->name) return false;
    if (node->flags.is_key) return true;
    for (std::string_view word : key_words(list->key))
        if (word == node->name) return true;
    return false;
}

// The leaf of a key's name in its entry's "config" container, or null.
const yang_node *config_twin(const yang_node *key) {
    const yang_node *config = child_named(key->parent, "config");
    if (!config || config->flags.kind != kind_container) return nullptr;
    const yang_node *twin = child_named(config, key->name);
    return twin != key ? twin : nullptr;
}

// The text as an integer, as JSON writes one (no "+", no leading zero).
bool integer_of(std::string_view text, __int128 &value) {
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    if (negative) value = -value;
    return true;
}

bool is_decimal(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : text.substr(dot + 1);
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && digits(fraction);
}

// The integer rules of a built-in type, or null when it is no integer.
const type_rules *integer_rules(const char *type) {
    const type_rules *rules = builtin_rules(type);
    return rules && rules->check == value_rule::integer ? rules : nullptr;
}

// Whether a value of the named built-in type can be text: integers in
// range, boolean true or false, an identity that a module lists, a decimal
// number; any text for every other type.
bool takes(const char *type, std::string_view text) {
    if (const type_rules *integer = integer_rules(type)) {
        __int128 value = 0;
        __int128 high = integer->max;
        __int128 low = integer->is_signed ? -high - 1 : 0;
        return integer_of(text, value) && value >= low && value <= high;
    }
    if (std::strcmp(type, "boolean") == 0) return text == "true" || text == "false";
    if (std::strcmp(type, "decimal64") == 0) return is_decimal(text);
    if (std::strcmp(type, "identityref") == 0) {
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) return identity_module(text) != nullptr;
        const char *module = identity_module(text.substr(colon + 1));
        return module && text.substr(0, colon) == module;
    }
    return true;
}

// The static name of a built-in type, or null for a derived one.
const char *builtin_named(const char *type) {
    if (!type) return nullptr;
    for (const name_code *row = base_type_table; row->name; row++)
        if (std::strcmp(row->name, type) == 0) return row->name;
    return nullptr;
}

}  // namespace

const yang_module *module_of_node(const yang_node *node) { return module_of(module_ancestor(node)); }

const yang_node *child_named(const yang_node *parent, std::string_view name) {
    if (!parent || !parent->children) return nullptr;
    std::string wanted(name);
    yang_node probe{};
    probe.name = wanted.c_str();
    void *found = nullptr;
    if (vem_avl_search(parent->children, &probe, &found) != 0) return nullptr;
    return static_cast<const yang_node *>(found);
}

std::vector<std::string_view> key_words(const char *key) {
    std::vector<std::string_view> words;
    std::string_view rest = key ? key : "";
    while (!rest.empty()) {
        size_t begin = rest.find_first_not_of(" \t\n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        size_t end = rest.find_first_of(" \t\n");
        words.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return words;
}

void chain_into(const yang_node *node, std::vector<step> &out) {
    lookup_scope scope;
    chain_into(node, out, 0);
}

const yang_node *value_type_node(const yang_node *node) {
    lookup_scope scope;
    const yang_node *at = node;
    for (int hop = 0; at && hop < max_leafref_hops; hop++) {
        // A path is followed wherever the type gives one (a type derived
        // from leafref too); a leafref key without one goes to its twin.
        const type_facts *facts = type_facts_of(at);
        const yang_node *next = nullptr;
        if (facts && facts->path) next = path_target(at, facts->path);
        else if (is_leafref(at) && is_list_key(at)) next = config_twin(at);
        else break;
        if (!is_leafy(next) || next == at) break;
        at = next;
    }
    return at ? at : node;
}

const yang_node *key_target(const yang_node *key) {
    if (!key || !is_leafref(key) || !is_list_key(key)) return nullptr;
    lookup_scope scope;
    const type_facts *facts = type_facts_of(key);
    const yang_node *target = facts && facts->path ? path_target(key, facts->path) : config_twin(key);
    return target && target != key && target->flags.kind == kind_leaf ? target : nullptr;
}

const std::vector<type_member> *union_members(const yang_node *node) {
    const type_facts *facts = type_facts_of(node);
    return facts && !facts->members.empty() ? &facts->members : nullptr;
}

const char *union_member_type(const yang_node *node, const std::vector<type_member> &members,
                              std::string_view text) {
    lookup_scope scope;
    for (const type_member &member : members) {
        const char *type = builtin_named(member.type_name);
        if (type && std::strcmp(type, "leafref") == 0) {
            const yang_node *target = member.path ? path_target(node, member.path) : nullptr;
            target = is_leafy(target) ? value_type_node(target) : nullptr;
            type = target && !union_members(target) ? builtin_type_name(target) : nullptr;
            if (type && std::strcmp(type, "leafref") == 0) type = nullptr;
        }
        if (!type) return "string";
        if (takes(type, text)) {
            if (integer_rules(type)) return type;
            if (std::strcmp(type, "boolean") == 0 || std::strcmp(type, "decimal64") == 0 ||
                std::strcmp(type, "identityref") == 0)
                return type;
            return "string";
        }
    }
    return "string";
}

}  // namespace qel
