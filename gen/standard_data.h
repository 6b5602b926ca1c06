// Standard instance data: every element carries its module, a list entry
// its key values, and elements are reused only for the same node in the same
// module (and, for list entries, the same keys). Augments are resolved into
// the elements of their target, which are the target module's own.
//
// What the three parts of its building share: the plan of a node's
// chain (gen/standard_plan.cc), the reading of key values from a SysDB
// text (gen/standard_keys.cc), and the building of a chain's elements
// (gen/standard_build.cc). Internal to gen/.
#pragma once

#include <cstdint>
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

#include "frame/conversion.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "meta/model.h"

namespace qel::standard_data {

struct free_text {
    void operator()(char *text) const { std::free(text); }
};
using text_ptr = std::unique_ptr<char, free_text>;

using maybe_text = std::optional<std::string>;

// Whether the step is a list's.
inline bool is_list(const step &s) { return s.node && s.node->flags.kind == kind_list; }

// Reuse keys join their parts with a newline.
inline void key_join(std::string &key, std::string_view part) {
    key += '\n';
    key += part;
}

inline std::string_view module_name(const yang_module *module) {
    return module && module->name ? module->name : "";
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
    size_t filled = 0;  // steps read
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
    const yang_node *node = nullptr;                    // whose type the values follow
    const char *type = nullptr;                         // built-in type, or null
    const std::vector<type_member> *members = nullptr;  // a union's, or null

    // The built-in type of an element holding value.
    const char *type_for(std::optional<std::string_view> value) const {
        return members && value ? union_member_type(node, *members, *value) : type;
    }
};

// What an element of a step carries, worked out once.
struct step_facts {
    uint32_t reuse_hash;                   // key_hash of the step's reuse key
    const char *kind;                      // node kind name
    value_typing typing;                   // of a leaf's values
    std::vector<uint32_t> key_hashes;      // of each key element of a list step
    bool interface;                        // a leaf whose text writes "/" as "_"
    value_formatter format;                // of a leaf's type
    std::string_view module;               // the step's module name
    std::vector<value_typing> key_typing;  // of each key of a list step
    value_rule rule;                       // what a leaf's value may be
    std::vector<value_rule> key_rules;     // what each key of a list step may be
    // The element's names, and those of a list step's key elements, as the
    // document's dictionary holds them, found once: a plan serves one
    // document.
    mutable interned_names interned;
    mutable std::vector<interned_names> key_interned;
};

struct chain_plan {
    std::vector<step> steps;
    std::vector<std::vector<const yang_node *>> keys;         // per step
    std::vector<std::string> names;                           // element name per step
    std::vector<std::string> reuse;                           // module and name per step
    std::vector<step_facts> facts;                            // per step
    std::vector<std::string_view> pattern;                    // of node->path
    std::vector<bool> placeholder;                            // per pattern component
    bool any_keys = false;                                    // a list on the way
    size_t last_placeholder = 0;                              // past the last placeholder
    std::string layout;                                       // of the placeholders, up to the last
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

    // Defined by the builder, which counts the key changes.
    bool holds(xmlNodePtr p, const key_state *s) const;
    void begin(xmlNodePtr p, const key_state *s);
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
        // Emptying a map clears each of its buckets: one that a large
        // document grew is let go instead, so that the documents of one line
        // that follow do not pay for its size.
        if (plans.bucket_count() > 1024)
            decltype(plans)().swap(plans);
        else
            plans.clear();
        states.clear();
    }
};

// Fills plan with what the model says of node's chain.
void plan_into(const yang_node *node, chain_plan &plan);

// The plan of node: kept while doc is the indexed document, else made anew
// into scratch.
const chain_plan &plan_of(const yang_node *node, xmlDocPtr doc, std::unique_ptr<chain_plan> &scratch);

// The plans of the document this thread indexes, kept until its indexing ends.
plan_cache &kept_plans();

// The key values of each list step of the plan, read from the text: the
// placeholders fill the keys of the lists from the top down. Held by the
// plan until its next call.
const std::vector<key_values> &keys_of(const chain_plan &plan, const char *key_text,
                                       bool command_text, bool as_written);

// The value a leaf takes from the command's text, into out: packed members
// always have one (empty when it cannot be formed). False for none.
bool leaf_value_into(const yang_node *node, value_formatter format, const char *value, bool interface,
                     std::string &out);

}  // namespace qel::standard_data
