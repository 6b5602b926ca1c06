#include "gen/element_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include <libxml/globals.h>
#include <libxml/xmlmemory.h>

#include "frame/attributes.h"
#include "frame/document_memory.h"
#include "gen/gen.h"

namespace qel {

namespace {

constexpr size_t max_name = 4095;
constexpr int max_dictionary_names = 2048;

static_assert(sizeof(xmlNode) % alignof(element_data) == 0,
              "the record stands right behind the node");

size_t aligned(size_t n) {
    constexpr size_t a = alignof(element_data);
    return (n + a - 1) / a * a;
}

// The value room a block keeps: the value and its end, rounded up to the
// record's alignment, so that a later value of about the same size is
// written in place.
size_t value_room(size_t value_size) { return aligned(value_size + 1); }

char *record_place(xmlNodePtr element) { return reinterpret_cast<char *>(element) + sizeof(xmlNode); }

const char *attribute_name(data_field field) {
    switch (field) {
    case data_field::node: return "node";
    case data_field::module: return "module";
    case data_field::type: return "type";
    case data_field::is_key: return "is_key";
    case data_field::value: return "value";
    }
    return "";
}

}  // namespace

uint32_t key_hash(std::string_view key) {
    // Eight bytes at a time, each word mixed in by a multiply; the last few
    // bytes as one more word, with the length.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
    const char *p = key.data();
    size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    if (n) std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    auto folded = static_cast<uint32_t>(h ^ (h >> 32));
    return folded ? folded : 1;
}

xmlNodePtr new_data_element(xmlDocPtr doc, std::string_view name, const char *kind,
                            const char *type, std::string_view module,
                            std::optional<std::string_view> value, bool is_key,
                            interned_names *interned_as) {
    name = name.substr(0, max_name);
    auto *name_bytes = reinterpret_cast<const xmlChar *>(name.data());
    int name_size = static_cast<int>(name.size());
    // The name comes from the document's dictionary, which libxml2 frees
    // with the document, while the dictionary holds few names: its lookups
    // slow down as it fills, and a model can have any number of names.
    // Past that, and without a document, it is the element's own copy.
    // The module name comes from there too, else it is copied behind the record.
    if (doc && !doc->dict) doc->dict = xmlDictCreate();
    auto intern = [&](const xmlChar *&slot, const xmlChar *text, int size) {
        if (!slot && doc && doc->dict && xmlDictSize(doc->dict) < max_dictionary_names) {
            slot = xmlDictLookup(doc->dict, text, size);
            if (!slot) return false;
        }
        return true;
    };
    interned_names names;
    if (interned_as) names = *interned_as;
    auto *module_bytes = reinterpret_cast<const xmlChar *>(module.data());
    if (!intern(names.name, name_bytes, name_size) ||
        !intern(names.module, module_bytes, static_cast<int>(module.size())))
        return nullptr;
    if (interned_as) *interned_as = names;
    const xmlChar *interned = names.name;
    xmlChar *own = nullptr;
    if (!interned) {
        own = xmlStrndup(name_bytes, name_size);
        if (!own) return nullptr;
    }
    size_t room = value ? value_room(value->size()) : 0;
    size_t module_room = names.module ? 0 : module.size() + 1;
    size_t size = sizeof(xmlNode) + sizeof(element_data) + module_room + room;
    // In the document's blocks when it keeps some, else a block of its own
    // that libxml2 frees with the element. Its text is about a line of its
    // name twice, the value, an indent and the brackets.
    size_t text = 2 * name.size() + (value ? value->size() : 0) + 32;
    xmlRegisterNodeFunc register_node = nullptr;
    auto *block = static_cast<char *>(document_block(doc, size, text, &register_node));
    if (!block) {
        block = static_cast<char *>(xmlMalloc(size));
        register_node = xmlRegisterNodeDefaultValue;
    }
    if (!block) {
        xmlFree(own);
        return nullptr;
    }
    // The node as xmlNewDocNode makes it; the record and texts behind it go
    // with its block.
    auto *element = reinterpret_cast<xmlNodePtr>(block);
    // Copied from a blank node rather than cleared with memset, which the
    // compiler makes a string store that the next reads of the node wait for.
    static const xmlNode blank{};
    std::memcpy(element, &blank, sizeof blank);
    element->type = XML_ELEMENT_NODE;
    element->name = interned ? interned : own;
    element->doc = doc;
    char *texts = block + sizeof(xmlNode) + sizeof(element_data);
    const char *module_text = reinterpret_cast<const char *>(names.module);
    if (!module_text) {
        if (!module.empty()) std::memcpy(texts, module.data(), module.size());
        texts[module.size()] = '\0';
        module_text = texts;
    }
    auto *data = new (record_place(element))
        element_data{kind ? kind : "",
                     type,
                     module_text,
                     nullptr,
                     0,
                     0,
                     0,
                     static_cast<uint16_t>(std::min<size_t>(module.size(), element_data::size_unknown)),
                     static_cast<uint16_t>(std::min<size_t>(room, element_data::room_max)),
                     is_key,
                     false,
                     false,
                     false};
    if (value) {
        char *v = texts + module_room;
        if (!value->empty()) std::memcpy(v, value->data(), value->size());
        v[value->size()] = '\0';
        data->value = v;
        data->value_size = static_cast<uint32_t>(value->size());
    }
    element->_private = data;
    if (register_node) register_node(element);
    return element;
}

bool set_data_value(xmlNodePtr element, std::string_view value) {
    element_data *data = writable_data_of(element);
    if (!data) return false;
    if (!data->spilled && data->value && value.size() < data->room) {
        char *v = const_cast<char *>(data->value);
        if (!value.empty()) std::memmove(v, value.data(), value.size());
        v[value.size()] = '\0';
        data->value_size = static_cast<uint32_t>(value.size());
        return true;
    }
    std::string text(value);
    xmlAttrPtr attr = xmlSetProp(element, reinterpret_cast<const xmlChar *>("value"),
                                 reinterpret_cast<const xmlChar *>(text.c_str()));
    if (!attr || !attr->children || !attr->children->content) return false;
    data->value = reinterpret_cast<const char *>(attr->children->content);
    data->value_size = static_cast<uint32_t>(value.size());
    data->spilled = true;
    return true;
}

namespace {
// Elements ever marked as removals, so that documents without any need no
// walk. Only its being 0 matters, so no order with other memory is needed.
std::atomic<uint64_t> removals_marked{0};

// The node after n in document order among those below top; null after the last.
xmlNodePtr next_below(xmlNodePtr n, xmlNodePtr top) {
    if (n->children) return n->children;
    while (n != top && !n->next) n = n->parent;
    return n == top ? nullptr : n->next;
}
}  // namespace

void mark_removed(element_data *data) {
    data->removed = true;
    removals_marked.fetch_add(1, std::memory_order_relaxed);
}

xmlNodePtr new_data_element(conversion_context &cx, xmlDocPtr doc, std::string_view name,
                            const char *kind, const char *type, std::string_view module,
                            std::optional<std::string_view> value, bool is_key,
                            interned_names *interned_as) {
    xmlNodePtr element = new_data_element(doc, name, kind, type, module, value, is_key, interned_as);
    if (!element) return nullptr;
    if (element_data *data = writable_data_of(element)) data->line = cx.line;
    cx.content_flag = 1;
    return element;
}

void note_named_element(const conversion_context &cx, xmlNodePtr element) {
    element_data *data = writable_data_of(element);
    if (!data) return;
    data->line = cx.line;
    if (cx.removes) {
        // What stands below goes with it: a later line that sets the element
        // again starts from its keys.
        // A leaf goes whatever value the line gives it.
        mark_removed(data);
        if (std::strcmp(data->kind, "leaf") == 0) {
            data->value = nullptr;
            data->value_size = 0;
        }
        for (xmlNodePtr n = element->children; n; n = next_below(n, element))
            if (element_data *below = writable_data_of(n); below && !below->is_key) mark_removed(below);
        return;
    }
    // Nothing was ever removed: nothing to take back.
    if (removals_marked.load(std::memory_order_relaxed) == 0) return;
    data->removed = false;
    for (xmlNodePtr up = element->parent; up; up = up->parent)
        if (element_data *above = writable_data_of(up); above && above->removed) above->removed = false;
}

bool holds_removals(xmlNodePtr root) {
    if (removals_marked.load(std::memory_order_relaxed) == 0) return false;
    for (xmlNodePtr n = root ? root->children : nullptr; n; n = next_below(n, root))
        if (const element_data *data = data_of(n); data && data->removed) return true;
    return false;
}

std::optional<std::string_view> data_view(xmlNodePtr element, data_field field) {
    if (const element_data *data = data_of(element)) {
        switch (field) {
        case data_field::node: return std::string_view(data->kind);
        case data_field::module: return module_of(*data);
        case data_field::type:
            if (!data->type) return std::nullopt;
            return std::string_view(data->type);
        case data_field::is_key:
            if (!data->is_key) return std::nullopt;
            return std::string_view("True");
        case data_field::value:
            if (!data->value) return std::nullopt;
            return std::string_view(data->value, data->value_size);
        }
        return std::nullopt;
    }
    return attribute_view(element, attribute_name(field));
}

}  // namespace qel
