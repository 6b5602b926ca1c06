// Configuration command conversion: one command as a user types it, to YANG
// data printed on the standard output.
#include "cli/config.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/host_conversion.h"
#include "cli/parse.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace qel {

owned_text config_lookup_path(const char *command, char *path, size_t path_size, bool echo,
                              const char **why, typed_text *typed) {
    if (!command) {
        if (why) *why = "no command";
        return nullptr;
    }
    return config_lookup_path(command_text{command, std::strlen(command)}, path, path_size, echo, why,
                              typed);
}

owned_text config_lookup_path(const command_text &command, char *path, size_t path_size, bool echo,
                              const char **why, typed_text *typed) {
    typed_keys keys;
    owned_text raw(parse_execute_api(command, parse_mode_config, why, typed ? &keys : nullptr));
    if (typed) {
        typed->text.reset(keys.text);
        typed->same = keys.same;
    }
    if (!raw) return nullptr;
    if (echo) std::printf("SYSDB: %s\n", raw.get());
    owned_text normalised(normalize_path(raw.get()));
    if (!normalised) {
        if (why) *why = "no SysDB path";
        return nullptr;
    }
    // "/cfg/" and the normal form, cut to the buffer as snprintf would cut it.
    std::string_view parts[] = {"/cfg/", normalised.get()};
    size_t used = 0;
    for (std::string_view part : parts) {
        size_t room = path_size > used + 1 ? path_size - used - 1 : 0;
        size_t n = part.size() < room ? part.size() : room;
        std::memcpy(path + used, part.data(), n);
        used += n;
    }
    if (path_size) path[used] = '\0';
    return raw;
}

size_t removal_prefix(std::string_view line, bool standard) {
    if (!standard) return 0;
    size_t at = line.find_first_not_of(' ');
    // Keywords match in any letter case, as the command table's do.
    if (at == std::string_view::npos || line.size() - at < 2 || (line[at] | 0x20) != 'n' ||
        (line[at + 1] | 0x20) != 'o')
        return 0;
    at += 2;
    if (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\n' && line[at] != '\r')
        return 0;
    size_t rest = line.find_first_not_of(" \t", at);
    return rest == std::string_view::npos ? line.size() : rest;
}

}  // namespace qel

using namespace qel;

extern "C" void handle_cfg_command(char *command) {
    QEL_SERIALISED;
    if (!command) return;
    host_conversion host;
    conversion_context &cx = host.cx;
    // A "no" command converts the rest, as a removal of what it names.
    size_t removal = removal_prefix(command, cx.standard());
    if (removal) std::memmove(command, command + removal, std::strlen(command + removal) + 1);
    conversion_scope<bool> removes(cx.removes, removal != 0);
    // The looked-up path is written back into the host's buffer.
    typed_text typed;
    owned_text raw = config_lookup_path(command, command, QEL_COMMAND_BUFFER_SIZE, console_mode == 1,
                                        nullptr, cx.standard() ? &typed : nullptr);
    if (!raw) return;
    QEL_TRC("handle_cfg_command", "normalized path: %s", command);

    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(cx, &insertion);
    if (!doc) return;
    generate_reporting(cx, command, doc.get(), insertion, raw.get(), typed.of(raw.get()));
    print_document(cx, doc.get());
}
