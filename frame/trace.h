// Trace adapters: every record of the library goes through QEL_ERR or
// QEL_TRC, which derive the record's 64-bit descriptor from the arguments:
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

namespace trace_detail {

// Gives -Wformat the whole format and argument list of every record; never called.
[[gnu::format(printf, 1, 2)]] inline void check_format(const char *, ...) {}

template <typename... Args>
inline void err(const char *format, Args... args) {
    _lstrace(qel_ltrace_err, trace_descriptor<Args...>(level_err), format, args...);
}

template <typename... Args>
inline void trc(const char *format, Args... args) {
    _lstrace(qel_ltrace_trc, trace_descriptor<Args...>(level_trc), format, args...);
}

}  // namespace trace_detail

static_assert(trace_descriptor<const char *>(level_err) == 0x30201000000ull);
static_assert(trace_descriptor<const char *, const char *>(level_err) == 0x70301000000ull);
static_assert(trace_descriptor<const char *, int>(level_err) == 0x30301000000ull);
static_assert(trace_descriptor<const char *>(level_trc) == 0x30202000000ull);
static_assert(trace_descriptor<const char *, const char *>(level_trc) == 0x70302000000ull);

}  // namespace qel

// QEL_ERR(operation, format, ...) writes an error record to "qel/err" and
// QEL_TRC a progress record to "qel/trc": the text is "ERR:" or "TRC:", the
// operation's name, a space and the formatted message. The format must be a
// literal; the compiler checks it against the arguments.
#define QEL_TRACE_RECORD_(kind, prefix, operation, format, ...) \
    do { \
        if (false) ::qel::trace_detail::check_format(prefix "%s " format, operation __VA_OPT__(, ) __VA_ARGS__); \
        ::qel::trace_detail::kind(prefix "%s " format, operation __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define QEL_ERR(operation, format, ...) QEL_TRACE_RECORD_(err, "ERR:", operation, format __VA_OPT__(, ) __VA_ARGS__)
#define QEL_TRC(operation, format, ...) QEL_TRACE_RECORD_(trc, "TRC:", operation, format __VA_OPT__(, ) __VA_ARGS__)
