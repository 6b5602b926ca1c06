// Metadata loader: any bytes as one metadata document, loaded through a
// parsed document and through the SAX2 reader start-up uses; both models
// must be the same whenever the reader takes the file.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "load/loader.h"
#include "load/stream.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace {

constexpr int options = XML_PARSE_COMPACT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Both queues hold the same texts; interned texts are equal as pointers.
bool same_refs(vem_queue_t *a, vem_queue_t *b) {
    if (!a || !b) return a == b;
    auto *x = static_cast<str_ref *>(vem_queue_peek_head(a));
    auto *y = static_cast<str_ref *>(vem_queue_peek_head(b));
    for (; x && y; x = static_cast<str_ref *>(vem_queue_get_next(x)), y = static_cast<str_ref *>(vem_queue_get_next(y)))
        if (x->str1 != y->str1 || x->str2 != y->str2 || x->str3 != y->str3) return false;
    return !x && !y;
}

bool same_node(const yang_node *a, const yang_node *b) {
    if (a->name != b->name || a->task != b->task || a->sch_arg_name != b->sch_arg_name || a->sch_type != b->sch_type ||
        a->path != b->path || a->key != b->key || a->type_name != b->type_name ||
        a->primitive_type != b->primitive_type || a->default_value != b->default_value || a->xml_map != b->xml_map ||
        std::memcmp(&a->flags, &b->flags, sizeof a->flags) != 0)
        return false;
    const yang_module *ma = qel::module_of(a), *mb = qel::module_of(b);
    if (ma || mb) {
        if (!ma || !mb || ma->name != mb->name || ma->ns != mb->ns || ma->revision != mb->revision ||
            ma->prefix != mb->prefix || !same_refs(ma->includes, mb->includes) || !same_refs(ma->imports, mb->imports))
            return false;
    } else if (a->module != b->module && (a->flags.kind == qel::kind_augment || a->flags.packed)) {
        return false;  // the target prefix or the pack format
    }
    if (!a->children || !b->children) return !a->children && !b->children;
    void *x = vem_avl_get_first(a->children), *y = vem_avl_get_first(b->children);
    for (; x && y; x = vem_avl_get_next_from_node(a->children, x), y = vem_avl_get_next_from_node(b->children, y))
        if (!same_node(static_cast<yang_node *>(x), static_cast<yang_node *>(y))) return false;
    return !x && !y;
}

void release(int made, yang_node *root) {
    if (made == 1) qel::drop_node(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once();
    static qel::meta_stream *stream = qel::meta_stream_open();
    const char *bytes = reinterpret_cast<const char *>(data);
    xmlDocPtr doc = xmlReadMemory(bytes, static_cast<int>(size), "fuzz.xml", nullptr, options);
    yang_node *root = nullptr, *streamed = nullptr;
    int made = doc ? yang_load_meta(xmlDocGetRootElement(doc), &root) : 0;
    if (qel::meta_stream_parse_memory(stream, bytes, static_cast<int>(size), "fuzz.xml", options)) {
        int streamed_made = qel::meta_stream_load(stream, &streamed);
        // The reader takes only files that parse, and loads them as the document does.
        if (!doc || streamed_made != made || (made == 1 && !same_node(root, streamed))) __builtin_trap();
        release(streamed_made, streamed);
    }
    // The path tree refers to the nodes: release it before them.
    qel::release_path_tree();
    release(made, root);
    qel::release_dropped_nodes();
    xmlFreeDoc(doc);
    return 0;
}
