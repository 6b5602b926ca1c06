// Small ownership helpers shared by the front-ends.
#pragma once

#include <cstdlib>
#include <memory>

#include <libxml/tree.h>

namespace qel {

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
// A heap text (malloc/strdup) released with free.
using unique_text = std::unique_ptr<char, free_deleter>;

struct doc_deleter {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using unique_doc = std::unique_ptr<xmlDoc, doc_deleter>;

}  // namespace qel
