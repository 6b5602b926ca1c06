// Helpers of the generation tests: hand-built models and a compact view of
// instance documents.
#pragma once

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/owned.h"
#include "frame/settings.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "meta/model.h"
#include "qel.h"
#include "support/test_support.h"

namespace gen_test {

using text_ptr = qel::owned_text;

// A model built by hand the way the loader builds it: interned strings,
// children trees ordered by name. Module headers go into yang_modules, which
// the model makes (and releases) when the global is still null.
class hand_model {
public:
    hand_model() {
        if (!yang_modules) {
            yang_modules = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
            vem_avl_tree_init(yang_modules, qel::name_cmp, 0);
            owns_modules_ = true;
        }
    }
    ~hand_model() {
        for (yang_node *root : roots_) qel::release_yang_node(root);
        if (owns_modules_) {
            vem_avl_tree_destroy(yang_modules, qel::release_yang_module, nullptr);
            vem_named_free(yang_modules);
            yang_modules = nullptr;
        } else {
            for (yang_module *m : headers_) qel::release_yang_module(m);
        }
    }
    hand_model(const hand_model &) = delete;
    hand_model &operator=(const hand_model &) = delete;

    // A module node; with_header false leaves its module record null, and a
    // null ns gives a header without namespace.
    yang_node *module(const char *name, const char *ns, bool with_header = true) {
        yang_node *node = root(name, qel::kind_module);
        if (with_header) {
            auto *header = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
            header->name = find_literal(name);
            header->ns = find_literal(ns);
            header->node = node;
            node->module = header;
            if (owns_modules_)
                vem_avl_insert(yang_modules, header);
            else
                headers_.push_back(header);
        }
        return node;
    }

    // A root node that is no module.
    yang_node *root(const char *name, int32_t kind) {
        yang_node *node = make(name, kind);
        roots_.push_back(node);
        return node;
    }

    // Records that `module` imports `imported` under prefix.
    void import(yang_node *module, const char *imported, const char *prefix) {
        yang_module *header = module->module;
        if (!header->imports) {
            header->imports = static_cast<vem_queue_t *>(obj_new(sizeof(vem_queue_t)));
            vem_queue_init(header->imports, 1);
        }
        str_ref *ref = str_ref_new();
        ref->str1 = const_cast<char *>(find_literal(imported));
        ref->str2 = const_cast<char *>(find_literal(prefix));
        vem_queue_enqueue(header->imports, ref);
    }

    static yang_node *add(yang_node *parent, const char *name, int32_t kind) {
        yang_node *node = make(name, kind);
        if (!parent->children) {
            parent->children = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
            vem_avl_tree_init(parent->children, qel::yang_node_cmp, 0);
        }
        EXPECT_EQ(vem_avl_insert(parent->children, node), 0) << name;
        node->parent = parent;
        return node;
    }

    // A leaf of the given type name (base_type set as the loader sets it).
    static yang_node *leaf(yang_node *parent, const char *name, const char *type,
                           int32_t kind = qel::kind_leaf) {
        yang_node *node = add(parent, name, kind);
        set_type(node, type);
        return node;
    }

    static void set_type(yang_node *node, const char *type) {
        node->type_name = find_literal(type);
        node->flags.base_type = type ? static_cast<uint32_t>(qel::table_code(
                                           qel::base_type_table, type, qel::base_type_derived))
                                     : 0;
    }

private:
    static yang_node *make(const char *name, int32_t kind) {
        yang_node *node = yang_node_new();
        node->name = find_literal(name);
        node->flags.kind = static_cast<uint32_t>(kind);
        return node;
    }

    std::vector<yang_node *> roots_;
    std::vector<yang_module *> headers_;
    bool owns_modules_ = false;
};

// One element and its subtree in a compact form: name, then the attributes in
// document order in brackets, then the element children in braces, e.g.
// system xmlns="urn:a"[node=container]{mtu[value=1500 node=leaf]}.
// The record of a standard element shows as the attributes it replaces, in
// the order they used to be set.
inline std::string view(xmlNodePtr element) {
    std::string out = reinterpret_cast<const char *>(element->name);
    std::vector<std::string> facts;
    if (const qel::element_data *data = qel::data_of(element)) {
        auto value = [&] {
            if (data->value) facts.push_back("value=" + std::string(data->value, data->value_size));
        };
        std::string_view kind = data->kind;
        bool leaf = kind == "leaf" || kind == "leaf-list";
        if (leaf && !data->is_key) value();
        facts.push_back("node=" + std::string(kind));
        facts.push_back("module=" + std::string(data->module, data->module_size));
        if (data->type) facts.push_back("type=" + std::string(data->type));
        if (data->is_key) {
            facts.push_back("is_key=True");
            value();
        }
    }
    // A record's value that outgrew it stands in the "value" attribute,
    // shown once, as the record's.
    const qel::element_data *data = qel::data_of(element);
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        std::string name = reinterpret_cast<const char *>(a->name);
        if (data && data->spilled && name == "value") continue;
        xmlChar *v = xmlGetProp(element, a->name);
        facts.push_back(name + "=" + reinterpret_cast<const char *>(v));
        xmlFree(v);
    }
    if (!facts.empty()) {
        out += "[";
        for (size_t i = 0; i < facts.size(); i++) {
            if (i) out += " ";
            out += facts[i];
        }
        out += "]";
    }
    std::string inner;
    for (xmlNodePtr c = element->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (!inner.empty()) inner += " ";
        inner += view(c);
    }
    if (!inner.empty()) out += "{" + inner + "}";
    return out;
}

// A document with one insertion element "config" under its root.
struct document {
    // With blocks, the document's elements may live in blocks of its own,
    // as in the documents the front-ends make.
    explicit document(bool blocks = false) {
        doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
        if (blocks) qel::keep_document_memory(doc);
        xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("root"));
        xmlDocSetRootElement(doc, root);
        config = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar *>("config"), nullptr);
    }
    ~document() { qel::free_document(doc); }
    document(const document &) = delete;
    document &operator=(const document &) = delete;
    std::string str() const { return view(config); }

    xmlDocPtr doc;
    xmlNodePtr config;
};

// Opens both trace buffers afresh and restores the settings and the literal
// table afterwards; the error buffer must stay empty unless a test says so.
class gen_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
        ASSERT_EQ(qel_trace_reset("qel/trc"), 0u);
        qel::settings = qel::settings_t{};
        qel::content_flag = 0;
    }
    void TearDown() override {
        EXPECT_EQ(qel_test::trace_records("qel/err"), expected_errors);
        qel::settings = qel::settings_t{};
        qel::release_literal_table();
        qel_ltrace_err = 0;
        qel_ltrace_trc = 0;
    }
    std::vector<qel_test::trace_record> expected_errors;
};

}  // namespace gen_test
