#include "load/stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <libxml/SAX2.h>
#include <libxml/parser.h>

#include "load/walk.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace qel {

namespace {

enum child_kind : uint8_t { no_child,
                            child_element,
                            child_text,
                            child_cdata,
                            child_other };

// One element of a parsed file: its name, the attributes the walk reads,
// its element children and, for the names whose text the walk reads, all
// text inside it.
struct sax_element {
    const char *name;
    sax_element *parent;
    sax_element *first;
    sax_element *last;
    sax_element *next;
    const char *attrs[attr_slot_count];
    const char *text;  // null: not kept
    size_t text_length;
    uint32_t text_hash;
    size_t text_start;  // where its text begins in the capture buffer
    element_name code;
    child_kind first_child;
};

// Bump allocation in blocks kept from file to file.
struct block {
    block *next;
    size_t size;
    size_t used;
    alignas(16) unsigned char bytes[];
};

class bump_arena {
public:
    ~bump_arena() {
        for (block *b = head_, *next; b; b = next) {
            next = b->next;
            std::free(b);
        }
    }
    void reset() {
        for (block *b = head_; b; b = b->next) b->used = 0;
        current_ = head_;
    }
    void *take(size_t size) {
        size = (size + 15) & ~size_t{15};
        while (current_ && current_->size - current_->used < size) {
            if (!current_->next) break;
            current_ = current_->next;
        }
        if (!current_ || current_->size - current_->used < size) {
            size_t room = size > block_room ? size : block_room;
            auto *fresh = static_cast<block *>(std::malloc(sizeof(block) + room));
            if (!fresh) return nullptr;
            fresh->size = room;
            fresh->used = 0;
            // Behind the current block, so that the next reset reuses it.
            if (current_) {
                fresh->next = current_->next;
                current_->next = fresh;
            } else {
                fresh->next = nullptr;
                head_ = fresh;
            }
            current_ = fresh;
        }
        void *at = current_->bytes + current_->used;
        current_->used += size;
        return at;
    }

private:
    static constexpr size_t block_room = 256 * 1024 - sizeof(block) - 64;
    block *head_ = nullptr;
    block *current_ = nullptr;
};

// A dictionary name (one pointer per distinct text) to a small code.
class name_table {
public:
    void clear() { std::memset(slots_, 0, sizeof slots_); }
    void add(const xmlChar *name, uint8_t code) {
        if (!name) return;
        size_t at = index(name);
        while (slots_[at].name && slots_[at].name != name) at = (at + 1) & (size - 1);
        slots_[at] = {name, code};
    }
    // The code of name, or none.
    uint8_t find(const xmlChar *name, uint8_t none) const {
        for (size_t at = index(name);; at = (at + 1) & (size - 1)) {
            if (slots_[at].name == name) return slots_[at].code;
            if (!slots_[at].name) return none;
        }
    }

private:
    static constexpr size_t size = 128;
    static size_t index(const xmlChar *name) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(name) * 0x9e3779b97f4a7c15ull) >> 57) & (size - 1);
    }
    struct slot {
        const xmlChar *name;
        uint8_t code;
    };
    slot slots_[size] = {};
};

// The hashes of a file's kept texts, in order.
class hash_list {
public:
    ~hash_list() { std::free(items_); }
    void clear() { count_ = 0; }
    bool push(uint32_t hash) {
        if (count_ == room_) {
            size_t room = room_ ? room_ * 2 : 1024;
            auto *grown = static_cast<uint32_t *>(std::realloc(items_, room * sizeof(uint32_t)));
            if (!grown) return false;
            items_ = grown;
            room_ = room;
        }
        items_[count_++] = hash;
        return true;
    }
    const uint32_t *begin() const { return items_; }
    const uint32_t *end() const { return items_ + count_; }

private:
    uint32_t *items_ = nullptr;
    size_t count_ = 0;
    size_t room_ = 0;
};

// The interned copies of a file's element names by the name's address in
// the parser's dictionary, where each distinct name has one: a repeated
// name is then neither hashed nor compared again.
class name_literals {
public:
    void next_file() { file_++; }
    const char *find(const char *name) const {
        const entry &e = entries_[index(name)];
        return e.file == file_ && e.name == name ? e.literal : nullptr;
    }
    void keep(const char *name, const char *literal) { entries_[index(name)] = {name, literal, file_}; }

private:
    static constexpr size_t size = 1024;
    static size_t index(const char *name) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(name) * 0x9e3779b97f4a7c15ull) >> 54) & (size - 1);
    }
    struct entry {
        const char *name = nullptr;
        const char *literal = nullptr;
        uint64_t file = 0;
    };
    entry entries_[size];
    uint64_t file_ = 1;
};

}  // namespace

struct meta_stream {
    xmlParserCtxtPtr ctxt = nullptr;
    xmlSAXHandler handler{};
    name_table element_codes;
    name_table attr_codes;
    bump_arena arena;
    hash_list hashes;
    name_literals names;

    sax_element *root = nullptr;
    sax_element *current = nullptr;
    char *captured = nullptr;  // text of the open elements that keep it
    size_t captured_length = 0;
    size_t captured_room = 0;
    unsigned capturing = 0;
    size_t run = 0;  // length of the text run being read
    bool needs_document = false;

    ~meta_stream() {
        if (ctxt) xmlFreeParserCtxt(ctxt);
        std::free(captured);
    }
};

namespace {

meta_stream *of(void *ctx) { return static_cast<meta_stream *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Hands the file over to the document reader: parsing stops here.
void give_up(meta_stream *s) {
    s->needs_document = true;
    xmlStopParser(s->ctxt);
}

char *copy_text(meta_stream *s, const char *text, size_t length) {
    auto *copy = static_cast<char *>(s->arena.take(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// An attribute value as the document would hold it: the parser leaves each
// '&' of the value as "&#38;" for the tree builder to read back.
const char *attribute_value(meta_stream *s, const xmlChar *value, const xmlChar *end) {
    const char *text = reinterpret_cast<const char *>(value);
    size_t length = static_cast<size_t>(end - value);
    if (!std::memchr(text, '&', length)) return copy_text(s, text, length);
    auto *copy = static_cast<char *>(s->arena.take(length + 1));
    if (!copy) return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        if (text[i] != '&') {
            copy[out++] = text[i++];
        } else if (length - i >= 5 && std::memcmp(text + i, "&#38;", 5) == 0) {
            copy[out++] = '&';
            i += 5;
        } else {
            return nullptr;  // an entity reference: a document reads it
        }
    }
    copy[out] = '\0';
    return copy;
}

void note_child(meta_stream *s, child_kind kind) {
    if (s->current && s->current->first_child == no_child) s->current->first_child = kind;
}

bool capture(meta_stream *s, const xmlChar *text, int length) {
    size_t need = s->captured_length + static_cast<size_t>(length) + 1;
    if (need > s->captured_room) {
        size_t room = s->captured_room ? s->captured_room * 2 : 4096;
        while (room < need) room *= 2;
        auto *grown = static_cast<char *>(std::realloc(s->captured, room));
        if (!grown) return false;
        s->captured = grown;
        s->captured_room = room;
    }
    std::memcpy(s->captured + s->captured_length, text, static_cast<size_t>(length));
    s->captured_length += static_cast<size_t>(length);
    return true;
}

void on_start(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri, int, const xmlChar **,
              int nb_attributes, int nb_defaulted, const xmlChar **attributes) {
    meta_stream *s = of(ctx);
    if (s->needs_document) return;
    if (nb_defaulted != 0) return give_up(s);  // defaults come from a document type
    auto *e = static_cast<sax_element *>(s->arena.take(sizeof(sax_element)));
    if (!e) return give_up(s);
    // Field by field: a memset of the whole record costs more than these stores.
    e->parent = e->first = e->last = e->next = nullptr;
    for (const char *&value : e->attrs) value = nullptr;
    e->text = nullptr;
    e->text_start = 0;
    e->first_child = no_child;
    if (prefix && !uri) {
        // An undeclared prefix: the document names the element by its whole name.
        const xmlChar *qname = xmlDictQLookup(s->ctxt->dict, prefix, localname);
        e->name = reinterpret_cast<const char *>(qname ? qname : localname);
        e->code = element_name::other;
    } else {
        e->name = reinterpret_cast<const char *>(localname);
        e->code = static_cast<element_name>(
            s->element_codes.find(localname, static_cast<uint8_t>(element_name::other)));
    }
    for (int i = 0; i < nb_attributes; i++) {
        const xmlChar **a = attributes + 5 * i;  // localname, prefix, URI, value, end
        if (static_cast<size_t>(a[4] - a[3]) > meta_text_limit) return give_up(s);
        if (a[1] && !a[2]) continue;  // named by its whole name, which the walk never reads
        if (a[1] && std::strcmp(reinterpret_cast<const char *>(a[1]), "xml") == 0 &&
            std::strcmp(reinterpret_cast<const char *>(a[0]), "id") == 0)
            return give_up(s);  // a document checks and records xml:id values
        uint8_t slot = s->attr_codes.find(a[0], attr_slot_count);
        if (slot == attr_slot_count || e->attrs[slot]) continue;
        e->attrs[slot] = attribute_value(s, a[3], a[4]);
        if (!e->attrs[slot]) return give_up(s);
    }
    note_child(s, child_element);
    e->parent = s->current;
    if (!s->current) s->root = e;
    else if (s->current->last) s->current->last = s->current->last->next = e;
    else s->current->first = s->current->last = e;
    if (reads_text(e->code)) {
        s->capturing++;
        e->text_start = s->captured_length;
    }
    s->current = e;
    s->run = 0;
}

void on_end(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    meta_stream *s = of(ctx);
    sax_element *e = s->current;
    if (s->needs_document || !e) return;
    if (reads_text(e->code)) {
        size_t length = s->captured_length - e->text_start;
        e->text = copy_text(s, s->captured ? s->captured + e->text_start : "", length);
        if (!e->text) return give_up(s);
        e->text_length = length;
        e->text_hash = literal_hash(e->text, length);
        if (!s->hashes.push(e->text_hash)) return give_up(s);
        if (--s->capturing == 0) s->captured_length = 0;
    }
    s->current = e->parent;
    s->run = 0;
}

void on_text(meta_stream *s, const xmlChar *text, int length, child_kind kind) {
    if (s->needs_document || !s->current) return;
    note_child(s, kind);
    s->run += static_cast<size_t>(length);
    if (s->run > meta_text_limit) return give_up(s);
    if (s->capturing && !capture(s, text, length)) give_up(s);
}

void on_characters(void *ctx, const xmlChar *text, int length) { on_text(of(ctx), text, length, child_text); }
void on_cdata(void *ctx, const xmlChar *text, int length) { on_text(of(ctx), text, length, child_cdata); }

void on_other_child(meta_stream *s) {
    if (s->needs_document || !s->current) return;
    note_child(s, child_other);
    s->run = 0;
}

void on_comment(void *ctx, const xmlChar *) { on_other_child(of(ctx)); }
void on_pi(void *ctx, const xmlChar *, const xmlChar *) { on_other_child(of(ctx)); }

// Entities, attribute defaults and the like: a document reads them.
void on_internal_subset(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) { give_up(of(ctx)); }
void on_reference(void *ctx, const xmlChar *) { give_up(of(ctx)); }

// A fresh parser context for every file: its name dictionary then holds one
// file's names and stays in cache, which a context shared by all files does not.
bool ensure_context(meta_stream *s) {
    if (s->ctxt) {
        xmlFreeParserCtxt(s->ctxt);
        s->ctxt = nullptr;
    }
    s->ctxt = xmlNewParserCtxt();
    if (!s->ctxt || !s->ctxt->sax || !s->ctxt->dict) return false;
    *s->ctxt->sax = s->handler;
    s->ctxt->_private = s;  // what the handlers reach through their context
    s->element_codes.clear();
    for (const element_name_row &row : element_names)
        s->element_codes.add(xmlDictLookup(s->ctxt->dict, reinterpret_cast<const xmlChar *>(row.text), -1),
                             static_cast<uint8_t>(row.code));
    s->attr_codes.clear();
    for (uint8_t slot = 0; slot < attr_slot_count; slot++)
        s->attr_codes.add(xmlDictLookup(s->ctxt->dict, reinterpret_cast<const xmlChar *>(attr_names[slot]), -1),
                          slot);
    return true;
}

void start_file(meta_stream *s) {
    s->arena.reset();
    s->hashes.clear();
    s->names.next_file();
    s->root = nullptr;
    s->current = nullptr;
    s->captured_length = 0;
    s->capturing = 0;
    s->run = 0;
    s->needs_document = false;
}

bool finish_file(meta_stream *s, xmlDocPtr doc) {
    // The document of a SAX2 parse holds no elements; it says the file parsed.
    bool parsed = doc != nullptr;
    xmlFreeDoc(doc);
    return parsed && !s->needs_document && s->root;
}

// The reader whose tree the model walk goes through now.
meta_stream *walking = nullptr;

// A parsed file's tree seen by the model walk.
struct sax_tree {
    using elem = const sax_element *;
    using attr = const char *;
    struct text_of {
        const char *text;
        size_t length;
        uint32_t hash;
    };

    static elem first_element(elem e) { return e->first; }
    static elem next_element(elem e) { return e->next; }
    static const char *name(elem e) { return e->name; }
    static element_name code(elem e) { return e->code; }
    static attr attribute(elem e, attr_slot slot) { return e->attrs[slot]; }
    static bool text_first(elem e) { return e->first_child == child_text; }
    static text_of attribute_text(attr a) {
        size_t length = std::strlen(a);
        return {a, length, literal_hash(a, length)};
    }
    static text_of content(elem e) {
        return e->text ? text_of{e->text, e->text_length, e->text_hash} : text_of{"", 0, literal_hash("", 0)};
    }
    static const char *intern(const text_of &t) { return intern_hashed(t.text, t.length, t.hash); }
    static const char *intern_name(elem e) {
        if (const char *literal = walking->names.find(e->name)) return literal;
        const char *literal = intern_text(e->name, std::strlen(e->name));
        if (literal) walking->names.keep(e->name, literal);
        return literal;
    }
};

}  // namespace

meta_stream *meta_stream_open() {
    auto *s = new (std::nothrow) meta_stream;
    if (!s) return nullptr;
    // libxml2's own handlers for the document level, which keep its checks;
    // the element content comes here.
    xmlSAXVersion(&s->handler, 2);
    s->handler.startElementNs = on_start;
    s->handler.endElementNs = on_end;
    s->handler.characters = on_characters;
    s->handler.ignorableWhitespace = on_characters;
    s->handler.cdataBlock = on_cdata;
    s->handler.comment = on_comment;
    s->handler.processingInstruction = on_pi;
    s->handler.internalSubset = on_internal_subset;
    s->handler.reference = on_reference;
    return s;
}

void meta_stream_close(meta_stream *stream) { delete stream; }

bool meta_stream_parse_fd(meta_stream *stream, int fd, const char *path, int options) {
    if (!stream || !ensure_context(stream)) return false;
    start_file(stream);
    return finish_file(stream, xmlCtxtReadFd(stream->ctxt, fd, path, nullptr, options));
}

bool meta_stream_parse_memory(meta_stream *stream, const char *data, int size, const char *url, int options) {
    if (!stream || !ensure_context(stream)) return false;
    start_file(stream);
    return finish_file(stream, xmlCtxtReadMemory(stream->ctxt, data, size, url, nullptr, options));
}

int32_t meta_stream_load(meta_stream *stream, yang_node **out) {
    if (!stream || !stream->root || !out) return 0;
    // Every slot the file's texts will probe, loaded at once rather than one
    // miss after another during the walk.
    for (uint32_t hash : stream->hashes) prefetch_literal(hash);
    walking = stream;
    int32_t made = model_walk<sax_tree>::load_root(stream->root, out);
    walking = nullptr;
    return made;
}

}  // namespace qel
