// A test fixture with a private path-tree root: the tree and the literal table
// are released after each test, and the error trace must hold exactly what the
// test expects.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "meta/model.h"
#include "pathtree/tree.h"
#include "qel.h"
#include "support/test_support.h"

namespace qel_test {

class private_tree_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
        saved_root = qel::path_root;
        qel::path_root = &root;
    }
    void TearDown() override {
        vem_alloc_fail_after(0);
        qel::release_path_tree();
        EXPECT_EQ(root.children, nullptr);
        qel::path_root = saved_root;
        release_nodes();
        qel::release_literal_table();
        EXPECT_EQ(trace_records("qel/err"), expected_errors);
        qel_ltrace_err = 0;
    }
    // Releases the nodes the test made; the tree no longer refers to them.
    virtual void release_nodes() = 0;

    tree_node root{};
    tree_node *saved_root = nullptr;
    std::vector<trace_record> expected_errors;
};

}  // namespace qel_test
