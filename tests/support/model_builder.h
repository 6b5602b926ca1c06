// Builds a small model by hand into yang_roots and yang_modules, for tests
// that need shapes the metadata files cannot give or that run without the
// loader. Released, with the literal table, when the builder goes.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "meta/model.h"

namespace qel_test {

class model_builder {
public:
    model_builder() {
        if (yang_roots || yang_modules) throw std::logic_error("a model is loaded already");
        yang_roots = new_head(qel::yang_node_cmp);
        yang_modules = new_head(qel::name_cmp);
    }
    ~model_builder() {
        vem_avl_tree_destroy(yang_modules, qel::release_yang_module, nullptr);
        vem_avl_tree_destroy(yang_roots, qel::release_yang_node, nullptr);
        vem_named_free(yang_modules);
        vem_named_free(yang_roots);
        yang_modules = nullptr;
        yang_roots = nullptr;
        qel::release_literal_table();
    }
    model_builder(const model_builder &) = delete;
    model_builder &operator=(const model_builder &) = delete;

    // A module node in yang_roots; with a namespace it gets its header in yang_modules.
    yang_node *module(const char *name, const char *ns = nullptr) {
        yang_node *node = make(name, qel::kind_module, nullptr);
        if (ns) {
            auto *header = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
            if (!header) throw std::bad_alloc();
            header->name = node->name;
            header->ns = find_literal(ns);
            header->node = node;
            node->module = header;
            if (vem_avl_insert(yang_modules, header) != 0) throw std::logic_error("duplicate header");
        }
        if (vem_avl_insert(yang_roots, node) != 0) throw std::logic_error("duplicate module");
        return node;
    }

    // A node in yang_roots of any kind (a stray root that is not a module, say).
    yang_node *root(const char *name, int32_t kind) {
        yang_node *node = make(name, kind, nullptr);
        if (vem_avl_insert(yang_roots, node) != 0) throw std::logic_error("duplicate root");
        return node;
    }

    yang_node *node(yang_node *parent, const char *name, int32_t kind,
                    const char *xml_map = nullptr, bool is_key = false) {
        yang_node *node = make(name, kind, xml_map);
        node->flags.is_key = is_key;
        node->parent = parent;
        if (!parent->children) parent->children = new_head(qel::yang_node_cmp);
        if (vem_avl_insert(parent->children, node) != 0) throw std::logic_error("duplicate child");
        return node;
    }

    // A header of its own in yang_modules, not hung on a node.
    yang_module *header(const char *name) {
        auto *header = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
        if (!header) throw std::bad_alloc();
        header->name = find_literal(name);
        if (vem_avl_insert(yang_modules, header) != 0) throw std::logic_error("duplicate header");
        return header;
    }

    static void add_ref(vem_queue_t *&queue, const char *s1, const char *s2 = nullptr,
                        const char *s3 = nullptr) {
        if (!queue) {
            queue = static_cast<vem_queue_t *>(obj_new(sizeof(vem_queue_t)));
            if (!queue) throw std::bad_alloc();
            vem_queue_init(queue, 1);
        }
        str_ref *ref = str_ref_new();
        if (!ref) throw std::bad_alloc();
        ref->str1 = const_cast<char *>(find_literal(s1));
        ref->str2 = const_cast<char *>(find_literal(s2));
        ref->str3 = const_cast<char *>(find_literal(s3));
        vem_queue_enqueue(queue, ref);
    }

private:
    static vem_avl_tree_t *new_head(vem_avl_compare_fn cmp) {
        auto *head = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
        if (!head) throw std::bad_alloc();
        vem_avl_tree_init(head, cmp, 0);
        return head;
    }
    static yang_node *make(const char *name, int32_t kind, const char *xml_map) {
        yang_node *node = yang_node_new();
        if (!node) throw std::bad_alloc();
        node->name = find_literal(name);
        node->flags.kind = static_cast<uint32_t>(kind);
        node->xml_map = find_literal(xml_map);
        return node;
    }
};

}  // namespace qel_test
