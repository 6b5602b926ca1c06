/*
 * Reads an element's value from its record, its attribute or the key/value table, and finds the
 * yang_module behind a name or an identity. standard_value tries a key's stored value first and
 * falls back to leaf_value, while qualify_identity resolves both spellings of an identity through
 * module_named. Nothing is kept between calls: settings and table come from the
 * conversion_context, modules from the global yang_modules.
 */
#include "output/write_parts.h"

#include <cstdlib>
#include <cstring>

#include "frame/attributes.h"
#include "frame/owned.h"
#include "frame/text.h"
#include "frame/trace.h"
#include "gen/element_data.h"
#include "meta/identities.h"
#include "meta/model.h"

namespace qel::writing {

void put_line(const conversion_context &cx, std::string &out, uint32_t level, std::string_view line) {
    append_line(out, level, true, line, cx.prints_compact());
}

void strip_comma_since(std::string &out, size_t opened) {
    if (out.size() > opened) strip_trailing_comma(out);
}

std::string_view element_name(xmlNodePtr element) {
    return element->name ? std::string_view(reinterpret_cast<const char *>(element->name))
                         : std::string_view();
}

std::optional<std::string> leaf_value(const conversion_context &cx, xmlNodePtr element) {
    if (cx.edits()) {
        if (const element_data *data = data_of(element)) {
            // A record settles the matter: when it holds no value, the "value" attribute is not
            // tried.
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

std::optional<std::string> standard_value(const conversion_context &cx, xmlNodePtr element) {
    // Outside the configuration form leaf_value looks only in the table, so a key's own value must
    // be taken here first.
    if (has_data(element, data_field::is_key)) {
        if (std::optional<std::string_view> value = data_view(element, data_field::value))
            return std::string(*value);
    }
    return leaf_value(cx, element);
}

const yang_module *module_named(std::string_view name) {
    if (!yang_modules || name.empty()) return nullptr;
    // The view may lack a terminating NUL, and probe.name points into this copy, so it must
    // outlive the search.
    std::string wanted(name);
    yang_module probe{};
    probe.name = wanted.c_str();
    void *found = nullptr;
    if (vem_avl_search(yang_modules, &probe, &found) != 0) return nullptr;
    return static_cast<const yang_module *>(found);
}

identity_value qualify_identity(std::string_view value) {
    identity_value id{nullptr, value};
    // With "m:x", module m is looked up and the name becomes "x"; if m is not loaded, the name
    // stays "m:x" without a module. The name is a view into value, whose text must outlive the
    // result.
    if (size_t colon = value.find(':'); colon != std::string_view::npos) {
        if (const yang_module *m = module_named(value.substr(0, colon)))
            return {m, value.substr(colon + 1)};
        return id;
    }
    if (const char *module = identity_module(value)) id.module = module_named(module);
    return id;
}

bool is_identityref(xmlNodePtr element) { return data_or_empty(element, data_field::type) == "identityref"; }

char *heap_copy(const std::string &text) {
    // The extra byte holds the terminating NUL; the caller owns the block and releases it with
    // free.
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace qel::writing
