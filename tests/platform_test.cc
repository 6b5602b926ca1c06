// Tests of the platform stand-ins: containers, allocation switch, trace
// buffers and system helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <ltrace.h>
#include <sysutil.h>
#include <vem.h>

#include "support/test_support.h"

namespace {

using qel_test::trace_record;
using qel_test::trace_records;

// ---- AVL tree -------------------------------------------------------------

struct item {
    vem_avl_link_t link;
    int key;
};

int item_cmp(const void *a, const void *b) {
    int x = static_cast<const item *>(a)->key;
    int y = static_cast<const item *>(b)->key;
    return x == y ? 2 : x < y ? 1
                              : 0;
}

const vem_avl_link_t *parent_of(const vem_avl_link_t *n) {
    return reinterpret_cast<const vem_avl_link_t *>(n->parent_balance & ~uintptr_t{3});
}

// Checks the subtree below n by its links: parent pointers, key order, the
// stored balance against the real heights, and the AVL bound. Returns its height.
int check_subtree(const vem_avl_link_t *n, const vem_avl_link_t *parent, size_t &nodes) {
    if (!n) return 0;
    ++nodes;
    EXPECT_EQ(parent_of(n), parent);
    int key = reinterpret_cast<const item *>(n)->key;
    if (n->left) {
        EXPECT_LT(reinterpret_cast<const item *>(n->left)->key, key);
    }
    if (n->right) {
        EXPECT_GT(reinterpret_cast<const item *>(n->right)->key, key);
    }
    int hl = check_subtree(n->left, n, nodes);
    int hr = check_subtree(n->right, n, nodes);
    int stored = static_cast<int>(n->parent_balance & 3);
    if (stored == 3) stored = -1;
    EXPECT_EQ(stored, hr - hl) << "balance of key " << key;
    EXPECT_LE(std::abs(hr - hl), 1) << "key " << key;
    return 1 + std::max(hl, hr);
}

// Validates the whole tree and returns its height.
int check_tree(const vem_avl_tree_t &t) {
    size_t nodes = 0;
    int h = check_subtree(t.root, nullptr, nodes);
    EXPECT_EQ(nodes, t.count);
    EXPECT_EQ(vem_avl_count(&t), t.count);
    return h;
}

std::vector<int> walk(vem_avl_tree_t *t) {
    std::vector<int> keys;
    for (void *e = vem_avl_get_first(t); e; e = vem_avl_get_next_from_node(t, e))
        keys.push_back(static_cast<item *>(e)->key);
    return keys;
}

TEST(AvlTree, StaysBalancedOverManyInsertsAndRemoves) {
    constexpr int n = 100000;
    std::vector<item> items(n);
    vem_avl_tree_t t{};
    ASSERT_EQ(vem_avl_tree_init(&t, item_cmp, 0), 0);
    // Ascending keys would make a plain search tree a list.
    for (int i = 0; i < n; ++i) {
        items[i].key = i * 2;
        ASSERT_EQ(vem_avl_insert(&t, &items[i]), 0);
    }
    int height = check_tree(t);
    EXPECT_LE(height, static_cast<int>(1.4405 * std::log2(n + 2.0)));

    std::vector<int> keys = walk(&t);
    ASSERT_EQ(keys.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(keys[i], i * 2);

    // Probes that are not linked, between keys, on keys and beyond the ends.
    item probe{};
    struct {
        int probe, next;
    } const nexts[] = {{-5, 0}, {0, 2}, {1, 2}, {777, 778}, {2 * n - 3, 2 * n - 2}, {2 * n - 2, -1}};
    for (auto c : nexts) {
        probe.key = c.probe;
        auto *next = static_cast<item *>(vem_avl_get_next(&t, &probe));
        if (c.next < 0)
            EXPECT_EQ(next, nullptr) << c.probe;
        else
            EXPECT_TRUE(next && next->key == c.next) << c.probe;
    }

    // Remove two thirds in a shuffled order; the rest keeps balance and order.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order)
        if (i % 3 != 0) {
            ASSERT_EQ(vem_avl_remove(&t, &items[i]), 0) << i;
        }
    ASSERT_EQ(vem_avl_count(&t), static_cast<size_t>((n + 2) / 3));
    height = check_tree(t);
    EXPECT_LE(height, static_cast<int>(1.4405 * std::log2(t.count + 2.0)));
    keys = walk(&t);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], static_cast<int>(i) * 6);

    void *found = &probe;
    probe.key = 2;  // removed
    EXPECT_NE(vem_avl_search(&t, &probe, &found), 0);
    EXPECT_EQ(found, nullptr);
    probe.key = 6;
    EXPECT_EQ(vem_avl_search(&t, &probe, &found), 0);
    EXPECT_EQ(found, &items[3]);
    EXPECT_NE(vem_avl_remove(&t, &items[1]), 0) << "already removed";
    vem_avl_tree_destroy(&t, nullptr, nullptr);
}

// Random inserts and removals against a reference set, every step validated,
// so that each rotation case on both paths is met.
TEST(AvlTree, RandomOperationsMatchReferenceSet) {
    constexpr int keys = 300;
    std::vector<item> items(keys);
    for (int i = 0; i < keys; ++i) items[i].key = i;
    std::set<int> ref;
    vem_avl_tree_t t{};
    ASSERT_EQ(vem_avl_tree_init(&t, item_cmp, 0), 0);
    std::mt19937 rng(42);
    for (int step = 0; step < 5000; ++step) {
        int k = static_cast<int>(rng() % keys);
        if (ref.count(k)) {
            ASSERT_EQ(vem_avl_remove(&t, &items[k]), 0);
            ref.erase(k);
        } else {
            ASSERT_EQ(vem_avl_insert(&t, &items[k]), 0);
            ref.insert(k);
        }
        check_tree(t);
        if (HasFailure()) FAIL() << "at step " << step;
    }
    EXPECT_EQ(walk(&t), std::vector<int>(ref.begin(), ref.end()));
    vem_avl_tree_destroy(&t, nullptr, nullptr);
}

struct named {
    vem_avl_link_t link;
    const char *name;
};

int named_cmp(const void *a, const void *b) {
    int c = strcmp(static_cast<const named *>(a)->name, static_cast<const named *>(b)->name);
    return c == 0 ? 2 : c < 0 ? 1
                              : 0;
}

TEST(AvlTree, CompareConventionAndDuplicates) {
    named a{{}, "alpha"}, b{{}, "Beta"}, c{{}, "gamma"}, dup{{}, "alpha"};
    vem_avl_tree_t t{};
    ASSERT_EQ(vem_avl_tree_init(&t, named_cmp, 0), 0);
    for (named *e : {&c, &a, &b}) ASSERT_EQ(vem_avl_insert(&t, e), 0);

    EXPECT_NE(vem_avl_insert(&t, &dup), 0);
    EXPECT_EQ(vem_avl_count(&t), 3u);
    std::vector<std::string> names;
    for (void *e = vem_avl_get_first(&t); e; e = vem_avl_get_next_from_node(&t, e))
        names.push_back(static_cast<named *>(e)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "gamma"}));

    // The equal record found is the linked one; the refused one cannot be removed.
    void *found = nullptr;
    EXPECT_EQ(vem_avl_search(&t, &dup, &found), 0);
    EXPECT_EQ(found, &a);
    EXPECT_NE(vem_avl_remove(&t, &dup), 0);
    EXPECT_EQ(vem_avl_count(&t), 3u);
    EXPECT_EQ(vem_avl_remove(&t, &a), 0);
    EXPECT_NE(vem_avl_search(&t, &dup, &found), 0);
    EXPECT_EQ(vem_avl_insert(&t, &dup), 0);
    EXPECT_EQ(vem_avl_count(&t), 3u);
}

struct tracked {
    vem_avl_link_t link;
    int key;
    std::vector<int> children;  // keys of the children, taken before destroy
};

std::set<int> *released_keys;

void release_tracked(void *elem) {
    auto *e = static_cast<tracked *>(elem);
    for (int child : e->children) EXPECT_TRUE(released_keys->count(child)) << child << " below " << e->key;
    released_keys->insert(e->key);
    delete e;
}

TEST(AvlTree, DestroyReleasesChildrenBeforeParents) {
    vem_avl_tree_t t{};
    ASSERT_EQ(vem_avl_tree_init(&t, item_cmp, 0), 0);
    constexpr int n = 1000;
    std::vector<tracked *> all;
    for (int i = 0; i < n; ++i) {
        auto *e = new tracked{{}, (i * 7919) % n, {}};
        ASSERT_EQ(vem_avl_insert(&t, e), 0);
        all.push_back(e);
    }
    for (tracked *e : all)
        for (vem_avl_link_t *c : {e->link.left, e->link.right})
            if (c) e->children.push_back(reinterpret_cast<tracked *>(c)->key);

    std::set<int> released;
    released_keys = &released;
    vem_avl_tree_destroy(&t, release_tracked, nullptr);
    released_keys = nullptr;
    EXPECT_EQ(released.size(), static_cast<size_t>(n));
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(vem_avl_count(&t), 0u);
    EXPECT_EQ(vem_avl_get_first(&t), nullptr);
    // The head is usable again.
    item one{{}, 1};
    EXPECT_EQ(vem_avl_insert(&t, &one), 0);
    EXPECT_EQ(vem_avl_get_first(&t), &one);
}

TEST(AvlTree, NullHeadsAndUninitialisedHeads) {
    item probe{{}, 1};
    void *found = &probe;
    EXPECT_NE(vem_avl_tree_init(nullptr, item_cmp, 0), 0);
    EXPECT_NE(vem_avl_insert(nullptr, &probe), 0);
    EXPECT_NE(vem_avl_search(nullptr, &probe, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(vem_avl_remove(nullptr, &probe), 0);
    EXPECT_EQ(vem_avl_get_first(nullptr), nullptr);
    EXPECT_EQ(vem_avl_get_next_from_node(nullptr, &probe), nullptr);
    EXPECT_EQ(vem_avl_get_next(nullptr, &probe), nullptr);
    EXPECT_EQ(vem_avl_count(nullptr), 0u);
    vem_avl_tree_destroy(
        nullptr, [](void *) { FAIL(); }, nullptr);

    // A zeroed head that was never initialised has no compare function.
    vem_avl_tree_t zero{};
    EXPECT_NE(vem_avl_insert(&zero, &probe), 0);
    EXPECT_NE(vem_avl_search(&zero, &probe, &found), 0);
    EXPECT_EQ(vem_avl_get_next(&zero, &probe), nullptr);
}

// ---- queue ----------------------------------------------------------------

struct qitem {
    vem_queue_link_t link;
    int value;
};

TEST(Queue, KeepsInsertionOrder) {
    vem_queue_t q;
    memset(&q, 0xff, sizeof q);
    ASSERT_EQ(vem_queue_init(&q, 1), 0);
    EXPECT_EQ(vem_queue_size(&q), 0u);
    EXPECT_EQ(vem_queue_peek_head(&q), nullptr);
    EXPECT_EQ(vem_queue_dequeue(&q), nullptr);

    qitem items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vem_queue_enqueue(&q, &items[i]), 0);
    EXPECT_EQ(vem_queue_size(&q), 3u);
    std::vector<int> seen;
    for (void *e = vem_queue_peek_head(&q); e; e = vem_queue_get_next(e)) seen.push_back(static_cast<qitem *>(e)->value);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    EXPECT_EQ(vem_queue_dequeue(&q), &items[0]);
    EXPECT_EQ(vem_queue_dequeue(&q), &items[1]);
    EXPECT_EQ(vem_queue_dequeue(&q), &items[2]);
    EXPECT_EQ(vem_queue_dequeue(&q), nullptr);
    EXPECT_EQ(vem_queue_size(&q), 0u);
    // Emptied, then filled again: the old tail is not reused.
    ASSERT_EQ(vem_queue_enqueue(&q, &items[3]), 0);
    ASSERT_EQ(vem_queue_enqueue(&q, &items[0]), 0);
    EXPECT_EQ(vem_queue_peek_head(&q), &items[3]);
    EXPECT_EQ(vem_queue_get_next(&items[3]), &items[0]);
    EXPECT_EQ(vem_queue_get_next(&items[0]), nullptr);
    EXPECT_EQ(vem_queue_size(&q), 2u);
}

TEST(Queue, NullHeads) {
    qitem e{{}, 1};
    EXPECT_NE(vem_queue_init(nullptr, 1), 0);
    EXPECT_NE(vem_queue_enqueue(nullptr, &e), 0);
    EXPECT_EQ(vem_queue_dequeue(nullptr), nullptr);
    EXPECT_EQ(vem_queue_peek_head(nullptr), nullptr);
    EXPECT_EQ(vem_queue_size(nullptr), 0u);
    EXPECT_EQ(vem_queue_get_next(nullptr), nullptr);
}

// ---- hash map -------------------------------------------------------------

uint32_t text_hash(const void *key) {
    return key ? vem_hash_calculate(key, static_cast<uint32_t>(strlen(static_cast<const char *>(key)))) : 0;
}

int32_t text_equal(const void *a, const void *b) {
    return a && b && strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0 ? 1 : 0;
}

struct map_deleter {
    void operator()(vem_hashmap_t *m) const { vem_hashmap_free(&m); }
};
using map_ptr = std::unique_ptr<vem_hashmap_t, map_deleter>;

map_ptr make_map() {
    vem_hashmap_t *m = nullptr;
    EXPECT_EQ(vem_hashmap_create(&m, 0, text_hash, text_equal, 0), 0);
    return map_ptr(m);
}

TEST(HashMap, MillionKeysThenRemovedDuringWalk) {
    constexpr int n = 1000000;
    map_ptr map = make_map();
    ASSERT_TRUE(map);
    char text[32];
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof text, "key/%d", i);
        ASSERT_EQ(vem_hashmap_insert(map.get(), strdup(text), static_cast<uintptr_t>(i)), 0);
    }
    EXPECT_EQ(vem_hashmap_count(map.get()), static_cast<size_t>(n));

    // A map that grows looks at about one entry per lookup; one that keeps its
    // 16 buckets would look at tens of thousands.
    uint64_t before = vem_hashmap_steps();
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof text, "key/%d", i);
        vem_hashmap_entry_t *e = vem_hashmap_get(map.get(), text);
        ASSERT_NE(e, nullptr) << text;
        ASSERT_STREQ(static_cast<char *>(vem_hashmap_key(e)), text);
        ASSERT_EQ(vem_hashmap_value(e), static_cast<uintptr_t>(i));
    }
    uint64_t steps = vem_hashmap_steps() - before;
    EXPECT_GE(steps, static_cast<uint64_t>(n));
    EXPECT_LT(steps, 2ull * n);
    EXPECT_EQ(vem_hashmap_get(map.get(), "key/-1"), nullptr);

    // The shut-down walk: take next, then remove and free the current key.
    size_t visited = 0;
    for (vem_hashmap_entry_t *e = vem_hashmap_first(map.get()), *next; e; e = next) {
        next = vem_hashmap_next(map.get(), e);
        void *key = vem_hashmap_key(e);
        ASSERT_EQ(vem_hashmap_remove(map.get(), key), 0);
        free(key);
        ++visited;
    }
    EXPECT_EQ(visited, static_cast<size_t>(n));
    EXPECT_EQ(vem_hashmap_count(map.get()), 0u);
    EXPECT_EQ(vem_hashmap_first(map.get()), nullptr);
}

TEST(HashMap, RemovalKeepsOtherEntriesAndKeys) {
    map_ptr map = make_map();
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) keys.push_back("k" + std::to_string(i));
    std::map<std::string, vem_hashmap_entry_t *> entries;
    for (auto &k : keys) ASSERT_EQ(vem_hashmap_insert(map.get(), k.data(), 0), 0);
    for (auto &k : keys) entries[k] = vem_hashmap_get(map.get(), k.c_str());

    // An equal text stored elsewhere is refused; the first copy stays.
    std::string again = "k5";
    EXPECT_NE(vem_hashmap_insert(map.get(), again.data(), 0), 0);
    EXPECT_EQ(vem_hashmap_key(vem_hashmap_get(map.get(), "k5")), keys[5].data());

    for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(vem_hashmap_remove(map.get(), keys[i].c_str()), 0);
    EXPECT_NE(vem_hashmap_remove(map.get(), "k0"), 0);
    EXPECT_EQ(vem_hashmap_count(map.get()), 500u);
    size_t walked = 0;
    for (auto e = vem_hashmap_first(map.get()); e; e = vem_hashmap_next(map.get(), e)) ++walked;
    EXPECT_EQ(walked, 500u);
    for (size_t i = 1; i < keys.size(); i += 2) {
        // The entry pointers taken before the removals are still the live ones.
        EXPECT_EQ(vem_hashmap_get(map.get(), keys[i].c_str()), entries[keys[i]]);
        EXPECT_EQ(vem_hashmap_key(entries[keys[i]]), keys[i].data());
    }
}

TEST(HashMap, NullKeysAndMaps) {
    map_ptr map = make_map();
    ASSERT_EQ(text_equal(nullptr, nullptr), 0);
    EXPECT_EQ(vem_hashmap_get(map.get(), nullptr), nullptr);
    EXPECT_NE(vem_hashmap_insert(map.get(), nullptr, 0), 0);
    EXPECT_NE(vem_hashmap_remove(map.get(), nullptr), 0);
    EXPECT_EQ(vem_hashmap_count(map.get()), 0u);

    vem_hashmap_t *none = nullptr;
    EXPECT_NE(vem_hashmap_create(nullptr, 0, text_hash, text_equal, 0), 0);
    EXPECT_NE(vem_hashmap_create(&none, 0, nullptr, text_equal, 0), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(vem_hashmap_get(nullptr, "a"), nullptr);
    EXPECT_NE(vem_hashmap_insert(nullptr, const_cast<char *>("a"), 0), 0);
    EXPECT_NE(vem_hashmap_remove(nullptr, "a"), 0);
    EXPECT_EQ(vem_hashmap_first(nullptr), nullptr);
    EXPECT_EQ(vem_hashmap_count(nullptr), 0u);
    vem_hashmap_free(&none);
    vem_hashmap_free(nullptr);
}

TEST(Hash, CoversExactlyTheLengthAndSpreads) {
    EXPECT_EQ(vem_hash_calculate("abcX", 3), vem_hash_calculate("abcY", 3));
    EXPECT_NE(vem_hash_calculate("abc", 3), vem_hash_calculate("abd", 3));
    EXPECT_NE(vem_hash_calculate("abc", 3), vem_hash_calculate("abc", 2));
    EXPECT_NE(vem_hash_calculate("a\0b", 3), vem_hash_calculate("a\0c", 3));

    // Similar keys, as paths and names are, fill all low-bit buckets evenly.
    constexpr int n = 100000;
    std::vector<int> buckets(1024);
    std::set<uint32_t> distinct;
    char text[32];
    for (int i = 0; i < n; ++i) {
        int len = snprintf(text, sizeof text, "if/%d", i);
        uint32_t h = vem_hash_calculate(text, static_cast<uint32_t>(len));
        ++buckets[h & 1023];
        distinct.insert(h);
    }
    EXPECT_GE(distinct.size(), static_cast<size_t>(n - 10));
    auto [lo, hi] = std::minmax_element(buckets.begin(), buckets.end());
    EXPECT_GT(*lo, n / 1024 / 2);
    EXPECT_LT(*hi, n / 1024 * 2);
}

// ---- allocation switch ----------------------------------------------------

class AllocFailure : public ::testing::Test {
protected:
    void TearDown() override {
        vem_alloc_fail_after(0);
        vem_alloc_fail_all(0);
    }
};

TEST_F(AllocFailure, FailsTheNthAllocationOnceOrAll) {
    uint64_t before = vem_alloc_count();
    uint64_t live = vem_blocks_live();
    vem_alloc_fail_after(3);
    void *a = vem_named_calloc_(1, 8, "qelforge", 0);
    void *b = vem_named_calloc_(1, 8, "qelforge", 0);
    void *c = vem_named_calloc_(1, 8, "qelforge", 0);
    void *d = vem_named_calloc_(1, 8, "qelforge", 0);
    EXPECT_TRUE(a && b && d);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(vem_alloc_count(), before + 4);

    vem_alloc_fail_after(1);
    vem_alloc_fail_after(0);
    void *e = vem_named_calloc_(4, 4, "qel yang", 0);
    EXPECT_NE(e, nullptr) << "0 cancels";

    vem_alloc_fail_all(1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vem_named_calloc_(1, 1, "qelforge", 0), nullptr);
    vem_alloc_fail_all(0);
    void *f = vem_named_calloc_(1, 1, "qelforge", 0);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(vem_alloc_count(), before + 9);

    // Zeroed, and released by vem_named_free; failed attempts hold no block.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char *>(e)[i], 0);
    EXPECT_EQ(vem_blocks_live(), live + 5);
    for (void *p : {a, b, d, e, f}) vem_named_free(p);
    vem_named_free(nullptr);
    EXPECT_EQ(vem_blocks_live(), live);
}

// Threads allocating at once, each freeing blocks another made, and threads
// that end: every attempt is counted, and the live count comes back.
TEST_F(AllocFailure, CountsHoldAcrossThreads) {
    uint64_t before = vem_alloc_count();
    uint64_t live = vem_blocks_live();
    constexpr int threads = 8, each = 5000;
    std::vector<std::vector<void *>> made(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&made, t] {
            for (int i = 0; i < each; ++i) made[t].push_back(vem_named_calloc_(1, 16, "qelforge", 0));
        });
    for (auto &r : running) r.join();
    running.clear();
    EXPECT_EQ(vem_alloc_count(), before + threads * each);
    EXPECT_EQ(vem_blocks_live(), live + threads * each);
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&made, t] {
            for (void *p : made[(t + 1) % threads]) vem_named_free(p);
        });
    for (auto &r : running) r.join();
    EXPECT_EQ(vem_blocks_live(), live);
    // A failure armed on one thread is met by the armed attempt of another.
    vem_alloc_fail_after(2);
    void *first = vem_named_calloc_(1, 8, "qelforge", 0);
    void *second = reinterpret_cast<void *>(1);
    std::thread([&second] { second = vem_named_calloc_(1, 8, "qelforge", 0); }).join();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    vem_named_free(first);
    EXPECT_EQ(vem_alloc_count(), before + threads * each + 2);
}

// Blocks are plain C heap blocks: free() releases a vem block and
// vem_named_free a strdup text, as a host may do either (valgrind and the
// sanitizers check that nothing is lost or released wrongly).
TEST(AllocRelease, FreeAndVemNamedFreeAreInterchangeable) {
    uint64_t live = vem_blocks_live();
    void *block = vem_named_calloc_(4, 8, "qelforge", 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(block)[31], 0);
    block = std::realloc(block, 64);  // a C heap block: realloc takes it too
    ASSERT_NE(block, nullptr);
    free(block);
    vem_named_free(strdup("from strdup"));
    EXPECT_EQ(vem_blocks_live(), live);  // one made, one released through vem_named_free
}

TEST_F(AllocFailure, HashMapOutOfMemory) {
    vem_hashmap_t *m = nullptr;
    for (uint64_t n : {1u, 2u}) {
        vem_alloc_fail_after(n);
        EXPECT_EQ(vem_hashmap_create(&m, 0, text_hash, text_equal, 0), ENOMEM) << n;
        EXPECT_EQ(m, nullptr);
    }
    vem_alloc_fail_after(0);
    map_ptr map = make_map();

    vem_alloc_fail_after(1);
    EXPECT_EQ(vem_hashmap_insert(map.get(), const_cast<char *>("lost"), 0), ENOMEM);
    EXPECT_EQ(vem_hashmap_get(map.get(), "lost"), nullptr);
    EXPECT_EQ(vem_hashmap_count(map.get()), 0u);

    // Growth that finds no memory leaves a working, slower map.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back("g" + std::to_string(i));
    for (auto &k : keys) {
        vem_alloc_fail_after(2);
        ASSERT_EQ(vem_hashmap_insert(map.get(), k.data(), 0), 0);
    }
    vem_alloc_fail_after(0);
    for (auto &k : keys) EXPECT_NE(vem_hashmap_get(map.get(), k.c_str()), nullptr) << k;
    EXPECT_EQ(vem_hashmap_count(map.get()), keys.size());
}

// ---- trace buffers --------------------------------------------------------

ltrace_handle_t open_buffer(const char *name, uint32_t max_records = 128000, uint32_t max_bytes = 32768000) {
    ltrace_handle_t h = 0;
    EXPECT_EQ(ltrace_init3(name, 0, 0, max_records, max_bytes, 0, &h), 0) << name;
    EXPECT_NE(h, 0u);
    return h;
}

TEST(Trace, RecordsKeepDescriptorAndText) {
    ltrace_handle_t h = open_buffer("test/records");
    ltrace_handle_t again = 0;
    ASSERT_EQ(ltrace_init3("test/records", 0, 0, 10, 10, 0, &again), 0);
    EXPECT_EQ(again, h);
    ltrace_handle_t other = open_buffer("test/other");
    EXPECT_NE(other, h);

    _lstrace(h, 0x30201000000ull, "ERR:%s Out of memory.", "obj_new");
    _lstrace(h, 0x30301000000ull, "ERR:%s code %d", "qel_init", -7);
    std::string long_text(10000, 'x');
    _lstrace(h, 0x30202000000ull, "TRC:%s %s", "qel_init", long_text.c_str());
    _lstrace(other, 1, "elsewhere");
    EXPECT_EQ(trace_records("test/records"),
              (std::vector<trace_record>{{0x30201000000ull, "ERR:obj_new Out of memory."},
                                         {0x30301000000ull, "ERR:qel_init code -7"},
                                         {0x30202000000ull, "TRC:qel_init " + long_text}}));
    EXPECT_EQ(trace_records("test/other"), (std::vector<trace_record>{{1, "elsewhere"}}));
    EXPECT_EQ(ltrace_delete("test/records"), 0);
    EXPECT_EQ(ltrace_delete("test/other"), 0);
}

// Formats of texts joined by "%s" alone are joined by hand; every format
// gives the bytes snprintf gives.
TEST(Trace, TextsAreThoseOfSnprintf) {
    ltrace_handle_t h = open_buffer("test/formats");
    std::string long_text(70000, 'l');  // more than a text block holds
    const char *none = nullptr;
    char reused[32];  // one address holding several formats in turn
    struct {
        std::function<void()> write;
        std::string expected;
    } cases[] = {
        {[&] { _lstrace(h, 1, "plain"); }, "plain"},
        {[&] { _lstrace(h, 1, "TRC:%s   CLI: %s\n", "parse", "bench m0"); }, "TRC:parse   CLI: bench m0\n"},
        {[&] { _lstrace(h, 1, "%s%s%s", "a", "", "c"); }, "ac"},
        {[&] { _lstrace(h, 1, "100%% %s %%s", "sure"); }, "100% sure %s"},
        {[&] { _lstrace(h, 1, "ERR:%s is %s", "x", none); }, "ERR:x is (null)"},
        {[&] { _lstrace(h, 1, "%s|%s|%s|%s|%s|%s|%s|%s", "1", "2", "3", "4", "5", "6", "7", "8"); }, "1|2|3|4|5|6|7|8"},
        {[&] { _lstrace(h, 1, "%s|%s|%s|%s|%s|%s|%s|%s|%s", "1", "2", "3", "4", "5", "6", "7", "8", "9"); },
         "1|2|3|4|5|6|7|8|9"},
        {[&] { _lstrace(h, 1, "%s and %d", "mixed", 42); }, "mixed and 42"},
        {[&] { _lstrace(h, 1, "[%5s] [%.2s]", "ab", "xyz"); }, "[   ab] [xy]"},
        {[&] { _lstrace(h, 1, "<%s>", long_text.c_str()); }, "<" + long_text + ">"},
        {[&] { _lstrace(h, 1, "after %s", "the long one"); }, "after the long one"},
        {[&] { std::strcpy(reused, "one %s"); _lstrace(h, 1, reused, "x"); }, "one x"},
        {[&] { std::strcpy(reused, "%s two %s"); _lstrace(h, 1, reused, "a", "b"); }, "a two b"},
        {[&] { std::strcpy(reused, "%s three"); _lstrace(h, 1, reused, "c"); }, "c three"},
        {[&] { std::strcpy(reused, "four %d"); _lstrace(h, 1, reused, 4); }, "four 4"},
    };
    std::vector<std::string> expected;
    for (auto &c : cases) {
        c.write();
        expected.push_back(c.expected);
    }
    EXPECT_EQ(qel_test::trace_texts("test/formats"), expected);
    ltrace_delete("test/formats");
}

// Pieces and arguments of every short length are joined whole.
TEST(Trace, TextsOfEveryShortLengthAreWhole) {
    ltrace_handle_t h = open_buffer("test/lengths");
    std::vector<std::string> expected;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t n = 0; n <= 34; ++n) {
        std::string arg = letters.substr(0, n);
        _lstrace(h, 1, "%s|%s", arg.c_str(), arg.c_str() + n / 2);
        expected.push_back(arg + "|" + arg.substr(n / 2));
    }
    EXPECT_EQ(qel_test::trace_texts("test/lengths"), expected);
    ltrace_delete("test/lengths");
}

// More formats than are kept read: each record still has its own text,
// also when a format's buffer is written again between records.
TEST(Trace, ManyFormatsKeepTheirOwnTexts) {
    ltrace_handle_t h = open_buffer("test/many");
    std::vector<std::array<char, 32>> formats(80);
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < formats.size(); ++i) {
            std::snprintf(formats[i].data(), formats[i].size(), "f%zu.%d %%s", i, round);
            _lstrace(h, 1, formats[i].data(), "x");
            expected.push_back("f" + std::to_string(i) + "." + std::to_string(round) + " x");
        }
    EXPECT_EQ(qel_test::trace_texts("test/many"), expected);
    ltrace_delete("test/many");
}

// Past the distinct formats whose texts are kept for good, records are
// formatted as they are written: direct and staged ones read alike.
TEST(Trace, FormatsPastTheKeptOnesReadAlike) {
    for (bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "direct");
        ltrace_handle_t h = open_buffer("test/formats");
        std::vector<std::string> expected;
        char format[32];
        if (staged) ltrace_stage_begin();
        for (int i = 0; i < 1500; ++i) {
            std::snprintf(format, sizeof format, "%s%d %%s|%%s", staged ? "s" : "d", i);
            _lstrace(h, 1, format, "a", nullptr);
            expected.push_back((staged ? "s" : "d") + std::to_string(i) + " a|(null)");
        }
        if (staged) ltrace_stage_end();
        EXPECT_EQ(qel_test::trace_texts("test/formats"), expected);
        ltrace_delete("test/formats");
    }
}

// Threads writing to one buffer at once lose no record and mix no texts;
// each thread's records keep their order.
// Threads that write inside stages (as library calls do) alike, their stages
// ending at different points.
TEST(Trace, ThreadsWritingAtOnceKeepEveryRecord) {
    for (bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "direct");
        ltrace_handle_t h = open_buffer("test/threads");
        constexpr int threads = 8, each = 2000;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([h, t, staged] {
                std::string name = "t" + std::to_string(t);
                for (int i = 0; i < each; ++i) {
                    if (staged && i % (7 + t) == 0) ltrace_stage_begin();
                    _lstrace(h, 1, "%s %s", name.c_str(), std::to_string(i).c_str());
                    if (staged && i % (7 + t) == 6 + t) ltrace_stage_end();
                }
                // A stage left open is handed over as the thread ends.
            });
        for (auto &w : writers) w.join();
        std::vector<std::string> texts = qel_test::trace_texts("test/threads");
        ASSERT_EQ(texts.size(), static_cast<size_t>(threads * each));
        std::vector<int> next(threads, 0);
        for (const std::string &text : texts) {
            int t = -1, i = -1;
            ASSERT_EQ(std::sscanf(text.c_str(), "t%d %d", &t, &i), 2) << text;
            ASSERT_TRUE(t >= 0 && t < threads) << text;
            EXPECT_EQ(i, next[t]++) << text;
            EXPECT_EQ(text, "t" + std::to_string(t) + " " + std::to_string(i));
        }
        ltrace_delete("test/threads");
    }
}

// Staged records keep the texts, descriptors and order of direct ones, and
// every reader sees them, on any thread, before the stage ends; a direct
// record comes after those the thread keeps.
TEST(Trace, StagedRecordsReachEveryReader) {
    ltrace_handle_t h = open_buffer("test/staged");
    ltrace_handle_t gone = open_buffer("test/staged-gone");
    auto seen_elsewhere = [](const char *name) {
        size_t n = 0;
        std::thread([&n, name] { n = ltrace_visit(name, nullptr, nullptr); }).join();
        return n;
    };
    std::string long_text(70000, 'l');
    ltrace_stage_begin();
    ltrace_stage_begin();
    _lstrace(h, 0x30201000000ull, "ERR:%s Out of memory.", "obj_new");
    _lstrace(h, 2, "%s and %d", "mixed", 42);
    _lstrace(gone, 3, "goes with its buffer");
    EXPECT_EQ(seen_elsewhere("test/staged-gone"), 1u);
    std::thread([] { EXPECT_EQ(ltrace_delete("test/staged-gone"), 0); }).join();
    _lstrace(gone, 3, "after the delete: dropped");
    EXPECT_EQ(seen_elsewhere("test/staged"), 2u);
    _lstrace(h, 4, "<%s>", long_text.c_str());
    _lstrace(h, 5, "after %s", "the long one");
    ltrace_stage_end();
    for (int i = 0; i < 300; ++i) _lstrace(h, 6, "many %d", i);
    EXPECT_EQ(seen_elsewhere("test/staged"), 304u);
    _lstrace(h, 7, "%s", "staged");
    ltrace_stage_end();
    ltrace_stage_end();  // one too many: harmless
    _lstrace(h, 8, "%s", "direct");
    std::vector<trace_record> want = {{0x30201000000ull, "ERR:obj_new Out of memory."},
                                      {2, "mixed and 42"},
                                      {4, "<" + long_text + ">"},
                                      {5, "after the long one"}};
    for (int i = 0; i < 300; ++i) want.push_back({6, "many " + std::to_string(i)});
    want.push_back({7, "staged"});
    want.push_back({8, "direct"});
    EXPECT_EQ(trace_records("test/staged"), want);
    EXPECT_EQ(ltrace_visit("test/staged-gone", nullptr, nullptr), 0u);
    ltrace_delete("test/staged");
}

// Staged records of every length, from empty to longer than a stage holds,
// come back whole and in order, as often as the stage fills and starts
// again; a buffer bounded by bytes keeps the newest that fit, exactly as
// direct writes leave it.
TEST(Trace, StagedRecordsOfEveryLength) {
    const size_t lengths[] = {0, 1, 7, 300, 4095, 16383, 16384, 16385, 30000, 1, 65535, 2, 70000, 3};
    constexpr size_t bound = 200000;
    for (bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "direct");
        ltrace_handle_t all = open_buffer("test/lengths-all", 0, 0);
        ltrace_handle_t bounded = open_buffer("test/lengths-bounded", 0, bound);
        std::vector<std::string> expected, sent;
        if (staged) ltrace_stage_begin();
        for (int round = 0; round < 40; ++round)
            for (size_t n : lengths) {
                std::string text(n, static_cast<char>('a' + (round + n) % 26));
                _lstrace(all, 1, "%s|%s", std::to_string(round).c_str(), text.c_str());
                _lstrace(bounded, 1, "%s", text.c_str());
                expected.push_back(std::to_string(round) + "|" + text);
                sent.push_back(text);
            }
        if (staged) ltrace_stage_end();
        EXPECT_EQ(qel_test::trace_texts("test/lengths-all"), expected);
        // The newest records whose texts fit in the bound together.
        size_t first = sent.size(), bytes = 0;
        while (first > 0 && bytes + sent[first - 1].size() <= bound) bytes += sent[--first].size();
        EXPECT_EQ(qel_test::trace_texts("test/lengths-bounded"),
                  std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(first), sent.end()));
        ltrace_delete("test/lengths-all");
        ltrace_delete("test/lengths-bounded");
    }
}

TEST(Trace, RingDropsOldestFirst) {
    ltrace_handle_t by_count = open_buffer("test/ring-count", 3, 0);
    for (int i = 1; i <= 5; ++i) _lstrace(by_count, static_cast<uint64_t>(i), "r%d", i);
    EXPECT_EQ(trace_records("test/ring-count"), (std::vector<trace_record>{{3, "r3"}, {4, "r4"}, {5, "r5"}}));

    ltrace_handle_t by_bytes = open_buffer("test/ring-bytes", 100, 10);
    for (const char *t : {"aaaa", "bbbb", "cccc"}) _lstrace(by_bytes, 0, "%s", t);
    EXPECT_EQ(qel_test::trace_texts("test/ring-bytes"), (std::vector<std::string>{"bbbb", "cccc"}));
    // A record larger than the whole bound is kept alone rather than lost.
    _lstrace(by_bytes, 0, "%s", "0123456789abcdef");
    EXPECT_EQ(qel_test::trace_texts("test/ring-bytes"), (std::vector<std::string>{"0123456789abcdef"}));
    ltrace_delete("test/ring-count");
    ltrace_delete("test/ring-bytes");
}

// Records handed over from a stage in one run, to two bounded buffers in
// turns, leave each with the records that writing them directly leaves.
TEST(Trace, StagedRecordsKeepTheBounds) {
    const char *texts[] = {"aaaa", "bbbb", "0123456789abcdef", "cccc", "dd", "eeee", "ff"};
    for (bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "direct");
        ltrace_handle_t by_count = open_buffer("test/bounds-count", 3, 0);
        ltrace_handle_t by_bytes = open_buffer("test/bounds-bytes", 100, 10);
        if (staged) ltrace_stage_begin();
        int i = 0;
        for (const char *t : texts) {
            _lstrace(by_count, static_cast<uint64_t>(++i), "%s", t);
            _lstrace(by_bytes, static_cast<uint64_t>(i), "%s", t);
        }
        if (staged) ltrace_stage_end();
        const std::vector<trace_record> newest = {{5, "dd"}, {6, "eeee"}, {7, "ff"}};
        EXPECT_EQ(trace_records("test/bounds-count"), newest);
        EXPECT_EQ(trace_records("test/bounds-bytes"), newest);
        // Alone over the bound, the newest record is kept.
        _lstrace(by_bytes, 8, "%s", "0123456789abcdef");
        EXPECT_EQ(trace_records("test/bounds-bytes"), (std::vector<trace_record>{{8, "0123456789abcdef"}}));
        ltrace_delete("test/bounds-count");
        ltrace_delete("test/bounds-bytes");
    }
}

// Many records spread over the buffer's text blocks: the kept ones read back
// whole, also those that straddle where one block ends and the next begins.
TEST(Trace, ManyRecordsAcrossTextBlocks) {
    ltrace_handle_t h = open_buffer("test/ring-many", 1000, 0);
    std::string padding(37, 'p');
    for (int i = 0; i < 100000; ++i) _lstrace(h, static_cast<uint64_t>(i), "rec %d %s", i, padding.c_str());
    std::string big(200000, 'b');  // longer than a block
    _lstrace(h, 7, "%s", big.c_str());
    std::vector<trace_record> expected;
    for (int i = 100000 - 999; i < 100000; ++i)
        expected.push_back({static_cast<uint64_t>(i), "rec " + std::to_string(i) + " " + padding});
    expected.push_back({7, big});
    EXPECT_EQ(trace_records("test/ring-many"), expected);
    _lstrace(h, 8, "after");
    expected.erase(expected.begin());
    expected.push_back({8, "after"});
    EXPECT_EQ(trace_records("test/ring-many"), expected);
    ltrace_delete("test/ring-many");
}

TEST(Trace, ZeroAndClosedHandlesAreHarmless) {
    EXPECT_NE(_lstrace(0, 0x30201000000ull, "ERR:%s lost", "x"), 0);

    ltrace_handle_t old = open_buffer("test/closed");
    _lstrace(old, 0, "before");
    EXPECT_EQ(ltrace_delete("test/closed"), 0);
    EXPECT_EQ(ltrace_visit("test/closed", nullptr, nullptr), 0u);
    EXPECT_NE(ltrace_delete("test/closed"), 0);
    _lstrace(old, 0, "after delete");

    // Reopened under the same name: empty, a new handle, and the old one still writes nowhere.
    ltrace_handle_t fresh = open_buffer("test/closed");
    EXPECT_NE(fresh, old);
    _lstrace(old, 0, "stale");
    _lstrace(fresh, 0, "new");
    EXPECT_EQ(trace_records("test/closed"), (std::vector<trace_record>{{0, "new"}}));
    ltrace_delete("test/closed");
}

TEST(Trace, InitFailuresAndErrorTexts) {
    ltrace_handle_t h = 99;
    ltrace_fail_next_init("test/fail", ENOSPC);
    EXPECT_EQ(ltrace_init3("test/fail", 0, 0, 10, 100, 0, &h), ENOSPC);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ltrace_visit("test/fail", nullptr, nullptr), 0u);
    h = open_buffer("test/fail");  // only the next init fails

    ltrace_fail_next_init("test/fail", LTRACE_ERR_NO_MEMORY);
    ltrace_fail_next_init("test/fail", 0);
    EXPECT_EQ(ltrace_init3("test/fail", 0, 0, 10, 100, 0, &h), 0) << "0 cancels";

    EXPECT_EQ(ltrace_init3(nullptr, 0, 0, 10, 100, 0, &h), LTRACE_ERR_INVALID_ARG);
    EXPECT_EQ(ltrace_init3("test/fail", 0, 0, 10, 100, 0, nullptr), LTRACE_ERR_INVALID_ARG);
    EXPECT_STREQ(cerr_strerror(ENOSPC), strerror(ENOSPC));
    EXPECT_STREQ(cerr_strerror(LTRACE_ERR_INVALID_ARG), "Invalid trace argument");
    EXPECT_STREQ(cerr_strerror(LTRACE_ERR_NOT_FOUND), "No trace buffer of that name");
    EXPECT_STREQ(cerr_strerror(LTRACE_ERR_NO_MEMORY), "Out of memory");
    EXPECT_STREQ(cerr_strerror(0x12345678), "Unknown error 0x12345678");
    ltrace_delete("test/fail");
}

TEST(Trace, VisitWalksOldestFirstAndMayTrace) {
    ltrace_handle_t h = open_buffer("test/visit");
    for (int i = 0; i < 3; ++i) _lstrace(h, static_cast<uint64_t>(i), "v%d", i);
    struct state {
        ltrace_handle_t h;
        std::vector<std::string> seen;
    } s{h, {}};
    size_t n = ltrace_visit(
        "test/visit",
        [](uint64_t d, const char *text, void *arg) {
            auto *st = static_cast<state *>(arg);
            st->seen.push_back(std::to_string(d) + ":" + text);
            _lstrace(st->h, 9, "written while visiting");
        },
        &s);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(s.seen, (std::vector<std::string>{"0:v0", "1:v1", "2:v2"}));
    EXPECT_EQ(ltrace_visit("test/visit", nullptr, nullptr), 6u);
    EXPECT_EQ(ltrace_visit("test/unknown", nullptr, nullptr), 0u);
    ltrace_delete("test/visit");
}

// ---- system helpers -------------------------------------------------------

TEST(Sysutil, InetNtoaR) {
    EXPECT_STREQ(inet_ntoa_r(htonl(0x0a000001)), "10.0.0.1");
    EXPECT_STREQ(inet_ntoa_r(0), "0.0.0.0");
    EXPECT_STREQ(inet_ntoa_r(0xffffffffu), "255.255.255.255");
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_STREQ(inet_ntoa_r(1), "1.0.0.0");
        EXPECT_STREQ(inet_ntoa_r(258), "2.1.0.0");
    }
    // Each thread has its own buffer.
    char *mine = inet_ntoa_r(htonl(0xc0a80101));
    std::thread([] { inet_ntoa_r(htonl(0x01020304)); }).join();
    EXPECT_STREQ(mine, "192.168.1.1");
}

TEST(Sysutil, StrcatSToBuf) {
    struct strcat_case {
        const char *name;
        size_t dst_size;
        const char *initial;
        size_t max_size;
        const char *src;
        const char *expected;
        bool cut;
    };
    const strcat_case cases[] = {
        {"fits", 16, "ab", 16, "cd", "abcd", false},
        {"fills exactly", 5, "ab", 5, "cd", "abcd", false},
        {"empty source", 4, "abc", 4, "", "abc", false},
        {"cut by dst_size", 4, "ab", 16, "cdef", "abc", true},
        {"cut by max_size", 16, "ab", 4, "cdef", "abc", true},
        {"already full", 4, "abc", 8, "d", "abc", true},
        {"over the bound already", 4, "abcdef", 8, "g", "abc", true},
        {"bound of one", 1, "", 8, "x", "", true},
        {"bound zero", 0, "ab", 8, "x", "ab", true},
        {"max_size zero", 8, "ab", 0, "x", "ab", true},
    };
    for (const auto &c : cases) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        memcpy(buf, c.initial, strlen(c.initial) + 1);
        int r = __strcat_s_to_buf(c.dst_size, buf, c.max_size, c.src);
        EXPECT_EQ(r != 0, c.cut) << c.name;
        EXPECT_STREQ(buf, c.expected) << c.name;
        size_t bound = std::min(c.dst_size, c.max_size);
        size_t untouched = std::max(bound, strlen(c.initial) + 1);
        for (size_t i = untouched; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << c.name << " byte " << i;
    }
    char buf[8] = "ab";
    EXPECT_NE(__strcat_s_to_buf(sizeof buf, buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_NE(__strcat_s_to_buf(sizeof buf, nullptr, sizeof buf, "x"), 0);

    // The tuple renderer's use: pieces appended to a 4096-byte text stop at 4095 characters.
    std::vector<char> text(4097, '#');
    text[0] = '\0';
    std::string piece(1000, 'p');
    int last = 0;
    for (int i = 0; i < 5; ++i) last = __strcat_s_to_buf(4097, text.data(), 4096, piece.c_str());
    EXPECT_NE(last, 0);
    EXPECT_EQ(strlen(text.data()), 4095u);
    EXPECT_EQ(text[4096], '#');
}

TEST(Sysutil, RouterType) {
    const char *saved = getenv("QEL_ROUTER_TYPE");
    std::string keep = saved ? saved : "";
    struct {
        const char *value;
        uint32_t type;
    } const cases[] = {{nullptr, 0}, {"5", 5}, {"13", 13}, {"0", 0}, {"4294967295", 4294967295u}, {"", 0}, {"abc", 0}, {"7x", 0}, {"-1", 0}, {"4294967296", 0}};
    for (auto c : cases) {
        if (c.value)
            setenv("QEL_ROUTER_TYPE", c.value, 1);
        else
            unsetenv("QEL_ROUTER_TYPE");
        EXPECT_EQ(platform_get_router_type(), c.type) << (c.value ? c.value : "unset");
    }
    if (saved)
        setenv("QEL_ROUTER_TYPE", keep.c_str(), 1);
    else
        unsetenv("QEL_ROUTER_TYPE");
}

}  // namespace
