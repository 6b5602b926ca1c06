// Building standard data: the elements of a node's chain below a parent,
// each found again by its reuse key or made, list entries with their keys
// and the leaves their leafref keys refer to.
#include "gen/standard_data.h"

#include "gen/element_data.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "meta/model.h"

namespace qel::standard_data {

namespace {

// Lists' keys set to other values on this thread since it started: entries
// found before may now be other entries.
thread_local uint64_t key_changes = 0;

}  // namespace

bool chain_memo::holds(xmlNodePtr p, const key_state *s) const {
    return parent == p && state == s && readings == s->readings && key_changes == standard_data::key_changes;
}

void chain_memo::begin(xmlNodePtr p, const key_state *s) {
    parent = p;
    state = s;
    readings = s->readings;
    key_changes = standard_data::key_changes;
    nodes.clear();
    elements.clear();
}

namespace {

// Links a new unlinked element made for container's document as
// container's last child, as xmlAddChild does for an element under an
// element.
void append_element(xmlNodePtr container, xmlNodePtr child) {
    if (container->type != XML_ELEMENT_NODE) {
        xmlAddChild(container, child);
        return;
    }
    child->parent = container;
    if (!container->children) {
        container->children = child;
    } else {
        child->prev = container->last;
        container->last->next = child;
    }
    container->last = child;
}

// Adds child, a leaf or not, as the last child of container and tells the
// index its key.
void add_entry(xmlNodePtr container, xmlNodePtr child, const std::string &key, uint32_t hash,
               bool leaf = false) {
    append_element(container, child);
    standard_child_added(container, child, key, hash, leaf);
}

void fill_key_targets(conversion_context &cx, xmlNodePtr entry, const chain_plan &plan, size_t i,
                      const key_values &keys);

// The entry of list step i under container; keys are the plan's last read.
xmlNodePtr list_entry(conversion_context &cx, xmlNodePtr container, const chain_plan &plan, size_t i,
                      const key_values &keys) {
    // A list without keys has one entry, known by its module and name.
    bool keyed = !plan.keys[i].empty();
    const std::string &wanted = keyed ? plan.state->wanted[i] : plan.reuse[i];
    uint32_t hash = keyed ? plan.state->wanted_hash[i] : plan.facts[i].reuse_hash;
    // The entry that a removal names: sent with its keys alone.
    bool removed_here = cx.removes && i + 1 == plan.steps.size();
    if (xmlNodePtr found = find_standard_child(container, wanted, hash)) {
        // An entry removed before and set again gets its key targets back.
        if (const element_data *data = data_of(found); data && data->removed && !cx.removes)
            fill_key_targets(cx, found, plan, i, keys);
        return found;
    }
    xmlNodePtr list = new_data_element(cx, container->doc, plan.names[i], "list", nullptr,
                                       plan.facts[i].module, std::nullopt, false,
                                       &plan.facts[i].interned);
    if (!list) return nullptr;
    for (size_t k = 0; k < keys.size(); k++) {
        const auto &[key, value] = keys[k];
        const char *kind = yang_node_type_name(static_cast<int32_t>(key->flags.kind));
        std::optional<std::string_view> v;
        if (value) v = *value;
        xmlNodePtr made = new_data_element(cx, container->doc, key->name ? key->name : "",
                                           kind ? kind : "", plan.facts[i].key_typing[k].type_for(v),
                                           module_name(module_of_node(key)), v, true,
                                           &plan.facts[i].key_interned[k]);
        if (!made) continue;
        if (element_data *data = writable_data_of(made)) data->key_hash = plan.facts[i].key_hashes[k];
        append_element(list, made);
    }
    add_entry(container, list, wanted, hash);
    if (!removed_here) fill_key_targets(cx, list, plan, i, keys);
    return list;
}

// The leaf of step i under container. table, when given, is searched for it
// while it holds the container's children.
xmlNodePtr leaf_entry(conversion_context &cx, xmlNodePtr container, const chain_plan &plan,
                      size_t i, const char *value,
                      child_table *table) {
    const step &s = plan.steps[i];
    // The value's text, kept from line to line of this thread.
    thread_local std::string text;
    std::optional<std::string_view> v;
    const step_facts &facts = plan.facts[i];
    if ((value || s.node->flags.packed) &&
        leaf_value_into(s.node, facts.format, value, facts.interface, text))
        v = text;
    bool leaf_list = s.node->flags.kind == kind_leaf_list;
    // A leaf-list entry is known by its value too.
    std::string entry_key;
    uint32_t hash = facts.reuse_hash;
    if (leaf_list) {
        entry_key = plan.reuse[i];
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "\2" + string.
        std::string marked(1, v ? '\2' : '\1');
        if (v) marked += *v;
        key_join(entry_key, marked);
        hash = key_hash(entry_key);
    }
    const std::string &wanted = leaf_list ? entry_key : plan.reuse[i];
    bool tabled = table && table->serves(container);
    xmlNodePtr found = tabled ? table->find(wanted, hash) : find_standard_child(container, wanted, hash);
    if (found) {
        // A later line of a configuration wins.
        if (!leaf_list && v) {
            // A key set to another value changes its entry's key: the
            // entry's hash of it no longer holds, nor does the map of its
            // list's entries. The same value, as most lines give, changes
            // nothing.
            if (const element_data *data = data_of(found);
                data && data->is_key && found->parent &&
                data_view(found, data_field::value) != v) {
                if (element_data *entry = writable_data_of(found->parent)) entry->key_hash = 0;
                standard_key_changed(found->parent->parent);
                key_changes++;
                if (table) table->clear();
            }
            if (set_data_value(found, *v) && facts.typing.members)
                if (element_data *data = writable_data_of(found)) data->type = facts.typing.type_for(v);
        }
        return found;
    }
    xmlNodePtr leaf = new_data_element(cx, container->doc, plan.names[i], facts.kind,
                                       facts.typing.type_for(v),
                                       facts.module, v, false, &facts.interned);
    if (!leaf) return nullptr;
    add_entry(container, leaf, wanted, hash, true);
    if (tabled) table->added(leaf, hash);
    return leaf;
}

xmlNodePtr plain_entry(conversion_context &cx, xmlNodePtr container, const chain_plan &plan, size_t i) {
    const std::string &wanted = plan.reuse[i];
    uint32_t hash = plan.facts[i].reuse_hash;
    if (xmlNodePtr found = find_standard_child(container, wanted, hash)) return found;
    xmlNodePtr element = new_data_element(cx, container->doc, plan.names[i], plan.facts[i].kind,
                                          plan.facts[i].typing.type, plan.facts[i].module, std::nullopt,
                                          false, &plan.facts[i].interned);
    if (!element) return nullptr;
    add_entry(container, element, wanted, hash);
    return element;
}

// Gives entry, the element of list step i, the leaves of its own that its
// leafref keys refer to, holding the keys' values, with the containers on
// the way: a server that checks the references finds them. A leaf already
// there keeps the value a line gave it; one a removal left empty takes the
// key's value again.
void fill_key_targets(conversion_context &cx, xmlNodePtr entry, const chain_plan &plan, size_t i,
                      const key_values &keys) {
    if (cx.settings.yang_key_targets == 0 || i >= plan.key_targets.size()) return;
    for (size_t k = 0; k < keys.size() && k < plan.key_targets[i].size(); k++) {
        const yang_node *target = plan.key_targets[i][k];
        const maybe_text &value = keys[k].second;
        if (!target || !value) continue;
        std::unique_ptr<chain_plan> scratch;
        const chain_plan &to = plan_of(target, entry->doc, scratch);
        // Only a leaf of this entry, through containers, is filled.
        size_t last = to.steps.size();
        if (last < i + 2 || to.steps[i].node != plan.steps[i].node) continue;
        bool inside = true;
        for (size_t j = i + 1; j + 1 < last; j++)
            inside = inside && to.steps[j].node && to.steps[j].node->flags.kind == kind_container;
        if (!inside) continue;
        xmlNodePtr at = entry;
        for (size_t j = i + 1; at && j + 1 < last; j++) {
            at = plain_entry(cx, at, to, j);
            if (element_data *data = writable_data_of(at)) data->removed = false;
        }
        if (!at) continue;
        const step_facts &facts = to.facts[last - 1];
        const std::string &wanted = to.reuse[last - 1];
        xmlNodePtr leaf = find_standard_child(at, wanted, facts.reuse_hash);
        if (leaf) {
            element_data *data = writable_data_of(leaf);
            if (data && data->removed && !data->value && set_data_value(leaf, *value)) data->removed = false;
            continue;
        }
        leaf = new_data_element(cx, entry->doc, to.names[last - 1], facts.kind,
                                facts.typing.type_for(*value),
                                facts.module, *value, false, &facts.interned);
        if (!leaf) continue;
        add_entry(at, leaf, wanted, facts.reuse_hash, true);
    }
}

}  // namespace

}  // namespace qel::standard_data

namespace qel {

using namespace standard_data;

xmlNodePtr build_standard_node(conversion_context &cx, const yang_node *node, xmlNodePtr parent,
                               const char *value, const char *key_text, bool command_text,
                               int *stop_flag, bool as_written) {
    // Without a parent there is nothing to build the chain into.
    if (!node || !parent || *stop_flag == 1) return parent;
    try {
        // Made only for a document that is not indexed.
        std::unique_ptr<chain_plan> scratch;
        const chain_plan &plan = plan_of(node, parent->doc, scratch);
        const std::vector<key_values> &keys = keys_of(plan, key_text, command_text, as_written);
        // Only the plans of the indexed document are kept, and so the memo.
        plan_cache *kept = scratch ? nullptr : &kept_plans();
        chain_memo *memo = kept ? &kept->memo : nullptr;
        bool recalled = memo && memo->holds(parent, plan.state);
        bool recording = memo != nullptr;
        if (memo && !recalled) memo->begin(parent, plan.state);
        xmlNodePtr container = parent;
        for (size_t i = 0; i < plan.steps.size(); i++) {
            const step &s = plan.steps[i];
            bool leaf = s.node && (s.node->flags.kind == kind_leaf || s.node->flags.kind == kind_leaf_list);
            xmlNodePtr element;
            if (recalled && !leaf && s.node && i < memo->nodes.size() && memo->nodes[i] == s.node) {
                element = memo->elements[i];
            } else {
                if (recalled) {
                    // The chain parts from the memo's here, every step above
                    // having come from it: what follows is found anew and kept.
                    recalled = false;
                    memo->nodes.resize(i);
                    memo->elements.resize(i);
                }
                if (is_list(s))
                    element = list_entry(cx, container, plan, i, keys[i]);
                else if (leaf)
                    element = leaf_entry(cx, container, plan, i, value, memo ? &kept->leaves : nullptr);
                else
                    element = plain_entry(cx, container, plan, i);
                if (recording) {
                    if (element && !leaf && s.node) {
                        memo->nodes.push_back(s.node);
                        memo->elements.push_back(element);
                    } else {
                        recording = false;
                    }
                }
            }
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

}  // namespace qel
