#include "gen/element_data.h"

#include <cstring>
#include <new>

#include <libxml/xmlmemory.h>

#include "frame/attributes.h"
#include "gen/gen.h"

namespace qel {

namespace {

constexpr size_t max_name = 4095;

size_t aligned(size_t n) {
    constexpr size_t a = alignof(element_data);
    return (n + a - 1) / a * a;
}

// Where the record of a block stands: after the name and its end.
size_t record_offset(size_t name_size) { return aligned(name_size + 1); }

// The value room a block keeps: a little more than the value, so that a
// later value of about the same size is written in place.
size_t value_room(size_t value_size) { return aligned(value_size + 1 + 8); }

// One heap block: the name, the record, the module, then the value's room.
// The record's texts point into the block.
xmlChar *make_block(std::string_view name, const element_data &facts, std::string_view module,
                    std::optional<std::string_view> value, element_data **record) {
    size_t at = record_offset(name.size());
    size_t room = value ? value_room(value->size()) : 0;
    size_t size = at + sizeof(element_data) + module.size() + 1 + room;
    auto *block = static_cast<char *>(xmlMalloc(size));
    if (!block) return nullptr;
    std::memcpy(block, name.data(), name.size());
    block[name.size()] = '\0';
    auto *data = new (block + at) element_data(facts);
    char *texts = block + at + sizeof(element_data);
    std::memcpy(texts, module.data(), module.size());
    texts[module.size()] = '\0';
    data->module = texts;
    data->module_size = static_cast<uint32_t>(module.size());
    data->value = nullptr;
    data->value_size = 0;
    data->room = static_cast<uint32_t>(room);
    if (value) {
        char *v = texts + module.size() + 1;
        std::memcpy(v, value->data(), value->size());
        v[value->size()] = '\0';
        data->value = v;
        data->value_size = static_cast<uint32_t>(value->size());
    }
    *record = data;
    return reinterpret_cast<xmlChar *>(block);
}

}  // namespace

element_data *writable_data_of(xmlNodePtr element) {
    if (!element || element->type != XML_ELEMENT_NODE || !element->name || !element->_private)
        return nullptr;
    auto *name = reinterpret_cast<const char *>(element->name);
    // Only a pointer comparison: a block that is gone is never read.
    const char *expected = name + record_offset(std::strlen(name));
    if (element->_private != expected) return nullptr;
    return static_cast<element_data *>(element->_private);
}

namespace {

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

const element_data *data_of(xmlNodePtr element) { return writable_data_of(element); }

uint32_t key_hash(std::string_view key) {
    uint32_t h = 2166136261u;
    for (unsigned char c : key) h = (h ^ c) * 16777619u;
    return h ? h : 1;
}

xmlNodePtr new_data_element(xmlDocPtr doc, std::string_view name, const char *kind,
                            const char *type, std::string_view module,
                            std::optional<std::string_view> value, bool is_key) {
    name = name.substr(0, max_name);
    element_data facts{kind ? kind : "", type, nullptr, nullptr, 0, 0, 0, 0, is_key};
    element_data *record = nullptr;
    xmlChar *block = make_block(name, facts, module, value, &record);
    if (!block) return nullptr;
    // The element owns the block from here on, also when it cannot be made.
    xmlNodePtr element = xmlNewDocNodeEatName(doc, nullptr, block, nullptr);
    if (!element) return nullptr;
    element->_private = record;
    content_flag = 1;
    return element;
}

bool set_data_value(xmlNodePtr element, std::string_view value) {
    element_data *data = writable_data_of(element);
    if (!data) return false;
    if (data->value && value.size() < data->room) {
        char *v = const_cast<char *>(data->value);
        std::memmove(v, value.data(), value.size());
        v[value.size()] = '\0';
        data->value_size = static_cast<uint32_t>(value.size());
        return true;
    }
    std::string_view name(reinterpret_cast<const char *>(element->name));
    element_data *record = nullptr;
    xmlChar *block = make_block(name, *data, std::string_view(data->module, data->module_size),
                                value, &record);
    if (!block) return false;
    xmlFree(const_cast<xmlChar *>(element->name));
    element->name = block;
    element->_private = record;
    return true;
}

std::optional<std::string_view> data_view(xmlNodePtr element, data_field field) {
    if (const element_data *data = data_of(element)) {
        switch (field) {
        case data_field::node: return std::string_view(data->kind);
        case data_field::module: return std::string_view(data->module, data->module_size);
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
