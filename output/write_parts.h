// What the XML and JSON writers share: the lines they write, the names and
// values they read from an element, and the module an identity belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "frame/conversion.h"
#include "qel.h"

namespace qel::writing {

// Appends line at level, cut to the longest line, as the classic document
// writes it. The writers build one growing text instead of resizing a heap
// text for every line, which keeps printing linear in the size of the
// document.
void put_line(const conversion_context &cx, std::string &out, uint32_t level, std::string_view line);

// Closes what was opened when out had opened characters: the comma of the
// last member written since is dropped. A group that wrote none keeps the
// text before it, whose comma separates it from what came earlier.
void strip_comma_since(std::string &out, size_t opened);

// The element's name, empty when it has none.
std::string_view element_name(xmlNodePtr element);

// The value of an element without element children: its "value" attribute in
// the configuration form, else the entry of its name in the conversion's
// key/value table.
std::optional<std::string> leaf_value(const conversion_context &cx, xmlNodePtr element);

// A key element holds the value its entry was made with; other leaves take
// theirs as the classic document does.
std::optional<std::string> standard_value(const conversion_context &cx, xmlNodePtr element);

// The loaded module of that name, or null.
const yang_module *module_named(std::string_view name);

// An identity value with the module that defines it: the module the user
// wrote (module:name), else the one module that lists the identity; none
// when the value names no module that way.
struct identity_value {
    const yang_module *module = nullptr;
    std::string_view name;
};
identity_value qualify_identity(std::string_view value);

// Whether the element's built-in type is identityref.
bool is_identityref(xmlNodePtr element);

// A new heap text holding text, or null.
char *heap_copy(const std::string &text);

// The document forms of the two writers, by the conversion's settings
// (output/xml_writer.cc, output/json_writer.cc).
void xml_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level);
void json_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level);

}  // namespace qel::writing
