// The command table of the configuration leaves, and a sample configuration
// that sets each of them once.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

#include "meta_tool.h"

namespace qel_meta {

namespace {

// An argument name of the table: letters, digits, '_' and '-'.
std::string argument_name(const char *name) {
    std::string out;
    // Any other character becomes '_', so "a.b" gives "a_b". This keeps ':' and '>' out of names,
    // which row_signature needs to find the type in "<name:type>". The cast is needed because
    // isalnum is undefined for negative values.
    for (const char *c = name; c && *c; c++)
        out += std::isalnum(static_cast<unsigned char>(*c)) || *c == '_' || *c == '-' ? *c : '_';
    return out.empty() ? "value" : out;
}

// The first user of a name keeps it and later ones get a number from 2 on: two nested lists both
// keyed by name give "name" and "name2". Without this the target would hold the same placeholder
// twice.
std::string unique_name(const std::string &wanted, std::set<std::string> &taken) {
    std::string name = wanted;
    for (int n = 2; taken.count(name); n++) name = wanted + std::to_string(n);
    taken.insert(name);
    return name;
}

// Goes down the schema and adds one row for each configuration leaf. List keys get no row of their
// own, since their values are typed as arguments after the name of their list.
void rows_below(const lysc_node *node, const lys_module *section, std::vector<command_row> &out) {
    if (is_leaf(node)) {
        if (!is_config(node) || is_key(node)) return;
        command_row row;
        row.leaf = node;
        row.section = section;
        row.target = "gl";
        std::set<std::string> taken;
        // Words, arguments and target grow together. With a container interfaces, a list interface
        // keyed by name and a leaf mtu, the words can read interfaces interface <name:string> mtu
        // <mtu:uint32>, and the target gl/interfaces/interface/<name>/mtu=<mtu>, where
        // path_component leaves the names as they are.
        for (const lysc_node *step : chain_of(node)) {
            row.words.emplace_back(step->name);
            (row.target += '/') += path_component(step->name);
            // The leaf ends the chain and has no keys; its value is added after the loop.
            if (step == node) break;
            for (const lysc_node *key : list_keys(step)) {
                std::string name = unique_name(argument_name(key->name), taken);
                row.words.push_back("<" + name + ":" + key_argument(key) + ">");
                // One node for each word in angle brackets, in the same order:
                // sample_configuration counts along this list.
                row.arguments.push_back(key);
                row.target += "/<" + name + ">";
            }
        }
        if (const char *type = value_argument(node)) {
            std::string name = unique_name(argument_name(node->name), taken);
            row.words.push_back("<" + name + ":" + type + ">");
            row.arguments.push_back(node);
            row.target += "=<" + name + ">";
        } else {
            // A leaf without a value argument is set by its keywords alone, so the target carries
            // a fixed 1.
            row.target += "=1";
        }
        out.push_back(std::move(row));
        return;
    }
    // YANG allows no configuration below state data, so the whole subtree can be left out.
    if (!is_config(node)) return;
    for (const lysc_node *child : data_children(node, nullptr)) rows_below(child, section, out);
}

// What makes two rows match the same commands: their keywords, in any
// letter case, and their argument types.
std::string row_signature(const command_row &row) {
    std::string out;
    for (const std::string &word : row.words) {
        if (word.front() == '<') {
            // Cuts the argument name away: "<mtu:uint32>" adds ":uint32>", so two rows that differ
            // only in argument names are the same command.
            out += word.substr(word.find(':'));
        } else {
            for (char c : word) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The blank keeps word borders in the signature; without it "ab c" and "a bc" would be
        // equal.
        out += ' ';
    }
    return out;
}

}  // namespace

// Collects the rows module by module, then keeps the first of those with equal signatures. Each
// one dropped adds a warning, so the caller can tell which leaf has no command.
std::vector<command_row> command_rows(const schema &model, std::vector<std::string> &warnings) {
    std::vector<command_row> rows;
    for (const lys_module *module : model.written())
        if (module->implemented && module->compiled)
            for (const lysc_node *top : data_children(nullptr, module)) rows_below(top, module, rows);
    std::map<std::string, const lysc_node *> seen;
    std::vector<command_row> kept;
    for (command_row &row : rows) {
        // emplace leaves an existing entry alone, so at->second is still the leaf whose row was
        // kept.
        auto [at, fresh] = seen.emplace(row_signature(row), row.leaf);
        if (!fresh) {
            warnings.push_back("the leaves " + data_path(at->second) + " and " + data_path(row.leaf) +
                               " make the same command; the second is left out");
            continue;
        }
        kept.push_back(std::move(row));
    }
    return kept;
}

std::string command_table(const std::vector<command_row> &rows) {
    std::string out =
        "# Command table written by qel-meta: one configuration command per leaf,\n"
        "# the node names from the top node down, each list's key values after its\n"
        "# name, the value last.\n";
    const lys_module *section = nullptr;
    for (const command_row &row : rows) {
        // command_rows keeps the rows of a module together, so a heading at each change of section
        // gives one per module. The null start gives the first row its heading.
        if (row.section != section) {
            section = row.section;
            out += std::string("\n# ") + section->name + "\n";
        }
        std::string words = "config  ";
        for (const std::string &word : row.words) words += word + " ";
        // Pads short commands so that the arrows line up. The test matters because resize would
        // cut a longer command off.
        if (words.size() < 66) words.resize(66, ' ');
        out += words + " => " + row.target + "\n";
    }
    return out;
}

namespace {

// Values of a type to try, for the command line and, where libyang reads
// them otherwise (qualified identities), for libyang.
struct candidate {
    std::string text;
    std::string yang;
    bool base = false;  // an identity that others derive from
};

void add(std::vector<candidate> &out, const std::string &text) { out.push_back({text, text, false}); }

// The lowest or highest value of the first part of a range: "1..10 | 20..30" gives 1 and 10. The
// text is empty when the type has no range.
std::string number_text(const lysc_type *type, bool max) {
    const lysc_range *range = reinterpret_cast<const lysc_type_num *>(type)->range;
    if (!range || !LY_ARRAY_COUNT(range->parts)) return {};
    const auto &part = range->parts[0];
    // libyang's enumeration puts the signed integer types last, so one comparison tells which
    // member of the union holds the bounds.
    bool is_signed = type->basetype >= LY_TYPE_INT8;
    if (is_signed) return std::to_string(max ? part.max_64 : part.min_64);
    return std::to_string(max ? part.max_u64 : part.min_u64);
}

void identities_below(const lysc_ident *ident, std::vector<candidate> &out, int depth) {
    // The depth limit ends the recursion; identities further down are left out.
    if (!ident || depth > 8) return;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(ident->derived, i) {
        const lysc_ident *d = ident->derived[i];
        // The command line gets the bare name, libyang the one with its module: "ethernetCsmacd"
        // and "iana-if-type:ethernetCsmacd". The base itself is not added, since an identityref
        // accepts only identities derived from it.
        out.push_back({d->name, std::string(d->module->name) + ":" + d->name, LY_ARRAY_COUNT(d->derived) > 0});
        identities_below(d, out, depth + 1);
    }
}

// Appends values worth trying, best first, because value_of takes the first that passes. Many may
// be invalid for the type at hand; patterns, lengths and most ranges are left to libyang. A type
// without a case adds nothing.
void candidates_of(const lysc_type *type, bool words, bool slashes, std::vector<candidate> &out, int depth) {
    if (!type || depth > 8) return;
    switch (type->basetype) {
    case LY_TYPE_BOOL:
        add(out, "true");
        add(out, "false");
        break;
    case LY_TYPE_UINT8:
    case LY_TYPE_UINT16:
    case LY_TYPE_UINT32:
    case LY_TYPE_UINT64:
    case LY_TYPE_INT8:
    case LY_TYPE_INT16:
    case LY_TYPE_INT32:
    case LY_TYPE_INT64: {
        // The lower bound comes first because it is valid by definition: for the range 68..9000
        // the sample takes 68. Without a range the common numbers are tried, beginning with 1.
        std::string low = number_text(type, false);
        if (!low.empty()) add(out, low);
        for (const char *n : {"1", "10", "100", "0"}) add(out, n);
        std::string high = number_text(type, true);
        if (!high.empty()) add(out, high);
        break;
    }
    case LY_TYPE_DEC64:
        for (const char *n : {"1.5", "1", "0", "10.25", "0.5"}) add(out, n);
        break;
    case LY_TYPE_STRING:
        if (words) add(out, "two words");
        // An interface name with "/" shows that the path keeps it.
        if (slashes) add(out, "GigabitEthernet0/0/0/1");
        // The texts differ in shape, so that a type with a pattern or a length has a chance to
        // accept one of them.
        for (const char *s : {"example", "GigabitEthernet0/0/0/1", "Ethernet1", "10.0.0.1", "10.0.0.0/24",
                              "2001:db8::1", "2001:db8::/32", "00:11:22:33:44:55", "example.com", "65000:100",
                              "a", "A", "1", "x1"})
            add(out, s);
        break;
    case LY_TYPE_ENUM: {
        const auto *e = reinterpret_cast<const lysc_type_enum *>(type);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(e->enums, i)
        add(out, e->enums[i].name);
        break;
    }
    case LY_TYPE_BITS: {
        const auto *b = reinterpret_cast<const lysc_type_bits *>(type);
        if (LY_ARRAY_COUNT(b->bits)) add(out, b->bits[0].name);
        break;
    }
    case LY_TYPE_IDENT: {
        const auto *ident = reinterpret_cast<const lysc_type_identityref *>(type);
        LY_ARRAY_COUNT_TYPE i;
        // A separate list, so that the partition below reorders only these identities and not
        // values added earlier by another member of a union.
        std::vector<candidate> found;
        LY_ARRAY_FOR(ident->bases, i)
        identities_below(ident->bases[i], found, 0);
        // An identity that others derive from is often abstract: the others first.
        std::stable_partition(found.begin(), found.end(), [&](const candidate &c) { return !c.base; });
        out.insert(out.end(), found.begin(), found.end());
        break;
    }
    case LY_TYPE_UNION: {
        const auto *u = reinterpret_cast<const lysc_type_union *>(type);
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(u->types, i)
        candidates_of(u->types[i], words, slashes, out, depth + 1);
        break;
    }
    case LY_TYPE_LEAFREF:
        // A leafref takes the values of the type it finally refers to.
        candidates_of(reinterpret_cast<const lysc_type_leafref *>(type)->realtype, words, slashes, out, depth + 1);
        break;
    case LY_TYPE_BINARY:
        add(out, "AAECAw==");
        break;
    default:
        break;
    }
}

// Whether a value is one the argument type takes as the word typed.
bool fits(const std::string &value, std::string_view argument) {
    // value_of returns the empty text for "nothing found", so it can never count as a value.
    if (value.empty()) return false;
    bool has_blank = value.find(' ') != std::string::npos;
    if (argument == "line") return value.find('"') == std::string::npos;
    // Only a line argument may hold a blank; elsewhere it would split the value into two words.
    if (has_blank || value.find_first_of("\"<>,=") != std::string::npos) return false;
    // Ten digits are enough for the largest 32-bit number, 4294967295; a minus sign is refused.
    if (argument == "uint32") return value.find_first_not_of("0123456789") == std::string::npos && value.size() <= 10;
    if (argument == "ipv4") {
        int dots = static_cast<int>(std::count(value.begin(), value.end(), '.'));
        return dots == 3 && value.find_first_not_of("0123456789.") == std::string::npos;
    }
    if (argument == "ifname") return value.find('_') == std::string::npos;
    if (argument == "key") return value.find('/') == std::string::npos;
    return true;
}

// Picks one value for each leaf and remembers it, so all commands of the sample agree. The
// constructor notes every list key first, because a value is chosen once and must also fit where
// the leaf serves as a key.
class sampler {
public:
    explicit sampler(const schema &model) : ctx_(model.context()) {
        for (const lys_module *module : model.written())
            if (module->implemented && module->compiled)
                for (const lysc_node *top : data_children(nullptr, module)) note_keys(top);
    }

    // The value a node takes in the sample, as typed; empty when none of
    // the values tried is valid. Equal for a leafref and the leaf it names.
    std::string value_of(const lysc_node *node) {
        const lysc_node *target = referred_leaf(node);
        auto known = chosen_.find(target);
        // An empty result is remembered too, so a failed search is not repeated.
        if (known != chosen_.end()) return known->second;
        std::string argument;
        auto key_use = key_arguments_.find(target);
        if (key_use != key_arguments_.end()) {
            // For a key, "string" is narrowed to "key", which refuses a '/':
            // GigabitEthernet0/0/0/1 is passed over there but can still serve an ifname argument.
            argument = key_use->second == "string" ? "key" : key_use->second;
        } else {
            const char *value = value_argument(node);
            argument = value ? value : "";
        }
        const lysc_type *type = leaf_type(target);
        std::vector<candidate> candidates;
        candidates_of(type, argument == "line", argument == "ifname", candidates, 0);
        std::string chosen;
        for (const candidate &c : candidates) {
            if (!fits(c.text, argument)) continue;
            LY_ERR rc = lyd_value_validate(ctx_, target, c.yang.c_str(), c.yang.size(), nullptr, nullptr, nullptr);
            // LY_EINCOMPLETE means that the value suits the type but needs a data tree to be
            // resolved fully, as a reference does. There is no tree here, so it is accepted.
            if (rc == LY_SUCCESS || rc == LY_EINCOMPLETE) {
                chosen = c.text;
                break;
            }
        }
        // Refused candidates leave errors in the context; clearing them keeps them out of later
        // messages.
        ly_err_clean(const_cast<ly_ctx *>(ctx_), nullptr);
        chosen_[target] = chosen;
        return chosen;
    }

    // Whether node is an identityref whose identities no implemented module
    // defines, which data cannot hold.
    bool identities_unknown(const lysc_node *node) const {
        const lysc_node *target = referred_leaf(node);
        const lysc_type *type = leaf_type(target);
        if (!type || type->basetype != LY_TYPE_IDENT) return false;
        std::vector<candidate> candidates;
        candidates_of(type, false, false, candidates, 0);
        // One identity from an implemented module is enough for false. An empty list gives true,
        // as nothing is derived from the bases at all.
        for (const candidate &c : candidates) {
            size_t colon = c.yang.find(':');
            const lys_module *module = ly_ctx_get_module_implemented(ctx_, c.yang.substr(0, colon).c_str());
            if (module) return false;
        }
        return true;
    }

private:
    void note_keys(const lysc_node *node) {
        for (const lysc_node *key : list_keys(node)) {
            // Both the key and the leaf it refers to are noted, since value_of looks up the
            // referred leaf. emplace keeps the first argument type when several keys refer to the
            // same leaf.
            key_arguments_.emplace(key, key_argument(key));
            key_arguments_.emplace(referred_leaf(key), key_argument(key));
        }
        for (const lysc_node *child : data_children(node, nullptr)) note_keys(child);
    }

    const ly_ctx *ctx_;
    std::map<const lysc_node *, std::string> key_arguments_;
    std::map<const lysc_node *, std::string> chosen_;
};

}  // namespace

std::string sample_configuration(const schema &model, const std::vector<command_row> &rows,
                                 std::vector<std::string> &warnings) {
    // Shared by all rows, so commands below the same list repeat the same key values and set
    // leaves of one entry.
    sampler values(model);
    std::string out = "!! Sample configuration written by qel-meta: every configuration leaf set once.\n";
    for (const command_row &row : rows) {
        std::string line;
        size_t next = 0;
        bool complete = true;
        for (const std::string &word : row.words) {
            if (!line.empty()) line += ' ';
            if (word.front() != '<') {
                line += word;
                continue;
            }
            // Moves on once for each word in angle brackets, which relies on rows_below adding
            // words and arguments in step.
            const lysc_node *node = row.arguments[next++];
            std::string value = values.value_of(node);
            if (value.empty()) {
                std::string hint = values.identities_unknown(node)
                                       ? " (name the modules that define its identities among the MODULEs)"
                                       : "";
                warnings.push_back("no sample value for " + data_path(node) + "; its command is left out of the sample" +
                                   hint);
                complete = false;
                // The first missing value drops the whole command, so a row gives at most one
                // warning.
                break;
            }
            line += value;
        }
        if (complete) out += line + "\n";
    }
    return out;
}

}  // namespace qel_meta
