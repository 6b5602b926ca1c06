// Configuration file folding: the indented blocks of a configuration file
// are joined back into whole commands, and every command is converted into
// one document, printed at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/config.h"
#include "frame/owned.h"
#include "frame/trace.h"
#include "gen/gen.h"
#include "meta/model.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace qel {

namespace {

// Entries of the stack of open lines. Their indentations strictly increase
// and a line holds at most 1023 characters, so 1024 entries are ever used.
constexpr size_t stack_entries = 4097;
// A piece of a line: at most 1023 characters and the NUL.
constexpr size_t line_buffer_size = 1024;
// The parser takes a 16-bit command length; a longer joined text cannot parse.
constexpr size_t joined_max = UINT16_MAX;

size_t indentation(const char *line) {
    size_t n = 0;
    while (line[n] == ' ') ++n;
    return n;
}

bool is_bang_line(const char *line) { return line[indentation(line)] == '!'; }

// The open lines of one file: the stack and, per entry, whether it was part
// of a conversion already.
struct open_lines {
    open_line *stack;
    bool converted[stack_entries] = {};
    int32_t depth = 0;
    int32_t top_indent = 0;

    void convert(xmlDocPtr doc, xmlNodePtr insertion) {
        eval_parse(doc, insertion, depth - 1, stack);
        for (int32_t i = 0; i < depth; ++i) converted[i] = true;
    }
    // Every entry below the top was open when the top was pushed, so a
    // converted top means all are converted.
    bool top_converted() const { return depth > 0 && converted[depth - 1]; }

    void close_from(int32_t indent) {
        while (depth > 0 && stack[depth - 1].indent >= indent) pop();
        top_indent = depth > 0 ? stack[depth - 1].indent : 0;
    }
    void pop() {
        --depth;
        std::free(stack[depth].line);
        stack[depth].line = nullptr;
        converted[depth] = false;
    }
    void push(int32_t indent, const char *line) {
        if (depth >= static_cast<int32_t>(stack_entries)) return;
        char *copy = strdup(line);
        if (!copy) return;  // the line is dropped; folding goes on
        stack[depth] = {indent, copy};
        converted[depth] = false;
        ++depth;
        top_indent = indent;
    }
};

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

void eval_parse(xmlDocPtr doc, xmlNodePtr insertion, int32_t last, open_line *stack) {
    if (last < 0 || !stack || !insertion) return;
    // Join the lines with a blank in place of each line end. The length is
    // known first so that the join costs one pass.
    size_t total = 0;
    for (int32_t i = 0; i <= last; ++i) {
        const char *line = stack[i].line;
        if (!line || is_bang_line(line)) continue;
        total += std::strlen(line);
        if (total > joined_max) return;
    }
    if (total == 0) return;
    owned_text text(static_cast<char *>(std::malloc(total + 1)));
    if (!text) return;
    size_t length = 0;
    for (int32_t i = 0; i <= last; ++i) {
        const char *line = stack[i].line;
        if (!line || is_bang_line(line)) continue;
        size_t n = std::strlen(line);
        if (n == 0) continue;
        std::memcpy(text.get() + length, line, n);
        length += n;
        if (text.get()[length - 1] == '\n') text.get()[length - 1] = ' ';
    }
    text.get()[length] = '\0';

    char path[QEL_COMMAND_BUFFER_SIZE];
    owned_text raw = config_lookup_path(text.get(), path, sizeof path, false);
    if (raw) gen_yang(path, doc, insertion, raw.get());
}

void cli_origami(FILE *file) {
    if (!file) return;
    auto *stack = static_cast<open_line *>(
        new_record(stack_entries * sizeof(open_line), tag_forge, "cli_origami"));
    if (!stack) return;
    open_lines open{stack};
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(&insertion);
    if (!doc) {
        QEL_ERR("cli_origami", "Out of memory.");
        vem_named_free(stack);
        return;
    }
    indexed_document indexed(doc.get());

    char line[line_buffer_size];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '!' && line[1] == '!') continue;  // a comment line
        auto indent = static_cast<int32_t>(indentation(line));
        bool bang = line[indent] == '!';
        if (open.depth != 0 && indent <= open.top_indent) {
            // The line ends at least the top block. A "!" at the top entry's
            // own indentation converts only a top that never took part in a
            // conversion (a sub-mode without sub-commands, a lone command);
            // a parent already converted would add nothing.
            if (indent < open.top_indent || !bang || !open.top_converted())
                open.convert(doc.get(), insertion);
            open.close_from(indent);
        }
        if (!bang) open.push(indent, line);
    }
    // The lines still open hold the file's last command, unless a conversion
    // already took them in.
    if (open.depth != 0 && !open.top_converted()) open.convert(doc.get(), insertion);
    print_document(doc.get());

    while (open.depth > 0) open.pop();
    vem_named_free(stack);
}

}  // extern "C"
