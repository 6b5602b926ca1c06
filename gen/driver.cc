// Generation: one SysDB path to the elements (or the traced XPaths) of the
// YANG nodes registered for it.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/conversion.h"
#include "frame/trace.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "pathtree/tree.h"

namespace qel {

namespace {

// Traces the XPath of one registered node, with its SysDB path where the
// settings ask for it: in the edit-config form only nodes whose path is the
// looked-up one; otherwise every node, bags ("~") only when displayed. The
// XPath is built only when a line will carry it.
void trace_xpath(const conversion_context &cx, const yang_node *node, const char *looked_up,
                 const char *value, const char *typed) {
    const char *kp = node->path;
    bool with_path = false;
    if (kp) {
        with_path = cx.edits() ? std::strcmp(kp, looked_up) == 0
                               : cx.settings.display_bag != 0 || !std::strchr(kp, '~');
        if (!with_path) return;
    }
    // Instance identifiers read their keys from the command's text, or from
    // the show path itself.
    char *xpath = cx.standard()
                      ? (value && typed ? standard_xpath(node, typed, true, true)
                                        : standard_xpath(node, value ? value : looked_up, value != nullptr))
                      : build_xpath(node, nullptr);
    if (with_path) QEL_TRC("gen_yang", " path: %s", kp);
    QEL_TRC("gen_yang", "XPATH: %s", xpath ? xpath : "");
    std::free(xpath);
}

// Whether elements may hang on node: under a text node, for one, libxml2
// would merge each element into the text and free it.
bool takes_elements(xmlNodePtr node) {
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
           node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_FRAG_NODE;
}

}  // namespace

size_t generate_nodes(conversion_context &cx, const char *path, xmlDocPtr doc, xmlNodePtr parent,
                      const char *value, std::string *why, const char *typed) {
    if (!path) return 0;
    if (parent && cx.prints_document() && !takes_elements(parent)) return 0;
    QEL_TRC("gen_yang", "Generating YANG, using key '%s'", path);
    tree_node *found = find_tree_node(path, path_root);
    if (!found || !found->entries) return 0;
    auto *first = static_cast<tree_entry *>(vem_queue_peek_head(found->entries));
    // A command's values are checked for every node before any is built.
    if (cx.standard() && value) {
        std::string refused;
        for (auto *e = first; e; e = static_cast<tree_entry *>(vem_queue_get_next(e)))
            if (e->node && !standard_values_fit(cx, e->node, doc, value, &refused, typed)) {
                QEL_TRC("gen_yang", "  refused: %s", refused.c_str());
                if (why) *why = std::move(refused);
                return 0;
            }
    }
    QEL_TRC("gen_yang", "  key: %s", path);
    int stop_flag = 0;
    size_t nodes = 0;
    for (auto *entry = first; entry; entry = static_cast<tree_entry *>(vem_queue_get_next(entry))) {
        if (!entry->node) continue;
        ++nodes;
        int first_flag = 1;
        if (!cx.prints_document())
            trace_xpath(cx, entry->node, path, value, typed);
        else if (cx.standard()) {
            xmlNodePtr named = build_standard_node(cx, entry->node, parent, value,
                                                   value && typed ? typed : value ? value
                                                                                  : path,
                                                   value != nullptr, &stop_flag, value && typed);
            if (named != parent) note_named_element(cx, named);
        } else {
            build_instance_node(cx, doc, entry->node, parent, &first_flag, value, &stop_flag);
        }
    }
    return nodes;
}

void generate_reporting(conversion_context &cx, const char *path, xmlDocPtr doc, xmlNodePtr parent,
                        const char *value, const char *typed) {
    std::string refused;
    try {
        generate_nodes(cx, path, doc, parent, value, &refused, typed);
    } catch (const std::bad_alloc &) {
        return;
    }
    if (!refused.empty()) QEL_ERR("gen_yang", "%s", refused.c_str());
}

}  // namespace qel
