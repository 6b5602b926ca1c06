// What an element of the standard document carries besides its name: the
// kind of its node, its module, a leaf's built-in type, whether it is a list
// key, and its value. The record lives in the same block as the element's
// node, right behind it, and the element's name comes from the document's
// dictionary. The block is the element's own heap block, which libxml2 frees
// with the element, so a document freed by anyone (xmlFreeDoc included)
// takes its records along and nothing else has to track them; in a document
// that keeps blocks (frame/document_memory.h) it is part of those, freed
// with the document. Elements made any other way carry the same facts as
// attributes; the readers here take either.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <libxml/tree.h>

#include "frame/conversion.h"

namespace qel {

// 48 bytes: a standard document holds one for each of its elements.
struct element_data {
    static constexpr uint16_t size_unknown = UINT16_MAX;
    static constexpr uint16_t room_max = 4095;

    const char *kind;    // "container", "list", "leaf", ...: static text
    const char *type;    // built-in type of a leaf or leaf-list (static), or null
    const char *module;  // in the document's dictionary or the element's block; terminated
    const char *value;   // in the element's block or its "value" attribute, or null
    uint32_t value_size;
    uint32_t key_hash;     // key_hash of the element's standard_key, 0 while unknown
    uint32_t line;         // input line that made the element or set its value last; 0 for none
    uint16_t module_size;  // size_unknown: as long as or longer than that, up to its end
    // Bytes the block keeps for the value, its end included, up to room_max:
    // a longer value rewritten goes to the attribute.
    uint16_t room : 12;
    uint16_t is_key : 1;
    uint16_t spilled : 1;  // the value outgrew the block and went to the attribute
    uint16_t mapped : 1;   // an index has mapped its children (when false, none has)
    uint16_t removed : 1;  // a change that removes what the element names (nc:operation="remove")
};
static_assert(sizeof(element_data) == 48);

inline std::string_view module_of(const element_data &data) {
    if (data.module_size != element_data::size_unknown) return {data.module, data.module_size};
    return std::string_view(data.module);
}

// The line and removal of the callers outside any conversion (hosts,
// tests), which a conversion they start takes as its own (the
// conversion_context's line and removes). Defined by the front-ends.
extern uint32_t conversion_line;
extern bool conversion_removes;

// Sets a value for as long as it lives.
template <typename T>
class conversion_scope {
public:
    conversion_scope(T &what, T value) : what_(what), saved_(what) { what = value; }
    ~conversion_scope() { what_ = saved_; }
    conversion_scope(const conversion_scope &) = delete;
    conversion_scope &operator=(const conversion_scope &) = delete;

private:
    T &what_;
    T saved_;
};

// Marks element, the one a command named, with the command's line and
// whether it removes it (cx's line and removes); a removal takes what stands
// below it (but keys) along. A command that sets it again takes the removal
// back, from it and from the elements above it.
void note_named_element(const conversion_context &cx, xmlNodePtr element);
// The same for a caller outside any conversion (defined by the front-ends).
void note_named_element(xmlNodePtr element);

// Marks an element's record as a removal.
void mark_removed(element_data *data);

// Whether the elements below root hold a removal; at once false while no
// element of the process was ever marked one.
bool holds_removals(xmlNodePtr root);

// A hash of a standard_key text, never 0.
uint32_t key_hash(std::string_view key);

// The record of element, or null when it has none. A record is known by
// where it stands: right behind its own node.
inline element_data *writable_data_of(xmlNodePtr element) {
    if (!element || element->type != XML_ELEMENT_NODE ||
        element->_private != reinterpret_cast<char *>(element) + sizeof(xmlNode))
        return nullptr;
    return static_cast<element_data *>(element->_private);
}
inline const element_data *data_of(xmlNodePtr element) { return writable_data_of(element); }

// An element's name and module name as its document's dictionary holds
// them (null: not yet looked up, or kept by the element itself).
struct interned_names {
    const xmlChar *name = nullptr;
    const xmlChar *module = nullptr;
};

// A new unlinked element of doc named name (cut to 4095 bytes) with its
// record, or null without memory. interned_as, when given, keeps the names
// as doc's dictionary holds them for the next element of the same names in
// doc, which then need no lookup. The element's line is 0.
xmlNodePtr new_data_element(xmlDocPtr doc, std::string_view name, const char *kind,
                            const char *type, std::string_view module,
                            std::optional<std::string_view> value, bool is_key,
                            interned_names *interned_as = nullptr);
// The same for the document of conversion cx: the element takes cx's line,
// and raises cx's content flag.
xmlNodePtr new_data_element(conversion_context &cx, xmlDocPtr doc, std::string_view name,
                            const char *kind, const char *type, std::string_view module,
                            std::optional<std::string_view> value, bool is_key,
                            interned_names *interned_as = nullptr);

// Replaces the value of an element made by new_data_element; false without
// memory (the old value stays) or when the element has no record. A value
// longer than the block's room is kept in the element's "value" attribute.
bool set_data_value(xmlNodePtr element, std::string_view value);

// The facts as the readers ask for them: from the record, else from the
// attribute of the same name ("node", "module", "type", "is_key", "value").
enum class data_field { node,
                        module,
                        type,
                        is_key,
                        value };
std::optional<std::string_view> data_view(xmlNodePtr element, data_field field);
inline std::string_view data_or_empty(xmlNodePtr element, data_field field) {
    return data_view(element, field).value_or(std::string_view());
}
inline bool has_data(xmlNodePtr element, data_field field) {
    return data_view(element, field).has_value();
}

}  // namespace qel
