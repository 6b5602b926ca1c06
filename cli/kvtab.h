// The schema-helper key/value table. kvTab and its functions (getkvTab,
// getKeyValue, getVal, convertName, freekvTab, showkvTab) are exported and
// declared in qel.h.
#pragma once

#include <string>

#include "qel.h"

namespace qel {

// Fills kvTab for command as getkvTab does. When schema_helper could not be
// started, sets *failure (when given) to why, naming the program and PATH.
char **fill_kvtab(const char *command, std::string *failure);

// The value that table gives the element named element_name: the entry of
// its normalised name (convertName), or null. What a conversion's writers
// look leaf values up with.
const char *kvtab_value(char **table, const char *element_name);

}  // namespace qel
