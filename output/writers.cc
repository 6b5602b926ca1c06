#include "output/writers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "frame/owned.h"
#include "frame/settings.h"
#include "gen/gen.h"
#include "qel.h"

namespace qel {

namespace {

// The limits of the text builder's scratch areas: a line keeps at most 4095
// characters, an indentation at most 4095 spaces.
constexpr size_t line_limit = 4095;
constexpr uint64_t tabs_limit = 4095;

constexpr std::string_view rpc_open =
    "rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";

bool compact() { return settings.type_print == 4; }

bool json_form() { return settings.type_print == 2 || settings.type_print == 4; }

// Appends one line as _line does: indentation and line end except in the
// compact form, the line itself cut to the scratch area. The writers build
// one growing text instead of resizing a heap text for every line, which
// keeps printing linear in the size of the document.
void put_line(std::string &out, uint32_t level, std::string_view line) {
    bool flat = compact();
    if (!flat && level != 0) out.append(std::min<uint64_t>(2ull * level, tabs_limit), ' ');
    out.append(line.substr(0, line_limit));
    if (!flat) out.push_back('\n');
}

// strip_trailing_comma on a growing text: the last character when it is ",",
// else the one before it when that is ",".
void strip_comma(std::string &text) {
    size_t n = text.size();
    if (n < 2) return;
    if (text[n - 1] == ',') {
        text.pop_back();
    } else if (text[n - 2] == ',') {
        text[n - 2] = text[n - 1];
        text.pop_back();
    }
}

std::string_view element_name(xmlNodePtr element) {
    return element->name ? std::string_view(reinterpret_cast<const char *>(element->name))
                         : std::string_view();
}

// The name an end tag carries: the bare name when the name holds its xmlns
// declaration, else the whole name.
std::string_view closing_name(std::string_view name) {
    if (name.find("xmlns=") == std::string_view::npos) return name;
    return name.substr(0, name.find_first_of(" \t"));
}

owned_xml_text get_attribute(xmlNodePtr element, const char *name) {
    return owned_xml_text(xmlGetProp(element, reinterpret_cast<const xmlChar *>(name)));
}

// The value of an element without element children: its "value" attribute in
// the configuration form, else the kvTab entry of its normalised name.
std::optional<std::string> leaf_value(xmlNodePtr element) {
    if (settings.qel_config == 1) {
        owned_xml_text value = get_attribute(element, "value");
        if (!value) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(value.get()));
    }
    if (!kvTab || !element->name) return std::nullopt;
    auto *name = reinterpret_cast<const char *>(element->name);
    owned_text key(convertName(const_cast<char *>(name), 0));  // read only, never released
    if (!key) return std::nullopt;
    const char *value = getVal(kvTab, key.get());
    if (!value) return std::nullopt;
    return std::string(value);
}

// XML text content: "&", "<" and ">" as entities.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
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

// The JSON name: the name up to its first space, qualified with the module
// named after "Orvex" when the rest of the name from there holds no ":".
std::string json_name(std::string_view name) {
    std::string_view bare = name.substr(0, name.find(' '));
    size_t at = name.find("Orvex");
    if (at == std::string_view::npos) return std::string(bare);
    std::string_view rest = name.substr(at);
    if (rest.find(':') != std::string_view::npos) return std::string(bare);
    std::string_view module = rest.substr(0, rest.rfind('"'));
    std::string out(module);
    out += ':';
    out += bare;
    return out;
}

// "\"<escaped JSON name>\"" followed by tail.
std::string json_member(xmlNodePtr element, std::string_view tail) {
    std::string line = "\"";
    json_escape(line, json_name(element_name(element)));
    line += '"';
    line += tail;
    return line;
}

void xml_into(std::string &out, xmlNodePtr element, uint32_t level) {
    std::string_view name = element_name(element);
    std::string start_tag = "<";
    start_tag += name;
    if (xmlNodePtr child = xmlFirstElementChild(element)) {
        start_tag += '>';
        put_line(out, level, start_tag);
        for (; child; child = xmlNextElementSibling(child)) xml_into(out, child, level + 1);
    } else {
        std::optional<std::string> value = leaf_value(element);
        if (!value) {
            start_tag += "/>";
            put_line(out, level, start_tag);
            return;
        }
        start_tag += '>';
        put_line(out, level, start_tag);
        put_line(out, level + 1, xml_escape(*value));
    }
    std::string end_tag = "</";
    end_tag += closing_name(name);
    end_tag += '>';
    put_line(out, level, end_tag);
}

void json_into(std::string &out, xmlNodePtr element, uint32_t level) {
    owned_xml_text node = get_attribute(element, "node");
    std::string_view kind = node ? reinterpret_cast<const char *>(node.get()) : "";
    if (kind == "container") {
        put_line(out, level, json_member(element, " : {"));
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            json_into(out, c, level + 1);
        strip_comma(out);
        put_line(out, level, "},");
    } else if (kind == "list") {
        put_line(out, level, json_member(element, " : ["));
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
            put_line(out, level + 1, "{");
            json_into(out, c, level + 2);
            strip_comma(out);
            put_line(out, level + 1, "},");
        }
        strip_comma(out);
        put_line(out, level, "],");
    } else if (kind == "leaf" || kind == "leaf-list") {
        // A leaf-list prints as a leaf does, so that its data is not lost.
        std::optional<std::string> value = leaf_value(element);
        if (!value) {
            put_line(out, level, json_member(element, " : [ null ],"));
        } else {
            std::string line = json_member(element, " : \"");
            json_escape(line, *value);
            line += "\",";
            put_line(out, level, line);
        }
    } else {
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            json_into(out, c, level);
    }
}

// A new heap text holding text, or null.
char *heap_copy(const std::string &text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

void build_skeleton(xmlDocPtr doc, xmlNodePtr *insertion) {
    if (insertion) *insertion = nullptr;
    if (!doc) return;
    xmlNodePtr root = nullptr;
    xmlNodePtr at = nullptr;
    if (settings.qel_config == 1) {
        root = make_element("edit-config");
        xmlNodePtr target = make_element("target");
        xmlNodePtr candidate = make_element("candidate");
        xmlNodePtr config = make_element("config");
        if (!root || !target || !candidate || !config) {
            for (xmlNodePtr n : {root, target, candidate, config}) xmlFreeNode(n);
            return;
        }
        xmlAddChild(target, candidate);
        xmlAddChild(root, target);
        xmlAddChild(root, config);
        at = config;
    } else if (settings.type_print != 4) {
        root = make_element("get");
        xmlNodePtr filter = make_element("filter");
        if (!root || !filter) {
            xmlFreeNode(root);
            xmlFreeNode(filter);
            return;
        }
        xmlAddChild(root, filter);
        at = filter;
    } else {
        root = make_element("qel$filter");
        if (!root) return;
        at = root;
    }
    // A root the document had already is replaced; nothing else holds it.
    if (xmlNodePtr old = xmlDocSetRootElement(doc, root)) xmlFreeNode(old);
    if (insertion) *insertion = at;
}

void print_document(xmlDocPtr doc) {
    if (content_flag == 0 || !doc) return;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return;
    try {
        std::string out;
        if (json_form()) {
            put_line(out, 0, "{");
            json_into(out, root, 1);
            strip_comma(out);
            put_line(out, 0, "}");
        } else if (settings.rpc_tag == 0) {
            xml_into(out, root, 0);
        } else {
            put_line(out, 0, "<" + std::string(rpc_open) + ">");
            xml_into(out, root, 1);
            put_line(out, 0, "</rpc>");
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    } catch (const std::bad_alloc &) {
        // Out of memory: nothing is printed rather than a cut document.
    }
}

char *xml_text(xmlNodePtr element, uint32_t level) {
    if (!element) return nullptr;
    try {
        std::string out;
        xml_into(out, element, level);
        return heap_copy(out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

char *json_text(xmlNodePtr element, uint32_t level) {
    if (!element) return nullptr;
    try {
        std::string out;
        json_into(out, element, level);
        return out.empty() ? nullptr : heap_copy(out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace qel
