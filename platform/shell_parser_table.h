// The command table of the shell parser: its rows and how they are read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell_parser {

// line: the rest of the command, blanks and all (a description); only as a
// row's last word, and only as its value.
enum class arg_type : uint8_t { uint32,
                                string,
                                ipv4,
                                ifname,
                                line };

// One word of a table row: a keyword, or an argument <name:type>.
struct row_word {
    std::string text;  // the keyword, or the argument's name
    bool is_arg = false;
    arg_type type = arg_type::string;
    // The argument is a key of the SysDB path or a tuple element, so its value
    // must not hold the characters that delimit those (see key_value_ok).
    bool in_path = false;
    bool in_tuple = false;
};

// A piece of an exec template: literal text, then the argument whose quoted
// value follows it (none for the last piece).
struct exec_piece {
    std::string literal;
    std::string arg;
};

struct command_row {
    uint32_t mode = 0;  // SHELL_PARSER_MODE_*
    std::vector<row_word> words;
    std::string target;  // config string or exec template
    std::vector<exec_piece> exec;
};

// The largest command table read.
constexpr size_t table_bytes_max = size_t(16) << 20;

// Reads the rows of the file at path into rows (replacing its content).
// Malformed lines go to stderr as "path:line: message" and are skipped.
// Returns 0 or the errno value of a file that cannot be read: EINVAL for one
// that is not a regular file, EFBIG for one larger than table_bytes_max.
int read_table(const char *path, std::vector<command_row> &rows);
// What a result of read_table means, for a message.
const char *table_error_text(int rc);

// Parses one line of a table; false (with message set) for a malformed line,
// true with row.mode 0 for a blank or comment line.
bool parse_row(std::string_view line, command_row &row, std::string &message);

// A table in force: its rows, numbered by the replacement that brought them,
// and what the parser derives from them, made once at its first use. A
// snapshot is never changed; a replacement publishes a new one, and a thread
// keeps the snapshot it parses with until its next call of current_rows.
struct rows_snapshot {
    std::vector<command_row> rows;
    uint64_t generation = 0;  // counts the replacements of rows
    mutable std::once_flag derived_once;
    mutable std::shared_ptr<const void> derived;
};

// The table in force, after reloading from QEL_CLI_COMMANDS when it changed.
// It stays valid for the calling thread until its next current_rows or
// load_rows call.
const rows_snapshot &current_rows();

// Replaces the rows by those of path; errno value on failure (rows unchanged).
int load_rows(const char *path);

constexpr bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool parse_uint32(std::string_view text, uint32_t &value);
// Strict dotted quad; the address in network byte order (an in_addr's s_addr).
bool parse_ipv4(std::string_view text, uint32_t &s_addr);
// Dotted quad of an s_addr word, byte at the lowest address first.
std::string format_ipv4(uint32_t s_addr);

}  // namespace shell_parser
