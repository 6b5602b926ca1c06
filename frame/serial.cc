/*
 * The mutex is built on first use, whichever caller comes first.
 */
#include "frame/serial.h"

namespace qel {

std::recursive_mutex &entry_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace qel
