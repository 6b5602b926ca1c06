#include "load/dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/attributes.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/settings.h"
#include "frame/text.h"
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

uint64_t dump_work = 0;

// A growing text that knows its length, so that each append costs only what
// it adds. Growth doubles the area; when it cannot grow, the text keeps what
// it holds and drops the piece, as string_append does.
class dump_text {
public:
    dump_text() = default;
    dump_text(const dump_text &) = delete;
    dump_text &operator=(const dump_text &) = delete;
    ~dump_text() { std::free(data_); }

    void append(const char *piece, size_t n) {
        if (!reserve(n)) return;
        std::memcpy(data_ + length_, piece, n);
        length_ += n;
        data_[length_] = '\0';
        dump_work += n;
    }
    void append_spaces(size_t n) {
        if (!reserve(n)) return;
        std::memset(data_ + length_, ' ', n);
        length_ += n;
        data_[length_] = '\0';
        dump_work += n;
    }
    // The text, handed over to the caller (who frees it); null when not even
    // the first area could be made.
    char *release() {
        if (!data_) reserve(0);
        char *out = data_;
        data_ = nullptr;
        return out;
    }

private:
    bool reserve(size_t n) {
        if (data_ && length_ + n < capacity_) return true;
        size_t want = capacity_ ? capacity_ : 256;
        while (want <= length_ + n) want *= 2;
        auto *grown = static_cast<char *>(std::realloc(data_, want));
        if (!grown) return false;
        dump_work += length_;  // what a moving realloc copies
        data_ = grown;
        if (!capacity_) data_[0] = '\0';
        capacity_ = want;
        return true;
    }
    char *data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// One outline line as _line(depth, &text, 1, "%s", name) writes it.
void append_outline_line(dump_text &text, const char *name, uint32_t depth) {
    bool compact = prints_compact();
    if (!compact && depth != 0) text.append_spaces(std::min<uint64_t>(2ull * depth, indent_limit));
    text.append(name, strnlen(name, line_limit));
    if (!compact) text.append("\n", 1);
}

// The outline of node and its subtree, siblings in children order, walked
// with a stack of its own so that a deep tree cannot exhaust the call stack.
char *dump_outline(const yang_node *node, uint32_t depth) {
    dump_text text;
    struct level {
        const yang_node *parent;
        void *next;
    };
    std::vector<level> stack;
    append_outline_line(text, or_empty(node->name), depth);
    if (node->children) stack.push_back({node, vem_avl_get_first(node->children)});
    while (!stack.empty()) {
        level &top = stack.back();
        if (!top.next) {
            stack.pop_back();
            continue;
        }
        auto *child = static_cast<const yang_node *>(top.next);
        top.next = vem_avl_get_next_from_node(top.parent->children, top.next);
        append_outline_line(text, or_empty(child->name), depth + static_cast<uint32_t>(stack.size()));
        if (child->children) stack.push_back({child, vem_avl_get_first(child->children)});
    }
    return text.release();
}

}  // namespace

namespace qel {

uint64_t dump_work_done() { return dump_work; }

}  // namespace qel

namespace {

void print_listed_name(const char *name, const char *prefix) {
    if (!name)
        std::fputs("-- no str!!\n", stdout);
    else if (!prefix || std::strncmp(name, prefix, std::strlen(prefix)) == 0)
        std::printf("-- %s --\n", name);
}

// Whether an attribute value (attribute_copy) is the keyword; an absent one is not.
bool text_is(const owned_xml_text &value, const char *keyword) {
    return value && std::strcmp(reinterpret_cast<const char *>(value.get()), keyword) == 0;
}

struct kind_row {
    const char *name;
    uint8_t code;
};

// The record's own kind codes, unlike node_kind_table.
constexpr kind_row tree_kind_table[] = {
    {"container", 3},
    {"list", 4},
    {"leaf-list", 5},
    {"leaf", 6},
};

}  // namespace

extern "C" {

char *dump_yang_node(const yang_node *node, uint32_t depth) {
    QEL_SERIALISED;
    if (!node) return nullptr;
    try {
        return dump_outline(node, depth);
    } catch (...) {
        return nullptr;
    }
}

int32_t dump_yang(void) {
    QEL_SERIALISED;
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
    QEL_SERIALISED;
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
    QEL_SERIALISED;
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
    QEL_SERIALISED;
    for (void *p = vem_avl_get_first(tree); p; p = vem_avl_get_next_from_node(tree, p))
        print_listed_name(name_after_link(p), prefix);
    return 0;
}

int32_t dump_tmap(vem_queue_t *queue, const char *prefix) {
    QEL_SERIALISED;
    if (!queue) return 0;
    // Each element holds a node pointer after its link word, as a tree_entry does.
    for (void *p = vem_queue_peek_head(queue); p; p = vem_queue_get_next(p)) {
        const yang_node *node = static_cast<const tree_entry *>(p)->node;
        if (node) print_listed_name(node->name, prefix);
    }
    return 0;
}

yang_tree_rec *build_yang_tree(xmlNodePtr element) {
    QEL_SERIALISED;
    if (!element || element->type != XML_ELEMENT_NODE) return nullptr;
    auto *record = static_cast<yang_tree_rec *>(
        new_record(sizeof(yang_tree_rec), tag_forge, "build_yang_tree"));
    if (!record) return nullptr;
    record->name = find_literal(reinterpret_cast<const char *>(element->name));
    if (owned_xml_text kind = attribute_copy(element, "node")) {
        for (const kind_row &row : tree_kind_table)
            if (text_is(kind, row.name)) record->kind = row.code;
    }
    owned_xml_text config = attribute_copy(element, "config");
    record->config = config && !text_is(config, "true") ? 0 : 1;
    record->is_key = text_is(attribute_copy(element, "is-key"), "true") ? 1 : 0;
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
