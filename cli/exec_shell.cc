// Exec shell detection: the process ID of the node's running "exec" process,
// read off the first line of the platform's process listing.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sysutil.h>

#include "cli/child.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "qel.h"

namespace qel {

namespace {

// Router types whose lister is "ps -e"; every other type has "pidin".
constexpr uint32_t ps_router_types = 0x34A0;  // types 5, 7, 10, 12 and 13
constexpr uint32_t highest_typed_router = 13;

constexpr const char *ps_listing = "ps -e | grep exec";
constexpr const char *pidin_listing = "pidin | grep exec";

const char *listing_command(uint32_t router_type) {
    if (router_type <= highest_typed_router && ((ps_router_types >> router_type) & 1u))
        return ps_listing;
    return pidin_listing;
}

}  // namespace

}  // namespace qel

extern "C" {

void find_exec_shell(char **result) {
    QEL_SERIALISED;
    if (!result) return;
    qel::child_process lister("find_exec_shell");
    if (!lister.start_shell(qel::listing_command(platform_get_router_type()))) {
        QEL_ERR("find_exec_shell", "fp open failure");
        return;
    }
    char line[4096];
    bool continued = false;
    if (lister.read_line(line, sizeof line, continued)) {
        char *start = line;
        while (*start && std::isspace(static_cast<unsigned char>(*start))) start++;
        char *end = start;
        while (*end && std::isdigit(static_cast<unsigned char>(*end))) end++;
        // Only a number that something follows, if only the line end, is
        // taken; a first field that is not a number gives the empty text.
        if (*start && *end) {
            *end = '\0';
            if (char *copy = strdup(start)) {
                free(*result);
                *result = copy;
            }
        }
    }
    lister.finish();
}

}  // extern "C"
