#include "frame/trace.h"

extern "C" {

// The handles of "qel/err" and "qel/trc"; 0 until qel_init opens them.
ltrace_handle_t qel_ltrace_err = 0;
ltrace_handle_t qel_ltrace_trc = 0;

}  // extern "C"
