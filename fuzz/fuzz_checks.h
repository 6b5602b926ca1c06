// Checks the fuzz targets make of a converted document: that it is
// well-formed in its format, and the values it holds, to be compared with
// what the input spelled out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "qel.h"

namespace qel_fuzz {

// Ends the run with what went wrong and the text that showed it.
[[noreturn]] inline void fail(const char *what, std::string_view text) {
    std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

inline std::string trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Counts libxml2's errors, but for a namespace name that is no valid URI:
// namespaces are written as the metadata gives them, and a namespace name
// is only meant to be one.
inline void count_xml_error(void *errors, xmlErrorPtr error) {
    if (error && error->level >= XML_ERR_ERROR && error->code != XML_WAR_NS_URI &&
        error->code != XML_WAR_NS_URI_RELATIVE)
        ++*static_cast<int *>(errors);
}

// Whether text parses as XML with every prefix declared; the trimmed text of
// every element that holds text goes to values.
inline bool xml_values(const std::string &text, std::set<std::string> &values) {
    int errors = 0;
    xmlSetStructuredErrorFunc(&errors, count_xml_error);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc && errors != 0) {
        xmlFreeDoc(doc);
        return false;
    }
    if (!doc) return false;
    auto walk = [&](auto &self, xmlNodePtr node) -> void {
        for (xmlNodePtr c = node; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                xmlChar *content = xmlNodeGetContent(c);
                if (content) {
                    if (!xmlFirstElementChild(c))
                        values.insert(trimmed(reinterpret_cast<const char *>(content)));
                    xmlFree(content);
                }
                self(self, c->children);
            }
        }
    };
    walk(walk, xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return true;
}

// A strict JSON reader (RFC 8259, UTF-8 text) that keeps every string and
// number; with unique_members, an object that names a member twice is not
// valid either.
class json_reader {
public:
    json_reader(std::string_view text, std::set<std::string> &values, bool unique_members = false)
        : s_(text), values_(values), unique_(unique_members) {}

    bool document() {
        blanks();
        if (!value(0)) return false;
        blanks();
        return at_ == s_.size();
    }

private:
    void blanks() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool eat(char c) {
        blanks();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool string(std::string &out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        ++at_;
        while (at_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                --at_;
                if (!utf8(out)) return false;
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (at_ >= s_.size()) return false;
            char e = s_[at_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                if (at_ + 4 > s_.size()) return false;
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = hex(s_[at_++]);
                    if (h < 0) return false;
                    code = code * 16 + static_cast<unsigned>(h);
                }
                // Kept as a marker: a value with an escape is compared as such.
                char mark[8];
                std::snprintf(mark, sizeof mark, "\\u%04x", code);
                out += code < 0x80 ? std::string(1, static_cast<char>(code)) : std::string(mark);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    // One UTF-8 sequence at at_, appended to out; no overlong form, no surrogate.
    bool utf8(std::string &out) {
        auto lead = static_cast<unsigned char>(s_[at_]);
        size_t n = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                      : (lead >> 3) == 30   ? 4
                                                            : 0;
        if (n == 0 || at_ + n > s_.size()) return false;
        uint32_t code = lead & (0x7F >> n);
        for (size_t i = 1; i < n; i++) {
            auto next = static_cast<unsigned char>(s_[at_ + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        out.append(s_.substr(at_, n));
        at_ += n;
        return true;
    }
    bool number() {
        size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ >= s_.size()) return false;
        if (s_[at_] == '0') {
            ++at_;
        } else if (s_[at_] >= '1' && s_[at_] <= '9') {
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        } else {
            return false;
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            size_t digits = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == digits) return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            size_t digits = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            if (at_ == digits) return false;
        }
        values_.insert(std::string(s_.substr(start, at_ - start)));
        return true;
    }
    bool value(int depth) {
        if (depth > 512) return false;
        blanks();
        if (at_ >= s_.size()) return false;
        char c = s_[at_];
        if (c == '{') {
            ++at_;
            if (eat('}')) return true;
            std::set<std::string> names;
            do {
                blanks();
                std::string name;
                if (!string(name) || !eat(':') || !value(depth + 1)) return false;
                if (unique_ && !names.insert(name).second) return false;
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++at_;
            if (eat(']')) return true;
            do {
                if (!value(depth + 1)) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) return false;
            values_.insert(text);
            return true;
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    std::string_view s_;
    std::set<std::string> &values_;
    bool unique_;
    size_t at_ = 0;
};

inline bool json_values(std::string_view text, std::set<std::string> &values) {
    return json_reader(text, values).document();
}

// Whether every line of text is an XPath: it begins with "/" and holds no
// control character.
inline bool xpath_lines(std::string_view text) {
    if (text.empty() || text.back() != '\n') return false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.empty() || line[0] != '/') return false;
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20) return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

// Fails the run unless out is well-formed in format. The values of an XML or
// JSON document go to values; false for XPath lines, which hold none.
inline bool document_values(qel_format format, const std::string &out, std::set<std::string> &values) {
    switch (format) {
    case QEL_XML:
    case QEL_RPC:
        if (!xml_values(out, values)) fail("ill-formed XML", out);
        return true;
    case QEL_JSON:
    case QEL_JSON_COMPACT:
        if (!json_values(out, values)) fail("invalid JSON", out);
        return true;
    case QEL_XPATHS: break;
    }
    if (!xpath_lines(out)) fail("a line that is no XPath", out);
    return false;
}

}  // namespace qel_fuzz
