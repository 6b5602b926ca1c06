// The text builder: one line writer behind the exported _line and the
// document writers, and the JSON comma helper. string_append, _tabs, _bline
// and _line are exported and declared in qel.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel.h"

namespace qel {

// A line keeps at most line_limit characters, an indentation at most
// indent_limit spaces.
inline constexpr size_t line_limit = 4095;
inline constexpr size_t indent_limit = 4095;

// Appends one line to out: 2 * level spaces of indentation (none for level 0)
// and, when newline is set, a line end, both only when not flat (the compact
// form); the line itself is cut at line_limit characters.
void append_line(std::string &out, uint32_t level, bool newline, std::string_view line, bool flat);
// The same with the line kept whole, for text that a cut would corrupt.
void append_whole_line(std::string &out, uint32_t level, bool newline, std::string_view line,
                       bool flat);

// Whether every output form can carry text: well-formed UTF-8 without
// control characters other than tab and line ends, which no XML document
// can hold.
bool document_text(std::string_view text);

// Removes the comma that ends the last JSON member: the last character when
// it is ",", else the one before it when that is "," (",\n" becomes "\n").
void strip_trailing_comma(std::string &text);

}  // namespace qel
