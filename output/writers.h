// Document writers: the skeleton of a new instance document and the printing
// of a filled one as XML, NETCONF rpc-wrapped XML or JSON. The skeleton is
// made in output/skeleton.cc, the text and its printing in
// output/document_text.cc, from the XML writer (output/xml_writer.cc) and the
// JSON writer (output/json_writer.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "frame/conversion.h"
#include "frame/owned.h"

namespace qel {

// The inputs a change set came from. While a conversion's sources are set,
// the XML writer puts a comment naming the input line ("NAME:LINE") before
// every element that carries one: a removal's from old_name, the rest from
// new_name.
struct source_names {
    std::string_view old_name;
    std::string_view new_name;
};

// Each writer takes the conversion it prints for, whose settings select the
// form and whose key/value table gives a show command's leaves their values.

// Gives the empty document doc its skeleton root (edit-config, get or the
// single qel$filter element, by qel_config and type_print) and stores the
// element that the chains go under through insertion. On failure the
// document keeps no root and *insertion is null. Raises no content flag.
void build_skeleton(const conversion_context &cx, xmlDocPtr doc, xmlNodePtr *insertion);

// A new document with the skeleton of the conversion's settings, its
// insertion element stored through insertion; null (and *insertion null)
// when either could not be made.
owned_doc new_document(const conversion_context &cx, xmlNodePtr *insertion);

// The text print_document prints, appended to out; false (out unchanged)
// when there is nothing to print. Throws std::bad_alloc when memory runs out.
bool document_text(const conversion_context &cx, xmlDocPtr doc, std::string &out);

// Prints doc on the standard output in the form the settings select; nothing
// while the content flag is 0 or when doc has no root. doc stays with the
// caller.
void print_document(const conversion_context &cx, xmlDocPtr doc);

// The XML text of element and its subtree from indentation level; a new text
// the caller frees, or null when nothing could be made.
char *xml_text(const conversion_context &cx, xmlNodePtr element, uint32_t level);

// The JSON members of element and its subtree from level; a new text the
// caller frees, or null when the subtree contributes nothing.
char *json_text(const conversion_context &cx, xmlNodePtr element, uint32_t level);

// The same for a caller outside any conversion (a host, a test): a context
// started from the process-wide settings, with kvTab as its key/value table
// and content_flag as its content flag, which it raises when the call does.
// Defined by the front-ends (cli/host_conversion.cc).
void build_skeleton(xmlDocPtr doc, xmlNodePtr *insertion);
owned_doc new_document(xmlNodePtr *insertion);
bool document_text(xmlDocPtr doc, std::string &out);
void print_document(xmlDocPtr doc);
char *xml_text(xmlNodePtr element, uint32_t level);
char *json_text(xmlNodePtr element, uint32_t level);

}  // namespace qel
