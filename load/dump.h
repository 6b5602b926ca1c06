// Model dumps and the node-record builder: exported operations for a host
// that looks at the loaded model or at metadata XML; the library itself never
// calls them. Everything is declared in qel.h.
#pragma once

#include "qel.h"
