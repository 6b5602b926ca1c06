// Reading the command table of the shell parser.
#include "shell_parser_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "shell_parser.h"

namespace shell_parser {

namespace {

constexpr std::string_view env_name = "QEL_CLI_COMMANDS";

// Where the variable was last found in the environment.
struct variable_place {
    char **list = nullptr;  // environ then
    size_t at = 0;
    const char *entry = nullptr;  // list[at], "QEL_CLI_COMMANDS=..."
};

// The table in force for the whole process. A parse compares the variable
// with what its thread took last and takes the lock only when either has
// changed, so parses on many threads share the table without waiting.
struct table_state {
    std::mutex lock;
    std::shared_ptr<const rows_snapshot> current;  // null before the first use
    uint64_t generation = 0;                       // of the last snapshot made
    bool env_seen = false;                         // the variable was looked at since start-up
    bool env_set = false;
    std::string env_value;
    // Counts the changes of the fields above; a thread's copy of them holds
    // while it is the same.
    std::atomic<uint64_t> version{1};
};

table_state &state() {
    static table_state s;
    return s;
}

// What a thread took from the state last: the snapshot it parses with, the
// state's fields then, and where it found the variable.
struct thread_view {
    std::shared_ptr<const rows_snapshot> held;
    uint64_t version = 0;  // never a state's
    bool env_seen = false;
    bool env_set = false;
    std::string env_value;
    variable_place place;
};
thread_local thread_view view;

// Called with the state's lock held.
void publish(table_state &s, std::vector<command_row> rows) {
    auto made = std::make_shared<rows_snapshot>();
    made->rows = std::move(rows);
    made->generation = ++s.generation;
    s.current = std::move(made);
}

// Called with the state's lock held.
void take(table_state &s, thread_view &v) {
    if (!s.current) s.current = std::make_shared<rows_snapshot>();
    v.held = s.current;
    v.version = s.version.load(std::memory_order_relaxed);
    v.env_seen = s.env_seen;
    v.env_set = s.env_set;
    v.env_value = s.env_value;
}

struct type_name {
    std::string_view name;
    arg_type type;
};
constexpr type_name type_names[] = {
    {"uint32", arg_type::uint32},
    {"string", arg_type::string},
    {"ipv4", arg_type::ipv4},
    {"ifname", arg_type::ifname},
    {"line", arg_type::line},
};

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_name_char(c)) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A token for a message: at most 32 bytes, unprintable bytes as "?".
std::string shown(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < 32; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (s.size() > 32) out += "...";
    return out;
}

row_word *find_arg(command_row &row, std::string_view name) {
    for (auto &w : row.words)
        if (w.is_arg && w.text == name) return &w;
    return nullptr;
}

// Checks the placeholders of a config path: each <name> names an argument,
// no other "<" or ">" appears.
bool check_path(command_row &row, std::string_view path, std::string &message) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '>') {
            message = "stray \">\" in target";
            return false;
        }
        if (path[i] != '<') continue;
        size_t close = path.find('>', i + 1);
        if (close == std::string_view::npos) {
            message = "unclosed \"<\" in target";
            return false;
        }
        std::string_view name = path.substr(i + 1, close - i - 1);
        row_word *arg = find_arg(row, name);
        if (!arg) {
            message = "unknown argument \"" + shown(name) + "\" in target";
            return false;
        }
        arg->in_path = true;
        i = close;
    }
    return true;
}

// Checks the value after "=": <name>, a tuple <a,b,...>, or a literal.
bool check_value(command_row &row, std::string_view value, std::string &message) {
    if (value.empty()) {
        message = "no value after \"=\"";
        return false;
    }
    if (value.front() != '<') {
        if (value.find_first_of("<>") != std::string_view::npos) {
            message = "bad value \"" + shown(value) + "\"";
            return false;
        }
        return true;
    }
    if (value.back() != '>' || value.find('>') != value.size() - 1) {
        message = "bad value \"" + shown(value) + "\"";
        return false;
    }
    std::string_view names = value.substr(1, value.size() - 2);
    std::vector<row_word *> members;
    size_t start = 0;
    while (true) {
        size_t comma = names.find(',', start);
        std::string_view name = names.substr(start, comma == std::string_view::npos ? comma : comma - start);
        row_word *arg = find_arg(row, name);
        if (!arg) {
            message = "unknown argument \"" + shown(name) + "\" in target";
            return false;
        }
        members.push_back(arg);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (members.size() > SHELL_PARSER_TUPLE_MAX) {
        message = "tuple of more than 32 elements";
        return false;
    }
    if (members.size() > 1)
        for (auto *m : members) m->in_tuple = true;
    return true;
}

// The name of a <name> placeholder at target[i], empty when there is none.
std::string_view placeholder_at(std::string_view target, size_t i) {
    if (target[i] != '<') return {};
    size_t close = target.find('>', i + 1);
    if (close == std::string_view::npos) return {};
    std::string_view name = target.substr(i + 1, close - i - 1);
    return is_name(name) ? name : std::string_view{};
}

enum class quoting { plain,
                     single,
                     dual };

// One level of the shell's reading of a template: the line itself, or a
// command substitution in it ($(...), `...`, or <(...) and >(...)), each with
// quoting of its own.
struct reading_level {
    enum { line,
           paren,
           tick } kind;
    quoting quotes;
    int open_parens;  // "(" inside a paren level not yet closed
};

// Splits an exec template into literal text and <name> placeholders, reading
// it as the shell will: a placeholder stands outside any quoting, outside any
// command substitution and not after "$" or a backslash, so that its
// single-quoted value is one plain word that nothing runs. Other "<" and ">"
// are the shell's own (redirections).
bool split_exec(command_row &row, std::string_view target, std::string &message) {
    std::vector<reading_level> levels{{reading_level::line, quoting::plain, 0}};
    std::string literal;
    for (size_t i = 0; i < target.size(); ++i) {
        reading_level &at = levels.back();
        char c = target[i];
        char next = i + 1 < target.size() ? target[i + 1] : '\0';
        std::string_view name = placeholder_at(target, i);
        row_word *arg = name.empty() ? nullptr : find_arg(row, name);
        if (arg && levels.size() > 1) {
            message = "argument \"" + shown(name) + "\" inside a command substitution in target";
            return false;
        }
        if (c == '`' && at.kind == reading_level::tick) {
            // The next backquote ends `...`, whatever quoting is open inside it.
            levels.pop_back();
        } else if (at.quotes == quoting::single) {
            if (c == '\'') at.quotes = quoting::plain;
        } else if (c == '\\' && next) {
            literal += c;
            c = target[++i];
        } else if (c == '`') {
            levels.push_back({reading_level::tick, quoting::plain, 0});
        } else if (c == '$' && next == '(') {
            literal += c;
            c = target[++i];
            levels.push_back({reading_level::paren, quoting::plain, 0});
        } else if (at.quotes == quoting::dual) {
            if (c == '"') at.quotes = quoting::plain;
        } else if (c == '\'') {
            at.quotes = quoting::single;
        } else if (c == '"') {
            at.quotes = quoting::dual;
        } else if ((c == '<' || c == '>') && next == '(') {
            literal += c;
            c = target[++i];
            levels.push_back({reading_level::paren, quoting::plain, 0});
        } else if (c == '(' && at.kind == reading_level::paren) {
            ++at.open_parens;
        } else if (c == ')' && at.kind == reading_level::paren) {
            if (at.open_parens-- == 0) levels.pop_back();
        } else if (!name.empty()) {
            if (!arg) {
                message = "unknown argument \"" + shown(name) + "\" in target";
                return false;
            }
            if (!literal.empty() && literal.back() == '$') {
                message = "argument \"" + shown(name) + "\" after \"$\" in target";
                return false;
            }
            row.exec.push_back({std::move(literal), std::string(name)});
            literal.clear();
            i += name.size() + 1;
            continue;
        }
        if (arg && at.quotes != quoting::plain) {
            message = "argument \"" + shown(name) + "\" inside quotes in target";
            return false;
        }
        literal += c;
    }
    if (levels.size() > 1) {
        message = "unclosed command substitution in target";
        return false;
    }
    if (levels.back().quotes != quoting::plain) {
        message = "unbalanced quote in target";
        return false;
    }
    row.exec.push_back({std::move(literal), {}});
    return true;
}

// The host blanks the first "" of an exec line before it runs it (an empty
// argument of the platform's), so the template must read soundly in that
// form too: blanking can put a placeholder inside quotes. A "" inside a
// value is inside its single quotes, where blanking changes no quoting.
bool check_blanked_exec(const command_row &row, std::string_view target, std::string &message) {
    size_t quotes = target.find("\"\"");
    if (quotes == std::string_view::npos) return true;
    std::string blanked(target);
    blanked[quotes] = blanked[quotes + 1] = ' ';
    command_row scratch{row.mode, row.words, {}, {}};
    if (split_exec(scratch, blanked, message)) return true;
    message += " once its first \"\" is blanked";
    return false;
}

bool parse_word(std::string_view token, command_row &row, std::string &message) {
    row_word word;
    if (token.front() == '<') {
        size_t colon = token.find(':');
        if (token.size() < 5 || token.back() != '>' || colon == std::string_view::npos) {
            message = "bad argument \"" + shown(token) + "\"";
            return false;
        }
        std::string_view name = token.substr(1, colon - 1);
        std::string_view type = token.substr(colon + 1, token.size() - colon - 2);
        if (!is_name(name)) {
            message = "bad argument \"" + shown(token) + "\"";
            return false;
        }
        const type_name *known = nullptr;
        for (const auto &t : type_names)
            if (t.name == type) known = &t;
        if (!known) {
            message = "unknown type \"" + shown(type) + "\"";
            return false;
        }
        if (find_arg(row, name)) {
            message = "argument \"" + shown(name) + "\" given twice";
            return false;
        }
        word.text = name;
        word.is_arg = true;
        word.type = known->type;
    } else {
        if (token.find_first_of("<>\"") != std::string_view::npos) {
            message = "bad keyword \"" + shown(token) + "\"";
            return false;
        }
        word.text = token;
    }
    row.words.push_back(std::move(word));
    return true;
}

}  // namespace

bool parse_uint32(std::string_view text, uint32_t &value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool parse_ipv4(std::string_view text, uint32_t &s_addr) {
    if (text.size() > 15) return false;
    char buf[16];
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    in_addr addr{};
    if (inet_pton(AF_INET, buf, &addr) != 1) return false;
    s_addr = addr.s_addr;
    return true;
}

std::string format_ipv4(uint32_t s_addr) {
    unsigned char b[4];
    memcpy(b, &s_addr, 4);
    char buf[16];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
}

bool parse_row(std::string_view line, command_row &row, std::string &message) {
    row = command_row{};
    if (line.find('\0') != std::string_view::npos) {
        message = "line holds a NUL byte";
        return false;
    }
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || is_blank(line[i - 1]))) {
            line = line.substr(0, i);
            break;
        }
    }
    line = trim(line);
    if (line.empty()) return true;

    size_t arrow = line.find("=>");
    if (arrow == std::string_view::npos) {
        message = "missing \"=>\"";
        return false;
    }
    std::string_view words = line.substr(0, arrow);
    std::string_view target = trim(line.substr(arrow + 2));

    size_t pos = 0;
    auto next_token = [&]() {
        while (pos < words.size() && is_blank(words[pos])) ++pos;
        size_t start = pos;
        while (pos < words.size() && !is_blank(words[pos])) ++pos;
        return words.substr(start, pos - start);
    };
    std::string_view mode = next_token();
    uint32_t mode_code = 0;
    if (mode == "config") {
        mode_code = SHELL_PARSER_MODE_CONFIG;
    } else if (mode == "exec") {
        mode_code = SHELL_PARSER_MODE_EXEC;
    } else {
        message = "expected \"config\" or \"exec\", not \"" + shown(mode) + "\"";
        return false;
    }
    for (std::string_view token = next_token(); !token.empty(); token = next_token())
        if (!parse_word(token, row, message)) return false;
    if (row.words.empty()) {
        message = "no command words";
        return false;
    }
    for (size_t i = 0; i + 1 < row.words.size(); ++i)
        if (row.words[i].is_arg && row.words[i].type == arg_type::line) {
            message = "line argument \"" + shown(row.words[i].text) + "\" is not the last word";
            return false;
        }
    if (target.empty()) {
        message = "empty target";
        return false;
    }
    if (mode_code == SHELL_PARSER_MODE_CONFIG) {
        size_t eq = target.find('=');
        std::string_view path = target.substr(0, eq);
        if (trim(path).empty()) {
            message = "empty path in target";
            return false;
        }
        if (!check_path(row, path, message)) return false;
        if (eq != std::string_view::npos && !check_value(row, target.substr(eq + 1), message))
            return false;
    } else if (!split_exec(row, target, message) || !check_blanked_exec(row, target, message)) {
        return false;
    }
    // The rest of a line may hold any character, so it is a value alone.
    for (const auto &w : row.words)
        if (w.is_arg && w.type == arg_type::line && (w.in_path || w.in_tuple)) {
            message = "line argument \"" + shown(w.text) + "\" in a path or tuple";
            return false;
        }
    row.mode = mode_code;
    row.target = target;
    return true;
}

const char *table_error_text(int rc) {
    if (rc == EINVAL) return "not a regular file";
    if (rc == EFBIG) return "larger than 16 MiB";
    return strerror(rc);
}

int read_table(const char *path, std::vector<command_row> &rows) {
    // Opened without blocking and taken only when it is a regular file: a
    // FIFO would hold the caller forever, a device such as /dev/zero never ends.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > off_t(table_bytes_max)) {
        int rc = S_ISREG(st.st_mode) ? EFBIG : S_ISDIR(st.st_mode) ? EISDIR
                                                                   : EINVAL;
        close(fd);
        return rc;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> file(fdopen(fd, "r"), fclose);
    if (!file) {
        int rc = errno ? errno : EIO;
        close(fd);
        return rc;
    }
    size_t total = 0;
    std::vector<command_row> out;
    char *raw = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char *, void (*)(char **)> raw_guard(&raw, [](char **p) { free(*p); });
    ssize_t got;
    size_t line_no = 0;
    while ((got = getline(&raw, &capacity, file.get())) >= 0) {
        ++line_no;
        // A file that grows while it is read is held to the same size.
        total += static_cast<size_t>(got);
        if (total > table_bytes_max) return EFBIG;
        std::string_view line(raw, static_cast<size_t>(got));
        command_row row;
        std::string message;
        if (!parse_row(line, row, message)) {
            fprintf(stderr, "%s:%zu: %s\n", path, line_no, message.c_str());
            continue;
        }
        if (row.mode) out.push_back(std::move(row));
    }
    // getline also stops on a read error or when a line cannot be held.
    if (!feof(file.get())) return errno ? errno : EIO;
    rows = std::move(out);
    return 0;
}

// The value of the variable, as getenv gives it, read every parse. The entry
// where it was found last is tried first: while the list and that entry are
// the same, it is still the first of that name, since setenv and putenv
// replace an entry in place or append one and unsetenv moves the entries
// after a removed one down.
const char *table_variable(variable_place &p) {
    char **list = environ;
    if (list && list == p.list && p.entry && list[p.at] == p.entry &&
        std::strncmp(p.entry, env_name.data(), env_name.size()) == 0 && p.entry[env_name.size()] == '=')
        return p.entry + env_name.size() + 1;
    p = variable_place{};
    if (!list) return nullptr;
    for (size_t i = 0; list[i]; ++i) {
        const char *entry = list[i];
        // Most entries differ in their first byte: no call for those.
        if (entry[0] != env_name[0]) continue;
        if (std::strncmp(entry, env_name.data(), env_name.size()) == 0 && entry[env_name.size()] == '=') {
            p = {list, i, entry};
            return entry + env_name.size() + 1;
        }
    }
    return nullptr;
}

const rows_snapshot &current_rows() {
    thread_view &v = view;
    const char *value = table_variable(v.place);
    bool set = value && *value;
    table_state &s = state();
    if (v.held && v.version == s.version.load(std::memory_order_acquire) && v.env_seen &&
        set == v.env_set && (!set || v.env_value == value))
        return *v.held;
    std::lock_guard guard(s.lock);
    if (!s.env_seen || set != s.env_set || (set && s.env_value != value)) {
        s.env_seen = true;
        s.env_set = set;
        s.env_value = set ? value : "";
        // Unset, the variable leaves an explicitly loaded table in force.
        if (set) {
            std::vector<command_row> rows;
            int rc = read_table(value, rows);
            if (rc) fprintf(stderr, "%s: %s\n", value, table_error_text(rc));
            publish(s, std::move(rows));  // an unreadable table leaves none
        }
        s.version.fetch_add(1, std::memory_order_release);
    }
    take(s, v);
    return *v.held;
}

int load_rows(const char *path) {
    std::vector<command_row> rows;
    int rc = read_table(path, rows);
    if (rc) return rc;
    table_state &s = state();
    std::lock_guard guard(s.lock);
    publish(s, std::move(rows));
    // The explicit table stays in force until the variable changes.
    const char *value = getenv(env_name.data());
    s.env_seen = true;
    s.env_set = value && *value;
    s.env_value = s.env_set ? value : "";
    s.version.fetch_add(1, std::memory_order_release);
    take(s, view);
    return 0;
}

}  // namespace shell_parser
