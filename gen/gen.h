// YANG generation: instance tree building, XPaths, value formatting.
#pragma once

#include <cstddef>

#include <libxml/tree.h>

#include "qel.h"

namespace qel {

// Raised to 1 by every element built for the instance document; the writers
// print only while it is 1. Never cleared by the library.
extern int content_flag;

// gen_yang's work: returns the number of YANG nodes registered for path, each
// of which added its elements to doc (or traced its XPath).
size_t generate_nodes(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value);

// Instance tree building.
xmlNodePtr build_instance_node(xmlDocPtr doc, const yang_node *node, xmlNodePtr parent,
                               int *first_flag, const char *value, int *stop_flag);
xmlNodePtr find_child_element(xmlNodePtr element, const char *name);
xmlNodePtr new_element(const char *name);
// An unlinked element without namespace, or null. libxml2 hands back a node
// with no name when the copy of the name fails; that counts as no element.
xmlNodePtr make_element(const char *name);

// XPaths: append to a growable text (string_append) and return it.
char *build_xpath(const yang_node *node, char *text);
char *append_xpath_separator(const yang_node *node, char *text);

// Value decoding helpers.
const char *value_after_equals(const char *text);
char *angle_content(const char *text);
char *format_mac(const yang_node *node, const char *text, uint32_t count);

}  // namespace qel
