#include "output/xpaths.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gen/element_data.h"
#include "frame/conversion.h"
#include "frame/trace.h"
#include "gen/gen.h"
#include "meta/model.h"

namespace qel {

namespace {

bool is_element(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

bool is_key(xmlNodePtr element) {
    return has_data(element, data_field::is_key);
}

// Whether every element child of parent is a key element.
bool only_keys(xmlNodePtr parent) {
    for (xmlNodePtr c = xmlFirstElementChild(parent); c; c = xmlNextElementSibling(c))
        if (!is_key(c)) return false;
    return true;
}

void append_step(std::string &path, xmlNodePtr element) {
    append_xpath_step(path, element->name ? reinterpret_cast<const char *>(element->name) : "");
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

// Puts a copy of path on the queue; without memory the XPath is dropped.
void enqueue_xpath(vem_queue_t *queue, const std::string &path) {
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
}

// The walk of queue_xpath: path is the element's XPath when has_path, else
// empty. Each parent checks its children for keys once, so the walk costs
// time linear in the size of the XPaths it collects.
void collect(xmlNodePtr element, const std::string &path, bool has_path, vem_queue_t *queue) {
    xmlNodePtr first = xmlFirstElementChild(element);
    if (!first) {
        if (!has_path) return;
        enqueue_xpath(queue, path);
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

// ---- instance identifiers of the standard document -----------------------

bool is_data(xmlNodePtr element) {
    return has_data(element, data_field::module);
}

// The step of a data element: its module where it changes, its name, and
// the key values of a list entry or the value of a leaf-list entry.
void append_standard_step(std::string &path, xmlNodePtr element, std::string_view &module) {
    std::string_view own = data_or_empty(element, data_field::module);
    std::string_view name = element->name ? reinterpret_cast<const char *>(element->name) : "";
    if (!own.empty() && own != module)
        append_xpath_step(path, own, name);
    else
        append_xpath_step(path, name);
    module = own;
    std::string_view kind = data_or_empty(element, data_field::node);
    if (kind == "list") {
        for (xmlNodePtr c = xmlFirstElementChild(element); c; c = xmlNextElementSibling(c))
            if (std::optional<std::string_view> value = data_view(c, data_field::value);
                value && is_key(c) && c->name)
                xpath_predicate(path, reinterpret_cast<const char *>(c->name), *value);
    } else if (kind == "leaf-list") {
        if (std::optional<std::string_view> value = data_view(element, data_field::value))
            xpath_predicate(path, ".", *value);
    }
}

// The instance identifier of element from its data ancestors down; empty
// for a skeleton element.
std::string standard_path_of(xmlNodePtr element) {
    std::vector<xmlNodePtr> chain;
    for (xmlNodePtr e = element; is_element(e); e = e->parent)
        if (is_data(e)) chain.push_back(e);
    std::string path;
    std::string_view module;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) append_standard_step(path, *it, module);
    return path;
}

void standard_collect(xmlNodePtr element, const std::string &path, std::string_view module,
                      vem_queue_t *queue) {
    xmlNodePtr first = xmlFirstElementChild(element);
    if (!first) {
        if (path.empty()) return;
        enqueue_xpath(queue, path);
        return;
    }
    bool keys_only = only_keys(element);
    for (xmlNodePtr c = first; c; c = xmlNextElementSibling(c)) {
        if (is_key(c) && !keys_only) continue;
        std::string child_path = path;
        std::string_view child_module = module;
        if (is_data(c)) append_standard_step(child_path, c, child_module);
        standard_collect(c, child_path, child_module, queue);
    }
}

}  // namespace

void queue_xpath(const conversion_context &cx, xmlNodePtr element, vem_queue_t *queue) {
    if (!is_element(element) || !queue) return;
    try {
        if (cx.standard()) {
            std::string path = standard_path_of(element);
            std::string_view module;
            if (!path.empty()) module = data_or_empty(element, data_field::module);
            standard_collect(element, path, module, queue);
            return;
        }
        std::string path;
        bool has_path = xpath_into(element, path);
        collect(element, path, has_path, queue);
    } catch (const std::bad_alloc &) {
        QEL_ERR("queue_xpath", "Out of memory.");
    }
}

char *element_xpath(const conversion_context &cx, xmlNodePtr element) {
    if (!is_element(element)) return nullptr;
    try {
        std::string path;
        if (cx.standard()) {
            if (is_key(element) && !only_keys(element->parent)) return nullptr;
            path = standard_path_of(element);
            return path.empty() ? nullptr : strdup(path.c_str());
        }
        if (!xpath_into(element, path)) return nullptr;
        return strdup(path.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace qel
