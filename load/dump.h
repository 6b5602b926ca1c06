// Model dumps and the node-record builder: exported operations for a host
// that looks at the loaded model or at metadata XML; the library itself never
// calls them. Everything is declared in qel.h.
#pragma once

#include "qel.h"

#include <cstdint>

namespace qel {

// Bytes the outline builder of dump_yang_node has written or moved so far
// in this process: its work, which grows with the length of the text alone.
uint64_t dump_work_done();

}  // namespace qel
