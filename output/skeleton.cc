// The skeleton of a new instance document: the edit-config, get or
// qel$filter element that the chains of a conversion go under.
#include "frame/conversion.h"
#include "frame/document_memory.h"
#include "frame/owned.h"
#include "gen/gen.h"
#include "output/writers.h"
#include "qel.h"

namespace qel {

owned_doc new_document(const conversion_context &cx, xmlNodePtr *insertion) {
    *insertion = nullptr;
    owned_doc doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    if (!doc) return nullptr;
    // Freed by this library alone: its elements may live in its own blocks.
    keep_document_memory(doc.get());
    build_skeleton(cx, doc.get(), insertion);
    if (!*insertion) return nullptr;
    return doc;
}

void build_skeleton(const conversion_context &cx, xmlDocPtr doc, xmlNodePtr *insertion) {
    if (insertion) *insertion = nullptr;
    if (!doc) return;
    xmlNodePtr root = nullptr;
    xmlNodePtr at = nullptr;
    if (cx.edits()) {
        root = make_element("edit-config");
        xmlNodePtr target = make_element("target");
        xmlNodePtr candidate =
            make_element(cx.settings.edit_target == QEL_TARGET_RUNNING ? "running" : "candidate");
        xmlNodePtr config = make_element("config");
        if (!root || !target || !candidate || !config) {
            for (xmlNodePtr n : {root, target, candidate, config}) xmlFreeNode(n);
            return;
        }
        xmlAddChild(target, candidate);
        xmlAddChild(root, target);
        xmlAddChild(root, config);
        at = config;
    } else if (!cx.prints_compact()) {
        root = make_element("get");
        xmlNodePtr filter = make_element("filter");
        if (!root || !filter) {
            xmlFreeNode(root);
            xmlFreeNode(filter);
            return;
        }
        xmlAddChild(root, filter);
        at = filter;
    } else {
        root = make_element("qel$filter");
        if (!root) return;
        at = root;
    }
    // A root the document had already is replaced; nothing else holds it.
    if (xmlNodePtr old = xmlDocSetRootElement(doc, root)) xmlFreeNode(old);
    if (insertion) *insertion = at;
}

}  // namespace qel
