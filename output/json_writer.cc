// The JSON writer: the classic document, and the standard one (RFC 7951),
// whose members are qualified where their module changes and whose leaves
// take the JSON kind of their built-in type.
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/attributes.h"
#include "frame/conversion.h"
#include "frame/owned.h"
#include "frame/text.h"
#include "gen/element_data.h"
#include "gen/types.h"
#include "meta/model.h"
#include "output/escape.h"
#include "output/write_parts.h"
#include "output/writers.h"

namespace qel {

using namespace writing;

namespace {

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

void json_into(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    const element_data *data = data_of(element);
    owned_xml_text node = data ? nullptr : attribute_copy(element, "node");
    std::string_view kind = data ? data->kind : node ? reinterpret_cast<const char *>(node.get())
                                                     : "";
    if (kind == "container") {
        put_line(cx, out, level, json_member(element, " : {"));
        size_t opened = out.size();
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            json_into(cx, out, c, level + 1);
        strip_comma_since(out, opened);
        put_line(cx, out, level, "},");
    } else if (kind == "list") {
        put_line(cx, out, level, json_member(element, " : ["));
        size_t list_opened = out.size();
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
            put_line(cx, out, level + 1, "{");
            size_t opened = out.size();
            json_into(cx, out, c, level + 2);
            strip_comma_since(out, opened);
            put_line(cx, out, level + 1, "},");
        }
        strip_comma_since(out, list_opened);
        put_line(cx, out, level, "],");
    } else if (kind == "leaf" || kind == "leaf-list") {
        // A leaf-list prints as a leaf does, so that its data is not lost.
        std::optional<std::string> value = leaf_value(cx, element);
        if (!value) {
            put_line(cx, out, level, json_member(element, " : [ null ],"));
        } else {
            std::string line = json_member(element, " : \"");
            json_escape(line, *value);
            line += "\",";
            put_line(cx, out, level, line);
        }
    } else {
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            json_into(cx, out, c, level);
    }
}

// Standard lines are never cut: a cut value would be lost or make the
// document unreadable.
void put_whole_line(const conversion_context &cx, std::string &out, uint32_t level,
                    std::string_view line) {
    append_whole_line(out, level, true, line, cx.prints_compact());
}

// An integer's text as a JSON number: YANG also takes a "+" sign and
// leading zeros, which JSON does not, so the number is written without them.
// Nothing when the text is no integer.
std::optional<std::string> json_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (text.size() > 20) return std::nullopt;
    std::string number = negative && text != "0" ? "-" : "";
    number += text;
    return number;
}

// A leaf's JSON value by the JSON kind of its built-in type.
std::string json_value(xmlNodePtr element, const std::optional<std::string> &value) {
    const type_rules *rules = builtin_rules(data_or_empty(element, data_field::type));
    json_kind kind = rules ? rules->json : json_kind::string;
    if (kind == json_kind::empty) return "[null]";
    // A leaf without a value is the empty text, as its XML element <x/> is;
    // [null] belongs to the empty type alone.
    if (!value) return "\"\"";
    if (kind == json_kind::number)
        if (std::optional<std::string> number = json_integer(*value)) return *number;
    if (kind == json_kind::boolean && (*value == "true" || *value == "false")) return *value;
    std::string text = *value;
    if (kind == json_kind::identity) {
        identity_value id = qualify_identity(*value);
        if (id.module && id.module->name)
            text = std::string(id.module->name) + ":" + std::string(id.name);
    }
    std::string out = "\"";
    json_escape(out, text);
    out += '"';
    return out;
}

// The member name: qualified with the element's module where it differs
// from its parent's.
std::string standard_member(xmlNodePtr element, std::string_view parent_module,
                            std::string_view tail) {
    std::string line = "\"";
    std::string_view module = data_or_empty(element, data_field::module);
    if (!module.empty() && module != parent_module) {
        json_escape(line, module);
        line += ':';
    }
    json_escape(line, element_name(element));
    line += '"';
    line += tail;
    return line;
}

void standard_json_members(const conversion_context &cx, std::string &out, xmlNodePtr element,
                           uint32_t level,
                           std::string_view module);

// The JSON member of a group of siblings: one element, or every entry of one
// list or leaf-list in document order, which make one array.
void standard_json_group(const conversion_context &cx, std::string &out,
                         const std::vector<xmlNodePtr> &group, uint32_t level,
                         std::string_view parent_module) {
    xmlNodePtr element = group.front();
    std::string_view kind = data_or_empty(element, data_field::node);
    std::string_view module = data_or_empty(element, data_field::module);
    if (module.empty()) module = parent_module;
    if (kind == "list" || kind == "leaf-list") {
        put_whole_line(cx, out, level, standard_member(element, parent_module, " : ["));
        for (xmlNodePtr e : group) {
            if (kind == "list") {
                put_whole_line(cx, out, level + 1, "{");
                size_t opened = out.size();
                standard_json_members(cx, out, e, level + 2, module);
                strip_comma_since(out, opened);
                put_whole_line(cx, out, level + 1, "},");
            } else {
                put_whole_line(cx, out, level + 1, json_value(e, standard_value(cx, e)) + ",");
            }
        }
        strip_trailing_comma(out);
        put_whole_line(cx, out, level, "],");
    } else if (kind == "leaf") {
        put_whole_line(cx, out, level,
                       standard_member(element, parent_module,
                                       " : " + json_value(element, standard_value(cx, element)) +
                                           ","));
    } else if (data_view(element, data_field::module)) {
        // Containers and the other inner nodes are objects.
        put_whole_line(cx, out, level, standard_member(element, parent_module, " : {"));
        size_t opened = out.size();
        standard_json_members(cx, out, element, level + 1, module);
        strip_comma_since(out, opened);
        put_whole_line(cx, out, level, "},");
    } else {
        // Skeleton elements add no member of their own.
        standard_json_members(cx, out, element, level, parent_module);
    }
}

// The members of element's children. The entries of one list (or values of
// one leaf-list) join one array, written where the first of them stands.
void standard_json_members(const conversion_context &cx, std::string &out, xmlNodePtr element,
                           uint32_t level,
                           std::string_view module) {
    std::vector<std::vector<xmlNodePtr>> groups;
    std::unordered_map<std::string, size_t> arrays;
    for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c)) {
        std::string_view kind = data_or_empty(c, data_field::node);
        if (kind == "list" || kind == "leaf-list") {
            std::string key(data_or_empty(c, data_field::module));
            key += '\n';
            key += element_name(c);
            auto [at, fresh] = arrays.try_emplace(key, groups.size());
            if (!fresh) {
                groups[at->second].push_back(c);
                continue;
            }
        }
        groups.push_back({c});
    }
    for (const std::vector<xmlNodePtr> &group : groups)
        standard_json_group(cx, out, group, level, module);
}

}  // namespace

namespace writing {

void json_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    if (cx.standard()) standard_json_group(cx, out, {element}, level, {});
    else json_into(cx, out, element, level);
}

}  // namespace writing

char *json_text(const conversion_context &cx, xmlNodePtr element, uint32_t level) {
    if (!element) return nullptr;
    try {
        std::string out;
        json_document(cx, out, element, level);
        return out.empty() ? nullptr : heap_copy(out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace qel
