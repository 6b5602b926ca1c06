#include "frame/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/settings.h"
#include "qel.h"

namespace {

// Process-wide scratch areas of _line and _tabs: a formatted line keeps at
// most 4095 characters, an indentation at most 4095 spaces.
char line_area[4096];
char tabs_area[4096];

}  // namespace

namespace qel {

void strip_trailing_comma(char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    if (n < 2) return;
    if (text[n - 1] == ',') {
        text[n - 1] = '\0';
    } else if (text[n - 2] == ',') {
        text[n - 2] = text[n - 1];
        text[n - 1] = '\0';
    }
}

}  // namespace qel

extern "C" {

char *string_append(char **buffer, const char *text, int32_t take) {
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

char *_tabs(uint32_t level, char **buffer) {
    uint64_t width = 2ull * level;
    if (width > sizeof tabs_area - 1) width = sizeof tabs_area - 1;
    std::memset(tabs_area, ' ', width);
    tabs_area[width] = '\0';
    return string_append(buffer, tabs_area, 0);
}

char *_bline(char **buffer) { return string_append(buffer, "\n", 0); }

char *_line(uint32_t level, char **buffer, int32_t newline, const char *format, ...) {
    bool compact = qel::settings.type_print == 4;
    if (!compact && level != 0) _tabs(level, buffer);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line_area, sizeof line_area, format, args);
    va_end(args);
    string_append(buffer, line_area, 0);
    if (!compact && newline != 0) _bline(buffer);
    return *buffer;
}

}  // extern "C"
