// Path normal form and lookup over a small registered tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "pathtree/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once("path");
    std::string text(reinterpret_cast<const char *>(data), size);
    if (char *normal = qel::normalize_path(text.c_str())) {
        qel::find_tree_node(normal, qel::path_root);
        // The normal form is a malloc'd string that the caller must free.
        std::free(normal);
    }
    // The raw text is looked up as well, so the lookup also meets paths not in normal form.
    qel::find_tree_node(text.c_str(), qel::path_root);
    qel::next_path_component(text.c_str());
    return 0;
}
