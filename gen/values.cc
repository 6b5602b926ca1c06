// Leaf values: pick the piece of a SysDB text that belongs to a leaf and
// render it by the leaf's YANG type.
#include <algorithm>
#include <memory>
#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/serial.h"
#include "gen/gen.h"
#include "gen/types.h"
#include "meta/model.h"

namespace qel {

namespace {

// A new copy of n characters of text, or null when out of memory.
char *copy_of(const char *text, size_t n) { return strndup(text, n); }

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
    value_formatter format = type ? formatter_named(type) : nullptr;
    // A key's text is the value itself: no "=" to pass and no brackets.
    if (!format || format == format_copy_after_equals || format == format_none)
        return strdup(text);
    return format(node, text);
}

value_formatter leaf_formatter(const yang_node *node) {
    const char *type = type_of(node);
    return type ? formatter_named(type) : nullptr;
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
