// --yang DIR: the produced data checked by libyang against the YANG modules
// of a folder. Each of libyang's messages is tied, where it can be, to the
// input line whose command made the node it names.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <libyang/libyang.h>

#include "tool.h"

namespace qel_tool {
namespace {

ly_ctx *context = nullptr;

struct context_holder {
    ~context_holder() {
        if (context) ly_ctx_destroy(context);
    }
} holder;

std::string first_error(const char *fallback) {
    const ly_err_item *e = context ? ly_err_first(context) : nullptr;
    std::string message = e && e->msg ? e->msg : fallback;
    if (e && e->path) message += std::string(" (") + e->path + ")";
    return message;
}

// The data path inside libyang's 'Data location "/a:b/c", line number 3.'
std::string quoted_path(const char *path) {
    if (!path) return {};
    std::string_view text = path;
    size_t open = text.find('"');
    size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) return std::string(text);
    return std::string(text.substr(open + 1, close - open - 1));
}

// The folded commands of an input and the XPaths each makes.
struct made_by {
    std::vector<folded_command> commands;
    std::multimap<std::string, size_t> xpaths;  // to the index of its command
};

made_by xpaths_of_commands(const options &opts, std::string_view input) {
    made_by made;
    options alone = opts;
    alone.output = format::xpath;
    for_each_command(input, [&](const folded_command &command) {
        conversion result = convert_config(alone, command.text);
        size_t index = made.commands.size();
        made.commands.push_back(command);
        std::string_view rest = result.text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view xpath = rest.substr(0, end);
            if (!xpath.empty()) made.xpaths.emplace(std::string(xpath), index);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    });
    return made;
}

// One step of a data path: the node name without its module, and its key
// predicates.
struct path_step {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

std::vector<path_step> parse_path(std::string_view path) {
    std::vector<path_step> steps;
    size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '/') {
            steps.emplace_back();
            ++at;
            continue;
        }
        if (steps.empty()) steps.emplace_back();
        if (path[at] == '[') {
            // [name='value'] or [name="value"]
            size_t equals = path.find('=', at);
            if (equals == std::string_view::npos || equals + 1 >= path.size()) break;
            char quote = path[equals + 1];
            size_t close = path.find(quote, equals + 2);
            if (close == std::string_view::npos) break;
            steps.back().keys.emplace_back(std::string(path.substr(at + 1, equals - at - 1)),
                                           std::string(path.substr(equals + 2, close - equals - 2)));
            at = path.find(']', close);
            at = at == std::string_view::npos ? path.size() : at + 1;
            continue;
        }
        size_t end = path.find_first_of("/[", at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(at, end - at);
        if (size_t colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        steps.back().name = name;
        at = end;
    }
    return steps;
}

bool keys_within(const path_step &part, const path_step &whole) {
    for (const auto &key : part.keys)
        if (std::find(whole.keys.begin(), whole.keys.end(), key) == whole.keys.end()) return false;
    return true;
}

// The quoted value of a libyang message ('... value "5000" ...'), if any.
std::string quoted_value(std::string_view message) {
    size_t at = message.find("value \"");
    if (at == std::string_view::npos) return {};
    at += 7;
    size_t close = message.find('"', at);
    return close == std::string_view::npos ? std::string() : std::string(message.substr(at, close - at));
}

// How well an XPath of the input stands for the node a message names: 0 not
// at all, 1 the node lies on the XPath, 2 a key leaf whose value the message
// quotes.
int match_score(const std::vector<path_step> &node, const std::vector<path_step> &xpath,
                const std::string &value) {
    if (node.empty() || node.size() > xpath.size()) return 0;
    for (size_t i = 0; i < node.size(); ++i) {
        bool last = i + 1 == node.size();
        if (node[i].name == xpath[i].name && keys_within(node[i], xpath[i])) continue;
        // A key leaf: the XPath carries it as a predicate of its list step.
        if (last && i > 0) {
            for (const auto &[key, key_value] : xpath[i - 1].keys)
                if (key == node[i].name) return !value.empty() && key_value == value ? 2 : 1;
        }
        return 0;
    }
    return 1;
}

std::string line_text(std::string_view input, uint32_t number) {
    for (uint32_t n = 1; !input.empty(); ++n) {
        size_t end = input.find('\n');
        if (n == number) return std::string(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    return {};
}

// Whether value stands in line as a word of its own (or a quoted one).
bool holds_word(std::string_view line, std::string_view value) {
    if (value.empty()) return false;
    auto apart = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\r'; };
    for (size_t at = line.find(value); at != std::string_view::npos; at = line.find(value, at + 1)) {
        size_t end = at + value.size();
        if ((at == 0 || apart(line[at - 1])) && (end == line.size() || apart(line[end]))) return true;
    }
    return false;
}

// The line that made the node at path: a command whose XPath runs through
// it, preferring the entry whose key holds the quoted value. Of that
// command, the line that typed the quoted value: for a key its first such
// line (the block header), else its last. Otherwise the first such
// command's last line. 0 when no command made the node.
uint32_t line_of(const made_by &made, std::string_view input, const std::string &path,
                 const std::string &message) {
    if (path.empty()) return 0;
    std::vector<path_step> node = parse_path(path);
    std::string value = quoted_value(message);
    int best_score = 0;
    std::vector<const folded_command *> best;
    for (const auto &[xpath, index] : made.xpaths) {
        int score = match_score(node, parse_path(xpath), value);
        if (score == 0 || score < best_score) continue;
        if (score > best_score) best.clear();
        best_score = score;
        best.push_back(&made.commands[index]);
    }
    if (best.empty()) return 0;
    std::sort(best.begin(), best.end(),
              [](const folded_command *a, const folded_command *b) { return a->line < b->line; });
    for (const folded_command *command : best) {
        uint32_t typed = 0;
        for (uint32_t number : command->lines) {
            if (!holds_word(line_text(input, number), value)) continue;
            typed = number;
            if (best_score == 2) break;
        }
        if (typed) return typed;
    }
    return best.front()->line;
}

// The instance data of a document: XML without the rpc skeleton, JSON as it is.
std::string data_of(const options &opts, const std::string &document) {
    if (opts.output != format::xml && opts.output != format::rpc) return document;
    options plain = opts;
    plain.data = true;
    return finish_document(plain, document, 0);
}

// The groups of modules whose data may refer to each other's, by the
// group's first module. A reference to another module's data names it
// through an import, and a module's augments put its nodes in the tree of
// the module augmented; imports of modules without data nodes (types and
// identities) join nothing.
std::map<const lys_module *, const lys_module *> group_of;

const lys_module *group_root(const lys_module *m) {
    auto it = group_of.find(m);
    if (it == group_of.end()) return m;
    const lys_module *root = group_root(it->second);
    it->second = root;
    return root;
}

void join_groups(const lys_module *a, const lys_module *b) {
    const lys_module *ra = group_root(a), *rb = group_root(b);
    if (ra != rb) group_of[std::max(ra, rb)] = std::min(ra, rb);
}

void join_imports(const lys_module *m, const lysp_import *imports) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(imports, i) {
        const lys_module *other = imports[i].module;
        if (other && other->implemented && other->compiled && other->compiled->data) join_groups(m, other);
    }
}

void group_modules() {
    group_of.clear();
    uint32_t index = 0;
    while (const lys_module *m = ly_ctx_get_module_iter(context, &index)) {
        if (!m->implemented || !m->parsed) continue;
        join_imports(m, m->parsed->imports);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(m->parsed->includes, i)
        if (const lysp_submodule *sub = m->parsed->includes[i].submodule) join_imports(m, sub->imports);
        LY_ARRAY_FOR(m->augmented_by, i)
        join_groups(m, m->augmented_by[i]);
    }
}

// Whether the data is valid when the top-level nodes of each group of
// modules are validated apart. libyang searches top-level siblings one by
// one, so validating all at once costs the square of their number: tens of
// seconds for a document over a thousand modules. false also when the data
// does not parse or a group is refused; the caller then asks for the whole
// verdict.
bool valid_by_groups(const std::string &data, LYD_FORMAT in_format, uint32_t parse_options) {
    lyd_node *tree = nullptr;
    ly_err_clean(context, nullptr);
    if (lyd_parse_data_mem(context, data.c_str(), in_format, parse_options | LYD_PARSE_ONLY, 0, &tree) !=
        LY_SUCCESS) {
        lyd_free_all(tree);
        return false;
    }
    // Top-level data comes sorted by module; each group's nodes are moved
    // to a forest of their own, taken from the front of the list.
    std::map<const lys_module *, lyd_node *> forests;
    bool placed = true;
    while (tree) {
        lyd_node *node = tree;
        tree = tree->next;
        lyd_unlink_tree(node);
        const lys_module *owner = node->schema ? lyd_owner_module(node) : nullptr;
        if (!owner) {
            lyd_free_tree(node);
            placed = false;
            continue;
        }
        lyd_node *&forest = forests[group_root(owner)];
        if (!forest) {
            forest = node;
        } else if (lyd_insert_sibling(forest, node, &forest) != LY_SUCCESS) {
            lyd_free_tree(node);
            placed = false;
        }
    }
    bool valid = placed;
    for (auto &[group, forest] : forests) {
        if (valid && lyd_validate_all(&forest, context, LYD_VALIDATE_PRESENT, nullptr) != LY_SUCCESS) valid = false;
        lyd_free_siblings(forest);
    }
    ly_err_clean(context, nullptr);
    return valid;
}

}  // namespace

std::string validation_setup(const std::string &yang_dir) {
    ly_log_options(LY_LOSTORE);
    DIR *dir = opendir(yang_dir.c_str());
    if (!dir) return std::string("cannot open the folder: ") + std::strerror(errno);
    // The files of each module, by the module's name (before any "@revision").
    std::map<std::string, std::vector<std::string>> files;
    while (const dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".yang")) {
            size_t at = name.find('@');
            files[std::string(name.substr(0, at < name.size() - 5 ? at : name.size() - 5))].emplace_back(name);
        }
    }
    closedir(dir);
    if (files.empty()) return "no YANG module (*.yang) in the folder";
    // Each file is read by its path, and the context compiled once at the
    // end: searching for each module by name and compiling after each costs
    // seconds with a thousand modules. A module of several revisions is left
    // to libyang's search by name, which takes the newest.
    if (ly_ctx_new(yang_dir.c_str(), LY_CTX_DISABLE_SEARCHDIR_CWD | LY_CTX_EXPLICIT_COMPILE, &context) !=
        LY_SUCCESS)
        return first_error("libyang could not start");
    static const char *all_features[] = {"*", nullptr};
    for (const auto &[name, versions] : files) {
        if (versions.size() > 1) {
            if (!ly_ctx_load_module(context, name.c_str(), nullptr, all_features))
                return name + ".yang: " + first_error("does not load");
            continue;
        }
        ly_in *in = nullptr;
        if (ly_in_new_filepath((yang_dir + "/" + versions[0]).c_str(), 0, &in) != LY_SUCCESS)
            return versions[0] + ": " + first_error("cannot be read");
        LY_ERR rc = lys_parse(context, in, LYS_IN_YANG, all_features, nullptr);
        ly_in_free(in, 0);
        if (rc != LY_SUCCESS) return name + ".yang: " + first_error("does not load");
    }
    if (ly_ctx_compile(context) != LY_SUCCESS) return first_error("the modules do not compile");
    group_modules();
    return {};
}

bool validate_document(const options &opts, const std::string &document, bool configuration,
                       const std::string &source, std::string_view input, std::string &messages) {
    if (!context) return true;
    if (opts.output == format::xpath) {
        // XPaths carry no values: the same input is checked in its XML form.
        if (!configuration || input.empty()) return true;
        options as_xml = opts;
        as_xml.output = format::xml;
        conversion xml = convert_config(as_xml, std::string(input));
        if (!xml.has_text) return true;
        return validate_document(as_xml, xml.text, configuration, source, input, messages);
    }
    std::string data = data_of(opts, document);
    LYD_FORMAT in_format = opts.output == format::json || opts.output == format::compact
                               ? LYD_JSON
                               : LYD_XML;
    // Standard data must match the modules exactly; the classic form names
    // nodes libyang cannot place, which are then passed over.
    uint32_t parse_options = opts.classic ? 0 : LYD_PARSE_STRICT;
    if (configuration) parse_options |= LYD_PARSE_NO_STATE;
    if (valid_by_groups(data, in_format, parse_options)) return true;
    // The whole tree at once gives libyang's verdict and messages.
    lyd_node *tree = nullptr;
    ly_err_clean(context, nullptr);
    LY_ERR rc = lyd_parse_data_mem(context, data.c_str(), in_format, parse_options,
                                   LYD_VALIDATE_PRESENT, &tree);
    lyd_free_all(tree);
    if (rc == LY_SUCCESS) return true;
    made_by made;
    bool mapped = false;
    for (const ly_err_item *e = ly_err_first(context); e; e = e->next) {
        if (e->level != LY_LLERR) continue;
        std::string path = quoted_path(e->path);
        uint32_t line = 0;
        if (!input.empty() && !path.empty()) {
            if (!mapped) {
                made = xpaths_of_commands(opts, input);
                mapped = true;
            }
            line = line_of(made, input, path, e->msg ? e->msg : "");
        }
        std::string message = e->msg ? e->msg : "invalid data";
        // libyang ends its sentences with a period; the report goes on after it.
        if (message.size() > 1 && message.back() == '.') message.pop_back();
        if (line) {
            messages += source + ":" + std::to_string(line) + ": " + message + ": " +
                        line_text(input, line) + "\n";
        } else {
            messages += "qel: invalid data: " + message;
            if (!path.empty()) messages += " (" + path + ")";
            messages += "\n";
        }
    }
    if (messages.empty()) messages = "qel: invalid data: " + first_error("libyang refused it") + "\n";
    ly_err_clean(context, nullptr);
    return false;
}

}  // namespace qel_tool
