// Values checked against their leaf's type before standard data is built
// from them, so that a value the type cannot hold is refused, not rendered
// as something else.
#include <arpa/inet.h>

#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>

#include "gen/gen.h"
#include "gen/types.h"
#include "meta/model.h"

namespace qel {

namespace {

constexpr uint64_t int64_magnitude_max = 0x7fffffffffffffff;

// The name part of a prefixed type name.
std::string_view unprefixed(const char *type) {
    std::string_view name = type ? type : "";
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether text is word in any letter case.
bool same_letters(std::string_view text, std::string_view word) {
    return text.size() == word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The decimal digits as a number; false when they overflow 64 bits.
bool digits_value(std::string_view digits, uint64_t &out) {
    out = 0;
    for (char c : digits) {
        auto d = static_cast<uint64_t>(c - '0');
        if (out > (UINT64_MAX - d) / 10) return false;
        out = out * 10 + d;
    }
    return true;
}

// An optional sign, then text; the sign is taken off text.
bool take_sign(std::string_view &text) {
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return negative;
}

bool is_ipv4(std::string_view text, bool zone) {
    if (zone) {
        size_t percent = text.find('%');
        if (percent != std::string_view::npos) {
            if (percent + 1 == text.size()) return false;
            text = text.substr(0, percent);
        }
    }
    if (text.size() > 15) return false;
    char quad[16];
    std::memcpy(quad, text.data(), text.size());
    quad[text.size()] = '\0';
    in_addr ignored;
    return inet_pton(AF_INET, quad, &ignored) == 1;
}

// "what: 'text'", the text cut after 64 bytes (not inside a character).
std::string reason(const char *what, std::string_view text) {
    constexpr size_t shown_max = 64;
    bool cut = text.size() > shown_max;
    if (cut) {
        size_t n = shown_max;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
        text = text.substr(0, n);
    }
    std::string out = what;
    out += ": '";
    out += text;
    out += cut ? "'..." : "'";
    return out;
}

}  // namespace

value_rule rule_of(const yang_node *node) {
    value_rule rule;
    if (!node || (node->flags.kind != kind_leaf && node->flags.kind != kind_leaf_list)) return rule;
    const char *builtin = builtin_type_name(node);
    rule.type = builtin;
    if (const type_rules *rules = builtin_rules(builtin)) {
        rule.kind = rules->check;
        rule.is_signed = rules->is_signed;
        rule.max = rules->max;
    }
    if (std::strcmp(builtin, "string") == 0) {
        // The address types are strings with a pattern; the CLI also gives
        // an address as its decimal stored word.
        std::string_view name = unprefixed(node->type_name);
        if (name == "ipv4-address" || name == "ipv4-address-no-zone") {
            rule.kind = value_rule::ipv4;
            rule.zone = name == "ipv4-address";
        }
    }
    return rule;
}

bool value_fits(const value_rule &rule, std::string_view text, std::string *why) {
    auto refuse = [&](const std::string &message) {
        if (why) *why = message;
        return false;
    };
    switch (rule.kind) {
    case value_rule::any:
        return true;
    case value_rule::boolean:
        if (same_letters(text, "true") || same_letters(text, "false") || text == "0" || text == "1")
            return true;
        return refuse(reason("not a boolean", text));
    case value_rule::integer: {
        std::string_view digits = text;
        bool negative = take_sign(digits);
        std::string_view type = rule.type;
        if (!all_digits(digits) || (negative && !rule.is_signed))
            return refuse(reason((std::string(type[0] == 'i' ? "not an " : "not a ") += type).c_str(), text));
        uint64_t magnitude = 0;
        bool fits = digits_value(digits, magnitude) &&
                    (negative ? magnitude <= rule.max + (rule.is_signed ? 1 : 0) : magnitude <= rule.max);
        if (!fits) return refuse(reason((std::string("out of range for ") += type).c_str(), text));
        return true;
    }
    case value_rule::decimal64: {
        std::string_view number = text;
        bool negative = take_sign(number);
        size_t point = number.find('.');
        std::string_view whole = number.substr(0, point);
        std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
        if (!all_digits(whole) || (point != std::string_view::npos && !all_digits(fraction)))
            return refuse(reason("not a decimal64", text));
        // Held as a 64-bit number of units of at least one fraction digit,
        // and of at most 18.
        std::string units(whole);
        units += fraction.empty() ? std::string_view("0") : fraction;
        size_t lead = units.find_first_not_of('0');
        uint64_t magnitude = 0;
        bool fits = fraction.size() <= 18 &&
                    (lead == std::string::npos ||
                     (digits_value(std::string_view(units).substr(lead), magnitude) &&
                      magnitude <= int64_magnitude_max + (negative ? 1 : 0)));
        if (!fits) return refuse(reason("out of range for decimal64", text));
        return true;
    }
    case value_rule::ipv4:
        if (is_ipv4(text, rule.zone)) return true;
        if (all_digits(text)) {
            uint64_t word = 0;
            if (digits_value(text, word) && word <= 0xffffffff) return true;
        }
        return refuse(reason("not an IPv4 address", text));
    }
    return true;
}

}  // namespace qel
