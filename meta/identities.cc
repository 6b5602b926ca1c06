#include "meta/identities.h"

#include <cstring>
#include <new>
#include <unordered_map>

namespace qel {

namespace {

// Identity name to the name of the module that defines it; null when two
// modules define it. Both texts are interned.
std::unordered_map<std::string_view, const char *> identities;

}  // namespace

void note_identity(const char *identity, const char *module) {
    if (!identity || !*identity || !module) return;
    try {
        auto [at, fresh] = identities.try_emplace(identity, module);
        if (!fresh && at->second && std::strcmp(at->second, module) != 0) at->second = nullptr;
    } catch (const std::bad_alloc &) {
        // Without memory the identity stays unknown: its values print as written.
    }
}

const char *identity_module(std::string_view identity) {
    auto found = identities.find(identity);
    return found == identities.end() ? nullptr : found->second;
}

void release_identities() { identities.clear(); }

}  // namespace qel
