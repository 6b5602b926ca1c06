#include "load/dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/owned.h"
#include "meta/model.h"

namespace {

using namespace qel;

const char *or_empty(const char *s) { return s ? s : ""; }

// Appends one header line formatted into a 1024-byte buffer; a longer line is
// cut, its line end with it.
template <typename... Args>
void append_header_line(char **text, const char *format, Args... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    string_append(text, line, 0);
}

// The name after a tree record's link block.
const char *record_name(const void *record) {
    const char *name;
    std::memcpy(&name, static_cast<const char *>(record) + sizeof(vem_avl_link_t), sizeof name);
    return name;
}

void print_listed_name(const char *name, const char *prefix) {
    if (!name)
        std::fputs("-- no str!!\n", stdout);
    else if (!prefix || std::strncmp(name, prefix, std::strlen(prefix)) == 0)
        std::printf("-- %s --\n", name);
}

// The value of an attribute compared with a keyword; absent attributes give null.
owned_xml_text attribute(xmlNodePtr element, const char *name) {
    return owned_xml_text(xmlGetProp(element, reinterpret_cast<const xmlChar *>(name)));
}

bool text_is(const owned_xml_text &value, const char *keyword) {
    return value && std::strcmp(reinterpret_cast<const char *>(value.get()), keyword) == 0;
}

struct kind_row {
    const char *name;
    uint8_t code;
};

// The record's own kind codes, unlike node_kind_table.
constexpr kind_row tree_kind_table[] = {
    {"container", 3}, {"list", 4}, {"leaf-list", 5}, {"leaf", 6},
};

}  // namespace

extern "C" {

char *dump_yang_node(const yang_node *node, uint32_t depth) {
    if (!node) return nullptr;
    char *text = nullptr;
    _line(depth, &text, 1, "%s", or_empty(node->name));
    if (node->children) {
        for (void *p = vem_avl_get_first(node->children); p;
             p = vem_avl_get_next_from_node(node->children, p))
            string_append(&text, dump_yang_node(static_cast<const yang_node *>(p), depth + 1), 1);
    }
    return text;
}

int32_t dump_yang(void) {
    int32_t count = 0;
    for (void *p = vem_avl_get_first(yang_roots); p; p = vem_avl_get_next_from_node(yang_roots, p)) {
        if (char *text = dump_yang_node(static_cast<const yang_node *>(p), 0)) {
            std::fputs(text, stdout);
            std::free(text);
        }
        count++;
    }
    return std::printf("%d modules\n", count);
}

char *dump_yang_module(const yang_module *module) {
    if (!module) return nullptr;
    char *text = nullptr;
    if (module->name) append_header_line(&text, "name : %s\n", module->name);
    if (module->ns) append_header_line(&text, "ns   : \"%s\"\n", module->ns);
    if (module->revision) append_header_line(&text, "rev  : %s\n", module->revision);
    if (module->prefix) append_header_line(&text, "pref : %s\n", module->prefix);
    if (module->includes) {
        for (void *p = vem_queue_peek_head(module->includes); p; p = vem_queue_get_next(p)) {
            auto *ref = static_cast<const str_ref *>(p);
            if (ref->str1) append_header_line(&text, "include   : \"%s\"\n", ref->str1);
            if (ref->str2) append_header_line(&text, "    rev   : %s\n", ref->str2);
            if (ref->str3) append_header_line(&text, "submodule : %s\n", ref->str3);
        }
    }
    if (module->imports) {
        for (void *p = vem_queue_peek_head(module->imports); p; p = vem_queue_get_next(p)) {
            auto *ref = static_cast<const str_ref *>(p);
            if (ref->str1) append_header_line(&text, "import : %s\n", ref->str1);
            if (ref->str2) append_header_line(&text, "prefix : %s\n", ref->str2);
        }
    }
    string_append(&text, "\n", 0);
    return text;
}

int32_t dump_module(void) {
    int32_t count = 0;
    for (void *p = vem_avl_get_first(yang_modules); p;
         p = vem_avl_get_next_from_node(yang_modules, p)) {
        if (char *text = dump_yang_module(static_cast<const yang_module *>(p))) {
            std::fputs(text, stdout);
            std::free(text);
        }
        count++;
    }
    return std::printf("%d modules\n", count);
}

int32_t dump_map(vem_avl_tree_t *tree, const char *prefix) {
    for (void *p = vem_avl_get_first(tree); p; p = vem_avl_get_next_from_node(tree, p))
        print_listed_name(record_name(p), prefix);
    return 0;
}

int32_t dump_tmap(vem_queue_t *queue, const char *prefix) {
    if (!queue) return 0;
    // Each element holds a node pointer after its link word, as a tree_entry does.
    for (void *p = vem_queue_peek_head(queue); p; p = vem_queue_get_next(p)) {
        const yang_node *node = static_cast<const tree_entry *>(p)->node;
        if (node) print_listed_name(node->name, prefix);
    }
    return 0;
}

yang_tree_rec *build_yang_tree(xmlNodePtr element) {
    if (!element || element->type != XML_ELEMENT_NODE) return nullptr;
    auto *record = static_cast<yang_tree_rec *>(
        new_record(sizeof(yang_tree_rec), tag_forge, "build_yang_tree"));
    if (!record) return nullptr;
    record->name = find_literal(reinterpret_cast<const char *>(element->name));
    if (owned_xml_text kind = attribute(element, "node")) {
        for (const kind_row &row : tree_kind_table)
            if (text_is(kind, row.name)) record->kind = row.code;
    }
    owned_xml_text config = attribute(element, "config");
    record->config = config && !text_is(config, "true") ? 0 : 1;
    record->is_key = text_is(attribute(element, "is-key"), "true") ? 1 : 0;
    return record;
}

xmlNodePtr find_tag(xmlNodePtr element, const char *name) {
    if (!element || !name) return nullptr;
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && child->name &&
            xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>(name)) == 0)
            return child;
    }
    return nullptr;
}

char *find_type(xmlNodePtr element) {
    xmlNodePtr type_name = find_tag(find_tag(element, "type"), "type-name");
    if (!type_name || !type_name->children || !xmlNodeIsText(type_name->children)) return nullptr;
    owned_xml_text content(xmlNodeGetContent(type_name));
    if (!content) return nullptr;
    // A copy from the C heap, so that the caller releases it with free.
    return strdup(reinterpret_cast<const char *>(content.get()));
}

}  // extern "C"
