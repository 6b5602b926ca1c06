// Library settings: the output form and the console behaviour, read by every
// operation at each use and changed only by the host through the setters.
#pragma once

#include <cstdint>

namespace qel {

struct settings_t {
    int32_t type_print = 4;  // 1 XML, 2 JSON, 4 compact JSON, other: XPaths to the trace
    int32_t rpc_tag = 1;     // wrap XML in a NETCONF rpc element
    int32_t qel_config = 0;  // 1: edit-config form, values from the document
    int32_t display_bag = 0; // trace XPaths of paths holding "~"
    int32_t prompt_len = 0;  // handed to the shell parser
    int32_t yang_standard = 0; // 1: keyed entries, namespaces, RFC 7951 JSON, instance identifiers
};

// The process-wide settings (console_mode is the exported global).
extern settings_t settings;

}  // namespace qel
