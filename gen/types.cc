#include "gen/types.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <strings.h>

#include <sysutil.h>

#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

// The base-10 number at the start of text, cut to 32 bits.
uint32_t word_of(const char *text) {
    return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

// The words true and false, in any letter case, stand for themselves; any
// other text is read as a number, 0 being false.
char *format_boolean(const yang_node *, const char *text) {
    if (!text) return nullptr;
    if (strcasecmp(text, "true") == 0) return strdup("true");
    if (strcasecmp(text, "false") == 0) return strdup("false");
    return strdup(word_of(text) != 0 ? "true" : "false");
}

char *format_hex(const yang_node *, const char *text) {
    if (!text) return nullptr;
    char out[256];
    std::snprintf(out, sizeof out, "%x", word_of(value_after_equals(text)));
    return strdup(out);
}

// Four decimal numbers of 0 to 255 joined by ".", nothing else.
bool is_dotted_quad(const char *text) {
    in_addr ignored;
    return inet_pton(AF_INET, text, &ignored) == 1;
}

// The CLI gives IPv4 values as dotted quads, which are kept as they are; any
// other text is the decimal stored word of the address.
char *format_ipv4(const yang_node *, const char *text) {
    if (!text) return nullptr;
    const char *v = value_after_equals(text);
    if (is_dotted_quad(v)) return strdup(v);
    const char *quad = inet_ntoa_r(word_of(v));
    return quad ? strdup(quad) : nullptr;
}

using json = json_kind;
using check = value_rule;

// Every built-in type. RFC 7951 writes the integers of up to 32 bits as
// numbers, the 64-bit ones as strings.
constexpr type_rules builtin_types[] = {
    {"binary", json::string, check::any, false, 0, nullptr},
    {"bits", json::string, check::any, false, 0, nullptr},
    {"boolean", json::boolean, check::boolean, false, 0, format_boolean},
    {"decimal64", json::string, check::decimal64, false, 0, nullptr},
    {"empty", json::empty, check::any, false, 0, format_none},
    {"enumeration", json::string, check::any, false, 0, nullptr},
    {"identityref", json::identity, check::any, false, 0, nullptr},
    {"instance-identifier", json::string, check::any, false, 0, nullptr},
    {"int8", json::number, check::integer, true, 0x7f, format_copy},
    {"int16", json::number, check::integer, true, 0x7fff, format_copy},
    {"int32", json::number, check::integer, true, 0x7fffffff, format_copy},
    {"int64", json::string, check::integer, true, 0x7fffffffffffffff, nullptr},
    {"leafref", json::string, check::any, false, 0, nullptr},
    {"string", json::string, check::any, false, 0, format_copy},
    {"uint8", json::number, check::integer, false, 0xff, format_copy},
    {"uint16", json::number, check::integer, false, 0xffff, format_copy},
    {"uint32", json::number, check::integer, false, 0xffffffff, format_copy},
    {"uint64", json::string, check::integer, false, 0xffffffffffffffff, format_copy},
    {"union", json::string, check::any, false, 0, nullptr},
};

// Derived types of the platform that the CLI writes in a form of their own.
struct derived_formatter {
    const char *type;
    value_formatter format;
};

constexpr derived_formatter derived_formatters[] = {
    {"kp:Orvex-tam-kp-string", format_copy},
    {"kp:Interface-name", format_copy_after_equals},
    {"kp:Node-id", format_copy_after_equals},
    {"yang:hex-string", format_hex},
    {"inet:ipv4-address", format_ipv4},
    {"inet:port-number", format_copy},
};

value_formatter find_formatter(const char *type) {
    for (const type_rules &row : builtin_types)
        if (std::strcmp(row.name, type) == 0) return row.format;
    for (const derived_formatter &row : derived_formatters)
        if (std::strcmp(row.type, type) == 0) return row.format;
    return nullptr;
}

}  // namespace

char *format_none(const yang_node *, const char *) { return nullptr; }

char *format_copy(const yang_node *, const char *text) {
    return text ? strdup(text) : nullptr;
}

char *format_copy_after_equals(const yang_node *, const char *text) {
    return text ? strdup(value_after_equals(text)) : nullptr;
}

const type_rules *builtin_rules(std::string_view name) {
    for (const type_rules &row : builtin_types)
        if (name == row.name) return &row;
    return nullptr;
}

value_formatter formatter_named(const char *type) {
    // The type asked for last on this thread, by its text: the lines of a
    // file mostly set leaves of a few types.
    thread_local std::string last_type;
    thread_local value_formatter last_format = nullptr;
    thread_local bool known = false;
    if (known && last_type == type) return last_format;
    value_formatter found = find_formatter(type);
    try {
        known = false;
        last_type = type;
        last_format = found;
        known = true;
    } catch (const std::bad_alloc &) {
        // Not kept: found again next time.
    }
    return found;
}

}  // namespace qel
