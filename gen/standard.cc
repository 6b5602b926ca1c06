// Standard instance data: every element carries its module, a list entry
// its key values, and elements are reused only for the same node in the same
// module (and, for list entries, the same keys). Augments are resolved into
// the elements of their target, which are the target module's own.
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
#include "gen/standard_data.h"

namespace qel {

using namespace standard_data;

namespace {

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

}  // namespace qel
