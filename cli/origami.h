// Configuration file folding, shared by cli_origami (a file, printed) and
// qel_convert_config (a text, returned with a report of what did not convert).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "frame/conversion.h"
#include "qel.h"

namespace qel {

// The longest line read whole; a longer one is skipped whole and reported.
inline constexpr size_t input_line_max = 65535;

// One line of the input, with its line end when it has one. A line that is
// too long holds its first input_line_max characters only.
struct input_line {
    std::string_view text;
    bool too_long = false;
    bool has_nul = false;
};

// The lines of a stream, read to its end in blocks.
// A UTF-8 byte-order mark, which an input may begin with and which is not
// part of its first line.
inline constexpr char utf8_bom[] = "\xEF\xBB\xBF";

class file_lines {
public:
    explicit file_lines(FILE *file) : file_(file), block_(new char[block_size]) {}
    bool next(input_line &line);

private:
    static constexpr size_t block_size = 65536;
    FILE *file_;
    std::unique_ptr<char[]> block_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool started_ = false;
    std::string line_;
};

// The lines of a NUL-terminated text, which ends at its first NUL.
class text_lines {
public:
    explicit text_lines(const char *text)
        : at_(text + (std::strncmp(text, utf8_bom, 3) == 0 ? 3 : 0)), end_(text + std::strlen(text)) {}
    bool next(input_line &line);

private:
    const char *at_;
    const char *end_;
};

// A line that did not become part of a converted command.
struct unconverted_line {
    uint32_t line;  // from 1
    std::string text;
    std::string reason;
};

// What a fold did: the commands that converted, the lines that did not (in
// line order), and whether memory ran out on the way.
struct fold_outcome {
    size_t commands = 0;
    std::vector<unconverted_line> unconverted;
    bool no_memory = false;
};

enum class conversion { converted,
                        refused,
                        no_memory };

// A command joined from open lines, NUL-terminated at its length, and how
// many of its first bytes are those of the command that the thread's parse
// numbered serial read (0: none).
struct joined_command {
    const char *text = nullptr;
    size_t length = 0;
    bool removes = false;  // a line of it begins with "no"
    uint64_t serial = 0;
    size_t kept = 0;
};

// The joined text of a stack's open lines, kept by a fold from one
// conversion to the next: the lines of the entries that are still those of
// the last conversion are not joined again, and the parser takes their words
// as it read them, so that the children of a long parent line cost what
// their own lines do.
class line_join {
public:
    line_join() = default;
    ~line_join() { std::free(room_); }
    line_join(const line_join &) = delete;
    line_join &operator=(const line_join &) = delete;

    // Entries from entry on hold other lines from now on.
    void forget_from(int32_t entry) {
        if (entry < joined_) joined_ = entry;
    }

    // Joins entries 0..last of stack with a blank in place of each line end,
    // each line without its removal prefix. Returns null and the command, or
    // the reason why there is none to parse (no_memory set when memory ran out).
    // With removals, a line that begins with "no" makes the command a removal.
    const char *join(int32_t last, const open_line *stack, joined_command &command, bool &no_memory,
                     bool removals);

    // After the command has gone to the parser: before is the serial number
    // of the thread's last parse from before it.
    void parsed(uint64_t before, uint64_t after, size_t length) {
        serial_ = after != before ? after : 0;
        parsed_ = length;
    }

private:
    struct entry_end {
        size_t raw;    // bytes of the lines up to this entry, as the stack holds them
        size_t text;   // bytes of the joined text up to this entry
        bool removes;  // a line up to this entry begins with "no"
    };
    std::vector<entry_end> ends_;
    char *room_ = nullptr;
    size_t capacity_ = 0;
    int32_t joined_ = 0;   // the entries whose text the room holds
    uint64_t serial_ = 0;  // the parse of the last command joined, 0: none
    size_t parsed_ = 0;    // that command's length
};

// Joins stack entries 0..last into one command and adds its YANG data to doc
// below insertion (eval_parse). converted when the command reached at least
// one YANG node; otherwise why (when not null) receives the reason. join,
// when not null, is the fold's, which keeps what the last conversion joined.
conversion convert_open_lines(conversion_context &cx, xmlDocPtr doc, xmlNodePtr insertion,
                              int32_t last, const open_line *stack, std::string *why,
                              line_join *join = nullptr);

// The stack of open lines of a fold: a zeroed block that grows as the input
// nests deeper, up to the deepest a fold takes, so that a short input costs
// no more than its own lines.
class open_line_stack {
public:
    open_line_stack() = default;
    ~open_line_stack();
    open_line_stack(const open_line_stack &) = delete;
    open_line_stack &operator=(const open_line_stack &) = delete;

    // Makes the first block; false after the out-of-memory record under
    // caller's name.
    bool make(const char *caller);
    // Makes room for entry (below the deepest); false without memory, the
    // entries kept.
    bool reserve(size_t entry);
    open_line *entries() { return entries_; }

private:
    open_line *entries_ = nullptr;
    size_t capacity_ = 0;
};

// Folds every line of lines into commands converted into doc below
// insertion. stack is made and empty on entry and on return. With outcome
// null, skipped lines are traced instead of reported.
template <typename Lines>
void fold_lines(conversion_context &cx, Lines &lines, open_line_stack &stack, xmlDocPtr doc,
                xmlNodePtr insertion, fold_outcome *outcome);

}  // namespace qel
