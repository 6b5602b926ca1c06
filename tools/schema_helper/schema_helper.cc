// schema_helper: prints the values a show command reports, as quoted key/value
// pairs inside braces, for the command whose words are its arguments:
//
//   $ schema_helper show interface GigabitEthernet0/0/0/0
//   {'Interface-Name': 'GigabitEthernet0/0/0/0', 'Mtu': '9000'}
//
// A stand-in for the router's program of the same name. It answers from a data
// file: $QEL_SCHEMA_HELPER_DATA, or else the first of
// <bindir>/../share/qel/examples/schema_helper.data (installed) and
// <bindir>/../../examples/schema_helper.data (build tree).
//
// Data file, one item a line; blank lines and lines starting with "#" are
// ignored, blanks around words and values are dropped:
//
//   [show interface GigabitEthernet0/0/0/0]     a command, its words as typed
//   Interface-Name = GigabitEthernet0/0/0/0     one pair of that command
//   Mtu = 9000
//
// Command words match case-insensitively. When no command matches exactly, an
// abbreviated command (every word a prefix of the command's word) is answered
// when it fits exactly one command. An unknown command prints nothing. A pair
// line without "=", with an empty key, or holding a single quote (which the
// output form cannot carry) is reported on stderr and skipped.
//
// Exit status: 0 (also for an unknown command), 1 when the data file is
// missing or unreadable, 2 when no command words are given.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "../common/binary_directory.h"

namespace {

struct pair_item {
    std::string key;
    std::string value;
};

struct command_entry {
    std::vector<std::string> words;
    std::vector<pair_item> pairs;
};

constexpr std::string_view blanks = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (true) {
        at = text.find_first_not_of(blanks, at);
        if (at == std::string_view::npos) break;
        size_t end = text.find_first_of(blanks, at);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 2: equal ignoring case; 1: given is a shorter prefix of word; 0: neither.
int word_match(std::string_view given, std::string_view word) {
    if (given.size() > word.size()) return 0;
    for (size_t i = 0; i < given.size(); ++i)
        if (lower(given[i]) != lower(word[i])) return 0;
    return given.size() == word.size() ? 2 : 1;
}

// The data file to read, or empty when none is configured or found.
std::string data_file_path() {
    const char *env = std::getenv("QEL_SCHEMA_HELPER_DATA");
    if (env && *env) return env;
    std::string bindir = qel_tools::binary_directory();
    if (bindir.empty()) return {};
    for (const char *relative :
         {"/../share/qel/examples/schema_helper.data", "/../../examples/schema_helper.data"}) {
        std::string candidate = bindir + relative;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

bool read_data(const std::string &path, std::vector<command_entry> &commands) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "schema_helper: cannot open data file '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            if (text.back() != ']') {
                std::fprintf(stderr, "schema_helper: %s:%u: command line without ']'\n",
                             path.c_str(), number);
                continue;
            }
            commands.push_back({split_words(text.substr(1, text.size() - 2)), {}});
            continue;
        }
        size_t equals = text.find('=');
        std::string_view key = equals == std::string_view::npos ? "" : trim(text.substr(0, equals));
        std::string_view value =
            equals == std::string_view::npos ? "" : trim(text.substr(equals + 1));
        const char *problem = nullptr;
        if (commands.empty())
            problem = "pair before the first command";
        else if (key.empty())
            problem = "expected 'Key = value'";
        else if (key.find('\'') != std::string_view::npos ||
                 value.find('\'') != std::string_view::npos)
            problem = "a single quote cannot be reported";
        if (problem) {
            std::fprintf(stderr, "schema_helper: %s:%u: %s\n", path.c_str(), number, problem);
            continue;
        }
        commands.back().pairs.push_back({std::string(key), std::string(value)});
    }
    return true;
}

// The command the words ask for: the first exact match, else the only
// abbreviated one; null when there is none or the abbreviation is ambiguous.
const command_entry *find_command(const std::vector<command_entry> &commands,
                                  const std::vector<std::string> &words) {
    const command_entry *abbreviated = nullptr;
    int abbreviated_count = 0;
    for (const command_entry &entry : commands) {
        if (entry.words.size() != words.size() || words.empty()) continue;
        bool exact = true;
        bool matches = true;
        for (size_t i = 0; i < words.size() && matches; ++i) {
            int m = word_match(words[i], entry.words[i]);
            matches = m != 0;
            exact = exact && m == 2;
        }
        if (!matches) continue;
        if (exact) return &entry;
        abbreviated = &entry;
        ++abbreviated_count;
    }
    return abbreviated_count == 1 ? abbreviated : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: schema_helper COMMAND-WORD...\n", stderr);
        return 2;
    }
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) joined += ' ';
        joined += argv[i];
    }
    std::string path = data_file_path();
    if (path.empty()) {
        std::fputs("schema_helper: no data file found: set QEL_SCHEMA_HELPER_DATA\n", stderr);
        return 1;
    }
    std::vector<command_entry> commands;
    if (!read_data(path, commands)) return 1;

    const command_entry *entry = find_command(commands, split_words(joined));
    if (!entry) return 0;
    std::string out = "{";
    for (size_t i = 0; i < entry->pairs.size(); ++i) {
        if (i) out += ", ";
        out += '\'' + entry->pairs[i].key + "': '" + entry->pairs[i].value + '\'';
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
