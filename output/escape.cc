#include "output/escape.h"

#include "frame/text.h"

namespace qel {

namespace {

// "&", "<" and ">" as entities, and with quotes the double quote as well.
std::string xml_entities(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    append_xml_entities(out, text, quotes);
    return out;
}

}  // namespace

void append_xml_entities(std::string &out, std::string_view text, bool quotes) {
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const char *entity;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"':
            if (!quotes) continue;
            entity = "&quot;";
            break;
        default: continue;
        }
        out.append(text.substr(plain, i - plain));
        out.append(entity);
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

// XML text content, cut to the longest line.
std::string xml_escape(std::string_view text) {
    std::string out = xml_entities(text, false);
    // A line longer than the scratch area is cut; never in the middle of an
    // entity, which would leave a bare "&".
    if (out.size() > line_limit) {
        out.resize(line_limit);
        size_t amp = out.rfind('&');
        if (amp != std::string::npos && out.find(';', amp) == std::string::npos) out.resize(amp);
    }
    return out;
}

// A JSON string's content, escaped as RFC 8259 asks.
void json_escape(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out.push_back(hex[u >> 4]);
                out.push_back(hex[u & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
}

bool needs_escapes(std::string_view text) {
    for (char c : text)
        if (c == '&' || c == '<' || c == '>') return true;
    return false;
}

}  // namespace qel
