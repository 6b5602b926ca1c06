#include "frame/document_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <libxml/dict.h>
#include <libxml/globals.h>

namespace qel {

namespace {

constexpr size_t first_block = 64 * 1024;
// Blocks from here on are mapped on their own, aligned so that the kernel
// may back them with huge pages: a document of 100,000 lines then costs a
// dozen page faults instead of five thousand.
constexpr size_t huge_page = 2 * 1024 * 1024;
constexpr size_t largest_block = 8 * 1024 * 1024;
// Huge pages for the first of a document's mapped blocks alone: past a few
// dozen of them the kernel's ready supply runs out, and a fresh one (on a
// virtual machine above all) costs more to clear than its faults would.
constexpr size_t most_huge_bytes = 64 * 1024 * 1024;

struct block {
    char *begin;
    size_t size;
    bool mapped;
};

// Orders an address before the blocks that begin after it.
bool begins_after(const char *address, const block &b) { return address < b.begin; }

void release(const block &b) {
    if (b.mapped)
        munmap(b.begin, b.size);
    else
        std::free(b.begin);
}

// A mapping of size bytes (a multiple of huge_page) at an address that is a
// multiple of huge_page, backed by huge pages when huge; or null.
char *map_aligned(size_t size, bool huge) {
    void *p = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto at = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (at + huge_page - 1) & ~(uintptr_t(huge_page) - 1);
    if (aligned > at) munmap(p, aligned - at);
    uintptr_t tail = at + size + huge_page - (aligned + size);
    if (tail) munmap(reinterpret_cast<void *>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    if (huge) madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<char *>(aligned);
}

struct document_blocks {
    xmlDocPtr doc = nullptr;
    std::vector<block> blocks;  // by address
    char *at = nullptr;         // the free room of the newest block
    char *end = nullptr;
    size_t next_size = first_block;
    size_t mapped_bytes = 0;  // in mapped blocks
    size_t text = 0;          // estimated text of the elements here
    xmlRegisterNodeFunc register_node = nullptr;

    ~document_blocks() {
        for (const block &b : blocks) release(b);
    }

    // The block p lies in, or null.
    const block *block_of(const void *p) const {
        auto *c = static_cast<const char *>(p);
        auto after = std::upper_bound(blocks.begin(), blocks.end(), c, begins_after);
        if (after == blocks.begin()) return nullptr;
        const block &b = *(after - 1);
        return c < b.begin + b.size ? &b : nullptr;
    }

    // A new newest block with room for at least needed bytes.
    bool grow(size_t needed) {
        size_t size = std::max(next_size, needed);
        bool mapped = size >= huge_page;
        if (mapped) size = (size + huge_page - 1) / huge_page * huge_page;
        char *begin = mapped ? map_aligned(size, mapped_bytes + size <= most_huge_bytes)
                             : static_cast<char *>(std::malloc(size));
        if (!begin) return false;
        block b{begin, size, mapped};
        try {
            blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), begin, begins_after), b);
        } catch (const std::bad_alloc &) {
            release(b);
            return false;
        }
        at = begin;
        end = begin + size;
        if (mapped) mapped_bytes += size;
        next_size = std::min(size * 2, largest_block);
        return true;
    }
};

// The documents that keep blocks, per thread: the library makes, fills and
// frees such a document within one call. Few live at once.
thread_local std::vector<std::unique_ptr<document_blocks>> kept;
thread_local document_blocks *last_used = nullptr;

document_blocks *blocks_of(xmlDocPtr doc) {
    if (!doc) return nullptr;
    if (last_used && last_used->doc == doc) return last_used;
    for (const auto &k : kept)
        if (k->doc == doc) return last_used = k.get();
    return nullptr;
}

// What freeing one document's nodes reads once: its dictionary, the
// deregistration callback, the block the last node stood in and the names
// found in the dictionary lately (most elements share a few names).
struct freeing {
    const document_blocks &blocks;
    xmlDictPtr dict;
    xmlDeregisterNodeFunc deregister;
    const block *last_block = nullptr;
    static constexpr size_t recent = 16;
    const xmlChar *dict_names[recent] = {};
    size_t next_name = 0;

    bool in_blocks(const void *p) {
        auto *c = static_cast<const char *>(p);
        if (last_block && c >= last_block->begin && c < last_block->begin + last_block->size) return true;
        const block *b = blocks.block_of(p);
        if (b) last_block = b;
        return b != nullptr;
    }

    bool dict_owns(const xmlChar *name) {
        if (!dict) return false;
        for (const xmlChar *n : dict_names)
            if (n == name) return true;
        if (!xmlDictOwns(dict, name)) return false;
        dict_names[next_name] = name;
        next_name = (next_name + 1) % recent;
        return true;
    }
};

// Frees one node whose children are gone, as xmlFreeNode would; a node in
// the blocks keeps its memory there.
void free_node(xmlNodePtr node, freeing &f) {
    if (!f.in_blocks(node)) {
        node->children = nullptr;
        node->last = nullptr;
        xmlFreeNode(node);
        return;
    }
    if (f.deregister) f.deregister(node);
    if (node->properties) xmlFreePropList(node->properties);
    if (node->nsDef) xmlFreeNsList(node->nsDef);
    if (node->name && !f.dict_owns(node->name)) xmlFree(const_cast<xmlChar *>(node->name));
}

// Frees top, unlinked, and the tree below it, children before parents,
// without recursion.
void free_tree(xmlNodePtr top, freeing &f) {
    xmlNodePtr n = top;
    while (n) {
        if (n->children && n->type != XML_ENTITY_REF_NODE) {
            n = n->children;
            continue;
        }
        xmlNodePtr parent = n->parent;
        xmlNodePtr next = n->next;
        bool done = n == top;
        free_node(n, f);
        if (done) return;
        if (next) {
            n = next;
        } else {
            parent->children = nullptr;
            parent->last = nullptr;
            n = parent;
        }
    }
}

}  // namespace

bool keep_document_memory(xmlDocPtr doc) {
    if (!doc) return false;
    if (blocks_of(doc)) return true;
    try {
        auto made = std::make_unique<document_blocks>();
        made->doc = doc;
        made->register_node = xmlRegisterNodeDefaultValue;
        kept.push_back(std::move(made));
        last_used = kept.back().get();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void *document_block(xmlDocPtr doc, size_t size, size_t text, xmlRegisterNodeFunc *register_node) {
    document_blocks *blocks = blocks_of(doc);
    if (!blocks || size > largest_block / 64) return nullptr;
    size = (size + alignof(void *) - 1) & ~(alignof(void *) - 1);
    if (static_cast<size_t>(blocks->end - blocks->at) < size && !blocks->grow(size)) return nullptr;
    void *p = blocks->at;
    blocks->at += size;
    blocks->text += text;
    *register_node = blocks->register_node;
    return p;
}

void free_document(xmlDocPtr doc) noexcept {
    if (!doc) return;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const auto &k) { return k->doc == doc; });
    if (it == kept.end()) {
        xmlFreeDoc(doc);
        return;
    }
    std::unique_ptr<document_blocks> blocks = std::move(*it);
    kept.erase(it);
    if (last_used == blocks.get()) last_used = nullptr;
    if (!blocks->blocks.empty()) {
        // xmlFreeDoc would hand every node to xmlFree: the element trees go
        // here first, and it frees what is left.
        freeing f{*blocks, doc->dict, xmlDeregisterNodeDefaultValue};
        for (xmlNodePtr n = doc->children; n;) {
            xmlNodePtr next = n->next;
            if (n->type == XML_ELEMENT_NODE) {
                xmlUnlinkNode(n);
                free_tree(n, f);
            }
            n = next;
        }
    }
    xmlFreeDoc(doc);
}

size_t document_text_estimate(xmlDocPtr doc) {
    const document_blocks *blocks = blocks_of(doc);
    return blocks ? blocks->text : 0;
}

size_t document_block_bytes(xmlDocPtr doc) {
    const document_blocks *blocks = blocks_of(doc);
    if (!blocks) return 0;
    size_t bytes = 0;
    for (const block &b : blocks->blocks) bytes += b.size;
    return bytes;
}

}  // namespace qel
