// Configuration-file folding over a small model and command table.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "qel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once("model");
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!file) return 0;
    qel_fuzz::quiet([&] { cli_origami(file); });
    std::fclose(file);
    return 0;
}
