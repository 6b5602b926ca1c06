// The shell parser: matching a command against the table and the calls that
// read the result.
#include "shell_parser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell_parser_table.h"
#include "sysutil.h"

using shell_parser::arg_type;
using shell_parser::command_row;
using shell_parser::row_word;

static_assert(offsetof(shell_parser_context_t, non_interactive) == 60);
static_assert(sizeof(shell_parser_context_t) == 64);
static_assert(offsetof(parser_sysdb_object_t, type) == 12);
static_assert(sizeof(parser_sysdb_object_t) == 40);

namespace {

constexpr uint32_t context_magic = 0x53504358;  // "SPCX"
constexpr uint32_t result_magic = 0x53505253;   // "SPRS"
constexpr uint32_t object_magic = 0x53504f42;   // "SPOB"
constexpr int caret_column_max = 1024;

struct free_deleter {
    void operator()(void *p) const { free(p); }
};

struct arg_value {
    std::string name;
    arg_type type;
    std::string text;  // as the word gave it (uint32 and ipv4 normalised)
    uint32_t number;   // uint32: the value; ipv4: the s_addr word
};

}  // namespace

struct shell_parse_result {
    uint32_t magic = result_magic;
    uint32_t mode = 0;
    std::string config;
    std::string expanded;
    // The config string expanded up to its value, interface names with "_"
    // for "/" (the form the caller asks for next), and where that stopped.
    std::string path;
    size_t path_stop = 0;
    std::string exec;
    std::vector<arg_value> args;
    std::vector<std::unique_ptr<parser_sysdb_object_t, free_deleter>> objects;
    std::vector<size_t> object_rooms;  // the bytes of each object's block
    // Blocks of objects freed with an earlier parse's result, and their
    // bytes, for the objects of the next.
    std::vector<std::pair<std::unique_ptr<parser_sysdb_object_t, free_deleter>, size_t>> spare_objects;
};

namespace {

std::atomic<void **> task_map_variable{nullptr};  // registered, never dereferenced

bool valid(const shell_parser_context_t *c) { return c && c->magic == context_magic; }
bool valid(const shell_parse_result_t *r) { return r && r->magic == result_magic; }

// Classes of a command's characters, read from a table.
enum : uint8_t {
    class_blank = 1,  // as shell_parser::is_blank
    class_quote = 2,
    class_slash = 4,
    class_comma = 8,
    class_angle = 16,  // "<" or ">"
    class_equals = 32,
};

constexpr std::array<uint8_t, 256> char_classes = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        uint8_t k = 0;
        if (shell_parser::is_blank(ch)) k |= class_blank;
        if (ch == '"') k |= class_quote;
        if (ch == '/') k |= class_slash;
        if (ch == ',') k |= class_comma;
        if (ch == '<' || ch == '>') k |= class_angle;
        if (ch == '=') k |= class_equals;
        t[static_cast<size_t>(c)] = k;
    }
    return t;
}();

uint8_t class_of(char c) { return char_classes[static_cast<unsigned char>(c)]; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The hash of a keyword's lower-case text, the same for the table's keywords
// and the words of a command. Eight bytes at a time: a word's hash costs a
// multiplication or two, not one per character.
uint32_t word_hash(std::string_view lowered_text) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ lowered_text.size();
    size_t i = 0;
    for (; i + 8 <= lowered_text.size(); i += 8) {
        uint64_t chunk;
        memcpy(&chunk, lowered_text.data() + i, 8);
        h = (h ^ chunk) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < lowered_text.size(); ++k)
        tail |= static_cast<uint64_t>(static_cast<unsigned char>(lowered_text[i + k])) << (8 * k);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h);
}

// What matching asks of a command word, found once as the command is split:
// the hash of its lower-case text and the classes of its characters, and
// (found when first asked, -1 until then) whether it is a uint32, whether it
// is an IPv4 address and whether every output form can carry it.
struct word_facts {
    uint32_t hash = 0;
    uint8_t classes = 0;
    mutable int8_t number = -1;
    mutable int8_t address = -1;
    mutable int8_t printable = -1;
};

// One word of the command as typed; quoted words fill arguments only.
struct command_word {
    std::string text;
    std::string lowered;  // text in lower case, for the keywords
    size_t offset = 0;
    size_t end = 0;  // the offset after its last byte
    bool quoted = false;
    word_facts facts;
};

// Sets a split word's lower-case text and facts.
void learn_word(command_word &w) {
    size_t n = w.text.size();
    w.lowered.resize(n);
    uint8_t classes = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = w.text[k];
        w.lowered[k] = lower(c);
        classes |= class_of(c);
    }
    w.facts = word_facts{word_hash(w.lowered), classes};
}

// Splits a command into words; a double-quoted part may hold blanks. false
// with bad_offset at the opening quote when a quote is not closed. The
// elements of words are reused, so their texts keep their room. The split
// may go on after the first count words, kept from a command that began
// with the same bytes up to from, the end of the last of them.
bool split_command(std::string_view cmd, std::vector<command_word> &words, size_t &bad_offset,
                   size_t count = 0, size_t from = 0) {
    size_t i = from;
    bool closed = true;
    while (true) {
        while (i < cmd.size() && (class_of(cmd[i]) & class_blank)) ++i;
        if (i == cmd.size()) break;
        if (count == words.size()) words.emplace_back();
        command_word &w = words[count++];
        w.text.clear();
        w.offset = i;
        w.quoted = false;
        while (i < cmd.size() && !(class_of(cmd[i]) & class_blank)) {
            if (cmd[i] != '"') {
                size_t run = i;
                while (i < cmd.size() && !(class_of(cmd[i]) & (class_blank | class_quote))) ++i;
                w.text.append(cmd.substr(run, i - run));
                continue;
            }
            size_t close = cmd.find('"', i + 1);
            if (close == std::string_view::npos) {
                bad_offset = i;
                closed = false;
                --count;
                break;
            }
            w.text.append(cmd.substr(i + 1, close - i - 1));
            w.quoted = true;
            i = close + 1;
        }
        if (!closed) break;
        w.end = i;
        learn_word(w);
    }
    words.resize(count);
    return closed;
}

// Whether a typed value can be carried by every output form: text, as
// UTF-8, without control characters other than tab (XML cannot hold them,
// and they would change what is printed).
bool printable_value(std::string_view v) {
    for (char c : v)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
    return platform_is_utf8(v.data(), v.size()) != 0;
}

const arg_value *find_value(const shell_parse_result_t &r, std::string_view name) {
    for (const auto &a : r.args)
        if (a.name == name) return &a;
    return nullptr;
}

void append_value(std::string &out, const arg_value *a, bool map_slashes) {
    if (!a) return;
    if (a->type != arg_type::ifname || !map_slashes) {
        out += a->text;
        return;
    }
    for (char c : a->text) out += c == '/' ? '_' : c;
}

// Expands the placeholders of a config string; returns the offset where the
// copy stopped (the "=" when stop_at_value, else the end).
size_t expand(const shell_parse_result_t &r, std::string_view cfg, std::string &out,
              bool stop_at_value, bool map_slashes) {
    size_t i = 0;
    while (i < cfg.size()) {
        // The text up to the next placeholder (or value) is copied as it is.
        size_t run = i;
        while (run < cfg.size() && cfg[run] != '<' && (cfg[run] != '=' || !stop_at_value)) ++run;
        out.append(cfg.substr(i, run - i));
        i = run;
        if (i == cfg.size()) break;
        char c = cfg[i];
        if (c == '=') return i;
        size_t close = cfg.find('>', i + 1);
        if (close == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        std::string_view names = cfg.substr(i + 1, close - i - 1);
        for (size_t start = 0;;) {
            size_t comma = names.find(',', start);
            if (start) out += ',';
            append_value(out, find_value(r, names.substr(start, comma - start)), map_slashes);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        i = close + 1;
    }
    return i;
}

// Both expansions a parse keeps, in one pass: path, the config string up to
// its value ("=") with interface names' "/" as "_", and expanded, the whole
// string as typed. Returns the offset where path stopped, as expand does.
size_t expand_config(const shell_parse_result_t &r, std::string_view cfg, std::string &path,
                     std::string &expanded) {
    constexpr size_t none = std::string_view::npos;
    size_t stop = none;
    size_t i = 0;
    while (i < cfg.size()) {
        size_t open = cfg.find('<', i);
        if (open == none) open = cfg.size();
        std::string_view text = cfg.substr(i, open - i);
        if (stop == none) {
            size_t eq = text.find('=');
            if (eq != none) stop = i + eq;
            path.append(text.substr(0, eq));
        }
        expanded.append(text);
        i = open;
        if (i == cfg.size()) break;
        size_t close = cfg.find('>', i + 1);
        if (close == none) {
            if (stop == none) path += '<';
            expanded += '<';
            ++i;
            continue;
        }
        std::string_view names = cfg.substr(i + 1, close - i - 1);
        for (size_t start = 0;;) {
            size_t comma = names.find(',', start);
            const arg_value *a = find_value(r, names.substr(start, comma - start));
            if (start) {
                if (stop == none) path += ',';
                expanded += ',';
            }
            if (stop == none) append_value(path, a, true);
            append_value(expanded, a, false);
            if (comma == none) break;
            start = comma + 1;
        }
        i = close + 1;
    }
    return stop == none ? cfg.size() : stop;
}

// The length of the command from word first to its last word, without the
// blanks after it.
size_t rest_length(std::string_view command, const command_word &first) {
    size_t end = command.size();
    while (end > first.offset && shell_parser::is_blank(command[end - 1])) --end;
    return end - first.offset;
}

// The length of the text the argument called name of row takes in an
// expansion, as set_value and append_value would give it; 0 for none.
size_t value_length(const command_row &row, const std::vector<command_word> &words,
                    std::string_view command, std::string_view name);

// The length of the path that expand_config would make of row's config
// string for words, found without making it: a command of very long words
// is refused for it without copying them.
size_t path_length(const command_row &row, const std::vector<command_word> &words,
                   std::string_view command) {
    constexpr size_t none = std::string_view::npos;
    std::string_view cfg = row.target;
    size_t length = 0;
    size_t i = 0;
    while (i < cfg.size()) {
        size_t open = cfg.find('<', i);
        if (open == none) open = cfg.size();
        size_t eq = cfg.substr(i, open - i).find('=');
        if (eq != none) return length + eq;
        length += open - i;
        i = open;
        if (i == cfg.size()) break;
        size_t close = cfg.find('>', i + 1);
        if (close == none) {
            ++length;
            ++i;
            continue;
        }
        std::string_view names = cfg.substr(i + 1, close - i - 1);
        for (size_t start = 0;;) {
            size_t comma = names.find(',', start);
            if (start) ++length;
            length += value_length(row, words, command, names.substr(start, comma - start));
            if (comma == none) break;
            start = comma + 1;
        }
        i = close + 1;
    }
    return length;
}

std::string shell_quote(std::string_view v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The exec template with each placeholder replaced by the quoted value.
std::string exec_line(const shell_parse_result_t &r, const command_row &row) {
    std::string out;
    for (const auto &piece : row.exec) {
        out += piece.literal;
        if (const arg_value *a = piece.arg.empty() ? nullptr : find_value(r, piece.arg))
            out += shell_quote(a->text);
    }
    return out;
}

// The value an argument takes from the word typed for it; a uint32 and an
// address in their normal form.
void set_value(arg_value &a, std::string_view name, arg_type type, const std::string &text) {
    a.name = name;
    a.type = type;
    a.number = 0;
    if (type == arg_type::uint32) {
        shell_parser::parse_uint32(text, a.number);
        char digits[16];
        a.text.assign(digits, std::to_chars(digits, digits + sizeof digits, a.number).ptr);
    } else if (type == arg_type::ipv4) {
        shell_parser::parse_ipv4(text, a.number);
        a.text = shell_parser::format_ipv4(a.number);
    } else {
        a.text = text;
    }
}

size_t value_length(const command_row &row, const std::vector<command_word> &words,
                    std::string_view command, std::string_view name) {
    for (size_t i = 0; i < row.words.size() && i < words.size(); ++i) {
        const row_word &w = row.words[i];
        if (!w.is_arg || w.text != name) continue;
        if (w.type == arg_type::line && i + 1 < words.size()) return rest_length(command, words[i]);
        if (w.type == arg_type::uint32 || w.type == arg_type::ipv4) {
            arg_value a;
            set_value(a, w.text, w.type, words[i].text);  // a short word: a number or an address
            return a.text.size();
        }
        return words[i].text.size();
    }
    return 0;
}

// What a parse reads of a chosen row, copied into the run of the node its
// last word leads to: a large table's rows lie far from the index, and
// reading the row, its words and its target cost a cache miss each.
struct digest_arg {
    std::string_view name;
    uint32_t word;  // the place of the row word
    arg_type type;
};
struct row_digest {
    const command_row *row;
    std::string_view target;
    std::span<const digest_arg> args;
};

struct match_outcome {
    int code;
    size_t offset;
    const row_digest *row;
    const char *message;                  // for an interactive context; null for none
    const row_word *bad_value = nullptr;  // the argument a refused word was to fill
    std::string_view bad_word{};          // and that word
};

// Why the last parse of this thread refused its command; empty after an
// accepted one.
thread_local std::string last_failure;

// A thread's variable by an address taken once. Left to itself the compiler
// asks the dynamic linker for the address again at every use in a loop.
template <typename T>
T &held(T &variable) {
    T *at = &variable;
    asm(""
        : "+r"(at));
    return *at;
}

// The command table as a tree of words, one per mode: a node's children are
// the distinct next keywords (lower case, sorted, so the keywords that a word
// abbreviates are one run) and the distinct kinds of argument that follow.
// A parse walks only the branches its words fit, whatever the table's size.
// A node as the index is built.
struct draft_node {
    std::vector<std::pair<std::string, uint32_t>> keywords;
    // One row word stands for all arguments of equal type and value checks.
    std::vector<std::pair<const row_word *, uint32_t>> args;
    std::vector<const command_row *> ends;  // rows whose last word leads here
};

using keyword_entry = std::pair<std::string_view, uint32_t>;
// A kind of argument as the index keeps it: the checks of its value beside
// the child it leads to, so that scoring a word reads no row.
struct argument_entry {
    const row_word *word;  // the first row word of this kind
    uint32_t child;
    arg_type type;
    bool in_path;
    bool in_tuple;
};
static_assert(sizeof(argument_entry) == 16);

// A node of the built index, read from the one run of memory that holds it:
// its keywords and their children, its kinds of argument, its rows, the
// keywords' slot table, hashes and texts. A large table's nodes are
// spread over many megabytes, so a step that touched five separate blocks
// cost five cache misses; the node's own run costs one or two.
struct word_node {
    std::span<const keyword_entry> keywords;
    std::span<const argument_entry> args;
    std::span<const row_digest *const> ends;  // digests at the end of the run
    std::span<const uint32_t> hashes;         // word_hash of each keyword
    // With many keywords, an open-addressed table of their hashes (high
    // half) and places plus one (low half; 0 for an empty slot), so that a
    // word spelt out whole is found at once, however many there are, and a
    // probe reads no keyword of another hash.
    std::span<const uint64_t> slots;
    static constexpr size_t slots_from = 8;

    // The place of the keyword spelt word (of hash h), or keywords.size()
    // when none is.
    size_t exact_keyword(const std::string &word, uint32_t h) const {
        if (slots.empty()) {
            for (size_t i = 0; i < keywords.size(); ++i)
                if (hashes[i] == h && keywords[i].first == word) return i;
            return keywords.size();
        }
        size_t mask = slots.size() - 1;
        for (size_t at = h & mask; slots[at]; at = (at + 1) & mask) {
            uint64_t slot = slots[at];
            if (static_cast<uint32_t>(slot >> 32) != h) continue;
            size_t i = static_cast<uint32_t>(slot) - 1;
            if (keywords[i].first == word) return i;
        }
        return keywords.size();
    }
};

// The nodes of one tree in one block, each node's run after its header, in
// the order of a walk from the root down (a branch's nodes lie together). A
// node is known by the place of its header, in 8-byte units; the root's is 0.
class packed_tree {
public:
    word_node operator[](uint32_t node) const {
        const std::byte *at = reinterpret_cast<const std::byte *>(storage_.data() + node);
        header h;
        memcpy(&h, at, sizeof h);
        at += sizeof h;
        auto keywords = reinterpret_cast<const keyword_entry *>(at);
        at += h.keywords * sizeof(keyword_entry);
        auto args = reinterpret_cast<const argument_entry *>(at);
        at += h.args * sizeof(argument_entry);
        auto ends = reinterpret_cast<const row_digest *const *>(at);
        at += h.ends * sizeof(const row_digest *);
        auto slots = reinterpret_cast<const uint64_t *>(at);
        auto hashes = reinterpret_cast<const uint32_t *>(slots + h.slots);
        return {{keywords, h.keywords}, {args, h.args}, {ends, h.ends}, {hashes, h.keywords}, {slots, h.slots}};
    }

    void pack(const std::vector<draft_node> &draft) {
        // Places first, so that children are known by where they will lie.
        std::vector<uint32_t> order;
        std::vector<uint32_t> place(draft.size(), 0);
        order.reserve(draft.size());
        std::vector<uint32_t> pending{0};
        size_t units = 0;
        while (!pending.empty()) {
            uint32_t n = pending.back();
            pending.pop_back();
            order.push_back(n);
            place[n] = static_cast<uint32_t>(units);
            units += size_of(draft[n]) / unit;
            if (units > UINT32_MAX) throw std::bad_alloc();
            // The first keyword's branch comes right after its parent.
            const draft_node &d = draft[n];
            for (size_t i = d.args.size(); i-- > 0;)
                if (d.args[i].second != n) pending.push_back(d.args[i].second);
            for (size_t i = d.keywords.size(); i-- > 0;) pending.push_back(d.keywords[i].second);
        }
        storage_.assign(units, 0);
        for (uint32_t n : order) write(draft[n], place, reinterpret_cast<std::byte *>(storage_.data() + place[n]));
    }

private:
    struct header {
        uint32_t keywords, args, ends, slots;
    };
    static constexpr size_t unit = sizeof(uint64_t);

    static size_t slot_count(size_t keywords) {
        if (keywords < word_node::slots_from) return 0;
        size_t size = 1;
        while (size < 2 * keywords) size <<= 1;
        return size;
    }

    static size_t size_of(const draft_node &d) {
        size_t bytes = sizeof(header) + d.keywords.size() * sizeof(keyword_entry) +
                       d.args.size() * sizeof(argument_entry) + d.ends.size() * sizeof(const row_digest *) +
                       slot_count(d.keywords.size()) * sizeof(uint64_t) + d.keywords.size() * sizeof(uint32_t);
        for (const auto &k : d.keywords) bytes += k.first.size();
        bytes = (bytes + unit - 1) / unit * unit;
        for (const command_row *row : d.ends) bytes += digest_size(*row);
        return bytes;
    }

    // The digest of row, its arguments and its texts, in whole units.
    static size_t digest_size(const command_row &row) {
        size_t bytes = sizeof(row_digest) + row.target.size();
        for (const auto &w : row.words)
            if (w.is_arg) bytes += sizeof(digest_arg) + w.text.size();
        return (bytes + unit - 1) / unit * unit;
    }

    static std::byte *write_digest(const command_row &row, std::byte *at) {
        auto digest = reinterpret_cast<row_digest *>(at);
        auto args = reinterpret_cast<digest_arg *>(digest + 1);
        size_t count = 0;
        for (const auto &w : row.words) count += w.is_arg;
        auto text = reinterpret_cast<char *>(args + count);
        memcpy(text, row.target.data(), row.target.size());
        new (digest) row_digest{&row, std::string_view(text, row.target.size()), {args, count}};
        text += row.target.size();
        for (size_t i = 0, a = 0; i < row.words.size(); ++i) {
            const row_word &w = row.words[i];
            if (!w.is_arg) continue;
            memcpy(text, w.text.data(), w.text.size());
            new (&args[a++]) digest_arg{std::string_view(text, w.text.size()), static_cast<uint32_t>(i), w.type};
            text += w.text.size();
        }
        return at + digest_size(row);
    }

    static void write(const draft_node &d, const std::vector<uint32_t> &place, std::byte *at) {
        std::byte *start = at;
        header h{static_cast<uint32_t>(d.keywords.size()), static_cast<uint32_t>(d.args.size()),
                 static_cast<uint32_t>(d.ends.size()), static_cast<uint32_t>(slot_count(d.keywords.size()))};
        memcpy(at, &h, sizeof h);
        at += sizeof h;
        auto keywords = reinterpret_cast<keyword_entry *>(at);
        at += h.keywords * sizeof(keyword_entry);
        auto args = reinterpret_cast<argument_entry *>(at);
        at += h.args * sizeof(argument_entry);
        auto ends = reinterpret_cast<const row_digest **>(at);
        at += h.ends * sizeof(const row_digest *);
        auto slots = reinterpret_cast<uint64_t *>(at);
        auto hashes = reinterpret_cast<uint32_t *>(slots + h.slots);
        auto text = reinterpret_cast<char *>(hashes + h.keywords);
        for (size_t i = 0; i < d.keywords.size(); ++i) {
            const std::string &k = d.keywords[i].first;
            memcpy(text, k.data(), k.size());
            new (&keywords[i]) keyword_entry(std::string_view(text, k.size()), place[d.keywords[i].second]);
            text += k.size();
            hashes[i] = word_hash(k);
        }
        for (size_t i = 0; i < d.args.size(); ++i) {
            const row_word &w = *d.args[i].first;
            new (&args[i]) argument_entry{&w, place[d.args[i].second], w.type, w.in_path, w.in_tuple};
        }
        // The digests follow the keyword texts, so a walk's steps read the
        // node's first bytes alone.
        size_t head = static_cast<size_t>(reinterpret_cast<std::byte *>(text) - start);
        std::byte *digest = start + (head + unit - 1) / unit * unit;
        for (size_t i = 0; i < d.ends.size(); ++i) {
            ends[i] = reinterpret_cast<const row_digest *>(digest);
            digest = write_digest(*d.ends[i], digest);
        }
        size_t mask = h.slots - 1;
        for (size_t i = 0; h.slots && i < d.keywords.size(); ++i) {
            size_t s = hashes[i] & mask;
            while (slots[s]) s = (s + 1) & mask;
            slots[s] = uint64_t{hashes[i]} << 32 | (i + 1);
        }
    }

    std::vector<uint64_t> storage_;
};

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = lower(c);
    return out;
}

bool same_argument_kind(const row_word &a, const row_word &b) {
    return a.type == b.type && a.in_path == b.in_path && a.in_tuple == b.in_tuple;
}

struct command_index {
    uint64_t generation = 0;
    bool built = false;
    packed_tree trees[2];  // config, exec

    static int tree_of(uint32_t mode) {
        return mode == SHELL_PARSER_MODE_CONFIG ? 0 : mode == SHELL_PARSER_MODE_EXEC ? 1
                                                                                     : -1;
    }

    void build(const std::vector<command_row> &rows) {
        std::vector<draft_node> drafts[2];
        for (auto &tree : drafts) tree.assign(1, draft_node{});
        // Keyword children are gathered by name first, then sorted once.
        std::vector<std::map<std::string, uint32_t>> keyword_maps[2];
        for (auto &maps : keyword_maps) maps.resize(1);
        for (const auto &row : rows) {
            int t = tree_of(row.mode);
            if (t < 0) continue;
            auto &tree = drafts[t];
            auto &maps = keyword_maps[t];
            uint32_t at = 0;
            for (const auto &w : row.words) {
                uint32_t next = 0;
                bool found = false;
                if (!w.is_arg) {
                    auto [it, added] = maps[at].try_emplace(lowered(w.text), 0);
                    if (!added) {
                        next = it->second;
                        found = true;
                    } else {
                        it->second = static_cast<uint32_t>(tree.size());
                    }
                } else {
                    for (const auto &[kind, child] : tree[at].args)
                        if (same_argument_kind(*kind, w)) {
                            next = child;
                            found = true;
                            break;
                        }
                    if (!found) tree[at].args.emplace_back(&w, static_cast<uint32_t>(tree.size()));
                }
                if (!found) {
                    next = static_cast<uint32_t>(tree.size());
                    tree.emplace_back();
                    maps.emplace_back();
                }
                at = next;
            }
            // The rest of a line: every further word fits the same node.
            const row_word &last = row.words.back();
            if (last.is_arg && last.type == arg_type::line && tree[at].args.empty())
                tree[at].args.emplace_back(&last, at);
            tree[at].ends.push_back(&row);
        }
        for (int t = 0; t < 2; ++t) {
            for (size_t n = 0; n < drafts[t].size(); ++n)
                drafts[t][n].keywords.assign(keyword_maps[t][n].begin(), keyword_maps[t][n].end());
            trees[t].pack(drafts[t]);
        }
    }
};

// A child that a command word fits, with the fit's score: 4 the keyword
// exactly, 3 a keyword it abbreviates, 2 a typed argument, 1 a text argument.
struct fitting_child {
    uint32_t node;
    int score;
    const std::string_view *keyword;  // null for an argument
};

// Lists a walk fills, kept from one parse of the thread to the next so that
// a parse allocates none of them once the first has run.
struct walk_lists {
    std::vector<std::pair<uint32_t, size_t>> known_fits;
};

class index_walk {
public:
    index_walk(const packed_tree &tree, const std::vector<command_word> &words,
               walk_lists &lists)
        : tree_(tree), words_(words), known_fits_(lists.known_fits) {
        known_fits_.clear();
    }

    // How well word d fits an argument: 2 a typed one (uint32, ipv4), 1 a
    // text one, 0 not. A value that fills a SysDB key or a tuple element must
    // not hold the characters that delimit those in the SysDB text, or the
    // text would say something other than what was typed.
    int arg_score(const argument_entry &w, size_t d) const {
        const word_facts &f = words_[d].facts;
        const std::string &text = words_[d].text;
        switch (w.type) {
        case arg_type::uint32:
            if (f.number < 0) {
                uint32_t v;
                f.number = shell_parser::parse_uint32(text, v) ? 1 : 0;
            }
            return f.number ? 2 : 0;
        case arg_type::ipv4:
            if (f.address < 0) {
                uint32_t v;
                f.address = shell_parser::parse_ipv4(text, v) ? 1 : 0;
            }
            return f.address ? 2 : 0;
        case arg_type::string:
        case arg_type::ifname:
        case arg_type::line:
            if (f.printable < 0) f.printable = printable_value(text) ? 1 : 0;
            if (!f.printable) return 0;
            uint8_t bad = class_comma | class_angle | class_equals;
            if (w.type != arg_type::ifname) bad |= class_slash;
            if (w.in_path && (text.empty() || (f.classes & bad))) return 0;
            if (w.in_tuple && (f.classes & class_angle)) return 0;
            return 1;
        }
        return 0;
    }

    // The children of node that word d fits with the given score (4 the
    // keyword exactly, 3 keywords it abbreviates, 2 and 1 arguments).
    void children(uint32_t node, size_t d, int wanted, std::vector<fitting_child> &out) const {
        const word_node &n = tree_[node];
        const command_word &cw = words_[d];
        const std::string &word = cw.lowered;
        if (wanted >= 3) {
            if (cw.quoted || word.empty()) return;
            if (wanted == 4) {
                size_t at = n.exact_keyword(word, cw.facts.hash);
                if (at < n.keywords.size()) out.push_back({n.keywords[at].second, 4, &n.keywords[at].first});
                return;
            }
            auto it = std::lower_bound(n.keywords.begin(), n.keywords.end(), word,
                                       [](const keyword_entry &entry, const std::string &w) { return entry.first < w; });
            bool exact = it != n.keywords.end() && it->first == word;
            if (exact) ++it;
            for (; it != n.keywords.end() && it->first.compare(0, word.size(), word) == 0; ++it)
                out.push_back({it->second, 3, &it->first});
            return;
        }
        for (const argument_entry &a : n.args)
            if (arg_score(a, d) == wanted) out.push_back({a.child, wanted, nullptr});
    }

    static constexpr uint32_t no_child = UINT32_MAX;

    // The child of node by the keyword word d spells out, or no_child.
    uint32_t exact_child(uint32_t node, size_t d) const {
        const word_node &n = tree_[node];
        const command_word &cw = words_[d];
        if (cw.quoted || cw.lowered.empty() || n.keywords.empty()) return no_child;
        size_t at = n.exact_keyword(cw.lowered, cw.facts.hash);
        return at < n.keywords.size() ? n.keywords[at].second : no_child;
    }

    // The child of node by its one kind of argument when node has no
    // keywords and word d fits that argument, or no_child.
    uint32_t lone_argument_child(uint32_t node, size_t d) const {
        const word_node &n = tree_[node];
        if (!n.keywords.empty() || n.args.size() != 1) return no_child;
        return arg_score(n.args[0], d) > 0 ? n.args[0].child : no_child;
    }

    // Every child of node that word d fits.
    void all_children(uint32_t node, size_t d, std::vector<fitting_child> &out) const {
        for (int wanted : fit_scores) children(node, d, wanted, out);
    }

    // Whether some row below node fits words d and on, to the last word.
    bool fits(uint32_t node, size_t d) const {
        if (d == words_.size()) return !tree_[node].ends.empty();
        // A branch found to fit is asked again for the next word: the walk
        // that found it passed through every node of it.
        for (const auto &known : known_fits_)
            if (known.first == node && known.second == d) return true;
        // The children in the order of their fit, as children() gives them
        // for 4, 3, 2 and 1: the keyword itself, the keywords the word
        // abbreviates, typed arguments, text arguments.
        const word_node &n = tree_[node];
        const command_word &cw = words_[d];
        const std::string &word = cw.lowered;
        bool found = false;
        if (!cw.quoted && !word.empty() && !n.keywords.empty()) {
            size_t at = n.exact_keyword(word, cw.facts.hash);
            if (at < n.keywords.size()) found = fits(n.keywords[at].second, d + 1);
            if (!found) {
                auto it = std::lower_bound(n.keywords.begin(), n.keywords.end(), word,
                                           [](const keyword_entry &entry, const std::string &w) { return entry.first < w; });
                if (at < n.keywords.size()) ++it;  // the keyword itself, tried above
                for (; !found && it != n.keywords.end() && it->first.compare(0, word.size(), word) == 0; ++it)
                    found = fits(it->second, d + 1);
            }
        }
        // A typed argument scores 2 or nothing, a text argument 1 or nothing.
        for (const argument_entry &a : n.args)
            if (!found && typed(a) && arg_score(a, d) == 2) found = fits(a.child, d + 1);
        for (const argument_entry &a : n.args)
            if (!found && !typed(a) && arg_score(a, d) == 1) found = fits(a.child, d + 1);
        if (found) known_fits_.emplace_back(node, d);
        return found;
    }

    static bool typed(const argument_entry &a) { return a.type == arg_type::uint32 || a.type == arg_type::ipv4; }

    static constexpr int fit_scores[] = {4, 3, 2, 1};

    // How far a command that fits no row got: the most leading words some
    // path fits, whether a path fitting every word goes on, and the argument
    // that the first word no path fits was to fill, when every path that got
    // there wants an argument (no keyword) next.
    struct reach_result {
        size_t reached;
        bool longer;
        const row_word *refused_argument;
    };
    reach_result reach() const {
        std::vector<uint32_t> frontier{0};
        for (size_t d = 0; d < words_.size(); ++d) {
            std::vector<fitting_child> next;
            for (uint32_t node : frontier) all_children(node, d, next);
            if (next.empty()) return {d, false, argument_after(frontier)};
            frontier.clear();
            for (const auto &c : next) frontier.push_back(c.node);
        }
        bool longer = false;
        for (uint32_t node : frontier)
            if (!tree_[node].keywords.empty() || !tree_[node].args.empty()) longer = true;
        return {words_.size(), longer, nullptr};
    }

private:
    const row_word *argument_after(const std::vector<uint32_t> &frontier) const {
        const row_word *arg = nullptr;
        for (uint32_t node : frontier) {
            if (!tree_[node].keywords.empty()) return nullptr;
            if (!arg && !tree_[node].args.empty()) arg = tree_[node].args.front().word;
        }
        return arg;
    }

    const packed_tree &tree_;
    const std::vector<command_word> &words_;
    std::vector<std::pair<uint32_t, size_t>> &known_fits_;
};

// The index of a table, built by the first parse that needs it; parses on
// other threads meanwhile wait for it, then all read it.
const command_index &index_of(const shell_parser::rows_snapshot &table) {
    std::call_once(table.derived_once, [&table] {
        auto index = std::make_shared<command_index>();
        index->build(table.rows);
        index->generation = table.generation;
        index->built = true;
        table.derived = std::move(index);
    });
    return *static_cast<const command_index *>(table.derived.get());
}

// What the thread's last parse leaves for a next command that begins with
// the same bytes, as each child of a parent line does when a configuration
// file is folded: the words it split (in the spare result's list) and the
// nodes that the index's single branch reached after each of them.
struct parse_memo {
    uint64_t last = 0;        // serial number of the thread's last parse
    uint64_t kept = 0;        // the parse whose words are kept; 0: none
    size_t length = 0;        // the bytes of its command
    uint64_t generation = 0;  // of the rows its branch was walked in
    int tree = -1;            // the tree walked; -1: no branch kept
    // The node after each word, for as many words as the branch went: fewer
    // than the words when it stopped at the next one.
    std::vector<uint32_t> branch;
};
thread_local parse_memo memo;

// Off in tests that compare a parse resumed with one read whole.
std::atomic<bool> resume_enabled{true};

// Chooses the row a command's words select among rows of mode. Rows that fit
// every word compete word by word: at each word only the rows with the best
// fit stay; two different keywords both abbreviated there are ambiguous, as
// are two rows still standing at the end. Rows that share their leading words
// share a path of the index, so the competition runs over its branches.
// branch holds the nodes of the single branch after the first walked words,
// as the last parse walked them over the same words; it is walked on from there
// and left holding this command's.
match_outcome match(const shell_parser::rows_snapshot &table, uint32_t mode,
                    const std::vector<command_word> &words, size_t length,
                    std::vector<uint32_t> &branch, size_t walked) {
    if (words.empty()) return {SHELL_PARSE_INCOMPLETE, 0, nullptr, nullptr};
    int t = command_index::tree_of(mode);
    if (t < 0) return {SHELL_PARSE_INVALID, words[0].offset, nullptr, nullptr};
    const packed_tree &tree = index_of(table).trees[t];
    struct match_lists {
        walk_lists walk;
        std::vector<uint32_t> standing;
        std::vector<fitting_child> next;
        std::vector<const fitting_child *> kept;
    };
    // The thread's lists, looked up once for the whole match.
    thread_local match_lists lists_of_thread;
    match_lists &lists = held(lists_of_thread);
    std::vector<uint32_t> &standing = lists.standing;
    std::vector<fitting_child> &next = lists.next;
    std::vector<const fitting_child *> &kept = lists.kept;
    index_walk walk(tree, words, lists.walk);
    // Most commands spell out every keyword and give each argument where it
    // is the only kind: such a command follows one branch of the index, and
    // when that branch reaches a row, every word's best fit is on it, so the
    // competition below would choose the same.
    // A branch that stopped at one of the walked words stops there again.
    if (walked == 0 || branch.size() >= walked) {
        branch.resize(walked);
        uint32_t node = walked ? branch.back() : 0;
        size_t d = walked;
        for (; d < words.size(); ++d) {
            uint32_t child = walk.exact_child(node, d);
            if (child == index_walk::no_child) child = walk.lone_argument_child(node, d);
            if (child == index_walk::no_child) break;
            node = child;
            branch.push_back(node);
        }
        if (d == words.size() && !tree[node].ends.empty()) {
            if (tree[node].ends.size() > 1) return {SHELL_PARSE_AMBIGUOUS, 0, nullptr, nullptr};
            return {SHELL_PARSE_OK, length, tree[node].ends[0], nullptr};
        }
    }
    // The branches still standing: equal fits on every word so far.
    standing.assign(1, 0);
    for (size_t d = 0; d < words.size(); ++d) {
        // One branch standing and the word spelt out as one of its keywords,
        // below which a row fits the rest: that keyword alone has the best
        // score, so it is the one branch standing after the word.
        // So is a lone kind of argument after a branch without keywords.
        if (standing.size() == 1) {
            uint32_t child = walk.exact_child(standing[0], d);
            if (child == index_walk::no_child) child = walk.lone_argument_child(standing[0], d);
            if (child != index_walk::no_child && walk.fits(child, d + 1)) {
                standing[0] = child;
                continue;
            }
        }
        // The best score whose branches reach a row decides; lower ones drop out.
        kept.clear();
        for (int wanted : index_walk::fit_scores) {
            next.clear();
            for (uint32_t node : standing) walk.children(node, d, wanted, next);
            for (const auto &c : next)
                if (walk.fits(c.node, d + 1)) kept.push_back(&c);
            if (!kept.empty()) break;
        }
        if (kept.empty()) {
            auto [reached, longer, refused] = walk.reach();
            if (reached == words.size() && longer)
                return {SHELL_PARSE_INCOMPLETE, length, nullptr, "% Incomplete command.\n"};
            return {SHELL_PARSE_INVALID, words[reached].offset, nullptr, nullptr, refused,
                    refused ? std::string_view(words[reached].text) : std::string_view()};
        }
        if (kept.front()->score == 3)
            for (const auto *c : kept)
                if (*c->keyword != *kept.front()->keyword)
                    return {SHELL_PARSE_AMBIGUOUS, words[d].offset, nullptr, nullptr};
        standing.clear();
        for (const auto *c : kept) standing.push_back(c->node);
    }
    const row_digest *chosen = nullptr;
    for (uint32_t node : standing)
        for (const row_digest *row : tree[node].ends) {
            if (chosen) return {SHELL_PARSE_AMBIGUOUS, 0, nullptr, nullptr};
            chosen = row;
        }
    return {SHELL_PARSE_OK, length, chosen, nullptr};
}

void report(const shell_parser_context_t *ctx, FILE *err, const match_outcome &m,
            std::string_view command, int32_t prompt_len) {
    if (ctx->non_interactive || !err) return;
    if (m.code == SHELL_PARSE_AMBIGUOUS) {
        fputs("% Ambiguous command: \"", err);
        fwrite(command.data(), 1, command.size(), err);
        fputs("\"\n", err);
    } else if (m.message) {
        fputs(m.message, err);
    } else if (m.code == SHELL_PARSE_INVALID) {
        long column = static_cast<long>(prompt_len > 0 ? prompt_len : 0) + static_cast<long>(m.offset);
        int width = static_cast<int>(std::min<long>(column, caret_column_max));
        fprintf(err, "%*s^\n%% Invalid input detected at '^' marker.\n", width, "");
    }
}

// What a reason calls a value of each argument type.
const char *type_words(arg_type type) {
    switch (type) {
    case arg_type::uint32: return "uint32";
    case arg_type::ipv4: return "IPv4 address";
    case arg_type::ifname: return "interface name";
    case arg_type::string: return "string";
    case arg_type::line: return "text";
    }
    return "value";
}

// A refused word as a reason quotes it: printable UTF-8 on one line, each
// other byte as \xHH, and cut after 64 bytes.
std::string quoted_word(std::string_view word) {
    constexpr size_t shown_max = 64;
    bool cut = word.size() > shown_max;
    if (cut) {
        // Not inside a character.
        size_t n = shown_max;
        while (n > 0 && (static_cast<unsigned char>(word[n]) & 0xc0) == 0x80) --n;
        word = word.substr(0, n);
    }
    bool utf8 = platform_is_utf8(word.data(), word.size()) != 0;
    std::string out = "'";
    for (char c : word) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || (b >= 0x80 && !utf8)) {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += cut ? "'..." : "'";
    return out;
}

std::string failure_text(const match_outcome &m, bool quote_open) {
    if (quote_open) return "unclosed quote";
    switch (m.code) {
    case SHELL_PARSE_AMBIGUOUS: return "ambiguous command";
    case SHELL_PARSE_INCOMPLETE: return "incomplete command";
    default: break;
    }
    if (m.bad_value) return std::string("bad ") + type_words(m.bad_value->type) + " " + quoted_word(m.bad_word);
    if (m.message) return "expanded text too long";
    return "no command matches";
}

// Objects kept from a freed result, and the room a small object gets.
constexpr size_t spare_objects_max = 8;
constexpr size_t small_object_room = 128;

// A freed result is kept for the thread's next parse, so that its strings and
// lists keep their room: one record is kept, the others are deleted.
struct spare_result {
    std::unique_ptr<shell_parse_result_t> kept;
    std::vector<command_word> words;  // the words of the parse running
};
thread_local spare_result spare;

std::unique_ptr<shell_parse_result_t> new_result(spare_result &s) {
    if (!s.kept) return std::make_unique<shell_parse_result_t>();
    std::unique_ptr<shell_parse_result_t> r = std::move(s.kept);
    r->magic = result_magic;
    return r;
}

// Empties a result (its room stays) and keeps it as the spare, or deletes it.
void drop_result(shell_parse_result_t *r) {
    r->magic = 0;
    spare_result &s = spare;
    if (s.kept) {
        delete r;
        return;
    }
    r->mode = 0;
    r->config.clear();
    r->expanded.clear();
    r->path.clear();
    r->path_stop = 0;
    r->exec.clear();
    r->args.clear();
    for (size_t i = 0; i < r->objects.size(); ++i)
        if (r->spare_objects.size() < spare_objects_max)
            r->spare_objects.emplace_back(std::move(r->objects[i]), r->object_rooms[i]);
    r->objects.clear();
    r->object_rooms.clear();
    s.kept.reset(r);
}

// The command from word first to its last word, as typed: a line argument of
// several words keeps their blanks and quotes.
std::string rest_of_line(std::string_view command, const command_word &first) {
    return std::string(command.substr(first.offset, rest_length(command, first)));
}

// Whether the parse numbered serial left its words for a command whose first
// kept bytes are its own.
bool resumable(const parse_memo &past, uint64_t serial, size_t kept) {
    return resume_enabled.load(std::memory_order_relaxed) && serial != 0 && serial == past.kept && kept <= past.length;
}

// Parses command; when the thread's parse numbered serial read the same
// first kept bytes (resumable), the words wholly within them are taken as
// that parse split and matched them.
int parse(shell_parser_io_t *io, int stream_count, shell_parser_context_t *ctx,
          std::string_view command, uint32_t *error_offset, shell_parse_result_t **result,
          int32_t prompt_len, uint64_t serial, size_t kept) {
    FILE *err = io && stream_count >= 3 ? io->err : nullptr;
    spare_result &own = held(spare);
    std::vector<command_word> &words = own.words;
    parse_memo &past = held(memo);
    // Words that end before the kept bytes do, at a blank, split alike.
    size_t reused = 0;
    if (resumable(past, serial, kept))
        while (reused < words.size() && words[reused].end < kept) ++reused;
    // Nothing is kept for the next parse until this one has split and
    // matched its words.
    past.kept = 0;
    uint64_t this_parse = ++past.last;
    size_t bad = 0;
    match_outcome m{};
    std::string &failure = held(last_failure);
    failure.clear();
    bool quote_open = !split_command(command, words, bad, reused, reused ? words[reused - 1].end : 0);
    if (quote_open) {
        m = {SHELL_PARSE_INVALID, bad, nullptr, nullptr};
        past.tree = -1;
    } else {
        const shell_parser::rows_snapshot &table = shell_parser::current_rows();
        uint64_t generation = table.generation;
        int tree = command_index::tree_of(ctx->mode);
        size_t walked = past.tree == tree && past.generation == generation ? reused : 0;
        past.tree = -1;
        m = match(table, ctx->mode, words, command.size(), past.branch, walked);
        past.generation = generation;
        past.tree = tree;
    }
    past.kept = this_parse;
    past.length = command.size();
    // A command of long words whose path would be too long is refused
    // before its values are copied.
    if (m.code == SHELL_PARSE_OK && ctx->mode == SHELL_PARSER_MODE_CONFIG &&
        command.size() > SHELL_PARSER_EXPANDED_MAX &&
        path_length(*m.row->row, words, command) > SHELL_PARSER_EXPANDED_MAX)
        m = {SHELL_PARSE_INVALID, 0, nullptr, "% Expanded text too long.\n"};
    std::unique_ptr<shell_parse_result_t> r;
    if (m.code == SHELL_PARSE_OK) {
        r = new_result(own);
        r->mode = ctx->mode;
        for (const digest_arg &w : m.row->args) {
            size_t i = w.word;
            if (w.type == arg_type::line && i + 1 < words.size())
                set_value(r->args.emplace_back(), w.name, w.type, rest_of_line(command, words[i]));
            else
                set_value(r->args.emplace_back(), w.name, w.type, words[i].text);
        }
        if (ctx->mode == SHELL_PARSER_MODE_CONFIG) {
            r->config = m.row->target;
            r->path_stop = expand_config(*r, r->config, r->path, r->expanded);
            if (r->path.size() > SHELL_PARSER_EXPANDED_MAX)
                m = {SHELL_PARSE_INVALID, 0, nullptr, "% Expanded text too long.\n"};
        } else {
            r->exec = exec_line(*r, *m.row->row);
        }
    }
    if (error_offset) *error_offset = static_cast<uint32_t>(m.offset);
    if (m.code != SHELL_PARSE_OK) {
        failure = failure_text(m, quote_open);
        report(ctx, err, m, command, prompt_len);
        return m.code;
    }
    *result = r.release();
    return SHELL_PARSE_OK;
}

// A context freed on this thread, kept for its next shell_parser_init: a
// parse of every command makes and frees one.
struct context_spare {
    shell_parser_context_t *kept = nullptr;
    ~context_spare() { free(kept); }
    shell_parser_context_t *take() {
        shell_parser_context_t *c = kept;
        kept = nullptr;
        return c;
    }
    void keep(shell_parser_context_t *c) {
        if (kept)
            free(c);
        else
            kept = c;
    }
};
thread_local context_spare spare_context;

parser_sysdb_object_t *new_object(shell_parse_result_t &r, const char *name, uint32_t type,
                                  const void *area, size_t size) {
    // The area gets room for a 32-bit word at least, zero-filled.
    size_t bytes = sizeof(parser_sysdb_object_t) + std::max<size_t>(size, 8);
    r.objects.reserve(r.objects.size() + 1);
    r.object_rooms.reserve(r.object_rooms.size() + 1);
    void *block = nullptr;
    size_t room = bytes;
    if (!r.spare_objects.empty() && r.spare_objects.back().second >= bytes) {
        room = r.spare_objects.back().second;
        block = r.spare_objects.back().first.release();
        r.spare_objects.pop_back();
        memset(block, 0, bytes);
    } else {
        // Small blocks get a common size, so that they serve again.
        room = std::max<size_t>(bytes, small_object_room);
        block = calloc(1, room);
        if (!block) return nullptr;
    }
    auto *obj = static_cast<parser_sysdb_object_t *>(block);
    obj->magic = object_magic;
    obj->size = static_cast<uint32_t>(size);
    obj->type = type;
    obj->name = name;
    obj->owner = &r;
    memcpy(static_cast<char *>(block) + sizeof *obj, area, size);
    r.objects.emplace_back(obj);
    r.object_rooms.push_back(room);
    return obj;
}

constexpr uint32_t type_code(arg_type t) {
    switch (t) {
    case arg_type::uint32: return SHELL_SYSDB_UINT32;
    case arg_type::string:
    case arg_type::line: return SHELL_SYSDB_STRING;
    case arg_type::ipv4: return SHELL_SYSDB_IPV4;
    case arg_type::ifname: return SHELL_SYSDB_IFNAME;
    }
    return 0;
}

constexpr char type_letter(arg_type t) {
    switch (t) {
    case arg_type::uint32: return 'd';
    case arg_type::ipv4: return 'N';
    case arg_type::string:
    case arg_type::line:
    case arg_type::ifname: return 'S';
    }
    return '?';
}

// The value area of one argument: its number or its text with the NUL.
std::string value_bytes(const arg_value &a) {
    if (a.type == arg_type::uint32 || a.type == arg_type::ipv4)
        return std::string(reinterpret_cast<const char *>(&a.number), 4);
    return std::string(a.text.c_str(), a.text.size() + 1);
}

const parser_sysdb_object_t *object_at(shell_parse_result_t &r, char **position) {
    std::string_view ref(*position);
    if (ref.empty()) return nullptr;
    if (ref.front() != '<') {
        uint32_t n;
        const parser_sysdb_object_t *obj =
            shell_parser::parse_uint32(ref, n)
                ? new_object(r, nullptr, SHELL_SYSDB_UINT32, &n, 4)
                : new_object(r, nullptr, SHELL_SYSDB_STRING, ref.data(), ref.size() + 1);
        if (obj) *position += ref.size();
        return obj;
    }
    size_t close = ref.find('>');
    if (close == std::string_view::npos) return nullptr;
    std::string_view names = ref.substr(1, close - 1);
    if (names.find(',') == std::string_view::npos) {
        // One argument: its own value, without a list of members.
        const arg_value *a = find_value(r, names);
        if (!a) return nullptr;
        const void *area = &a->number;
        size_t size = 4;
        if (a->type != arg_type::uint32 && a->type != arg_type::ipv4) {
            area = a->text.c_str();
            size = a->text.size() + 1;
        }
        const parser_sysdb_object_t *obj = new_object(r, a->name.c_str(), type_code(a->type), area, size);
        if (obj) *position += close + 1;
        return obj;
    }
    std::vector<const arg_value *> members;
    for (size_t start = 0;;) {
        size_t comma = names.find(',', start);
        const arg_value *a = find_value(r, names.substr(start, comma - start));
        if (!a) return nullptr;
        members.push_back(a);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    const parser_sysdb_object_t *obj = nullptr;
    // Two members at least: a reference of one is taken above.
    if (members.size() <= SHELL_PARSER_TUPLE_MAX) {
        // Format text, one "%x" item per element, then the elements in order.
        std::string area;
        for (const auto *a : members) (area += '%') += type_letter(a->type);
        area += '\0';
        for (const auto *a : members) area += value_bytes(*a);
        obj = new_object(r, nullptr, SHELL_SYSDB_TUPLE, area.data(), area.size());
    }
    if (obj) *position += close + 1;
    return obj;
}

int tuple_of(const shell_parse_result_t &r, const void *value_area, char *text,
             uint64_t *encoded_size, uint64_t *slots, uint16_t *count, uint32_t *format_length) {
    const parser_sysdb_object_t *obj = nullptr;
    for (const auto &o : r.objects)
        if (parser_sysdb_object_value(o.get()) == value_area) obj = o.get();
    if (!obj || obj->type != SHELL_SYSDB_TUPLE) return EINVAL;
    const char *area = static_cast<const char *>(value_area);
    std::string_view all(area, obj->size);
    size_t fmt_end = all.find('\0');
    if (fmt_end == std::string_view::npos) return EINVAL;
    std::string_view fmt = all.substr(0, fmt_end);
    size_t pos = fmt_end + 1;
    uint16_t n = 0;
    for (size_t i = 0; i + 1 < fmt.size() && n < SHELL_PARSER_TUPLE_MAX; i += 2, ++n) {
        char letter = fmt[i + 1];
        if (letter == 'S') {
            size_t end = all.find('\0', pos);
            if (end == std::string_view::npos) return EINVAL;
            slots[n] = reinterpret_cast<uintptr_t>(area + pos);
            pos = end + 1;
            continue;
        }
        if (pos + 4 > all.size()) return EINVAL;
        uint32_t word;
        memcpy(&word, area + pos, 4);
        pos += 4;
        slots[n] = letter == 'N' ? ntohl(word) : word;
    }
    *count = n;
    if (text) snprintf(text, 4096, "%.*s", static_cast<int>(fmt.size()), fmt.data());
    if (format_length) *format_length = static_cast<uint32_t>(fmt.size());
    if (encoded_size) *encoded_size = pos - fmt_end - 1;
    return 0;
}

}  // namespace

extern "C" {

int shell_parser_init(shell_parser_context_t **context, const char *mode_name, uint32_t flags,
                      uint32_t) {
    if (!context) return EINVAL;
    *context = nullptr;
    if (!mode_name) return EINVAL;
    uint32_t mode = 0;
    if (strcmp(mode_name, "config") == 0)
        mode = SHELL_PARSER_MODE_CONFIG;
    else if (strcmp(mode_name, "exec") == 0)
        mode = SHELL_PARSER_MODE_EXEC;
    else
        return EINVAL;
    shell_parser_context_t *ctx = spare_context.take();
    if (ctx)
        memset(ctx, 0, sizeof *ctx);
    else
        ctx = static_cast<shell_parser_context_t *>(calloc(1, sizeof(shell_parser_context_t)));
    if (!ctx) return ENOMEM;
    ctx->magic = context_magic;
    ctx->mode = mode;
    ctx->privilege = 1;
    ctx->flags = flags;
    // One of the two names above, which fit.
    memcpy(ctx->mode_name, mode_name, strlen(mode_name) + 1);
    *context = ctx;
    return 0;
}

int shell_parser_set_taskmap(void **task_map, uint32_t) {
    if (!task_map) return EINVAL;
    // Every parse registers the same variable: written only when it changes,
    // so that threads parsing at once do not keep taking its cache line.
    if (task_map_variable.load(std::memory_order_relaxed) != task_map)
        task_map_variable.store(task_map, std::memory_order_relaxed);
    return 0;
}

int shell_parser_priv(shell_parser_context_t *context, uint32_t level) {
    if (!valid(context) || level > 31) return EINVAL;
    context->privilege = level;
    return 0;
}

int shell_parse_cmd(int stream_count, shell_parser_io_t *io, shell_parser_context_t *context,
                    const char *command, uint16_t length, uint32_t, uint32_t *error_offset,
                    shell_parse_result_t **result, int32_t prompt_len, uint32_t) {
    if (error_offset) *error_offset = 0;
    if (!result) return -EINVAL;
    *result = nullptr;
    if (!valid(context) || !command) return -EINVAL;
    try {
        return parse(io, stream_count, context, std::string_view(command, strnlen(command, length)),
                     error_offset, result, prompt_len, 0, 0);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

int shell_parse_cmd_resumed(int stream_count, shell_parser_io_t *io, shell_parser_context_t *context,
                            const char *command, uint16_t length, uint64_t serial, uint16_t kept,
                            uint32_t, uint32_t *error_offset, shell_parse_result_t **result,
                            int32_t prompt_len, uint32_t) {
    if (error_offset) *error_offset = 0;
    if (!result) return -EINVAL;
    *result = nullptr;
    if (!valid(context) || !command) return -EINVAL;
    // The kept bytes held no NUL in the command they were read in.
    if (kept > length || !resumable(memo, serial, kept)) kept = 0;
    size_t n = kept + strnlen(command + kept, length - kept);
    try {
        return parse(io, stream_count, context, std::string_view(command, n), error_offset, result,
                     prompt_len, serial, kept);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    } catch (...) {
        return -EIO;
    }
}

uint64_t shell_parser_last_serial(void) { return memo.last; }

void shell_parser_resume_enable(int on) { resume_enabled.store(on != 0, std::memory_order_relaxed); }

const char *parser_get_exec_string(const shell_parse_result_t *result, uint32_t selector,
                                   uint32_t) {
    if (!valid(result) || selector != SHELL_PARSER_EXEC_STRING ||
        result->mode != SHELL_PARSER_MODE_EXEC)
        return nullptr;
    return result->exec.c_str();
}

const char *parser_get_config_string(const shell_parse_result_t *result, uint32_t selector,
                                     uint32_t) {
    if (!valid(result) || selector != SHELL_PARSER_CONFIG_STRING ||
        result->mode != SHELL_PARSER_MODE_CONFIG)
        return nullptr;
    return result->config.c_str();
}

const char *parser_get_expanded_string(const shell_parse_result_t *result) {
    if (!valid(result) || result->mode != SHELL_PARSER_MODE_CONFIG) return nullptr;
    return result->expanded.c_str();
}

char *shell_parser_expand_args(int, shell_parser_io_t *, const shell_parse_result_t *result,
                               const char *config_string, char *expanded, size_t size,
                               uint32_t stop_at_value, uint32_t map_slashes, uint32_t) {
    if (!expanded || size == 0) return nullptr;
    expanded[0] = '\0';
    if (!valid(result) || !config_string) return nullptr;
    try {
        if (config_string == result->config.c_str() && stop_at_value && map_slashes) {
            // Expanded already when the command was parsed.
            if (result->path.size() >= size) return nullptr;
            memcpy(expanded, result->path.c_str(), result->path.size() + 1);
            return const_cast<char *>(config_string) + result->path_stop;
        }
        std::string out;
        size_t stop = expand(*result, config_string, out, stop_at_value != 0, map_slashes != 0);
        if (out.size() >= size) return nullptr;
        memcpy(expanded, out.c_str(), out.size() + 1);
        return const_cast<char *>(config_string) + stop;
    } catch (...) {
        return nullptr;
    }
}

const parser_sysdb_object_t *parser_sysdb_object_get(shell_parse_result_t *result,
                                                     char **position) {
    if (!valid(result) || !position || !*position) return nullptr;
    try {
        return object_at(*result, position);
    } catch (...) {
        return nullptr;
    }
}

int extract_tuple(const shell_parse_result_t *result, const void *value_area, char *text,
                  uint64_t *encoded_size, uint64_t *slots, uint16_t *count,
                  uint32_t *format_length) {
    if (count) *count = 0;
    if (!valid(result) || !value_area || !slots || !count) return EINVAL;
    return tuple_of(*result, value_area, text, encoded_size, slots, count, format_length);
}

void shell_parser_cleanup(shell_parser_context_t *context) {
    if (!valid(context)) return;
    context->magic = 0;
    spare_context.keep(context);
}

void parser_objects_free(shell_parse_result_t **result) {
    if (!result) return;
    if (valid(*result)) {
        drop_result(*result);
    }
    *result = nullptr;
}

const char *shell_parser_last_failure(void) { return last_failure.c_str(); }

int shell_parser_load_commands(const char *path) {
    if (!path) return EINVAL;
    try {
        return shell_parser::load_rows(path);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

}  // extern "C"
