#include "output/writers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/attributes.h"
#include "frame/owned.h"
#include "frame/conversion.h"
#include "frame/text.h"
#include "frame/trace.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "meta/identities.h"
#include "meta/model.h"
#include "output/changes.h"
#include "qel.h"

namespace qel {

namespace {

constexpr std::string_view rpc_open =
    "rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";

// The writers build one growing text instead of resizing a heap text for
// every line, which keeps printing linear in the size of the document.
void put_line(const conversion_context &cx, std::string &out, uint32_t level, std::string_view line) {
    append_line(out, level, true, line, cx.prints_compact());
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

// The value of an element without element children: its "value" attribute in
// the configuration form, else the entry of its name in the conversion's key/value table.
std::optional<std::string> leaf_value(const conversion_context &cx, xmlNodePtr element) {
    if (cx.edits()) {
        if (const element_data *data = data_of(element)) {
            if (!data->value) return std::nullopt;
            return std::string(data->value, data->value_size);
        }
        owned_xml_text value = attribute_copy(element, "value");
        if (!value) return std::nullopt;
        return std::string(reinterpret_cast<const char *>(value.get()));
    }
    if (!cx.kv_table || !cx.kv_value || !element->name) return std::nullopt;
    auto *name = reinterpret_cast<const char *>(element->name);
    const char *value = cx.kv_value(cx.kv_table, name);
    if (!value) return std::nullopt;
    // A value whose bytes no document can carry is left out, as when the
    // helper gave none.
    if (!document_text(value)) {
        QEL_ERR("print_document", "Leaving out the value of %s: bytes no document can carry", name);
        return std::nullopt;
    }
    return std::string(value);
}

// Appends text with the XML text escapes (and the double quote's when
// quotes) to out.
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

// "&", "<" and ">" as entities, and with quotes the double quote as well.
std::string xml_entities(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    append_xml_entities(out, text, quotes);
    return out;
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

void xml_into(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    std::string_view name = element_name(element);
    std::string start_tag = "<";
    start_tag += name;
    if (xmlNodePtr child = xmlFirstElementChild(element)) {
        start_tag += '>';
        put_line(cx, out, level, start_tag);
        for (; child; child = xmlNextElementSibling(child)) xml_into(cx, out, child, level + 1);
    } else {
        std::optional<std::string> value = leaf_value(cx, element);
        if (!value) {
            start_tag += "/>";
            put_line(cx, out, level, start_tag);
            return;
        }
        start_tag += '>';
        put_line(cx, out, level, start_tag);
        put_line(cx, out, level + 1, xml_escape(*value));
    }
    std::string end_tag = "</";
    end_tag += closing_name(name);
    end_tag += '>';
    put_line(cx, out, level, end_tag);
}

// Closes what was opened when out had opened characters: the comma of the
// last member written since is dropped. A group that wrote none keeps the
// text before it, whose comma separates it from what came earlier.
void strip_comma_since(std::string &out, size_t opened) {
    if (out.size() > opened) strip_trailing_comma(out);
}

void json_into(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    const element_data *data = data_of(element);
    owned_xml_text node = data ? nullptr : attribute_copy(element, "node");
    std::string_view kind = data ? data->kind : node ? reinterpret_cast<const char *>(node.get()) : "";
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

// ---- standard instance data (set_yang_standard(1)) ----------------------
// Elements carry their module (its namespace is the loaded module's, or an
// "ns" attribute's), leaves their built-in type, in the record the builder
// gives them or in attributes of the same names (gen/element_data.h); names
// are bare YANG names. Lines are never cut: a cut value would be lost or make
// the document unreadable.

void put_whole_line(const conversion_context &cx, std::string &out, uint32_t level,
                    std::string_view line) {
    append_whole_line(out, level, true, line, cx.prints_compact());
}

// A key element holds the value its entry was made with; other leaves take
// theirs as the classic document does.
std::optional<std::string> standard_value(const conversion_context &cx, xmlNodePtr element) {
    if (has_data(element, data_field::is_key)) {
        if (std::optional<std::string_view> value = data_view(element, data_field::value))
            return std::string(*value);
    }
    return leaf_value(cx, element);
}


const yang_module *module_named(std::string_view name) {
    if (!yang_modules || name.empty()) return nullptr;
    std::string wanted(name);
    yang_module probe{};
    probe.name = wanted.c_str();
    void *found = nullptr;
    if (vem_avl_search(yang_modules, &probe, &found) != 0) return nullptr;
    return static_cast<const yang_module *>(found);
}

// An identity value with the module that defines it: the module the user
// wrote (module:name), else the one module that lists the identity; none
// when the value names no module that way.
struct identity_value {
    const yang_module *module = nullptr;
    std::string_view name;
};

identity_value qualify_identity(std::string_view value) {
    identity_value id{nullptr, value};
    if (size_t colon = value.find(':'); colon != std::string_view::npos) {
        if (const yang_module *m = module_named(value.substr(0, colon)))
            return {m, value.substr(colon + 1)};
        return id;
    }
    if (const char *module = identity_module(value)) id.module = module_named(module);
    return id;
}

bool is_identityref(xmlNodePtr element) { return data_or_empty(element, data_field::type) == "identityref"; }

// The start and end of a whole line, as put_whole_line writes them.
void begin_line(std::string &out, uint32_t level, bool flat) {
    if (!flat && level != 0) out.append(std::min<uint64_t>(2ull * level, indent_limit), ' ');
}
void end_line(std::string &out, bool flat) {
    if (!flat) out.push_back('\n');
}

bool needs_escapes(std::string_view text) {
    for (char c : text)
        if (c == '&' || c == '<' || c == '>') return true;
    return false;
}

// The line of a leaf <name>value</name> in the module of its parent, with
// a value that needs no escapes, written at once.
void plain_leaf_line(std::string &out, uint32_t level, bool flat, std::string_view name,
                     std::string_view value) {
    size_t indent = flat || level == 0 ? 0 : std::min<uint64_t>(2ull * level, indent_limit);
    size_t at = out.size();
    out.resize(at + indent + 2 * name.size() + value.size() + 5 + (flat ? 0 : 1));
    char *p = out.data() + at;
    // Blanks eight at a time: the compiler's inline fill of a short run is a
    // string store that costs more than the rest of the line.
    constexpr uint64_t eight_blanks = 0x2020202020202020ull;
    size_t blank = 0;
    for (; blank + 8 <= indent; blank += 8) std::memcpy(p + blank, &eight_blanks, 8);
    for (; blank < indent; blank++) p[blank] = ' ';
    p += indent;
    *p++ = '<';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '>';
    if (!value.empty()) std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '<';
    *p++ = '/';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '>';
    if (!flat) *p = '\n';
}

// The comment naming the input line of a change, when the document is
// written with a source map: before the top element of each part that
// carries lines. A name holding "--", which no comment may hold, is written
// with a blank between the two.
void source_comment(const conversion_context &cx, std::string &out, uint32_t level, bool flat,
                    xmlNodePtr element,
                    const element_data *data) {
    if (!cx.sources || !data || data->line == 0) return;
    if (const element_data *above = data_of(element->parent); above && above->line != 0) return;
    std::string_view name = data->removed ? cx.sources->old_name : cx.sources->new_name;
    begin_line(out, level, flat);
    out += "<!-- ";
    for (size_t i = 0; i < name.size(); i++) {
        out += name[i];
        if (name[i] == '-' && (i + 1 == name.size() || name[i + 1] == '-')) out += ' ';
    }
    out += ':';
    out += std::to_string(data->line);
    out += " -->";
    end_line(out, flat);
}

void standard_xml_into(const conversion_context &cx, std::string &out, xmlNodePtr element,
                       uint32_t level,
                       std::string_view parent_module, bool flat) {
    std::string_view name = element_name(element);
    const element_data *data = data_of(element);
    source_comment(cx, out, level, flat, element, data);
    // A removal names an entry by its keys alone.
    bool removed = data && data->removed;
    std::optional<std::string_view> module =
        data ? module_of(*data) : data_view(element, data_field::module);
    // Most lines are leaves of a record in their parent's module (most often
    // the same text of the document's dictionary).
    if (!removed && data && data->value && (data->is_key || cx.edits()) && !element->children &&
        (!module || (module->data() == parent_module.data() && module->size() == parent_module.size()) ||
         *module == parent_module) &&
        !(data->type && std::strcmp(data->type, "identityref") == 0)) {
        std::string_view value(data->value, data->value_size);
        if (!needs_escapes(value)) {
            plain_leaf_line(out, level, flat, name, value);
            return;
        }
    }
    begin_line(out, level, flat);
    out += '<';
    out += name;
    if (module && *module != parent_module) {
        std::optional<std::string_view> ns = attribute_view(element, "ns");
        if (!ns) {
            if (const yang_module *m = module_named(*module); m && m->ns) ns = m->ns;
        }
        if (ns) {
            out += " xmlns=\"";
            append_xml_entities(out, *ns, true);
            out += '"';
        }
    }
    if (removed) out += R"( xmlns:nc="urn:ietf:params:xml:ns:netconf:base:1.0" nc:operation="remove")";
    std::string_view inner_module = module ? *module : parent_module;
    xmlNodePtr child = xmlFirstElementChild(element);
    if (removed && std::string_view(data->kind) == "list") {
        while (child && !has_data(child, data_field::is_key)) child = xmlNextElementSibling(child);
    } else if (removed) {
        child = nullptr;
    }
    if (child) {
        out += '>';
        end_line(out, flat);
        for (; child; child = xmlNextElementSibling(child))
            if (!removed || has_data(child, data_field::is_key))
                standard_xml_into(cx, out, child, level + 1, inner_module, flat);
        begin_line(out, level, flat);
        out += "</";
        out += name;
        out += '>';
        end_line(out, flat);
        return;
    }
    // A record's value is read in place; other elements as the writers read them.
    std::optional<std::string_view> value;
    std::optional<std::string> read;
    if (data && ((data->is_key && data->value) || cx.edits() || removed)) {
        if (data->value) value = std::string_view(data->value, data->value_size);
    } else if ((read = standard_value(cx, element))) {
        value = *read;
    }
    if (!value) {
        out += "/>";
        end_line(out, flat);
        return;
    }
    std::string qualified;
    std::string_view text = *value;
    if (data ? data->type && std::strcmp(data->type, "identityref") == 0 : is_identityref(element)) {
        identity_value id = qualify_identity(*value);
        if (id.module && id.module->prefix && id.module->ns) {
            out += " xmlns:";
            out += id.module->prefix;
            out += "=\"";
            append_xml_entities(out, id.module->ns, true);
            out += '"';
            qualified = std::string(id.module->prefix) + ":" + std::string(id.name);
            text = qualified;
        }
    }
    // The text stands inline: a reader takes blanks around it as part of it.
    out += '>';
    append_xml_entities(out, text, false);
    out += "</";
    out += name;
    out += '>';
    end_line(out, flat);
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

// A leaf's JSON value by its built-in type.
std::string json_value(xmlNodePtr element, const std::optional<std::string> &value) {
    std::string_view type = data_or_empty(element, data_field::type);
    if (type == "empty") return "[null]";
    // A leaf without a value is the empty text, as its XML element <x/> is;
    // [null] belongs to the empty type alone.
    if (!value) return "\"\"";
    static constexpr std::string_view numbers[] = {"int8", "int16", "int32",
                                                   "uint8", "uint16", "uint32"};
    for (std::string_view n : numbers)
        if (type == n)
            if (std::optional<std::string> number = json_integer(*value)) return *number;
    if (type == "boolean" && (*value == "true" || *value == "false")) return *value;
    std::string text = *value;
    if (type == "identityref") {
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

void xml_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    if (cx.standard()) standard_xml_into(cx, out, element, level, {}, cx.prints_compact());
    else xml_into(cx, out, element, level);
}

void json_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    if (cx.standard()) standard_json_group(cx, out, {element}, level, {});
    else json_into(cx, out, element, level);
}

// A new heap text holding text, or null.
char *heap_copy(const std::string &text) {
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

owned_doc new_document(const conversion_context &cx, xmlNodePtr *insertion) {
    *insertion = nullptr;
    owned_doc doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    if (!doc) return nullptr;
    // Freed by this library alone: its elements may live in its own blocks.
    keep_document_memory(doc.get());
    build_skeleton(cx, doc.get(), insertion);
    if (!*insertion) return nullptr;
    return doc;
}

void build_skeleton(const conversion_context &cx, xmlDocPtr doc, xmlNodePtr *insertion) {
    if (insertion) *insertion = nullptr;
    if (!doc) return;
    xmlNodePtr root = nullptr;
    xmlNodePtr at = nullptr;
    if (cx.edits()) {
        root = make_element("edit-config");
        xmlNodePtr target = make_element("target");
        xmlNodePtr candidate =
            make_element(cx.settings.edit_target == QEL_TARGET_RUNNING ? "running" : "candidate");
        xmlNodePtr config = make_element("config");
        if (!root || !target || !candidate || !config) {
            for (xmlNodePtr n : {root, target, candidate, config}) xmlFreeNode(n);
            return;
        }
        xmlAddChild(target, candidate);
        xmlAddChild(root, target);
        xmlAddChild(root, config);
        at = config;
    } else if (!cx.prints_compact()) {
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

// About the size of the text of the tree under root, from one walk over its
// elements. A document of many lines reserves its text at once: grown by
// doubling, the text would be copied several times and touch twice its pages.
size_t estimated_text_size(xmlNodePtr root) {
    size_t size = 0;
    size_t depth = 0;
    for (xmlNodePtr n = root; n;) {
        if (n->type == XML_ELEMENT_NODE) {
            size_t name = n->name ? std::strlen(reinterpret_cast<const char *>(n->name)) : 0;
            const element_data *data = data_of(n);
            size += 2 * name + std::min<size_t>(2 * depth + 2, 64) + 12 + (data ? data->value_size : 16);
        }
        if (n->children) {
            n = n->children;
            ++depth;
            continue;
        }
        while (n && n != root && !n->next) {
            n = n->parent;
            --depth;
        }
        if (!n || n == root) break;
        n = n->next;
    }
    return size;
}

bool document_text(const conversion_context &cx, xmlDocPtr doc, std::string &out) {
    if (cx.content_flag == 0 || !doc) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root) return false;
    // A document whose elements sit in blocks knows its text's size; any
    // other is walked for it.
    size_t estimate = document_text_estimate(doc);
    out.reserve(out.size() + (estimate ? estimate + 4096 : estimated_text_size(root)));
    if (cx.prints_json() && cx.standard() && holds_removals(root)) {
        // Removals have no place in instance data: the change goes as a patch.
        yang_patch_text(cx, root, conversion_merges(root), out);
    } else if (cx.prints_json()) {
        put_line(cx, out, 0, "{");
        size_t opened = out.size();
        json_document(cx, out, root, 1);
        strip_comma_since(out, opened);
        put_line(cx, out, 0, "}");
    } else if (cx.settings.rpc_tag == 0) {
        xml_document(cx, out, root, 0);
    } else {
        put_line(cx, out, 0, "<" + std::string(rpc_open) + ">");
        xml_document(cx, out, root, 1);
        put_line(cx, out, 0, "</rpc>");
    }
    return true;
}

void print_document(const conversion_context &cx, xmlDocPtr doc) {
    try {
        std::string out;
        if (!document_text(cx, doc, out)) return;
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    } catch (const std::bad_alloc &) {
        // Out of memory: nothing is printed rather than a cut document.
    }
}

char *xml_text(const conversion_context &cx, xmlNodePtr element, uint32_t level) {
    if (!element) return nullptr;
    try {
        std::string out;
        xml_document(cx, out, element, level);
        return heap_copy(out);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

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
