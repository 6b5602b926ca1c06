// The rules of each built-in type, in one table that generation and the
// writers both read: its name, how a value is written in JSON, what a
// command's value may be, and how a SysDB text renders.
#pragma once

#include <cstdint>
#include <string_view>

#include "gen/gen.h"
#include "qel.h"

namespace qel {

// How a leaf's value is written in JSON (RFC 7951).
enum class json_kind : uint8_t {
    string,    // a JSON string (64-bit integers and decimal64 too)
    number,    // a number when the text is an integer, else a string
    boolean,   // true or false when the text is one of them, else a string
    empty,     // [null]
    identity,  // a string qualified with the module that defines the identity
};

struct type_rules {
    const char *name;  // the built-in type's name
    json_kind json;
    value_rule::kind_t check;  // what a command's value may be
    bool is_signed;            // an integer's sign
    uint64_t max;              // an integer's greatest magnitude
    value_formatter format;    // how a SysDB text renders; null: as written
};

// The rules of a built-in type by its name, or null for any other name.
const type_rules *builtin_rules(std::string_view name);

// The formatter of a type as a leaf names it: a built-in type, or one of the
// derived types that the CLI writes in a form of its own. Null: the text is
// the value as it is.
value_formatter formatter_named(const char *type);

// Formatters whose work callers do without them: the text as it is, the
// text after its "=", and no value.
char *format_copy(const yang_node *node, const char *text);
char *format_copy_after_equals(const yang_node *node, const char *text);
char *format_none(const yang_node *node, const char *text);

}  // namespace qel
