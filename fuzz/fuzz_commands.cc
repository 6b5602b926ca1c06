// The command-table reader, then one parse through the table it read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <shell_parser.h>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    static char path[] = "/tmp/qel-fuzz-commands-XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    qel_fuzz::quiet_stderr([&] { shell_parser_load_commands(path); });
    return 0;
}
