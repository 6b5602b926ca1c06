#include "output/xpaths.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame/trace.h"

namespace qel {

namespace {

bool is_element(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

bool is_key(xmlNodePtr element) {
    return xmlHasProp(element, reinterpret_cast<const xmlChar *>("is_key")) != nullptr;
}

// Whether every element child of parent is a key element.
bool only_keys(xmlNodePtr parent) {
    for (xmlNodePtr c = xmlFirstElementChild(parent); c; c = xmlNextElementSibling(c))
        if (!is_key(c)) return false;
    return true;
}

void append_step(std::string &path, xmlNodePtr element) {
    path += '/';
    if (element->name) path += reinterpret_cast<const char *>(element->name);
}

// Appends the XPath of element to path and returns true; returns false, with
// path unchanged, when the element has none. A parent without an XPath (the
// root) lets the child's XPath start empty.
bool xpath_into(xmlNodePtr element, std::string &path) {
    if (!is_element(element->parent)) return false;
    size_t start = path.size();
    xpath_into(element->parent, path);
    if (is_key(element) && !only_keys(element->parent)) {
        path.resize(start);
        return false;
    }
    append_step(path, element);
    return true;
}

// The walk of queue_xpath: path is the element's XPath when has_path, else
// empty. Each parent checks its children for keys once, so the walk costs
// time linear in the size of the XPaths it collects.
void collect(xmlNodePtr element, const std::string &path, bool has_path, vem_queue_t *queue) {
    xmlNodePtr first = xmlFirstElementChild(element);
    if (!first) {
        if (!has_path) return;
        char *text = strdup(path.c_str());
        if (!text) return;
        str_ref *ref = str_ref_new();
        if (!ref) {
            QEL_ERR("queue_xpath", "Out of memory.");
            std::free(text);
            return;
        }
        ref->str1 = text;
        vem_queue_enqueue(queue, ref);
        return;
    }
    bool keys_only = only_keys(element);
    for (xmlNodePtr c = first; c; c = xmlNextElementSibling(c)) {
        if (is_key(c) && !keys_only) {
            collect(c, std::string(), false, queue);
            continue;
        }
        std::string child_path = path;
        append_step(child_path, c);
        collect(c, child_path, true, queue);
    }
}

}  // namespace

void queue_xpath(xmlNodePtr element, vem_queue_t *queue) {
    if (!is_element(element) || !queue) return;
    try {
        std::string path;
        bool has_path = xpath_into(element, path);
        collect(element, path, has_path, queue);
    } catch (const std::bad_alloc &) {
        QEL_ERR("queue_xpath", "Out of memory.");
    }
}

char *element_xpath(xmlNodePtr element) {
    if (!is_element(element)) return nullptr;
    try {
        std::string path;
        if (!xpath_into(element, path)) return nullptr;
        return strdup(path.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace qel
