// Metadata loader: any bytes as one metadata document, loaded and released.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "load/loader.h"
#include "pathtree/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "fuzz.xml",
                                  nullptr, XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                               XML_PARSE_NOWARNING);
    if (!doc) return 0;
    yang_node *root = nullptr;
    int made = yang_load_meta(xmlDocGetRootElement(doc), &root);
    // The path tree refers to the nodes: release it before them.
    qel::release_path_tree();
    if (made == 1) qel::drop_node(root);
    qel::release_dropped_nodes();
    xmlFreeDoc(doc);
    return 0;
}
