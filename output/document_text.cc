// A filled document as text, in the form the conversion's settings select,
// and its printing on the standard output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "frame/conversion.h"
#include "frame/document_memory.h"
#include "gen/element_data.h"
#include "output/changes.h"
#include "output/write_parts.h"
#include "output/writers.h"

namespace qel {

using namespace writing;

namespace {

constexpr std::string_view rpc_open =
    "rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";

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

}  // namespace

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

}  // namespace qel
