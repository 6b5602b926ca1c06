// The schema-helper key/value table. kvTab and its functions (getkvTab,
// getKeyValue, getVal, convertName, freekvTab, showkvTab) are exported and
// declared in qel.h.
#pragma once

#include "qel.h"
