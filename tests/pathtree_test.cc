// The path tree: normal form, registration, look-up and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "meta/model.h"
#include "pathtree/tree.h"
#include "support/private_tree.h"
#include "support/test_support.h"

using qel_test::trace_record;
using qel_test::trace_records;

namespace {

std::string normal(const char *text) {
    char *out = qel::normalize_path(text);
    std::string s = out ? out : "<null>";
    std::free(out);
    return s;
}

TEST(NormalForm, Cases) {
    struct {
        const char *input;
        const char *expected;
    } cases[] = {
        {"/cfg/gl/a/<name>/b`1", "/cfg/gl/a/.*/b"},
        {"/oper/x/<node>/y~z", "/oper/x/.*/y"},
        {"gl/if/<eth0>/mtu=1500", "gl/if/.*/mtu"},
        {"/plain/path/", "/plain/path/"},
        {"", ""},
        {"/a/vrf<v>/b", "/a/vrf.*/b"},
        {"/a/<k1><k2>/b", "/a/.*.*/b"},
        {"/a/<open", "/a/.*"},        // a placeholder without ">" runs to the end
        {"/a/<", "/a/.*"},            // the one input that grows
        {"/a/<x.y=z>/b", "/a/.*/b"},  // stops inside a placeholder do not count
        {"/a/b`2/c", "/a/b/c"},       // a backquote drops up to the next "/"
        {"/a/b`x.y~z", "/a/b"},       // and its stop characters with it
        {"/a.b/c", "/a"},
        {"/a~b/c", "/a"},
        {"=value", ""},
        {"/a/b>c", "/a/b>c"},
        {"line\nbreak", "line\nbreak"},
    };
    for (auto &c : cases) EXPECT_EQ(normal(c.input), c.expected) << c.input;
    EXPECT_EQ(qel::normalize_path(nullptr), nullptr);
}

TEST(NormalForm, LongResultIsCutAtTheLimit) {
    std::string long_path(5000, 'a');
    EXPECT_EQ(normal(long_path.c_str()), std::string(2063, 'a'));
    // No half placeholder at the limit: ".*" needs two places.
    std::string edge = std::string(2062, 'b') + "<k>tail";
    EXPECT_EQ(normal(edge.c_str()), std::string(2062, 'b'));
    std::string fits = std::string(2061, 'c') + "<k>tail";
    EXPECT_EQ(normal(fits.c_str()), std::string(2061, 'c') + ".*");
    std::string placeholders;
    for (int i = 0; i < 2000; i++) placeholders += "/<k>";
    std::string out = normal(placeholders.c_str());
    std::string groups;
    for (int i = 0; i < 687; i++) groups += "/.*";
    EXPECT_EQ(out, groups + "/");  // the 688th ".*" does not fit
}

TEST(NextComponent, Cases) {
    struct {
        const char *path;
        const char *rest;
    } cases[] = {
        {"/a/b", "/b"},
        {"a/b", "/b"},
        {"/a", ""},
        {"", ""},
        {"/", ""},
        {"//a", "/a"},
        {"a", ""},
    };
    for (auto &c : cases) EXPECT_STREQ(qel::next_path_component(c.path), c.rest) << c.path;
}

// A private root and nodes made by the test; the tree is released after each test.
class PathTree : public qel_test::private_tree_test {
protected:
    void release_nodes() override {
        for (yang_node *n : nodes) yang_node_free(&n);
    }

    yang_node *make(const char *path) {
        yang_node *n = yang_node_new();
        n->name = find_literal(path);
        n->path = find_literal(path);
        nodes.push_back(n);
        return n;
    }
    yang_node *reg(const char *path) {
        yang_node *n = make(path);
        load_tree_node(n);
        return n;
    }
    // Registers a new node with the n-th allocation of the registration failing.
    void reg_failing(const char *path, uint64_t n) {
        yang_node *node = make(path);
        vem_alloc_fail_after(n);
        load_tree_node(node);
        vem_alloc_fail_after(0);
    }
    tree_node *find(const char *path) { return qel::find_tree_node(path, &root); }

    // The names from the root to t, joined by "/".
    static std::string spelled(const tree_node *t) {
        std::string s;
        for (; t && t->name; t = t->parent) s = "/" + std::string(t->name) + s;
        return s;
    }
    static std::vector<yang_node *> entries(const tree_node *t) {
        std::vector<yang_node *> out;
        if (!t || !t->entries) return out;
        for (auto *e = static_cast<tree_entry *>(vem_queue_peek_head(t->entries)); e;
             e = static_cast<tree_entry *>(vem_queue_get_next(e)))
            out.push_back(e->node);
        return out;
    }
    static size_t child_count(const tree_node *t) {
        return t->children ? vem_avl_count(t->children) : 0;
    }

    std::vector<yang_node *> nodes;
};

TEST_F(PathTree, RegistrationBuildsOneNodePerComponent) {
    yang_node *mtu = reg("/cfg/gl/if/<ifname>/mtu");
    tree_node *t = find("/cfg/gl/if/.*/mtu");
    ASSERT_NE(t, &root);
    EXPECT_EQ(spelled(t), "/cfg/gl/if/.*/mtu");
    EXPECT_EQ(entries(t), std::vector<yang_node *>{mtu});
    EXPECT_EQ(t->name, find_literal("mtu"));  // interned
    EXPECT_EQ(t->children, nullptr);
    // The components on the way have no entries of their own.
    EXPECT_EQ(t->parent->entries, nullptr);
    EXPECT_EQ(root.entries, nullptr);
    EXPECT_EQ(root.name, nullptr);
}

TEST_F(PathTree, NodesShareTreeNodesInRegistrationOrder) {
    yang_node *first = reg("/cfg/a/b`0");
    yang_node *second = reg("/cfg/a/b`1");
    yang_node *slash = reg("/cfg/a/b/");      // a trailing "/" adds no level
    yang_node *doubled = reg("/cfg//a///b");  // empty components are skipped
    yang_node *relative = reg("cfg/a/b");
    tree_node *b = find("/cfg/a/b");
    EXPECT_EQ(entries(b), (std::vector<yang_node *>{first, second, slash, doubled, relative}));
    EXPECT_EQ(child_count(&root), 1u);
    EXPECT_EQ(child_count(b), 0u);
    EXPECT_EQ(find("/cfg//a//b"), b);
    EXPECT_EQ(find("cfg/a/b//"), b);
}

TEST_F(PathTree, PathsWithoutComponentsRegisterNothing) {
    for (const char *path : {"", "/", "///", ".hidden", "~x", "=1"}) reg(path);
    yang_node absent{};
    load_tree_node(&absent);
    load_tree_node(nullptr);
    EXPECT_EQ(root.children, nullptr);
    EXPECT_EQ(root.entries, nullptr);
    qel::load_tree_node_internal(nullptr, "/a", &absent);
    qel::load_tree_node_internal(&root, nullptr, &absent);
    qel::load_tree_node_internal(&root, "/a", nullptr);
    EXPECT_EQ(root.children, nullptr);
    // Looking them up stays at the start.
    for (const char *path : {"", "/", "///"}) EXPECT_EQ(find(path), &root) << path;
}

// Registrations in a row, sharing leading components or not, each land where
// a registration into a fresh tree would.
TEST_F(PathTree, RegistrationsInARowLandWhereTheirPathsLead) {
    const char *const paths[] = {
        "/a/b/c",
        "/a/b/d",
        "//a//b/e",
        "/a/x/c",
        "/a/b/c",
        "/a",
        "a/b/c/deeper",
        "/ab/b/c",
        "/a/bb/c",
        "/a/b",
        "/z",
        "/a/b/d",
    };
    std::vector<std::pair<std::string, yang_node *>> registered;
    for (const char *p : paths) registered.push_back({p, reg(p)});
    // A registration below another parent shares nothing with the last one.
    tree_node other{};
    yang_node below_other{};
    qel::load_tree_node_internal(&other, "/a/b/d", &below_other);

    struct {
        const char *path;
        std::vector<size_t> entries;  // indexes into paths, in registration order
        size_t children;
    } expected[] = {
        {"/a", {5}, 3},
        {"/a/b", {9}, 3},
        {"/a/b/c", {0, 4}, 1},
        {"/a/b/c/deeper", {6}, 0},
        {"/a/b/d", {1, 11}, 0},
        {"/a/b/e", {2}, 0},
        {"/a/x/c", {3}, 0},
        {"/a/bb/c", {8}, 0},
        {"/ab/b/c", {7}, 0},
        {"/z", {10}, 0},
    };
    for (auto &e : expected) {
        tree_node *t = find(e.path);
        EXPECT_EQ(spelled(t), e.path);
        std::vector<yang_node *> want;
        for (size_t i : e.entries) want.push_back(registered[i].second);
        EXPECT_EQ(entries(t), want) << e.path;
        EXPECT_EQ(child_count(t), e.children) << e.path;
    }
    EXPECT_EQ(child_count(&root), 3u);
    tree_node *d = qel::find_tree_node("/a/b/d", &other);
    EXPECT_EQ(spelled(d), "/a/b/d");
    EXPECT_EQ(entries(d), std::vector<yang_node *>{&below_other});
    EXPECT_NE(d, find("/a/b/d"));
    EXPECT_EQ(child_count(&other), 1u);
}

TEST_F(PathTree, ChildrenAreKeptInByteOrder) {
    for (const char *p : {"/r/zeta", "/r/Alpha", "/r/beta", "/r/<k>x", "/r/Zulu"}) reg(p);
    tree_node *r = find("/r");
    std::vector<std::string> names;
    for (auto *c = static_cast<tree_node *>(vem_avl_get_first(r->children)); c;
         c = static_cast<tree_node *>(vem_avl_get_next_from_node(r->children, c)))
        names.push_back(c->name);
    EXPECT_EQ(names, (std::vector<std::string>{".*x", "Alpha", "Zulu", "beta", "zeta"}));
}

TEST_F(PathTree, LookUps) {
    reg("/cfg/x");
    reg("/oper/a/<k>/b");
    reg("/p/vrf<n>/q");
    reg("/two/a<x>/end");
    reg("/two/b<y>/end");
    reg("/m/<k>/v");
    reg("/m/eth0/w");
    reg("/s/aa/x");
    reg("/s/bb/y");
    reg("/anchor/ab<k>c");
    reg("/bad/(<k>");
    reg("/bad2/(<k>");
    reg("/bad2/z<k>");
    struct {
        const char *path;
        const char *found;  // spelled path of the result; "" is the start
    } cases[] = {
        {"/cfg/x", "/cfg/x"},
        {"/cfg/x/y/z", "/cfg/x"},  // the deepest match
        {"/nothere/x", ""},
        {"/oper/a/eth0/b", "/oper/a/.*/b"},
        {"/oper/a/.*/b", "/oper/a/.*/b"},  // placeholder in the looked-up path
        {"/oper/a/eth0/c", "/oper/a/.*"},
        {"/p/vrf1/q", "/p/vrf.*/q"},
        {"/p/myvrf1/q", "/p/vrf.*/q"},  // the match need not start at the beginning
        {"/p/vr/q", "/p"},
        {"/two/a1/end", "/two/a.*/end"},
        {"/two/b1/end", "/two"},     // only a.*, the first pattern child, is tried
        {"/m/eth0/w", "/m/eth0/w"},  // the exact child wins
        {"/m/eth0/v", "/m/eth0"},    // ... and the look-up does not back off
        {"/m/eth1/v", "/m/.*/v"},
        {"/s/.*/x", "/s/aa/x"},
        {"/s/.*/y", "/s/aa"},  // .* follows the first child whatever comes after
        {"/anchor/abxc", "/anchor/ab.*c"},
        {"/anchor/zzabxc", "/anchor/ab.*c"},
        {"/anchor/abxcd", "/anchor"},  // the match must end at the component's end
        {"/bad/(x", "/bad"},           // a pattern that does not compile matches nothing
        {"/bad2/zz", "/bad2"},         // ... and no later pattern child is tried
        {"/cfg/.*", "/cfg/x"},
        {"/cfg/x/.*", "/cfg/x"},  // .* below a node without children
    };
    for (auto &c : cases) {
        tree_node *t = find(c.path);
        ASSERT_NE(t, nullptr) << c.path;
        EXPECT_EQ(spelled(t), c.found) << c.path;
    }
    EXPECT_EQ(qel::find_tree_node(nullptr, &root), nullptr);
    EXPECT_EQ(qel::find_tree_node("/cfg/x", nullptr), nullptr);
    tree_node leaf{};
    EXPECT_EQ(qel::find_tree_node(".*", &leaf), &leaf);
    EXPECT_EQ(qel::find_tree_node("a", &leaf), &leaf);
}

// A pattern child found once is remembered per parent; a child added later
// that sorts first becomes the one tried.
TEST_F(PathTree, PatternChildrenFollowLaterRegistrations) {
    reg("/c/b<k>/end");
    EXPECT_EQ(spelled(find("/c/bx/end")), "/c/b.*/end");
    EXPECT_EQ(spelled(find("/c/ax/end")), "/c");
    reg("/c/a<k>/end");
    EXPECT_EQ(spelled(find("/c/ax/end")), "/c/a.*/end");
    EXPECT_EQ(spelled(find("/c/bx/end")), "/c");
    reg("/d/<k>/end");
    const char *const any[] = {"/d/x/end", "/d/(x/end", "/d/\xc3\xa9/end", "/d/a\tb/end"};
    for (const char *path : any) EXPECT_EQ(spelled(find(path)), "/d/.*/end") << path;
}

// Lookups in a row that share leading components find what a lookup alone
// finds: after a registration that changes where a path leads, from another
// start, and for a path that leaves the shared components early.
TEST_F(PathTree, LookUpsInARowFollowTheTree) {
    reg("/r/if/<k>/mtu");
    reg("/r/if/<k>/desc");
    EXPECT_EQ(spelled(find("/r/if/eth0/mtu")), "/r/if/.*/mtu");
    EXPECT_EQ(spelled(find("/r/if/eth0/desc")), "/r/if/.*/desc");
    EXPECT_EQ(spelled(find("/r/if/eth0/none")), "/r/if/.*");
    EXPECT_EQ(spelled(find("/r/other/eth0/mtu")), "/r");
    EXPECT_EQ(spelled(find("/r/if/eth0/mtu")), "/r/if/.*/mtu");
    reg("/r/if/eth0/mtu");  // a literal child now comes before the pattern
    EXPECT_EQ(spelled(find("/r/if/eth0/mtu")), "/r/if/eth0/mtu");
    EXPECT_EQ(spelled(find("/r/if/eth1/mtu")), "/r/if/.*/mtu");
    tree_node *r = find("/r");
    ASSERT_EQ(spelled(r), "/r");
    EXPECT_EQ(spelled(qel::find_tree_node("/if/eth0/mtu", r)), "/r/if/eth0/mtu");
    EXPECT_EQ(spelled(find("/if/eth0/mtu")), "");
}

// Each of many siblings is found by its name, in any order and again, and a
// withdrawn one is no longer found, whatever the lookups before it.
TEST_F(PathTree, ManySiblingsAreFoundByName) {
    constexpr int count = 300;
    std::vector<yang_node *> leaves;
    for (int i = 0; i < count; i++) leaves.push_back(reg(("/w/m" + std::to_string(i) + "/leaf").c_str()));
    for (int round = 0; round < 2; round++)
        for (int k = 0; k < count; k++) {
            int i = round ? count - 1 - k : (k * 7) % count;
            std::string path = "/w/m" + std::to_string(i) + "/leaf";
            EXPECT_EQ(spelled(find(path.c_str())), path);
        }
    EXPECT_EQ(spelled(find("/w/m300/leaf")), "/w");
    EXPECT_EQ(spelled(find("/w/m1x/leaf")), "/w");
    tree_node *seven = find("/w/m7/leaf");
    ASSERT_EQ(spelled(seven), "/w/m7/leaf");
    qel::withdraw_registration(seven, leaves[7]);
    EXPECT_EQ(spelled(find("/w/m7/leaf")), "/w");
    EXPECT_EQ(spelled(find("/w/m8/leaf")), "/w/m8/leaf");
    EXPECT_EQ(child_count(find("/w")), size_t(count - 1));
}

TEST_F(PathTree, LongComponentsAreLookedUpWhole) {
    std::string name(3000, 'n');
    yang_node node{};
    qel::load_tree_node_internal(&root, ("/" + name + "/end").c_str(), &node);
    tree_node *t = find(("/" + name + "/end").c_str());
    EXPECT_EQ(spelled(t), "/" + name + "/end");
    EXPECT_EQ(entries(t), std::vector<yang_node *>{&node});
    EXPECT_EQ(find(("/" + name + "x/end").c_str()), &root);
}

TEST_F(PathTree, ReleaseKeepsTheRoot) {
    reg("/a/b/c");
    reg("/a/b");
    reg("/d/<e>");
    qel::release_path_tree();
    EXPECT_EQ(root.children, nullptr);
    EXPECT_EQ(root.entries, nullptr);
    EXPECT_EQ(find("/a/b"), &root);
    // The tree fills again from scratch.
    yang_node *again = reg("/a/b");
    EXPECT_EQ(entries(find("/a/b")), std::vector<yang_node *>{again});
}

// Each allocation of a registration fails in turn. Component names are
// interned beforehand so that the count of allocations is known.
TEST_F(PathTree, OutOfMemoryStopsTheRegistration) {
    const trace_record tree_oom{0x30201000000ull, "ERR:load_tree_node_internal out of memory for tree node."};
    const trace_record oom{0x30201000000ull, "ERR:load_tree_node_internal Out of memory."};
    for (const char *name : {"a", "b", "c", "fresh"}) find_literal(name);

    // A new tree_node: nothing is linked.
    reg("/a");
    reg_failing("/b", 1);
    EXPECT_EQ(child_count(&root), 1u);
    EXPECT_EQ(find("/b"), &root);

    // The children head of a node that had no children: the new node is released unlinked.
    tree_node *a = find("/a");
    reg_failing("/a/c", 2);
    EXPECT_EQ(a->children, nullptr);

    // The entries head: the new node stays linked, empty.
    reg_failing("/fresh", 2);
    tree_node *fresh = find("/fresh");
    EXPECT_EQ(spelled(fresh), "/fresh");
    EXPECT_EQ(fresh->entries, nullptr);

    // The entry itself: entries already queued stay.
    ASSERT_EQ(entries(a).size(), 1u);
    reg_failing("/a", 1);
    EXPECT_EQ(entries(a).size(), 1u);

    expected_errors = {tree_oom, oom, oom, oom};
}

}  // namespace
