// Plans of standard data: what the model says of a node's chain, worked
// out once per node and kept while one document is built.
#include "gen/standard_data.h"

#include "gen/element_data.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "meta/model.h"

namespace qel::standard_data {

namespace {

// The key leaves of a list in the order of its key text, or, when it has
// none, its key children in name order.
std::vector<const yang_node *> list_keys(const yang_node *list) {
    std::vector<const yang_node *> keys;
    for (std::string_view word : key_words(list->key))
        if (const yang_node *key = child_named(list, word)) keys.push_back(key);
    if (!keys.empty()) return keys;
    if (!list->children) return keys;
    for (auto *child = static_cast<yang_node *>(vem_avl_get_first(list->children)); child;
         child = static_cast<yang_node *>(vem_avl_get_next_from_node(list->children, child)))
        if (child->name && child->flags.is_key) keys.push_back(child);
    return keys;
}

// The components of a SysDB path pattern, or of a show command's path.
std::vector<std::string_view> plain_components(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::string_view part = next_step(text); !part.empty(); part = next_step(text)) parts.push_back(part);
    return parts;
}

bool is_placeholder(std::string_view component) {
    return component.size() >= 2 && component.front() == '<' &&
           component.find('>') != std::string_view::npos;
}

// Element names are bounded as in the classic document.
std::string element_name(std::string_view name) { return std::string(name.substr(0, 4095)); }

std::string module_name_key(const yang_module *module, std::string_view name) {
    std::string key(module && module->name ? module->name : "");
    key_join(key, name);
    return key;
}

const char *kind_name(const step &s) {
    if (!s.node) return "container";
    const char *name = yang_node_type_name(static_cast<int32_t>(s.node->flags.kind));
    return name ? name : "";
}

// How a leaf or leaf-list element's values are typed; no type for others.
value_typing typing_of(const yang_node *node) {
    if (!node || (node->flags.kind != kind_leaf && node->flags.kind != kind_leaf_list)) return {};
    const yang_node *typed = value_type_node(node);
    return {typed, builtin_type_name(typed), union_members(typed)};
}

// The plans of the document this thread indexes, kept until its indexing ends.
thread_local plan_cache plans;

}  // namespace

void plan_into(const yang_node *node, chain_plan &plan) {
    chain_into(node, plan.steps);
    for (const step &s : plan.steps) {
        plan.keys.push_back(is_list(s) ? list_keys(s.node) : std::vector<const yang_node *>());
        plan.names.push_back(element_name(s.name));
        plan.reuse.push_back(module_name_key(s.module, plan.names.back()));
    }
    if (node && node->path) plan.pattern = plain_components(node->path);
    for (std::string_view component : plan.pattern) plan.placeholder.push_back(is_placeholder(component));
    for (size_t p = 0; p < plan.placeholder.size(); p++)
        if (plan.placeholder[p]) plan.last_placeholder = p + 1;
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on assigning a literal.
    plan.layout.push_back(!plan.pattern.empty() && plan.pattern[0] == "cfg" ? 'c' : '-');
    for (size_t p = 0; p < plan.last_placeholder; p++) plan.layout.push_back(plan.placeholder[p] ? '1' : '0');
    for (const std::vector<const yang_node *> &step_keys : plan.keys)
        plan.any_keys = plan.any_keys || !step_keys.empty();
    for (size_t i = 0; i < plan.steps.size(); i++)
        if (is_list(plan.steps[i])) plan.lists.emplace_back(i, plan.steps[i].node);
    plan.facts.reserve(plan.steps.size());
    for (size_t i = 0; i < plan.steps.size(); i++) {
        const yang_node *node_i = plan.steps[i].node;
        value_typing typing = typing_of(node_i);
        const yang_node *typed = typing.node ? typing.node : node_i;
        step_facts facts{key_hash(plan.reuse[i]), kind_name(plan.steps[i]), typing, {}, is_interface_type(typed), typed ? leaf_formatter(typed) : nullptr, module_name(plan.steps[i].module), {}, rule_of(typed), {}, {}, {}};
        facts.key_interned.resize(plan.keys[i].size());
        plan.key_targets.emplace_back();
        for (const yang_node *key : plan.keys[i]) {
            plan.key_targets.back().push_back(key_target(key));
            facts.key_hashes.push_back(key_hash(
                module_name_key(module_of_node(key), element_name(key->name ? key->name : ""))));
            value_typing key_typing = typing_of(key);
            facts.key_rules.push_back(rule_of(key_typing.node ? key_typing.node : key));
            facts.key_typing.push_back(key_typing);
        }
        plan.facts.push_back(std::move(facts));
    }
}

plan_cache &kept_plans() { return plans; }

const chain_plan &plan_of(const yang_node *node, xmlDocPtr doc, std::unique_ptr<chain_plan> &scratch) {
    uint64_t serial = indexed_serial(doc);
    if (serial == 0) {
        scratch = std::make_unique<chain_plan>();
        plan_into(node, *scratch);
        return *scratch;
    }
    if (plans.serial != serial) {
        plans.clear();
        plans.serial = serial;
    }
    plan_cache::near_plan &near = plans.near[plan_cache::near_slot(node)];
    if (near.node == node && near.plan) return *near.plan;
    std::unique_ptr<chain_plan> &slot = plans.plans[node];
    if (!slot) {
        auto made = std::make_unique<chain_plan>();
        plan_into(node, *made);
        if (!made->lists.empty()) {
            std::unique_ptr<key_state> &state = plans.states[made->lists];
            if (!state) state = std::make_unique<key_state>();
            made->state = state.get();
        }
        slot = std::move(made);
    }
    near = {node, slot.get()};
    return *slot;
}

}  // namespace qel::standard_data

namespace qel {

void forget_plans() {
    standard_data::plans.clear();
    standard_data::plans.serial = 0;
}

}  // namespace qel
