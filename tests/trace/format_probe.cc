// Compiled by the trace_format tests only: a record whose arguments do not
// match its format must not compile. PROBE picks the mistake.
#include "frame/trace.h"

void probe(const char *text) {
#if PROBE == 1
    QEL_ERR("probe", "count %d", text);
#elif PROBE == 2
    QEL_TRC("probe", "%s and %s", text);
#else
    QEL_ERR("probe", "count %d of %s", 3, text);
    QEL_TRC("probe", "done");
#endif
}
