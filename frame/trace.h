// Trace adapters: every record of the library goes through qel::err or
// qel::trc, which derive the record's 64-bit descriptor from the arguments:
// bits 24-31 the level (1 error, 2 progress), bits 32-39 the argument count
// with the format counted first, bits 40-47 the mask of string arguments
// (bit 0 being the format).
#pragma once

#include <cstdint>
#include <type_traits>

#include <ltrace.h>

#include "qel.h"

namespace qel {

template <typename T>
constexpr bool is_text_arg_v = std::is_same_v<std::decay_t<T>, const char *> ||
                               std::is_same_v<std::decay_t<T>, char *>;

template <typename... Args>
constexpr uint64_t trace_descriptor(uint64_t level) {
    uint64_t count = 1 + sizeof...(Args);
    uint64_t mask = 1;  // the format
    uint64_t bit = 2;
    ((mask |= is_text_arg_v<Args> ? bit : 0, bit <<= 1), ...);
    return (mask << 40) | (count << 32) | (level << 24);
}

constexpr uint64_t level_err = 1;
constexpr uint64_t level_trc = 2;

// An error record to "qel/err"; the format begins "ERR:%s " and the first
// argument names the reporting operation.
template <typename... Args>
inline void err(const char *format, Args... args) {
    _lstrace(qel_ltrace_err, trace_descriptor<Args...>(level_err), format, args...);
}

// A progress record to "qel/trc"; the format begins "TRC:%s ".
template <typename... Args>
inline void trc(const char *format, Args... args) {
    _lstrace(qel_ltrace_trc, trace_descriptor<Args...>(level_trc), format, args...);
}

static_assert(trace_descriptor<const char *>(level_err) == 0x30201000000ull);
static_assert(trace_descriptor<const char *, const char *>(level_err) == 0x70301000000ull);
static_assert(trace_descriptor<const char *, int>(level_err) == 0x30301000000ull);
static_assert(trace_descriptor<const char *>(level_trc) == 0x30202000000ull);
static_assert(trace_descriptor<const char *, const char *>(level_trc) == 0x70302000000ull);

}  // namespace qel
