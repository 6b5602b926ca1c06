// Metadata loader: any bytes as one metadata document, loaded and released.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "meta/model.h"
#include "pathtree/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "fuzz.xml",
                                  nullptr, XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                               XML_PARSE_NOWARNING);
    if (!doc) return 0;
    xmlNodePtr element = xmlDocGetRootElement(doc);
    yang_node *root = nullptr;
    int made = yang_load_meta(element, &root);
    // The path tree refers to the nodes: release it before them.
    qel::release_path_tree();
    if (made == 1) {
        // Only a root read as a module (no "node" attribute) owns a header.
        bool module_root = root->flags.kind == qel::kind_module && root->module &&
                           !xmlHasProp(element, BAD_CAST "node") &&
                           !xmlStrEqual(element->name, BAD_CAST "augment");
        if (module_root) qel::release_yang_module(root->module);
        qel::release_yang_node(root);
    }
    xmlFreeDoc(doc);
    return 0;
}
