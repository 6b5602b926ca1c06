// Owning handles for the C resources the library uses, one deleter each, so
// that an early return cannot leak.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <vem.h>

#include "frame/document_memory.h"

namespace qel {

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
struct vem_deleter {
    void operator()(void *p) const noexcept { vem_named_free(p); }
};
struct xml_free_deleter {
    void operator()(void *p) const noexcept { xmlFree(p); }
};
struct doc_deleter {
    void operator()(xmlDocPtr doc) const noexcept { free_document(doc); }
};
struct file_closer {
    void operator()(FILE *file) const noexcept { std::fclose(file); }
};

// A heap text (malloc, strdup, string_append) released with free.
using owned_text = std::unique_ptr<char, free_deleter>;
// A block of vem_named_calloc_ (convertName, the key/value table).
using owned_vem_text = std::unique_ptr<char, vem_deleter>;
// A text that libxml2 allocated (xmlGetProp, xmlNodeGetContent).
using owned_xml_text = std::unique_ptr<xmlChar, xml_free_deleter>;
using owned_doc = std::unique_ptr<xmlDoc, doc_deleter>;
using owned_file = std::unique_ptr<FILE, file_closer>;

}  // namespace qel
