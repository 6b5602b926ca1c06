// One process-wide lock over the library's entry points: the library keeps
// process-wide state (the model, the settings, kvTab, scratch areas, the
// SysDB capture), so calls from several host threads wait their turn and
// run one at a time. The lock is recursive, as entry points call each other.
#pragma once

#include <mutex>

namespace qel {

std::recursive_mutex &entry_mutex();

}  // namespace qel

// The first statement of an exported function: holds the lock until it returns.
#define QEL_SERIALISED std::lock_guard<std::recursive_mutex> qel_serialised_(::qel::entry_mutex())
