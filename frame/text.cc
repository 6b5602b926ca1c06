/*
 * Builds text piece by piece, in a std::string or in a heap buffer that the exported functions
 * grow through a char **. _line joins the two: it formats into a per-thread area, lays the line
 * out with append_line and hands the result to string_append. A null *buffer starts a new text,
 * and when memory runs out the old text stays in place.
 */
#include "frame/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sysutil.h>

#include "frame/serial.h"
#include "frame/settings.h"
#include "qel.h"

namespace {

// Scratch areas of _line and _tabs, one per thread.
thread_local char line_area[qel::line_limit + 1];
thread_local char tabs_area[qel::indent_limit + 1];

}  // namespace

namespace qel {

void append_whole_line(std::string &out, uint32_t level, bool newline, std::string_view line,
                       bool flat) {
    // Doubled in 64 bits: level 0x80000000 would wrap to 0 in 32 bits, but here it is held at 4095
    // spaces.
    if (!flat && level != 0) out.append(std::min<uint64_t>(2ull * level, indent_limit), ' ');
    out.append(line);
    if (!flat && newline) out.push_back('\n');
}

void append_line(std::string &out, uint32_t level, bool newline, std::string_view line, bool flat) {
    append_whole_line(out, level, newline, line.substr(0, line_limit), flat);
}

void strip_trailing_comma(std::string &text) {
    size_t n = text.size();
    // A lone "," is left as it is, since text[n - 2] needs two characters.
    if (n < 2) return;
    if (text[n - 1] == ',') {
        text.pop_back();
    } else if (text[n - 2] == ',') {
        text[n - 2] = text[n - 1];
        text.pop_back();
    }
}

bool document_text(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
    // non-ASCII text would be refused.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    return platform_is_utf8(text.data(), text.size()) != 0;
}

}  // namespace qel

extern "C" {

// With take == 1 text must come from malloc, and it is released even when the buffer could not
// grow. It must not point into *buffer, which realloc may move before the copy.
char *string_append(char **buffer, const char *text, int32_t take) {
    if (!buffer) {
        // Nowhere to append: a text handed over is still released.
        if (take == 1) std::free(const_cast<char *>(text));
        return nullptr;
    }
    if (!text) return *buffer;
    if (!*buffer) {
        *buffer = strdup(text);
    } else {
        size_t old_len = std::strlen(*buffer);
        size_t add = std::strlen(text);
        // When the buffer cannot grow it keeps its old text and drops the piece.
        if (auto *grown = static_cast<char *>(std::realloc(*buffer, old_len + add + 1))) {
            std::memcpy(grown + old_len, text, add + 1);
            *buffer = grown;
        }
    }
    if (take == 1) std::free(const_cast<char *>(text));
    return *buffer;
}

// Indents in the compact form too, unlike _line: level 3 gives 6 spaces.
char *_tabs(uint32_t level, char **buffer) {
    if (!buffer) return nullptr;
    uint64_t width = std::min<uint64_t>(2ull * level, qel::indent_limit);
    std::memset(tabs_area, ' ', width);
    tabs_area[width] = '\0';
    return string_append(buffer, tabs_area, 0);
}

char *_bline(char **buffer) { return buffer ? string_append(buffer, "\n", 0) : nullptr; }

char *_line(uint32_t level, char **buffer, int32_t newline, const char *format, ...) {
    QEL_SHARED;  // reads the settings
    if (!buffer) return nullptr;
    if (!format) return *buffer;
    va_list args;
    va_start(args, format);
    // Formatting ends before *buffer is reallocated, so an argument may point into it.
    std::vsnprintf(line_area, sizeof line_area, format, args);
    va_end(args);
    try {
        std::string line;
        qel::append_line(line, level, newline != 0, line_area, qel::prints_compact());
        string_append(buffer, line.c_str(), 0);
    } catch (const std::bad_alloc &) {
        // The buffer keeps its old text, as when it cannot grow.
    }
    return *buffer;
}

}  // extern "C"
