// Library settings: the output form and the console behaviour, read by every
// operation at each use and changed only by the host through the setters.
#pragma once

#include <cstdint>

#include "qel.h"

namespace qel {

struct settings_t {
    int32_t type_print = QEL_PRINT_COMPACT_JSON;  // not a QEL_PRINT_* form: XPaths to the trace
    int32_t rpc_tag = 1;                          // wrap XML in a NETCONF rpc element
    int32_t qel_config = 0;                       // 1: edit-config form, values from the document
    int32_t display_bag = 0;                      // trace XPaths of paths holding "~"
    int32_t prompt_len = 0;                       // handed to the shell parser
    int32_t yang_standard = 0;                    // 1: keyed entries, namespaces, RFC 7951 JSON, instance identifiers
    int32_t edit_target = QEL_TARGET_CANDIDATE;   // the datastore an edit-config names
    int32_t yang_key_targets = 1;                 // standard entries also hold the leaves their leafref keys name
};

// The process-wide settings (console_mode is the exported global).
extern settings_t settings;

// The SysDB client's access capture: its switch and output files, shared
// with every process of the node.
inline constexpr const char *edm_switch_file = "/tmp/sysdb_debug_edm_enable";
inline constexpr const char *edm_output_file = "/tmp/sysdb_debug_edm_print";

// Whether documents are printed as JSON on one line, without indentation.
inline bool prints_compact() { return settings.type_print == QEL_PRINT_COMPACT_JSON; }

}  // namespace qel
