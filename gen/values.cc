// Leaf values: pick the piece of a SysDB text that belongs to a leaf and
// render it by the leaf's YANG type.
#include <arpa/inet.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include <sysutil.h>

#include "frame/serial.h"
#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

// A new copy of n characters of text, or null when out of memory.
char *copy_of(const char *text, size_t n) { return strndup(text, n); }

// The base-10 number at the start of text, cut to 32 bits.
uint32_t word_of(const char *text) {
    return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

char *format_none(const yang_node *, const char *) { return nullptr; }

char *format_copy(const yang_node *, const char *text) {
    return text ? strdup(text) : nullptr;
}

char *format_copy_after_equals(const yang_node *, const char *text) {
    return text ? strdup(value_after_equals(text)) : nullptr;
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

struct type_formatter {
    const char *type;
    value_formatter format;
};

constexpr type_formatter type_formatters[] = {
    {"empty", format_none},
    {"boolean", format_boolean},
    {"int16", format_copy},
    {"int32", format_copy},
    {"int8", format_copy},
    {"string", format_copy},
    {"uint16", format_copy},
    {"uint32", format_copy},
    {"uint64", format_copy},
    {"uint8", format_copy},
    {"kp:Orvex-tam-kp-string", format_copy},
    {"kp:Interface-name", format_copy_after_equals},
    {"kp:Node-id", format_copy_after_equals},
    {"yang:hex-string", format_hex},
    {"inet:ipv4-address", format_ipv4},
    {"inet:port-number", format_copy},
};
static_assert(std::size(type_formatters) == 16);

value_formatter find_formatter(const char *type) {
    // The type asked for last on this thread, by its text: the lines of a
    // file mostly set leaves of a few types.
    thread_local std::string last_type;
    thread_local value_formatter last_format = nullptr;
    thread_local bool known = false;
    if (known && last_type == type) return last_format;
    value_formatter found = nullptr;
    for (const type_formatter &row : type_formatters)
        if (std::strcmp(row.type, type) == 0) {
            found = row.format;
            break;
        }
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

// The leaf's type: its built-in base type, else the type name as written.
const char *type_of(const yang_node *node) {
    if (!node) return nullptr;
    const char *type = yang_type_name(node);
    return type ? type : node->type_name;
}

// The bracketed form of a value: a text that is a run of whole groups,
// "<a>" or "<a><b>" as packed and bracketed SysDB values are, stands for its
// first group; any other text ("<TBD", "<to core> uplink", "a<b>c") is the
// value itself.
struct bracket_group {
    bool has_open;      // the text is a run of groups
    const char *begin;  // content of the first group
    size_t length;
};

bracket_group first_group(const char *text) {
    if (*text != '<') return {false, nullptr, 0};
    const char *first_close = nullptr;
    for (const char *at = text; *at;) {
        if (*at != '<') return {false, nullptr, 0};
        size_t content = std::strcspn(at + 1, "<>");
        if (at[1 + content] != '>') return {false, nullptr, 0};
        if (!first_close) first_close = at + 1 + content;
        at += content + 2;
    }
    return {true, text + 1, static_cast<size_t>(first_close - text - 1)};
}

}  // namespace

char *format_key_value(const yang_node *node, const char *text) {
    if (!text) return nullptr;
    const char *type = type_of(node);
    value_formatter format = type ? find_formatter(type) : nullptr;
    // A key's text is the value itself: no "=" to pass and no brackets.
    if (!format || format == format_copy_after_equals || format == format_none)
        return strdup(text);
    return format(node, text);
}

value_formatter leaf_formatter(const yang_node *node) {
    const char *type = type_of(node);
    return type ? find_formatter(type) : nullptr;
}

bool item_value_into(const yang_node *node, const char *text, std::string &out) {
    return item_value_into(node, leaf_formatter(node), text, out);
}

bool item_value_into(const yang_node *node, value_formatter format, const char *text, std::string &out) {
    if (!text) return false;
    const char *v = value_after_equals(text);
    bracket_group group = first_group(v);
    // Types without a formatter, and those whose formatter copies, take the
    // text (or its first group) as it is: written here without a copy of
    // their own, as most leaves are.
    if (!format || format == format_copy) {
        if (!group.has_open)
            out.assign(v);
        else
            out.assign(group.begin, group.length);
        return true;
    }
    char *result = nullptr;
    if (!group.has_open) {
        result = format(node, v);
    } else {
        char *member = copy_of(group.begin, group.length);
        if (!member) throw std::bad_alloc();
        result = format(node, member);
        std::free(member);
    }
    if (!result) return false;
    std::unique_ptr<char, decltype(&std::free)> held(result, &std::free);
    out.assign(result);
    return true;
}

bool is_interface_type(const yang_node *node) {
    if (!node || !node->type_name) return false;
    std::string_view type = node->type_name;
    if (type == "kp:Interface-name") return true;
    for (std::string_view end : {"interface-name", "interface-ref", "ip-prefix", "ipv4-prefix",
                                 "ipv6-prefix"})
        if (type.size() >= end.size() && type.substr(type.size() - end.size()) == end)
            return true;
    return false;
}

void restore_slashes(char *text) {
    for (; text && *text; text++)
        if (*text == '_') *text = '/';
}

const char *builtin_type_name(const yang_node *node) {
    if (!node) return "string";
    if (const char *base = yang_type_name(node)) return base;
    if (node->primitive_type)
        for (const name_code *row = base_type_table; row->name; row++)
            if (std::strcmp(row->name, node->primitive_type) == 0) return row->name;
    return "string";
}

const char *value_after_equals(const char *text) {
    if (!text) return nullptr;
    const char *equals = std::strchr(text, '=');
    return equals ? equals + 1 : text;
}

char *angle_content(const char *text) {
    if (!text) return nullptr;
    const char *first = std::strpbrk(text, "<>");
    if (!first || *first == '>') return nullptr;
    const char *close = std::strchr(first + 1, '>');
    return close ? copy_of(first + 1, static_cast<size_t>(close - first - 1)) : nullptr;
}

char *format_mac(const yang_node *, const char *text, uint32_t count) {
    if (count == 0 || !text) return nullptr;
    char out[256] = "";
    size_t used = 0;
    const char *at = text;
    for (uint32_t i = 0; i < count; i++) {
        const char *open = std::strchr(at, '<');
        if (!open) return nullptr;
        const char *close = std::strchr(open + 1, '>');
        if (!close) return nullptr;
        // strtol stops at the ">" at the latest.
        auto bits = static_cast<uint32_t>(std::strtol(open + 1, nullptr, 10)) & 0xffffu;
        int n = std::snprintf(out + used, sizeof out - used, "%s%02x:%02x", i ? ":" : "",
                              bits >> 8, bits & 0xffu);
        if (n > 0) used = std::min(sizeof out - 1, used + static_cast<size_t>(n));
        at = close + 1;
    }
    return used ? strdup(out) : nullptr;
}

}  // namespace qel

using namespace qel;

extern "C" {

char *find_item_value(const yang_node *node, const char *text) {
    QEL_SERIALISED;
    try {
        std::string value;
        if (!item_value_into(node, text, value)) return nullptr;
        return strdup(value.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

char *find_tuple_value(const yang_node *node, const char *text) {
    QEL_SERIALISED;
    if (!text || !node || !node->path) return nullptr;
    const char *tick = std::strrchr(node->path, '`');
    if (!tick) return nullptr;
    long index = std::strtol(tick + 1, nullptr, 10);

    // Member i starts at the (i+1)-th "<" behind the first "=".
    const char *equals = std::strchr(text, '=');
    const char *at = equals ? equals + 1 : text + std::strlen(text);
    at += std::strcspn(at, "<");
    for (long i = 0; i < index && *at; i++) {
        at++;
        at += std::strcspn(at, "<");
    }

    const char *type = type_of(node);
    if (!type) return nullptr;
    uint32_t size = node->flags.pack_elem_size;
    if (size <= 1) return find_item_value(node, at);
    if (std::strcmp(type, "yang:mac-address") == 0) return format_mac(node, at, size);
    return nullptr;
}

}  // extern "C"
