// The command-table reader, then one parse through the table it read: the
// input's last line is the command, parsed in configuration and exec mode.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <shell_parser.h>

#include "cli/parse.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    static char path[] = "/tmp/qel-fuzz-commands-XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0) return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t last = input.rfind('\n');
    std::string table = last == std::string::npos ? input : input.substr(0, last + 1);
    std::string command = last == std::string::npos ? std::string() : input.substr(last + 1);
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, table.data(), table.size(), 0) != static_cast<ssize_t>(table.size()))
        return 0;
    qel_fuzz::quiet_stderr([&] {
        shell_parser_load_commands(path);
        // A command is a C string of at most one buffer's length.
        command = command.substr(0, command.find('\0')).substr(0, QEL_COMMAND_BUFFER_SIZE - 1);
        for (int32_t mode : {qel::parse_mode_config, qel::parse_mode_exec}) {
            const char *why = nullptr;
            std::free(qel::parse_execute_api(command.c_str(), mode, &why));
        }
    });
    return 0;
}
