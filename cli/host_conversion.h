// The conversion of a printing front-end or of a host's own call: started
// from the process-wide settings, with kvTab as its key/value table, the
// exported content_flag as its content flag, which it stores back when it
// ends, and conversion_line and conversion_removes as its command's line and
// removal. The printing front-ends (handle_cfg_command, cli_origami,
// handle_oper_command) and the step-by-step calls (gen_yang, eval_parse)
// keep the exported globals working as hosts know them this way.
#pragma once

#include "frame/conversion.h"

namespace qel {

class host_conversion {
public:
    host_conversion();
    ~host_conversion();
    host_conversion(const host_conversion &) = delete;
    host_conversion &operator=(const host_conversion &) = delete;

    conversion_context cx;
};

// The context of one call of the text API in format: the settings as they
// stand, with the form that format and configuration (edit-config or get)
// select; no key/value table, no content yet.
conversion_context call_conversion(qel_format format, bool configuration);

}  // namespace qel
