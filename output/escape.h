// Escapes the writers share: XML text and attribute values, JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// Appends text with the XML text escapes ("&", "<", ">"; with quotes the
// double quote as well) to out.
void append_xml_entities(std::string &out, std::string_view text, bool quotes);

// XML text content with its escapes, cut to the longest line (never inside
// an entity).
std::string xml_escape(std::string_view text);

// Whether text holds a character that XML text content escapes.
bool needs_escapes(std::string_view text);

// Appends a JSON string's content, escaped as RFC 8259 asks, to out.
void json_escape(std::string &out, std::string_view text);

}  // namespace qel
