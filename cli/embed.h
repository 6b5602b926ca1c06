// What the text-returning front-ends share: the checks of a call's
// arguments, the fold and the texts it hands back. Each call converts in a
// context of its own (call_conversion), the process-wide settings untouched.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cli/origami.h"
#include "frame/conversion.h"
#include "meta/model.h"
#include "qel.h"

namespace qel {

inline bool known_format(qel_format format) { return format >= QEL_XML && format <= QEL_XPATHS; }

inline bool loaded() { return yang_roots != nullptr && yang_modules != nullptr; }

// A new heap text holding text (qel_free releases it).
inline char *heap_text(const std::string &text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// What a call returns for the outcomes of its folds: out of memory before
// lines left unconverted, 0 when neither.
inline uint32_t outcome_code(const fold_outcome &a, const fold_outcome &b) {
    if (a.no_memory || b.no_memory) return QEL_ERR_NOMEM;
    if (!a.unconverted.empty() || !b.unconverted.empty()) return QEL_ERR_PARSE;
    return 0;
}
inline uint32_t outcome_code(const fold_outcome &outcome) { return outcome_code(outcome, outcome); }

// Folds the lines of config into doc below insertion, indexed while it
// runs, with its outcome. False when the stack of open lines could not be
// made (out of memory, recorded under caller's name). Throws std::bad_alloc.
bool fold_config_text(conversion_context &cx, const char *config, const char *caller, xmlDocPtr doc,
                      xmlNodePtr insertion, fold_outcome &outcome);

}  // namespace qel
