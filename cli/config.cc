// Configuration command conversion: one command as a user types it, to YANG
// data printed on the standard output.
#include <cstdio>

#include "cli/parse.h"
#include "frame/owned.h"
#include "frame/trace.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

using namespace qel;

extern "C" void handle_cfg_command(char *command) {
    // The host's buffer holds at least this much; the looked-up path is
    // written back into it.
    constexpr size_t command_buffer_size = 4096;
    if (!command) return;
    owned_text raw(parse_execute_api(command, parse_mode_config));
    if (!raw) return;
    if (console_mode == 1) std::printf("SYSDB: %s\n", raw.get());
    owned_text normalised(normalize_path(raw.get()));
    if (!normalised) return;
    std::snprintf(command, command_buffer_size, "/cfg/%s", normalised.get());
    QEL_TRC("handle_cfg_command", "normalized path: %s", command);

    owned_doc doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return;
    xmlNodePtr insertion = nullptr;
    build_skeleton(doc.get(), &insertion);
    if (!insertion) return;
    gen_yang(command, doc.get(), insertion, raw.get());
    print_document(doc.get());
}
