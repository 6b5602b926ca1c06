// Readers of an element's attributes, shared by the document builders and
// writers.
#pragma once

#include <optional>
#include <string_view>

#include <libxml/tree.h>

#include "frame/owned.h"

namespace qel {

// The attribute's plain text without a copy: null when it is absent, empty
// when it holds no plain text.
inline std::optional<std::string_view> attribute_view(xmlNodePtr element, const char *name) {
    xmlAttrPtr attr = xmlHasProp(element, reinterpret_cast<const xmlChar *>(name));
    if (!attr) return std::nullopt;
    if (!attr->children || !attr->children->content) return std::string_view();
    return std::string_view(reinterpret_cast<const char *>(attr->children->content));
}

// The same, empty where the attribute is absent.
inline std::string_view attribute_or_empty(xmlNodePtr element, const char *name) {
    return attribute_view(element, name).value_or(std::string_view());
}

inline bool has_attribute(xmlNodePtr element, const char *name) {
    return xmlHasProp(element, reinterpret_cast<const xmlChar *>(name)) != nullptr;
}

// The attribute's value as xmlGetProp gives it (entities resolved); null
// when it is absent.
inline owned_xml_text attribute_copy(xmlNodePtr element, const char *name) {
    return owned_xml_text(xmlGetProp(element, reinterpret_cast<const xmlChar *>(name)));
}

}  // namespace qel
