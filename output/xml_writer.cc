// The XML writer: the classic document, cut to its longest lines, and the
// standard one, whose elements carry their modules' namespaces.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "frame/attributes.h"
#include "frame/conversion.h"
#include "frame/text.h"
#include "gen/element_data.h"
#include "meta/model.h"
#include "output/escape.h"
#include "output/write_parts.h"
#include "output/writers.h"

namespace qel {

using namespace writing;

namespace {

// The name an end tag carries: the bare name when the name holds its xmlns
// declaration, else the whole name.
std::string_view closing_name(std::string_view name) {
    if (name.find("xmlns=") == std::string_view::npos) return name;
    return name.substr(0, name.find_first_of(" \t"));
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

// ---- standard instance data (set_yang_standard(1)) ----------------------
// Elements carry their module (its namespace is the loaded module's, or an
// "ns" attribute's), leaves their built-in type, in the record the builder
// gives them or in attributes of the same names (gen/element_data.h); names
// are bare YANG names. Lines are never cut: a cut value would be lost or make
// the document unreadable.

// The start and end of a whole line, as append_whole_line writes them.
void begin_line(std::string &out, uint32_t level, bool flat) {
    if (!flat && level != 0) out.append(std::min<uint64_t>(2ull * level, indent_limit), ' ');
}
void end_line(std::string &out, bool flat) {
    if (!flat) out.push_back('\n');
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

}  // namespace

namespace writing {

void xml_document(const conversion_context &cx, std::string &out, xmlNodePtr element, uint32_t level) {
    if (cx.standard()) standard_xml_into(cx, out, element, level, {}, cx.prints_compact());
    else xml_into(cx, out, element, level);
}

}  // namespace writing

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

}  // namespace qel
