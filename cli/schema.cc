#include "cli/schema.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/text.h"
#include "meta/model.h"

namespace qel {

namespace {

// Step texts are formatted into areas of this size; longer texts are cut.
constexpr size_t step_area_size = 2048;

bool is_list(const yang_node *node) { return node->flags.kind == kind_list; }

// Appends one formatted piece, cut at the step area.
template <typename... Args>
void append_piece(char **text, const char *format, Args... args) {
    char area[step_area_size];
    std::snprintf(area, sizeof area, format, args...);
    string_append(text, area, 0);
}

const char *or_empty(const char *s) { return s ? s : ""; }

// The text of a node's xml_map after its first ":"; none without a map or a ":".
std::optional<std::string_view> mapped_name(const yang_node *node) {
    if (!node->xml_map) return std::nullopt;
    const char *colon = std::strchr(node->xml_map, ':');
    if (!colon) return std::nullopt;
    return std::string_view(colon + 1);
}

// The words of a query, separated by runs of ".".
struct word_cursor {
    std::string_view rest;

    // The next word; empty when none is left.
    std::string_view next() {
        size_t start = rest.find_first_not_of('.');
        if (start == std::string_view::npos) {
            rest = {};
            return {};
        }
        rest.remove_prefix(start);
        std::string_view word = rest.substr(0, rest.find('.'));
        rest.remove_prefix(word.size());
        return word;
    }

    // Length of the text that the following words span.
    size_t left() const {
        size_t start = rest.find_first_not_of('.');
        return start == std::string_view::npos ? 0 : rest.size() - start;
    }
};

// A step names a child by a prefix of its mapped name; a list step may carry
// its keys in "(...)", any step a "{...}" suffix.
std::string_view step_name(std::string_view step, const yang_node *child) {
    size_t cut = std::string_view::npos;
    if (is_list(child)) cut = step.find('(');
    if (cut == std::string_view::npos) cut = step.find('{');
    return step.substr(0, cut);
}

// The first child, in name order, whose mapped name begins with the step name.
const yang_node *match_child(const yang_node *node, std::string_view step) {
    if (!node->children) return nullptr;
    for (void *p = vem_avl_get_first(node->children); p;
         p = vem_avl_get_next_from_node(node->children, p)) {
        auto *child = static_cast<const yang_node *>(p);
        std::optional<std::string_view> mapped = mapped_name(child);
        if (mapped && mapped->starts_with(step_name(step, child))) return child;
    }
    return nullptr;
}

bool ends_with(const char *text, std::string_view ending) {
    return text && std::string_view(text).ends_with(ending);
}

struct candidate {
    owned_text text;
    size_t rest_length = 0;   // length of the query text after the first unmatched step
    bool all_matched = true;  // every step matched, the last one included
};

// Descends from a top node along the remaining steps as far as they match.
candidate descend(const yang_node *module, const yang_node *top, word_cursor steps) {
    char *text = nullptr;
    string_append(&text, schema_step_text(module), 1);
    string_append(&text, schema_step_text(top), 1);
    const yang_node *current = top;
    candidate result;
    for (std::string_view step = steps.next(); !step.empty(); step = steps.next()) {
        const yang_node *child = match_child(current, step);
        if (!child) {
            result.rest_length = steps.left();
            result.all_matched = false;
            break;
        }
        if (is_list(current)) string_append(&text, "/", 0);
        string_append(&text, schema_step_text(child), 1);
        if (is_list(child)) string_append(&text, schema_key_text(child), 1);
        current = child;
    }
    result.text.reset(text);
    return result;
}

}  // namespace

yang_node *find_schema_top(const char *name, int32_t is_cfg, yang_node **cursor) {
    if (!name || !cursor || !yang_roots) return nullptr;
    std::string_view ending = is_cfg == 1 ? "cfg" : "oper";
    void *p = *cursor ? vem_avl_get_next_from_node(yang_roots, *cursor)
                      : vem_avl_get_first(yang_roots);
    for (; p; p = vem_avl_get_next_from_node(yang_roots, p)) {
        auto *module = static_cast<yang_node *>(p);
        if (module->flags.kind != kind_module || !ends_with(module->name, ending)) continue;
        if (!module->children) continue;
        for (void *c = vem_avl_get_first(module->children); c;
             c = vem_avl_get_next_from_node(module->children, c)) {
            auto *child = static_cast<yang_node *>(c);
            std::optional<std::string_view> mapped = mapped_name(child);
            if (mapped && *mapped == name) {
                *cursor = module;
                return child;
            }
        }
    }
    return nullptr;
}

char *schema_step_text(const yang_node *node) {
    if (!node) return nullptr;
    char *text = nullptr;
    const char *name = or_empty(node->name);
    switch (node->flags.kind) {
    case kind_module:
        if (const yang_module *module = module_of(node)) append_piece(&text, "ns: %s\n", or_empty(module->ns));
        append_piece(&text, "%s:", name);
        break;
    case kind_leaf:
    case kind_list:
        append_piece(&text, "%s", name);
        break;
    default:
        append_piece(&text, "%s/", name);
        break;
    }
    return text;
}

char *schema_key_text(const yang_node *node) {
    if (!node || !node->children) return nullptr;
    char *text = nullptr;
    for (void *p = vem_avl_get_first(node->children); p;
         p = vem_avl_get_next_from_node(node->children, p)) {
        auto *child = static_cast<const yang_node *>(p);
        if (child->flags.is_key) append_piece(&text, "[%s=?]", or_empty(child->name));
    }
    return text;
}

bool schema_answer(const char *query, std::string &out) {
    if (!query) return false;
    std::string_view text(query);
    if (text.ends_with('\n')) text.remove_suffix(1);
    word_cursor words{text};
    std::string_view root = words.next();
    std::string_view first = words.next();
    const word_cursor steps = words;  // the steps after the first
    if (root.empty() || first.empty() || root == "RootAction") return false;
    int32_t is_cfg = root == "RootCfg" ? 1 : 0;
    owned_text first_name(strndup(first.data(), first.size()));
    if (!first_name) throw std::bad_alloc();

    std::optional<candidate> best;
    yang_node *cursor = nullptr;
    while (yang_node *top = find_schema_top(first_name.get(), is_cfg, &cursor)) {
        candidate found = descend(cursor, top, steps);
        if (found.rest_length == 0) {
            best = std::move(found);
            break;
        }
        if (!best || found.rest_length < best->rest_length) best = std::move(found);
    }
    if (!best || !best->text) return false;
    out += best->text.get();
    out += '\n';
    return best->all_matched;
}

}  // namespace qel

extern "C" void handle_schema_yang(const char *query) {
    QEL_SERIALISED;
    try {
        std::string answer;
        qel::schema_answer(query, answer);
        std::fwrite(answer.data(), 1, answer.size(), stdout);
    } catch (const std::bad_alloc &) {
        // Out of memory: no answer rather than a cut one.
    }
}

extern "C" uint32_t qel_schema_path(const char *query, char **text) {
    QEL_SHARED;
    if (text) *text = nullptr;
    if (!query || !text) return QEL_ERR_ARGUMENT;
    if (!yang_roots) return QEL_ERR_NOT_LOADED;
    try {
        std::string answer;
        bool complete = qel::schema_answer(query, answer);
        if (!answer.empty()) {
            *text = static_cast<char *>(std::malloc(answer.size() + 1));
            if (!*text) return QEL_ERR_NOMEM;
            std::memcpy(*text, answer.c_str(), answer.size() + 1);
        }
        return complete ? 0 : QEL_ERR_PARSE;
    } catch (const std::bad_alloc &) {
        return QEL_ERR_NOMEM;
    }
}
