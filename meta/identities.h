// The identities that modules list in their kp-identity header elements,
// each with the module that defines it.
#pragma once

#include <string_view>

namespace qel {

// note_identity records one (both texts interned); identity_module gives
// the name of the one module that defines it, or null when none or two do.
void note_identity(const char *identity, const char *module);
const char *identity_module(std::string_view identity);
void release_identities();

}  // namespace qel
