// Key values of standard data: the placeholders of a node's path pattern
// read from a SysDB text, rendered by their keys' types; the reuse key of
// an element; whether a command's values fit their types.
#include "gen/standard_data.h"

#include "gen/element_data.h"
#include "gen/gen.h"
#include "gen/schema_steps.h"
#include "meta/model.h"

namespace qel::standard_data {

namespace {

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

}  // namespace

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

}  // namespace qel::standard_data

namespace qel {

using namespace standard_data;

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

}  // namespace qel
