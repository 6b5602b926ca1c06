// What every caller of the text-returning functions needs: the one way to
// free a result, and the words for a result code.
#include <cstdlib>

#include "qel.h"

extern "C" {

void qel_free(void *p) { std::free(p); }

const char *qel_strerror(uint32_t code) {
    switch (code) {
    case 0: return "success";
    case QEL_ERR_PARSE: return "some input did not convert";
    case QEL_ERR_NOMEM: return "out of memory";
    case QEL_ERR_ARGUMENT: return "bad argument (a null pointer or an unknown format)";
    case QEL_ERR_NOT_LOADED: return "no model loaded";
    case QEL_ERR_SHOW_FAILED: return "the show command failed";
    case QEL_ERR_NO_DATA: return "the show command read no data that the model maps";
    default: {
        // qel_init's codes: a trace-library code or an errno value.
        const char *text = cerr_strerror(static_cast<int>(code));
        return text ? text : "error";
    }
    }
}

}  // extern "C"
