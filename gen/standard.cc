// Standard instance data: every element carries its module, a list entry
// its key values, and elements are reused only for the same node in the same
// module (and, for list entries, the same keys). Augments are resolved into
// the elements of their target, which are the target module's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gen/element_data.h"
#include "frame/conversion.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "meta/model.h"

namespace qel {

namespace {

struct free_text {
    void operator()(char *text) const { std::free(text); }
};
using text_ptr = std::unique_ptr<char, free_text>;

using maybe_text = std::optional<std::string>;

bool is_list(const step &s) { return s.node && s.node->flags.kind == kind_list; }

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

// The components of a SysDB text one at a time. A show command's path
// splits at every "/". A command's text stops at its "=", and a component of
// it that begins with "<" runs to the ">" that ends it (the first one
// followed by "/", "=" or the end), so that a key may hold "/" or ">".
class component_reader {
public:
    component_reader(std::string_view text, bool command) : text_(text), command_(command) {}

    bool next(std::string_view &out) {
        size_t size = text_.size();
        size_t at = at_;
        if (stopped_) return false;
        while (at < size && text_[at] == '/') at++;
        if (at >= size) {
            at_ = at;
            return false;
        }
        size_t end = std::string_view::npos;
        if (!command_) {
            end = text_.find('/', at);
            if (end == std::string_view::npos) end = size;
        } else {
            if (text_[at] == '<') {
                for (size_t close = text_.find('>', at + 1); close != std::string_view::npos;
                     close = text_.find('>', close + 1)) {
                    if (close + 1 == size || text_[close + 1] == '/' || text_[close + 1] == '=') {
                        end = close + 1;
                        break;
                    }
                }
            }
            if (end == std::string_view::npos) {
                end = at;
                while (end < size && text_[end] != '/' && text_[end] != '=') end++;
            }
        }
        out = text_.substr(at, end - at);
        at_ = end;
        if (command_ && at_ < size && text_[at_] == '=') stopped_ = true;
        return true;
    }

    // Where the reading stands: the end of the last component read.
    size_t position() const { return at_; }

private:
    std::string_view text_;
    bool command_;
    size_t at_ = 0;
    bool stopped_ = false;
};

bool is_placeholder(std::string_view component) {
    return component.size() >= 2 && component.front() == '<' &&
           component.find('>') != std::string_view::npos;
}

// What the model says of a node's chain: its steps, the key leaves of each
// list step, each step's element name and reuse key, and the components of
// the node's path pattern. Only the values come from the text of each call.
using key_values = std::vector<std::pair<const yang_node *, maybe_text>>;

// The key values read last for a chain of lists and the placeholder texts
// they came from: the lines of one list entry give the same ones, which are
// read once. Shared by every plan whose list steps are the same lists at
// the same places, so that the leaves of one entry share it.
struct key_state {
    bool read = false;
    size_t filled = 0;                // steps read
    std::vector<maybe_text> raw;
    std::vector<key_values> keys;     // per step
    std::vector<std::string> wanted;  // reuse key of each list entry
    std::vector<uint32_t> wanted_hash;
    // The text the placeholders were last read from, as far as it was read
    // (and the character that ended the reading, which fixes the last
    // component's end), and how it was read: a text that begins the same
    // gives the same placeholders.
    std::string read_text;
    uint64_t readings = 0;     // times the key values were read anew
    uint64_t keys_fit = 0;     // the reading whose key texts fit their types
    bool read_to_end = false;  // the text ended there
    bool read_command = false;
    bool read_as_written = false;
    std::string read_layout;
};

// How the values of a leaf or key are typed: by the type of the node they
// follow (a leafref's target), a union's by the member that takes each.
struct value_typing {
    const yang_node *node = nullptr;                   // whose type the values follow
    const char *type = nullptr;                        // built-in type, or null
    const std::vector<type_member> *members = nullptr;  // a union's, or null

    // The built-in type of an element holding value.
    const char *type_for(std::optional<std::string_view> value) const {
        return members && value ? union_member_type(node, *members, *value) : type;
    }
};

// What an element of a step carries, worked out once.
struct step_facts {
    uint32_t reuse_hash;               // key_hash of the step's reuse key
    const char *kind;                  // node kind name
    value_typing typing;               // of a leaf's values
    std::vector<uint32_t> key_hashes;  // of each key element of a list step
    bool interface;                    // a leaf whose text writes "/" as "_"
    value_formatter format;            // of a leaf's type
    std::string_view module;           // the step's module name
    std::vector<value_typing> key_typing;  // of each key of a list step
    value_rule rule;                   // what a leaf's value may be
    std::vector<value_rule> key_rules; // what each key of a list step may be
    // The element's names, and those of a list step's key elements, as the
    // document's dictionary holds them, found once: a plan serves one
    // document.
    mutable interned_names interned;
    mutable std::vector<interned_names> key_interned;
};

struct chain_plan {
    std::vector<step> steps;
    std::vector<std::vector<const yang_node *>> keys;  // per step
    std::vector<std::string> names;                    // element name per step
    std::vector<std::string> reuse;                    // module and name per step
    std::vector<step_facts> facts;                     // per step
    std::vector<std::string_view> pattern;             // of node->path
    std::vector<bool> placeholder;                     // per pattern component
    bool any_keys = false;                             // a list on the way
    size_t last_placeholder = 0;                       // past the last placeholder
    std::string layout;                                // of the placeholders, up to the last
    std::vector<std::pair<size_t, const yang_node *>> lists;  // list steps
    // Per list step and key, the leaf of the same entry that the key refers
    // to (null for none): an entry made holds it too.
    std::vector<std::vector<const yang_node *>> key_targets;
    key_state own;
    key_state *state = &own;  // shared by the plans of the same lists

    chain_plan() = default;
    chain_plan(const chain_plan &) = delete;
    chain_plan &operator=(const chain_plan &) = delete;
};

// Element names are bounded as in the classic document.
std::string element_name(std::string_view name) { return std::string(name.substr(0, 4095)); }

void key_join(std::string &key, std::string_view part) {
    key += '\n';
    key += part;
}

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

std::string_view module_name(const yang_module *module) {
    return module && module->name ? module->name : "";
}

// How a leaf or leaf-list element's values are typed; no type for others.
value_typing typing_of(const yang_node *node) {
    if (!node || (node->flags.kind != kind_leaf && node->flags.kind != kind_leaf_list)) return {};
    const yang_node *typed = value_type_node(node);
    return {typed, builtin_type_name(typed), union_members(typed)};
}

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
        step_facts facts{key_hash(plan.reuse[i]), kind_name(plan.steps[i]), typing, {},
                         is_interface_type(typed), typed ? leaf_formatter(typed) : nullptr,
                         module_name(plan.steps[i].module), {}, rule_of(typed), {}, {}, {}};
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

// Lists' keys set to other values on this thread since it started: entries
// found before may now be other entries.
thread_local uint64_t key_changes = 0;

// The elements the last call built or found for the steps above its leaf,
// below one parent, with the key values they were found by. The lines of one
// entry lead through the same ones; a line whose steps are the same nodes,
// with the same key reading and no key changed since, takes them from here
// instead of finding each again. Elements of an indexed document are never
// removed while it is built.
struct chain_memo {
    xmlNodePtr parent = nullptr;
    const key_state *state = nullptr;
    uint64_t readings = 0;
    uint64_t key_changes = 0;
    std::vector<const yang_node *> nodes;
    std::vector<xmlNodePtr> elements;

    bool holds(xmlNodePtr p, const key_state *s) const {
        return parent == p && state == s && readings == s->readings && key_changes == qel::key_changes;
    }
    void begin(xmlNodePtr p, const key_state *s) {
        parent = p;
        state = s;
        readings = s->readings;
        key_changes = qel::key_changes;
        nodes.clear();
        elements.clear();
    }
};

// The children of the element the last lines put leaves in, by the hashes
// of their keys, in document order: the leaves of one list entry are looked
// for here rather than among the element's children. It holds every child
// while the element's last child is the one it saw last.
class child_table {
public:
    // Whether the table holds parent's children, reading them when it does
    // not: false for a parent of many children, or of one whose key's hash is
    // unknown, which is not read again (children are only ever added).
    bool serves(xmlNodePtr parent) {
        if (parent_ == parent && parent->last == last_) return true;
        return parent != refused_ && read(parent);
    }

    // child was just added last under the parent held.
    void added(xmlNodePtr child, uint32_t hash) {
        if (children_.size() == most || child->parent != parent_ || child != parent_->last) {
            refused_ = children_.size() == most ? parent_ : nullptr;
            parent_ = nullptr;
            return;
        }
        children_.push_back({hash, child});
        last_ = child;
    }

    // The first child of the key, or null when there is none.
    xmlNodePtr find(std::string_view key, uint32_t hash) const {
        for (const auto &[h, child] : children_)
            if (h == hash && standard_key_equals(child, key)) return child;
        return nullptr;
    }

    void clear() {
        parent_ = last_ = refused_ = nullptr;
        children_.clear();
    }

private:
    bool read(xmlNodePtr parent) {
        parent_ = nullptr;
        children_.clear();
        for (xmlNodePtr c = parent->children; c; c = c->next) {
            const element_data *data = data_of(c);
            if (!data || !data->key_hash || children_.size() == most) {
                refused_ = parent;
                return false;
            }
            children_.push_back({data->key_hash, c});
        }
        parent_ = parent;
        last_ = parent->last;
        return true;
    }

    static constexpr size_t most = 32;
    xmlNodePtr parent_ = nullptr;
    xmlNodePtr last_ = nullptr;
    xmlNodePtr refused_ = nullptr;  // the last parent not to be read again
    std::vector<std::pair<uint32_t, xmlNodePtr>> children_;
};

// Plans of the nodes met while one document is built: the model does not
// change while it is.
struct plan_cache {
    uint64_t serial = 0;
    std::unordered_map<const yang_node *, std::unique_ptr<chain_plan>> plans;
    std::map<std::vector<std::pair<size_t, const yang_node *>>, std::unique_ptr<key_state>> states;

    // Plans asked for lately, by a hash of their node: the lines of a file
    // go round the leaves of a few lists.
    struct near_plan {
        const yang_node *node = nullptr;
        const chain_plan *plan = nullptr;
    };
    static constexpr size_t near_count = 64;
    near_plan near[near_count];
    chain_memo memo;
    child_table leaves;

    static size_t near_slot(const yang_node *node) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9e3779b97f4a7c15ull) >> 58);
    }

    void clear() {
        for (near_plan &n : near) n = near_plan{};
        memo = chain_memo{};
        leaves.clear();
        plans.clear();
        states.clear();
    }
};
// The plans of the document this thread indexes, kept until its indexing ends.
thread_local plan_cache plans;

// The plan of node: kept while doc is the indexed document, else made anew
// into scratch.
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

// The texts that the placeholders of the plan's path pattern take from the
// SysDB text, in order, into values (views into key_text); a value that is
// empty or unknown is none.
// Returns how much of key_text was read: up to the end of the last
// component read.
size_t placeholder_values(const chain_plan &plan, const char *key_text, bool command_text,
                          std::vector<std::optional<std::string_view>> &values) {
    values.clear();
    if (plan.pattern.empty() || !key_text || plan.last_placeholder == 0) return 0;
    const std::vector<std::string_view> &pattern = plan.pattern;
    component_reader text(key_text, command_text);
    std::string_view component;
    bool more = text.next(component);
    size_t p = 0;
    // A command's text is relative to /cfg.
    if (command_text && pattern[0] == "cfg" && (!more || component != "cfg")) p = 1;
    // Components past the last placeholder give nothing, and are not read.
    while (more && p < plan.last_placeholder) {
        if (plan.placeholder[p]) {
            std::string_view v = component;
            // A bracketed key of a command is the value as given, ".*" too;
            // elsewhere ".*" stands for any key.
            bool given = command_text && v.size() >= 2 && v.front() == '<' && v.back() == '>';
            if (given) v = v.substr(1, v.size() - 2);
            if (v.empty() || (!given && v == ".*")) values.emplace_back();
            else values.emplace_back(v);
        }
        if (++p < plan.last_placeholder) more = text.next(component);
    }
    return text.position();
}

// The rendered value of a key from its placeholder text; key is the node
// whose type the key's values follow. as_written tells a value as the
// command wrote it from the SysDB text's, whose interface names write "/"
// as "_".
maybe_text key_value(const yang_node *key, const maybe_text &raw, bool as_written) {
    if (!raw) return std::nullopt;
    text_ptr v(format_key_value(key, raw->c_str()));
    if (!v) return std::nullopt;
    if (!as_written && is_interface_type(key)) restore_slashes(v.get());
    return std::string(v.get());
}

bool same_texts(const std::vector<std::optional<std::string_view>> &now,
                const std::vector<maybe_text> &before) {
    if (now.size() != before.size()) return false;
    for (size_t i = 0; i < now.size(); i++) {
        if (now[i].has_value() != before[i].has_value()) return false;
        if (now[i] && *now[i] != *before[i]) return false;
    }
    return true;
}

// The key values of each list step of the plan, read from the text: the
// placeholders fill the keys of the lists from the top down. Held by the
// plan until its next call.
const std::vector<key_values> &keys_of(const chain_plan &plan, const char *key_text,
                                       bool command_text, bool as_written) {
    key_state &state = *plan.state;
    size_t steps = plan.steps.size();
    if (!plan.any_keys) {
        // No key on the way: nothing to read.
        thread_local std::vector<key_values> none;
        if (none.size() < steps) none.resize(steps);
        return none;
    }
    bool was_read = state.read && state.filled >= steps;
    if (was_read && key_text && state.read_command == command_text && state.read_as_written == as_written &&
        state.read_layout == plan.layout &&
        std::strncmp(key_text, state.read_text.c_str(), state.read_text.size()) == 0 &&
        (!state.read_to_end || key_text[state.read_text.size()] == '\0'))
        return state.keys;
    thread_local std::vector<std::optional<std::string_view>> values;
    size_t read = placeholder_values(plan, key_text, command_text, values);
    // What the next call compares its text with.
    auto remember_text = [&] {
        size_t size = key_text ? std::strlen(key_text) : 0;
        state.read_to_end = read >= size;
        state.read_text.assign(key_text ? key_text : "", std::min(read + 1, size));
        state.read_command = command_text;
        state.read_as_written = as_written;
        state.read_layout = plan.layout;
    };
    if (was_read && state.read_as_written == as_written && same_texts(values, state.raw)) {
        if (key_text) remember_text();
        return state.keys;
    }
    state.read = false;
    state.readings++;
    state.raw.assign(values.begin(), values.end());
    if (state.keys.size() < steps) {
        state.keys.resize(steps);
        state.wanted.resize(steps);
        state.wanted_hash.resize(steps);
    }
    size_t next = 0;
    for (size_t i = 0; i < steps; i++) {
        key_values &step_keys = state.keys[i];
        step_keys.clear();
        step_keys.reserve(plan.keys[i].size());
        for (size_t k = 0; k < plan.keys[i].size(); k++) {
            const yang_node *key = plan.keys[i][k];
            const yang_node *typed = plan.facts[i].key_typing[k].node;
            maybe_text raw = next < state.raw.size() ? state.raw[next] : std::nullopt;
            next++;
            step_keys.emplace_back(key, key_value(typed ? typed : key, raw, as_written));
        }
        std::string &wanted = state.wanted[i];
        wanted = plan.reuse[i];
        for (const auto &[key, value] : step_keys) key_join(wanted, value ? *value : "");
        state.wanted_hash[i] = key_hash(wanted);
    }
    state.filled = steps;
    state.read_text.clear();
    state.read_layout.clear();
    if (key_text) remember_text();
    state.read = true;
    return state.keys;
}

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

// The value a leaf takes from the command's text, into out: packed members
// always have one (empty when it cannot be formed). False for none.
bool leaf_value_into(const yang_node *node, value_formatter format, const char *value, bool interface,
                     std::string &out) {
    if (node->flags.packed) {
        text_ptr v(find_tuple_value(node, value));
        out.assign(v ? v.get() : "");
    } else if (!item_value_into(node, format, value, out)) {
        return false;
    }
    if (interface) std::replace(out.begin(), out.end(), '_', '/');
    return true;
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
    if (!element || !element->name) return {};
    std::optional<std::string_view> module = data_view(element, data_field::module);
    if (!module) return {};
    std::string key(*module);
    key_join(key, reinterpret_cast<const char *>(element->name));
    std::string_view kind = data_or_empty(element, data_field::node);
    if (kind == "list") {
        // An entry built here has its keys first: the first other child ends them.
        bool recorded = data_of(element) != nullptr;
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
            if (has_data(c, data_field::is_key))
                key_join(key, data_or_empty(c, data_field::value));
            else if (recorded)
                break;
        }
    } else if (kind == "leaf-list") {
        std::optional<std::string_view> value = data_view(element, data_field::value);
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "\2" + string.
        std::string marked(1, value ? '\2' : '\1');
        if (value) marked += *value;
        key_join(key, marked);
    }
    return key;
}

namespace {

// Takes part off the front of key when key begins with it.
bool take(std::string_view &key, std::string_view part) {
    if (part.empty()) return true;
    if (key.size() < part.size() || std::memcmp(key.data(), part.data(), part.size()) != 0)
        return false;
    key.remove_prefix(part.size());
    return true;
}

bool take_joined(std::string_view &key, std::string_view part) {
    if (key.empty() || key[0] != '\n') return false;
    key.remove_prefix(1);
    return take(key, part);
}

}  // namespace

bool standard_key_equals(xmlNodePtr element, std::string_view key) {
    if (!element || !element->name) return false;
    const element_data *data = data_of(element);
    std::optional<std::string_view> module =
        data ? module_of(*data)
             : data_view(element, data_field::module);
    if (!module || !take(key, *module) ||
        !take_joined(key, reinterpret_cast<const char *>(element->name)))
        return false;
    std::string_view kind = data ? std::string_view(data->kind) : data_or_empty(element, data_field::node);
    if (kind == "list") {
        // An entry built here has its keys first: the first other child ends them.
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
            const element_data *child = data_of(c);
            if (!(child ? child->is_key : has_data(c, data_field::is_key))) {
                if (data) break;
                continue;
            }
            std::string_view value = child ? std::string_view(child->value ? child->value : "",
                                                              child->value_size)
                                           : data_or_empty(c, data_field::value);
            if (!take_joined(key, value)) return false;
        }
    } else if (kind == "leaf-list") {
        std::optional<std::string_view> value = data_view(element, data_field::value);
        if (!take_joined(key, value ? "\2" : "\1") || (value && !take(key, *value))) return false;
    }
    return key.empty();
}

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
        chain_memo *memo = scratch ? nullptr : &plans.memo;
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
                    element = leaf_entry(cx, container, plan, i, value, memo ? &plans.leaves : nullptr);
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

bool standard_values_fit(const conversion_context &cx, const yang_node *node, xmlDocPtr doc,
                         const char *value, std::string *why,
                         const char *as_typed) {
    if (!node || !value) return true;
    try {
        std::unique_ptr<chain_plan> scratch;
        const chain_plan &plan = plan_of(node, doc, scratch);
        // The keys as the command typed them; the build reads them again
        // from what this reading keeps.
        keys_of(plan, as_typed ? as_typed : value, true, as_typed != nullptr);
        key_state &state = *plan.state;
        // The lines of one list entry read the same keys: checked once.
        if (plan.any_keys && state.keys_fit != state.readings) {
            size_t next = 0;
            for (size_t i = 0; i < plan.steps.size(); i++) {
                for (const value_rule &rule : plan.facts[i].key_rules) {
                    const maybe_text *text = next < state.raw.size() ? &state.raw[next] : nullptr;
                    next++;
                    if (text && *text && !value_fits(rule, **text, why)) return false;
                }
            }
            state.keys_fit = state.readings;
        }
        // A removal sends its leaf without the value the line gives.
        if (plan.facts.empty() || node->flags.packed || cx.removes) return true;
        const step_facts &leaf = plan.facts.back();
        if (leaf.rule.kind == value_rule::any) return true;
        // The value as typed: the type's formatter would already have read
        // it. Kept from call to call of this thread.
        thread_local std::string typed;
        if (!item_value_into(node, nullptr, value, typed)) return true;
        return value_fits(leaf.rule, typed, why);
    } catch (const std::bad_alloc &) {
        // Unchecked; the build that follows meets the same shortage.
        return true;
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
            out += '/';
            if (s.module && s.module != previous && s.module->name) {
                out += s.module->name;
                out += ':';
            }
            previous = s.module;
            out += s.name;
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

void forget_plans() {
    plans.clear();
    plans.serial = 0;
}

}  // namespace qel
