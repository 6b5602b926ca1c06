// Schema queries over a small model.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "qel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once("model");
    // The query ends at its first zero byte, since it is passed on as a C string without its size.
    std::string query(reinterpret_cast<const char *>(data), size);
    qel_fuzz::quiet([&] { handle_schema_yang(query.c_str()); });
    return 0;
}
