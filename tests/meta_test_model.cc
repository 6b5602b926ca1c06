// The metadata model: records, constant tables, interning and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "meta/model.h"
#include "support/test_support.h"

using qel_test::trace_record;
using qel_test::trace_records;

namespace {

// Each test begins with a cleared error trace and ends by comparing the trace with
// expected_errors. The list starts empty, so a test that fills nothing in also proves that its
// calls logged no error. A test that provokes errors must list them in the order they are written.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
    }
    void TearDown() override {
        // Failure injection goes off first, since a test that stopped at an ASSERT may have left
        // it armed for the calls below.
        vem_alloc_fail_all(0);
        vem_alloc_fail_after(0);
        // The literal table outlives a single test. Releasing it here lets the next one start
        // without texts, which the exact counts and the table creation failure below depend on.
        qel::release_literal_table();
        EXPECT_EQ(trace_records("qel/err"), expected_errors);
        qel_ltrace_err = 0;
    }
    std::vector<trace_record> expected_errors;
};

TEST_F(ModelTest, InterningGivesOneCopyPerText) {
    const char *a = find_literal("eth0");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "eth0");
    std::string elsewhere = "eth0";
    // The same characters at another address give the first pointer, so the lookup goes by
    // content.
    EXPECT_EQ(find_literal(elsewhere.c_str()), a);
    // The result is the table's own copy and not the caller's buffer, so the buffer may go away
    // afterwards.
    EXPECT_NE(find_literal(elsewhere.c_str()), elsewhere.c_str());
    const char *empty = find_literal("");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(find_literal(""), empty);
    EXPECT_EQ(find_literal(nullptr), nullptr);
    EXPECT_EQ(qel::literal_text_bytes(), 6u);  // "eth0" and "", each with its zero, once
}

TEST_F(ModelTest, InterningWorksAgainAfterTheTableIsReleased) {
    ASSERT_NE(find_literal("x"), nullptr);
    qel::release_literal_table();
    // The pointer from before the release is not kept or compared, because its memory is gone.
    // Only the text has to match.
    const char *again = find_literal("x");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again, "x");
}

// Enough texts to grow the table many times and fill several copy blocks,
// among them texts longer than a block's share: every one keeps its pointer.
TEST_F(ModelTest, InterningKeepsPointersWhileTheTableGrows) {
    std::vector<std::string> texts;
    for (int i = 0; i < 50000; i++) texts.push_back("/cfg/gl/m" + std::to_string(i) + "/leaf");
    // These two long texts differ only in their last character, so a lookup that compared just a
    // prefix would merge them and break the count below.
    texts.push_back(std::string(100000, 'L'));
    texts.push_back(std::string(100000, 'L') + "x");
    texts.push_back("");
    std::vector<const char *> first;
    for (const auto &t : texts) first.push_back(find_literal(t.c_str()));
    // Taken before the second round of lookups, so the later comparison shows that finding a known
    // text adds nothing.
    size_t interned = qel::literal_count();
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_NE(first[i], nullptr) << i;
        // The temporary string has its own address, so a match can't come from passing the same
        // pointer twice.
        EXPECT_EQ(first[i], find_literal(std::string(texts[i]).c_str())) << i;
        EXPECT_EQ(first[i], texts[i]) << i;
    }
    EXPECT_EQ(qel::literal_count(), interned);
    // 50000 numbered paths, two long texts and the empty one make 50003 literals, each counted
    // once.
    EXPECT_EQ(interned, texts.size());

    // Shrunk to fit after a load, and grown again by later texts: every text
    // is still found at its first pointer, and new ones are interned.
    size_t grown = qel::literal_slot_bytes();
    qel::fit_literal_table();
    EXPECT_LT(qel::literal_slot_bytes(), grown);
    for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(first[i], find_literal(texts[i].c_str())) << i;
    std::vector<const char *> later;
    // The other prefix keeps these apart from the first texts, so the count must rise by the full
    // 30000, from 50003 to 80003.
    for (int i = 0; i < 30000; i++) later.push_back(find_literal(("/oper/m" + std::to_string(i)).c_str()));
    for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(first[i], find_literal(texts[i].c_str())) << i;
    for (int i = 0; i < 30000; i++) {
        std::string t = "/oper/m" + std::to_string(i);
        ASSERT_NE(later[i], nullptr) << i;
        EXPECT_EQ(later[i], t);
        EXPECT_EQ(find_literal(t.c_str()), later[i]);
    }
    EXPECT_EQ(qel::literal_count(), interned + 30000);
}

// A copy or a growth that finds no memory gives null for that text alone.
TEST_F(ModelTest, InterningWithoutMemoryGivesNullAndGoesOn) {
    // Interned while memory is available, so the table already exists and the failure below hits
    // only the new text.
    const char *kept = find_literal("kept");
    ASSERT_NE(kept, nullptr);
    std::string big(300000, 'b');  // needs a block of its own
    vem_alloc_fail_all(1);
    EXPECT_EQ(find_literal(big.c_str()), nullptr);
    EXPECT_EQ(find_literal("kept"), kept);  // found without allocating
    vem_alloc_fail_all(0);
    // The failed attempt left nothing behind that blocks the text: the same lookup succeeds once
    // memory is back.
    EXPECT_EQ(find_literal(big.c_str()), big);
    for (int i = 0; i < 5000; i++) {
        std::string t = "t" + std::to_string(i);
        // Makes the first allocation of this lookup fail. Many lookups need none and succeed at
        // once, while others return null and are tried again below, so both outcomes are valid
        // here.
        vem_alloc_fail_after(1);
        const char *p = find_literal(t.c_str());
        // Switched off before the retry, as a failure that was not used up would otherwise hit it.
        vem_alloc_fail_after(0);
        if (!p) p = find_literal(t.c_str());
        ASSERT_NE(p, nullptr) << t;
        EXPECT_EQ(p, t);
        EXPECT_EQ(find_literal(t.c_str()), p);
    }
}

TEST_F(ModelTest, TableThatCannotBeMadeIsReportedAndGivesNull) {
    // No text has been interned in this test yet, so the allocation that fails is the one for the
    // table itself.
    vem_alloc_fail_all(1);
    EXPECT_EQ(find_literal("abc"), nullptr);
    vem_alloc_fail_all(0);
    // Only a missing table is logged. The test above expects no record when a single text finds no
    // memory.
    expected_errors = {{0x30201000000ull, "ERR:find_literal Cannot create string hashmap."}};
    // The library goes on: the next text makes the table.
    EXPECT_STREQ(find_literal("abc"), "abc");
}

TEST_F(ModelTest, MakersReportExhaustedMemoryAsObjNew) {
    vem_alloc_fail_after(1);
    EXPECT_EQ(yang_node_new(), nullptr);
    vem_alloc_fail_after(1);
    EXPECT_EQ(str_ref_new(), nullptr);
    vem_alloc_fail_after(1);
    EXPECT_EQ(obj_new(16), nullptr);
    // The same record comes from all three calls because the two typed makers allocate through
    // obj_new, which does the reporting.
    trace_record oom{0x30201000000ull, "ERR:obj_new Out of memory."};
    expected_errors = {oom, oom, oom};
}

TEST_F(ModelTest, MakersGiveZeroedRecords) {
    yang_node *node = yang_node_new();
    ASSERT_NE(node, nullptr);
    std::vector<unsigned char> zero(sizeof(yang_node), 0);
    // Compares the whole record, padding included, so setting the fields one by one would not be
    // enough.
    EXPECT_EQ(std::memcmp(node, zero.data(), sizeof(yang_node)), 0);
    // Takes the address of the pointer so that it can null it, which makes the second call below
    // harmless.
    yang_node_free(&node);
    EXPECT_EQ(node, nullptr);
    yang_node_free(&node);  // already null: nothing happens
    EXPECT_EQ(node, nullptr);
    obj_free(nullptr);
}

TEST_F(ModelTest, KindAndTypeNames) {
    // A null name marks a number that must have no name, such as 9 within the range and 0 and 21.
    struct {
        int32_t kind;
        const char *name;
    } kinds[] = {{7, "container"}, {4, "augment"}, {11, "leaf"}, {12, "leaf-list"}, {3, "anyxml"}, {9, nullptr}, {0, nullptr}, {21, nullptr}};
    for (auto &k : kinds) {
        const char *got = yang_node_type_name(k.kind);
        if (k.name) EXPECT_STREQ(got, k.name) << k.kind;
        else EXPECT_EQ(got, nullptr) << k.kind;
    }
    struct {
        uint32_t code;
        const char *name;
    } types[] = {{1, "binary"}, {18, "uint64"}, {14, "string"}, {20, nullptr}, {0, nullptr}};
    for (auto &t : types) {
        yang_node node{};
        node.flags.base_type = t.code;
        const char *got = yang_type_name(&node);
        if (t.name) EXPECT_STREQ(got, t.name) << t.code;
        else EXPECT_EQ(got, nullptr) << t.code;
    }
    EXPECT_EQ(yang_type_name(nullptr), nullptr);
}

TEST_F(ModelTest, HashAndEquality) {
    EXPECT_EQ(string_hash_calc(nullptr), 0u);
    // The length is 3: the closing zero is not hashed.
    EXPECT_EQ(string_hash_calc("abc"), vem_hash_calculate("abc", 3));
    // Answers 1 for equal and 0 for different, the reverse of strcmp. A null on either side, or on
    // both, counts as different.
    EXPECT_EQ(string_hash_cmp("a", "a"), 1);
    EXPECT_EQ(string_hash_cmp("a", "b"), 0);
    EXPECT_EQ(string_hash_cmp(nullptr, nullptr), 0);
    EXPECT_EQ(string_hash_cmp("a", nullptr), 0);
}

// Adds a named node below parent and makes the children tree with the first child. After the
// insert the node belongs to that tree and goes when the parent is released, so callers don't free
// it.
yang_node *child(yang_node *parent, const char *name) {
    yang_node *n = yang_node_new();
    n->name = find_literal(name);
    n->parent = parent;
    if (!parent->children) {
        parent->children = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
        vem_avl_tree_init(parent->children, qel::yang_node_cmp, 0);
    }
    EXPECT_EQ(vem_avl_insert(parent->children, n), 0);
    return n;
}

TEST_F(ModelTest, ChildrenWalkInByteOrderAndReleaseWithTheirParent) {
    yang_node *root = yang_node_new();
    root->name = find_literal("m");
    // Inserted out of order and in mixed case. Byte order puts capitals first, so "Zulu" comes
    // before "alpha".
    for (const char *name : {"zeta", "Alpha", "beta", "Zulu", "alpha"}) child(root, name);
    // A second level below "deep" makes the release descend. The walk covers only direct children,
    // so "er" is not among the names.
    child(child(root, "deep"), "er");
    std::vector<std::string> names;
    for (auto *n = static_cast<yang_node *>(vem_avl_get_first(root->children)); n;
         n = static_cast<yang_node *>(vem_avl_get_next_from_node(root->children, n)))
        names.push_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zulu", "alpha", "beta", "deep", "zeta"}));
    // Equal names are refused by the children tree.
    yang_node dup{};
    dup.name = find_literal("beta");
    // The refusal matters for the release too: dup lives on the stack and must not be in the tree
    // when that is freed.
    EXPECT_NE(vem_avl_insert(root->children, &dup), 0);
    qel::release_yang_node(root);  // the leak checker sees the whole subtree go
    qel::release_yang_node(nullptr);
}

TEST_F(ModelTest, ModuleReleaseTakesItsQueues) {
    uint64_t live = vem_blocks_live();
    auto *module = static_cast<yang_module *>(obj_new(sizeof(yang_module)));
    module->imports = static_cast<vem_queue_t *>(obj_new(sizeof(vem_queue_t)));
    vem_queue_init(module->imports, 1);
    for (int i = 0; i < 3; i++) vem_queue_enqueue(module->imports, str_ref_new());
    // One module, one queue and three references make five blocks, so neither the queue's setup
    // nor enqueueing allocates anything more.
    EXPECT_EQ(vem_blocks_live(), live + 5);
    qel::release_yang_module(module);
    EXPECT_EQ(vem_blocks_live(), live);
    qel::release_yang_module(nullptr);
}

TEST_F(ModelTest, CompareConvention) {
    yang_node a{}, b{};
    a.name = "a";
    b.name = "b";
    // The result is 1 when the first name sorts before the second, 0 when it sorts after and 2
    // when they are equal. Code that expects the sign of strcmp would misread it.
    EXPECT_EQ(qel::yang_node_cmp(&a, &b), 1);
    EXPECT_EQ(qel::yang_node_cmp(&b, &a), 0);
    EXPECT_EQ(qel::yang_node_cmp(&a, &a), 2);
    yang_module m1{}, m2{};
    m1.name = "B";
    m2.name = "a";
    // Bytes decide here as well: "B" is 0x42 and "a" is 0x61, so the capital comes first.
    EXPECT_EQ(qel::name_cmp(&m1, &m2), 1);
    tree_node t1{}, t2{};
    t1.name = "x";
    t2.name = "x";
    EXPECT_EQ(qel::name_cmp(&t1, &t2), 2);
}

}  // namespace
