// The schema_helper output parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "qel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    // The copy adds the terminating zero that raw input lacks; the parser is given a C string, not
    // a length.
    std::string text(reinterpret_cast<const char *>(data), size);
    kvTab = getKeyValue(text.c_str());
    getVal(kvTab, "interfacename");
    freekvTab();
    return 0;
}
