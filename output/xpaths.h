// XPath collection: one XPath for every element without element children.
#pragma once

#include <libxml/tree.h>

#include "frame/conversion.h"
#include "qel.h"

namespace qel {

// Walks the subtree of element (normally the document's root) depth first in
// document order and appends to queue, which the caller made and initialised,
// one str_ref per element without element children that has an XPath. Each
// str_ref (release with vem_named_free) holds in str1 its XPath, a new heap
// text (release with free); str2 and str3 stay null. Both pass to whoever
// dequeues them. A null element or queue adds nothing. Standard documents
// (by the conversion's settings) give instance identifiers.
void queue_xpath(const conversion_context &cx, xmlNodePtr element, vem_queue_t *queue);

// The XPath of one element: "/" and the whole name of every element from the
// root's child down to it. A new text the caller frees; null for the root,
// for a key element whose siblings are not all keys, or when memory ran out.
char *element_xpath(const conversion_context &cx, xmlNodePtr element);

// The two by the process-wide settings, for a caller outside any conversion
// (defined by the front-ends, cli/host_conversion.cc).
void queue_xpath(xmlNodePtr element, vem_queue_t *queue);
char *element_xpath(xmlNodePtr element);

}  // namespace qel
