// The state of one conversion (a command, a file, a show command, a call of
// the text API): the settings as they stood when it started, the key/value
// table its leaves take their values from, and whether its document got
// content. Generation and the writers read these, never the process-wide
// settings, so that a conversion is not changed by what runs beside it.
#pragma once

#include <cstdint>

#include "frame/settings.h"
#include "qel.h"

namespace qel {

struct source_names;

struct conversion_context {
    settings_t settings;
    // A show command's key/value table (getKeyValue's layout), or null.
    char **kv_table = nullptr;
    // The value that kv_table gives an element of the given name, or null;
    // set together with kv_table by the front-end that filled it.
    const char *(*kv_value)(char **table, const char *element_name) = nullptr;
    // Raised to 1 by every element built for the instance document; the
    // writers print only while it is 1.
    int content_flag = 0;
    // The inputs a change set came from: when set, the XML writer puts a
    // comment naming the input line before every element that carries one.
    const source_names *sources = nullptr;
    // The command being converted: its input line, which the elements it
    // makes or sets take as their line (0 outside a conversion of lines),
    // and whether it removes what it names (a "no" command).
    uint32_t line = 0;
    bool removes = false;

    // Whether documents are printed as JSON on one line, without indentation.
    bool prints_compact() const { return settings.type_print == QEL_PRINT_COMPACT_JSON; }
    // Whether documents are printed as JSON, indented or compact.
    bool prints_json() const {
        return settings.type_print == QEL_PRINT_JSON || settings.type_print == QEL_PRINT_COMPACT_JSON;
    }
    // Whether type_print asks for a document at all (otherwise XPaths are traced).
    bool prints_document() const { return settings.type_print == QEL_PRINT_XML || prints_json(); }
    // Whether the document holds standard instance data.
    bool standard() const { return settings.yang_standard == 1; }
    // Whether the document is an edit-config, its leaves holding the command's values.
    bool edits() const { return settings.qel_config == 1; }
};

// A context that starts now: the process-wide settings as they stand, no
// key/value table, no content.
conversion_context starting_conversion();

}  // namespace qel
