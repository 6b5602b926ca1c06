// Model dumps, the node-record builder and the metadata XML lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "load/dump.h"
#include "meta/model.h"
#include "support/meta_fixture.h"
#include "support/model_builder.h"
#include "support/test_support.h"

using qel_test::capture_stdout;
using qel_test::model_builder;
using qel_test::trace_record;
using qel_test::trace_records;

namespace {

// Takes over a text the library allocated: it copies the text, then frees the original with
// free(). A null pointer becomes "(null)", so a null result can be compared like any other text,
// and freeing null does nothing.
std::string take_text(char *text) {
    std::string s = text ? text : "(null)";
    std::free(text);
    return s;
}

// Each test in this fixture ends with a check of the error trace. The expected list starts empty,
// so a test that says nothing about errors also demands that none were recorded.
class DumpTest : public ::testing::Test {
protected:
    // Drops records that earlier tests left in the error buffer. Without this the comparison in
    // TearDown would count them against the current test.
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
    }
    // The allocation failure is disarmed first, so that reading the trace back cannot run into it.
    // The output form goes back to 4 because it is global and would carry over into the next test.
    // The handle is cleared last, to the 0 that qel_deinit leaves as well.
    void TearDown() override {
        vem_alloc_fail_after(0);
        set_type_print(4);
        EXPECT_EQ(trace_records("qel/err"), expected_errors);
        qel_ltrace_err = 0;
    }
    // Whole records, descriptor and text, in the order they were written. A test that provokes an
    // error fills this in, and TearDown does the comparing.
    std::vector<trace_record> expected_errors;
};

// A module whose children are linked out of name order.
struct outline_model {
    // Must stay the first member: members are initialised in declaration order, and each node
    // below is made through this builder.
    model_builder model;
    yang_node *module = model.module("mod-cfg", "urn:example:mod-cfg");
    // Added before beta and Alpha, so the order Alpha, beta, zeta in the expected texts cannot
    // come from the order of insertion.
    yang_node *zeta = model.node(module, "zeta", qel::kind_container);
    yang_node *beta = model.node(module, "beta", qel::kind_leaf);
    yang_node *alpha = model.node(module, "Alpha", qel::kind_leaf);
    yang_node *leaf = model.node(zeta, "mtu", qel::kind_leaf);
};

// The second argument is the level at which the outline starts, at two spaces a level. The leaf
// alone at level 2 is indented by four spaces, and zeta at level 1 by two with its child by four.
TEST_F(DumpTest, NodeOutlineIndentedAndCompact) {
    outline_model m;
    set_type_print(1);
    EXPECT_EQ(take_text(dump_yang_node(m.module, 0)), "mod-cfg\n  Alpha\n  beta\n  zeta\n    mtu\n");
    EXPECT_EQ(take_text(dump_yang_node(m.leaf, 2)), "    mtu\n");
    EXPECT_EQ(take_text(dump_yang_node(m.zeta, 1)), "  zeta\n    mtu\n");
    // Form 4 leaves out both indentation and line ends, so the names run together and the starting
    // level no longer shows.
    set_type_print(4);
    EXPECT_EQ(take_text(dump_yang_node(m.module, 0)), "mod-cfgAlphabetazetamtu");
    EXPECT_EQ(take_text(dump_yang_node(m.leaf, 2)), "mtu");
    EXPECT_EQ(take_text(dump_yang_node(nullptr, 0)), "(null)");
}

// The outline builder's work grows with the text: four times the nodes cost
// about four times the work, for a wide tree and for a deep one alike, and
// very long names and indentations are cut as _line cuts them.
TEST_F(DumpTest, NodeOutlineWorkGrowsLinearly) {
    // The indented form is needed here: its indentation is what makes the text of a deep tree grow
    // much faster than its number of nodes.
    set_type_print(1);
    enum shape { wide,
                 deep };
    // Builds a tree of the given shape, dumps it and returns the work of that one dump. The text
    // is handed back only if the caller passes a place for it.
    auto outline = [](shape s, int nodes, std::string *text) {
        model_builder model;
        yang_node *top = model.module("m");
        yang_node *parent = top;
        for (int i = 0; i < nodes; i++) {
            yang_node *n = model.node(parent, ("n" + std::to_string(i)).c_str(), qel::kind_container);
            // Each new node becomes the parent of the next, which gives a single chain. In the
            // wide shape the parent stays the module, so the nodes are siblings.
            if (s == deep) parent = n;
        }
        // The counter runs on from dump to dump, so only the difference between two readings
        // belongs to this call. Building the tree happens before the first reading and is not
        // measured.
        uint64_t before = qel::dump_work_done();
        char *dumped = dump_yang_node(top, 0);
        uint64_t work = qel::dump_work_done() - before;
        if (text) *text = dumped ? dumped : "(null)";
        std::free(dumped);
        return work;
    };
    for (shape s : {wide, deep}) {
        SCOPED_TRACE(s == wide ? "wide" : "deep");
        std::string text;
        // The large tree has four times the nodes of the small one. For the wide shape the text
        // grows about fourfold. For the deep one the indentation adds up to about 1.0 million
        // spaces for 1000 nodes and, with the cut at 4095, about 12.2 million for 4000, so the
        // text grows about twelvefold. The limits are therefore 4 * 1.5 = 6 and 16 * 1.5 = 24.
        uint64_t small = outline(s, s == wide ? 20000 : 1000, nullptr);
        uint64_t large = outline(s, s == wide ? 80000 : 4000, &text);
        // A counter that stays at 0 would make the division below meaningless, so the test stops
        // here.
        ASSERT_GT(small, 0u);
        // Quadratic building would make the ratio about 16 (deep: more).
        EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), (s == wide ? 4.0 : 16.0) * 1.5);
        // The ratio alone would accept a builder that is linear but wasteful. This bounds the cost
        // itself, at four units of work for each character of text.
        EXPECT_LE(large, 4 * text.size());
    }
    std::string deep_text;
    // Node n0 is at depth 1, so n2099 is at depth 2100 and would need 4200 spaces. That is past
    // the limit, and the line gets 4095.
    outline(deep, 2100, &deep_text);
    // Line 2049 (depth 2048) and later are indented by the 4095-space limit.
    std::string expected_tail = std::string(4095, ' ') + "n2099\n";
    EXPECT_EQ(deep_text.substr(deep_text.size() - expected_tail.size()), expected_tail);

    model_builder model;
    // The name has a limit of its own, apart from the indentation: the line keeps its two spaces,
    // then 4095 of the 5000 characters, then its line end.
    std::string long_name(5000, 'x');
    yang_node *top = model.module("m");
    model.node(top, long_name.c_str(), qel::kind_leaf);
    EXPECT_EQ(take_text(dump_yang_node(top, 0)), "m\n  " + long_name.substr(0, 4095) + "\n");
}

// dump_yang takes no model and prints the one that is current, which is why the test can call it
// before a builder exists.
TEST_F(DumpTest, DumpYangPrintsEveryModuleThenTheCount) {
    int32_t result = 0;
    // Before any model exists and with an empty one: only the count line.
    EXPECT_EQ(capture_stdout([&] { result = dump_yang(); }), "0 modules\n");
    // 10 is the length of the count line alone, "0 modules" and its line end. The later call
    // prints several lines more and still returns 10.
    EXPECT_EQ(result, 10);
    {
        // The inner block ends this builder before the next model is made, so the two do not
        // overlap.
        model_builder empty;
        EXPECT_EQ(capture_stdout([&] { result = dump_yang(); }), "0 modules\n");
    }
    outline_model m;
    // Added after mod-cfg but printed before it: modules come out in name order too.
    m.model.node(m.model.module("a-oper"), "x", qel::kind_leaf);
    set_type_print(1);
    EXPECT_EQ(capture_stdout([&] { result = dump_yang(); }),
              "a-oper\n  x\nmod-cfg\n  Alpha\n  beta\n  zeta\n    mtu\n2 modules\n");
    EXPECT_EQ(result, 10);
    set_type_print(4);
    // In form 4 only the count line ends with a line end, and it follows directly on the last node
    // name.
    EXPECT_EQ(capture_stdout([&] { dump_yang(); }), "a-operxmod-cfgAlphabetazetamtu2 modules\n");
}

TEST_F(DumpTest, ModuleHeaderText) {
    model_builder model;
    // With neither a revision nor a prefix the "rev" and "pref" lines are left out, not printed
    // empty. The header still closes with its empty line.
    yang_module *bare = model.module("bare", "urn:bare")->module;
    EXPECT_EQ(take_text(dump_yang_module(bare)), "name : bare\nns   : \"urn:bare\"\n\n");

    yang_module *full = model.module("full-cfg", "urn:example:full")->module;
    full->revision = find_literal("2024-01-01");
    full->prefix = find_literal("fc");
    // Imports added first still follow the includes.
    model_builder::add_ref(full->imports, "ietf-inet-types", "inet");
    model_builder::add_ref(full->imports, "ietf-yang-types", "yang");
    // The third argument of add_ref is printed as the prefix of an import but as the revision of
    // an include, and the fourth is the submodule name. A null drops its line: full-sub1 has no
    // submodule line and full-sub2 no revision line.
    model_builder::add_ref(full->includes, "full-sub1", "2023-12-01", nullptr);
    model_builder::add_ref(full->includes, "full-sub2", nullptr, "full-cfg-sub2");
    const std::string expected =
        "name : full-cfg\n"
        "ns   : \"urn:example:full\"\n"
        "rev  : 2024-01-01\n"
        "pref : fc\n"
        "include   : \"full-sub1\"\n"
        "    rev   : 2023-12-01\n"
        "include   : \"full-sub2\"\n"
        "submodule : full-cfg-sub2\n"
        "import : ietf-inet-types\n"
        "prefix : inet\n"
        "import : ietf-yang-types\n"
        "prefix : yang\n"
        "\n";
    // The header text does not depend on the output form.
    set_type_print(1);
    EXPECT_EQ(take_text(dump_yang_module(full)), expected);
    set_type_print(4);
    EXPECT_EQ(take_text(dump_yang_module(full)), expected);

    int32_t result = 0;
    // dump_module prints the same header texts one after another, then the count line. As with
    // dump_yang, the result is the length of that last line.
    EXPECT_EQ(capture_stdout([&] { result = dump_module(); }),
              "name : bare\nns   : \"urn:bare\"\n\n" + expected + "2 modules\n");
    EXPECT_EQ(result, 10);

    EXPECT_EQ(take_text(dump_yang_module(nullptr)), "(null)");
    yang_module *nameless = model.header("");
    nameless->name = nullptr;  // a header with no values at all: only the empty line
    EXPECT_EQ(take_text(dump_yang_module(nameless)), "\n");
}

// The limit applies to each line by itself. The "ns" line keeps 8 + 1015 = 1023 characters and
// loses its line end, so "pref" follows on the same line, whole.
TEST_F(DumpTest, HeaderLinesAreCutAt1023Characters) {
    model_builder model;
    std::string ns(2000, 'u');
    yang_module *header = model.module("m", ns.c_str())->module;
    header->prefix = find_literal("p");
    // "ns   : \"" is 8 characters; the cut takes the closing quote and the line end.
    EXPECT_EQ(take_text(dump_yang_module(header)),
              "name : m\nns   : \"" + std::string(1015, 'u') + "pref : p\n\n");
}

// Records that carry their name after the link block, as tree_node does.
struct named_records {
    // The tree links live inside the records, and the vector owns the records. A named_records
    // therefore has to outlive each use of its tree.
    vem_avl_tree_t tree{};
    std::vector<std::unique_ptr<tree_node>> records;
    explicit named_records(std::initializer_list<const char *> names) {
        vem_avl_tree_init(&tree, qel::name_cmp, 0);
        for (const char *name : names) {
            records.push_back(std::make_unique<tree_node>());
            records.back()->name = name;
            vem_avl_insert(&tree, records.back().get());
        }
    }
    ~named_records() {
        // Unlinks each record while it still exists. The vector frees the records only after this
        // body has run.
        for (auto &r : records) vem_avl_remove(&tree, r.get());
    }
};

// A null prefix and an empty one both mean that no name is filtered out.
struct listing_case {
    const char *name;
    const char *prefix;
    std::string expected;
};

TEST_F(DumpTest, MapListsNamesThatStartWithThePrefix) {
    // The null name tests two things: the record sorts before the named ones, and it is listed as
    // "no str!!" whatever the prefix is. The prefix "eth00" matches nothing, since "eth0" is
    // shorter than it, so only the nameless record remains.
    named_records records({"eth1", "mgmt0", "eth0", nullptr});
    const listing_case cases[] = {
        {"no prefix", nullptr, "-- no str!!\n-- eth0 --\n-- eth1 --\n-- mgmt0 --\n"},
        {"empty prefix", "", "-- no str!!\n-- eth0 --\n-- eth1 --\n-- mgmt0 --\n"},
        {"prefix", "eth", "-- no str!!\n-- eth0 --\n-- eth1 --\n"},
        {"whole name", "mgmt0", "-- no str!!\n-- mgmt0 --\n"},
        {"longer than every name", "eth00", "-- no str!!\n"},
    };
    for (const listing_case &c : cases) {
        int32_t result = -1;
        EXPECT_EQ(capture_stdout([&] { result = dump_map(&records.tree, c.prefix); }), c.expected)
            << c.name;
        EXPECT_EQ(result, 0) << c.name;
    }
    // An empty tree and a null one print nothing at all, not even a heading.
    named_records none({});
    EXPECT_EQ(capture_stdout([&] { dump_map(&none.tree, nullptr); }), "");
    EXPECT_EQ(capture_stdout([&] { dump_map(nullptr, nullptr); }), "");
}

// dump_map is given only a tree and a prefix, with nothing to say which records the tree holds.
// Listing yang_modules works because a module header keeps its name where tree_node does, and a
// change to either layout has to keep that.
TEST_F(DumpTest, MapListsModuleHeaders) {
    model_builder model;
    model.module("b-oper", "urn:b");
    model.module("a-cfg", "urn:a");
    EXPECT_EQ(capture_stdout([&] { dump_map(yang_modules, "a"); }), "-- a-cfg --\n");
}

// mtu is queued before mac although mac sorts first, so the expected text shows queue order and
// not name order. As in dump_map, a node without a name is listed under any prefix, while an entry
// without a node is skipped.
TEST_F(DumpTest, TmapListsRegisteredNodesInQueueOrder) {
    model_builder model;
    yang_node *module = model.module("m-cfg", "urn:m");
    yang_node *mtu = model.node(module, "mtu", qel::kind_leaf);
    yang_node *mac = model.node(module, "mac", qel::kind_leaf);
    yang_node nameless{};  // a node without a name
    vem_queue_t queue{};
    vem_queue_init(&queue, 1);
    tree_entry entries[4] = {};
    entries[0].node = mtu;
    entries[1].node = nullptr;  // passed over
    entries[2].node = &nameless;
    entries[3].node = mac;
    for (tree_entry &e : entries) vem_queue_enqueue(&queue, &e);

    const listing_case cases[] = {
        {"no prefix", nullptr, "-- mtu --\n-- no str!!\n-- mac --\n"},
        {"prefix", "mt", "-- mtu --\n-- no str!!\n"},
    };
    for (const listing_case &c : cases) {
        int32_t result = -1;
        EXPECT_EQ(capture_stdout([&] { result = dump_tmap(&queue, c.prefix); }), c.expected) << c.name;
        EXPECT_EQ(result, 0) << c.name;
    }
    vem_queue_t empty{};
    vem_queue_init(&empty, 1);
    EXPECT_EQ(capture_stdout([&] { dump_tmap(&empty, nullptr); }), "");
    EXPECT_EQ(capture_stdout([&] { dump_tmap(nullptr, nullptr); }), "");
}

// A parsed metadata snippet, freed with its document.
struct xml_snippet {
    // Nodes taken from root() belong to this document and are gone when the snippet is. If the
    // text does not parse, doc is null and so is root(), which the callers check before using it.
    xmlDocPtr doc;
    explicit xml_snippet(const std::string &text)
        : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "snippet.xml", nullptr, 0)) {}
    ~xml_snippet() { xmlFreeDoc(doc); }
    xmlNodePtr root() const { return xmlDocGetRootElement(doc); }
};

// Both attributes are compared exactly but have opposite defaults. A missing config counts as
// true, while config="" or "True" gives 0. is-key is 1 only for "true", so "TRUE" and "true " give
// 0. A node value that is not one of the four known words, with case and blanks counted, gives
// kind 0.
TEST_F(DumpTest, BuildYangTreeKindsAndFlags) {
    struct build_case {
        const char *element;
        uint8_t kind;
        int32_t config;
        int32_t is_key;
    };
    const build_case cases[] = {
        {R"(<system node="container"/>)", 3, 1, 0},
        {R"(<interface node="list" config="true"/>)", 4, 1, 0},
        {R"(<addr node="leaf-list"/>)", 5, 1, 0},
        {R"(<name node="leaf" is-key="true"/>)", 6, 1, 1},
        {R"(<state node="container" config="false"/>)", 3, 0, 0},
        {R"(<c node="choice" config=""/>)", 0, 0, 0},
        {R"(<l node="Leaf" is-key="TRUE" config="True"/>)", 0, 0, 0},
        {R"(<l node="leaf " is-key="true "/>)", 0, 1, 0},
        {R"(<plain/>)", 0, 1, 0},
    };
    for (const build_case &c : cases) {
        xml_snippet xml(c.element);
        ASSERT_NE(xml.root(), nullptr) << c.element;
        yang_tree_rec *rec = build_yang_tree(xml.root());
        ASSERT_NE(rec, nullptr) << c.element;
        // Compares pointers, not characters: the record must hold the interned name itself.
        EXPECT_EQ(rec->name, find_literal(reinterpret_cast<const char *>(xml.root()->name)))
            << c.element;
        EXPECT_EQ(rec->kind, c.kind) << c.element;
        EXPECT_EQ(rec->config, c.config) << c.element;
        EXPECT_EQ(rec->is_key, c.is_key) << c.element;
        EXPECT_EQ(rec->parent, nullptr);
        EXPECT_EQ(rec->children, nullptr);
        EXPECT_EQ(rec->link.left, nullptr);
        // Frees the record only. Its name belongs to the literal table, which is why the lookup in
        // the next round and the release after the loop are still valid.
        vem_named_free(rec);
    }
    // TearDown does not release the literal table, so this test drops the names it interned
    // itself.
    qel::release_literal_table();
}

TEST_F(DumpTest, BuildYangTreeRefusesNonElementsAndReportsExhaustion) {
    // The root has a text and a comment as children, in that order, which gives the two kinds of
    // non-element node tried below.
    xml_snippet xml(R"(<m node="leaf">text<!--c--></m>)");
    EXPECT_EQ(build_yang_tree(nullptr), nullptr);
    EXPECT_EQ(build_yang_tree(xml.root()->children), nullptr);        // the text node
    EXPECT_EQ(build_yang_tree(xml.root()->children->next), nullptr);  // the comment
    // Makes the very next allocation fail. TearDown disarms it again.
    vem_alloc_fail_after(1);
    EXPECT_EQ(build_yang_tree(xml.root()), nullptr);
    // Only the failed allocation is reported. The three refusals above leave no record, or the
    // comparison in TearDown would fail.
    expected_errors = {{0x30201000000ull, "ERR:build_yang_tree Out of memory."}};
}

// The snippet puts a comment with the text "type" and a processing instruction named "type" before
// the real elements, so a search by node name alone would stop too early. Two elements match, and
// n="1" proves that the first is taken.
TEST_F(DumpTest, FindTagTakesTheFirstElementChildOfTheName) {
    xml_snippet xml("<m>type<!--type--><?type x?><other/><type n=\"1\"/><type n=\"2\"/></m>");
    xmlNodePtr found = find_tag(xml.root(), "type");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, XML_ELEMENT_NODE);
    // xmlGetProp returns a copy, which the caller has to release with xmlFree.
    xmlChar *n = xmlGetProp(found, BAD_CAST "n");
    EXPECT_STREQ(reinterpret_cast<const char *>(n), "1");
    xmlFree(n);
    EXPECT_EQ(find_tag(xml.root(), "missing"), nullptr);
    EXPECT_EQ(find_tag(xml.root(), "Type"), nullptr);
    EXPECT_EQ(find_tag(found, "type"), nullptr);  // no children
    EXPECT_EQ(find_tag(nullptr, "type"), nullptr);
    EXPECT_EQ(find_tag(xml.root(), nullptr), nullptr);
}

// The search does not fall back: it takes the first type, its first type-name, and gives null if
// that one does not begin with text. "ui<!--c-->nt8" begins with text, and its pieces join to
// "uint8". With the comment in front the result is null, even though a second type-name follows.
TEST_F(DumpTest, FindTypeReadsOnlyTheFirstTypeName) {
    struct type_case {
        const char *name;
        const char *element;
        const char *expected;  // null: no type
    };
    const type_case cases[] = {
        {"built-in", "<l><type><type-name>uint32</type-name></type></l>", "uint32"},
        {"derived", "<l><type><type-name>kp:Interface-name</type-name></type></l>", "kp:Interface-name"},
        {"first of two", "<l><type><type-name>uint32</type-name><type-name>string</type-name></type></l>",
         "uint32"},
        {"first has a comment first",
         "<l><type><type-name><!--c-->uint32</type-name><type-name>string</type-name></type></l>", nullptr},
        {"first is empty", "<l><type><type-name/><type-name>string</type-name></type></l>", nullptr},
        {"text then comment", "<l><type><type-name>ui<!--c-->nt8</type-name></type></l>", "uint8"},
        {"second type ignored", "<l><type/><type><type-name>uint8</type-name></type></l>", nullptr},
        {"no type-name", "<l><type><name>uint8</name></type></l>", nullptr},
        {"no type", "<l><type-name>uint8</type-name></l>", nullptr},
    };
    for (const type_case &c : cases) {
        xml_snippet xml(c.element);
        ASSERT_NE(xml.root(), nullptr) << c.name;
        // The result is a text of its own that the caller frees, not a pointer into the document.
        EXPECT_EQ(take_text(find_type(xml.root())), c.expected ? c.expected : "(null)") << c.name;
    }
    EXPECT_EQ(find_type(nullptr), nullptr);
}

}  // namespace

namespace {

// The dumps of a model loaded from metadata files: headers with their
// imports and includes in document order, the trees in name order.
TEST(LoadedDumpTest, ModulesAndTreesOfTheFixture) {
    // This test has no fixture, so it loads the model and shuts the library down itself.
    ASSERT_EQ(qel_test::start_with_meta("schema/worked"), 0u);
    const std::string headers =
        "name : mod-cfg\n"
        "ns   : \"urn:example:mod-cfg\"\n"
        "rev  : 2024-01-01\n"
        "pref : mc\n"
        "include   : \"mod-cfg-types\"\n"
        "    rev   : 2023-12-01\n"
        "import : ietf-yang-types\n"
        "prefix : yang\n"
        "import : ietf-inet-types\n"
        "prefix : inet\n"
        "\n"
        "name : mod-oper\n"
        "ns   : \"urn:example:mod-oper\"\n"
        "\n"
        "2 modules\n";
    // ietf-yang-types stands before ietf-inet-types, which name order would turn round, so the
    // imports keep the order of the document.
    EXPECT_EQ(capture_stdout([] { dump_module(); }), headers);
    set_type_print(1);
    EXPECT_EQ(capture_stdout([] { dump_yang(); }),
              "mod-cfg\n  system\n    interface\n      mtu\n      name\n      unit\n    mtu\n"
              "mod-oper\n  state\n    mtu\n2 modules\n");
    // Also leaves the output form at 4, the value that the DumpTest fixture restores.
    set_type_print(4);
    EXPECT_EQ(capture_stdout([] { dump_yang(); }),
              "mod-cfgsysteminterfacemtunameunitmtumod-operstatemtu2 modules\n");
    // "mod-o" is the shortest prefix that tells the two modules apart, as both begin with "mod-".
    EXPECT_EQ(capture_stdout([] { dump_map(yang_modules, "mod-o"); }), "-- mod-oper --\n");
    EXPECT_EQ(qel_test::trace_texts("qel/err"), std::vector<std::string>{});
    qel_deinit();
}

}  // namespace
