// Memory for the elements of the documents the library makes and frees
// itself: carved from large blocks of the document's own, so that an element
// costs no allocation of its own, large documents sit in few (huge) pages,
// and freeing the document drops the blocks at once. Only documents made
// with keep_document_memory have blocks; a document a host made, or may
// free itself, never has any.
#pragma once

#include <cstddef>

#include <libxml/tree.h>

namespace qel {

// Lets elements of doc take their memory from blocks of its own. doc must
// then be freed by free_document. False without memory (doc then has none).
bool keep_document_memory(xmlDocPtr doc);

// size bytes for an element of doc, aligned for pointers, that libxml2 must
// never free; null when doc keeps no blocks, for a large size, or without
// memory: the caller then takes memory of its own (xmlMalloc). text is about
// how much text the element prints, summed by document_text_estimate. With a
// block, *register_node is libxml2's node registration callback as it stood
// when doc began to keep blocks (read once: the library makes, fills and
// frees such a document within one call).
void *document_block(xmlDocPtr doc, size_t size, size_t text, xmlRegisterNodeFunc *register_node);

// The text the elements in doc's blocks print, as their makers estimated
// it; 0 when doc has no blocks.
size_t document_text_estimate(xmlDocPtr doc);

// Frees doc and everything in it, as xmlFreeDoc does, the nodes that live in
// its blocks included. Any document may be given.
void free_document(xmlDocPtr doc) noexcept;

// Bytes in the blocks of doc (0 when it has none), for tests.
size_t document_block_bytes(xmlDocPtr doc);

}  // namespace qel
