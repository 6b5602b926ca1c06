// gen_yang over a small model loaded through qel_init: the chains it adds to
// a document and the lines it traces.
#include <string>
#include <vector>

#include "gen_test_util.h"
#include "pathtree/tree.h"
#include "support/meta_fixture.h"
#include "support/xml_alloc.h"

namespace {

using gen_test::document;
using qel_test::trace_record;
using qel_test::trace_records;

// Progress records of gen_yang carry two texts.
trace_record trc(const std::string &text) { return {0x70302000000ull, "TRC:gen_yang " + text}; }

// The model of tests/data/gen/chains: modules mymod, mod2 and ietf-if.
class GenYangTest : public ::testing::Test {
protected:
    // The settings go back to their defaults before the model loads. The progress records are
    // cleared after it, so that a test compares only what its own gen_yang calls trace. The
    // content flag is a global that gen_yang raises, so it has to start at 0 here.
    void SetUp() override {
        saved_meta = KP_YANG_META_PATH;
        qel::settings = qel::settings_t{};
        ASSERT_EQ(qel_test::start_with_meta("gen/chains"), 0u);
        ASSERT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
        qel_trace_reset("qel/trc");
        qel::content_flag = 0;
    }
    // The error records are read first, while the library is still up: a test fails if any of its
    // calls reported an error. Resetting the settings here lets the tests change them freely
    // without restoring them.
    void TearDown() override {
        EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
        qel_deinit();
        qel::settings = qel::settings_t{};
        KP_YANG_META_PATH = saved_meta;
    }
    // Hangs the result under the config element of the fixture's document. Calls in one test
    // therefore build on each other's elements.
    void gen(const char *path, const char *value = nullptr) {
        gen_yang(path, doc.doc, doc.config, value);
    }
    const char *saved_meta = nullptr;
    // Made anew for each test along with the fixture, so no elements carry over from one test to
    // the next.
    document doc;
};

TEST_F(GenYangTest, LoadedModelIsTheOneTheTestsExpect) {
    ASSERT_NE(yang_modules, nullptr);
    EXPECT_EQ(vem_avl_count(yang_modules), 3u);
}

// Without a parent there is nothing to hang elements on: none are made (they
// would only leak). The XPath forms, which make none, still trace.
TEST_F(GenYangTest, NullParentMakesNoElements) {
    qel::settings.type_print = 1;
    {
        // Counts only inside this block, after the fixture's document was made, so 0 means that
        // the two calls themselves allocated nothing through libxml2.
        qel_test::xml_alloc_switch counting;
        gen_yang("/cfg/gl/sys/mtu", doc.doc, nullptr, "gl/sys/mtu=1500");
        gen_yang("/cfg/gl/sys/mtu", nullptr, nullptr, "gl/sys/mtu=1500");
        EXPECT_EQ(counting.count(), 0u);
    }
    // Not even the "Generating YANG" line is written: in a document form the null parent ends the
    // call before its first trace.
    EXPECT_EQ(trace_records("qel/trc"), std::vector<trace_record>{});
    EXPECT_EQ(doc.str(), "config");
    qel::settings.type_print = 3;
    gen_yang("/cfg/gl/sys/mtu", nullptr, nullptr, "gl/sys/mtu=1500");
    EXPECT_FALSE(trace_records("qel/trc").empty());
}

// A parent that holds no elements, a host's text node, gets none in either
// setting: libxml2 would merge each one into the text and free it.
TEST_F(GenYangTest, TextParentMakesNoElements) {
    qel::settings.type_print = 1;
    qel::settings.qel_config = 1;
    xmlNodePtr text = xmlNewText(reinterpret_cast<const xmlChar *>("host text"));
    xmlAddChild(doc.config, text);
    // The same text node is offered twice, so the checks after the loop cover both values
    // together.
    for (int32_t standard : {0, 1}) {
        qel::settings.yang_standard = standard;
        gen_yang("/cfg/gl/sys/mtu", doc.doc, text, "gl/sys/mtu=1500");
    }
    EXPECT_EQ(text->children, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(text->content), "host text");
    EXPECT_EQ(xmlChildElementCount(doc.config), 0ul);
}

// The second call finds the system element of the first and adds hostname beside mtu. The third
// finds mtu already there, so 1500 stays and 9000 is dropped.
TEST_F(GenYangTest, LeavesOfOneContainerShareItsElementFirstValueWins) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/sys/mtu", "gl/sys/mtu=1500");
    gen("/cfg/gl/sys/host", "gl/sys/host=r1");
    gen("/cfg/gl/sys/mtu", "gl/sys/mtu=9000");
    EXPECT_EQ(doc.str(), "config{system xmlns=\"urn:mymod\"[node=container]{"
                         "mtu[value=1500 node=leaf] hostname[value=r1 node=leaf]}}");
    EXPECT_EQ(qel::content_flag, 1);
}

// Form 1 names elements without their module, so the system of mod2 matches the one already made
// for mymod, and timezone ends up under urn:mymod. Form 4 puts the module into the name:
// mymod:system and mod2:system differ and stay two elements.
TEST_F(GenYangTest, TopContainersOfTwoModulesMergeUnlessCompact) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/sys/mtu", "gl/sys/mtu=1500");
    gen("/cfg/gl/m2/tz", "gl/m2/tz=UTC");
    EXPECT_EQ(doc.str(), "config{system xmlns=\"urn:mymod\"[node=container]{"
                         "mtu[value=1500 node=leaf] timezone[value=UTC node=leaf]}}");

    document compact;
    qel::settings.type_print = 4;
    gen_yang("/cfg/gl/sys/mtu", compact.doc, compact.config, "gl/sys/mtu=1500");
    gen_yang("/cfg/gl/m2/tz", compact.doc, compact.config, "gl/m2/tz=UTC");
    EXPECT_EQ(compact.str(), "config{mymod:system[node=container]{mtu[value=1500 node=leaf]} "
                             "mod2:system[node=container]{timezone[value=UTC node=leaf]}}");
}

// A schema node given the kind "module" holds its pack format, not a module
// header, in the shared pointer word: it counts as a module without a record.
TEST_F(GenYangTest, NodeOfKindModuleWithPackFormatHasNoModuleRecord) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/inner/deep", "gl/inner/deep=x");
    // The inner node gets no element and no namespace, so deep hangs directly under config. The
    // XPath traced below still names it, as /mymod:inner/deep.
    EXPECT_EQ(doc.str(), "config{deep[value=x node=leaf]}");
    qel::settings.type_print = 3;
    qel_trace_reset("qel/trc");
    gen("/cfg/gl/inner/deep");
    EXPECT_EQ(trace_records("qel/trc"),
              (std::vector<trace_record>{trc("Generating YANG, using key '/cfg/gl/inner/deep'"),
                                         trc("  key: /cfg/gl/inner/deep"), trc(" path: /cfg/gl/inner/deep"),
                                         trc("XPATH: /mymod:inner/deep")}));
}

TEST_F(GenYangTest, ListsGetTheirKeyElementsAndTheKeyLeafReusesIt) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/if/.*/mtu", "gl/if/<Gi0_0_0_0>/mtu=1500");
    // The path of the list itself leads to its key leaf. The first call already made that name
    // element as the key of the interface, so this one adds no second name, and the element stays
    // without a value.
    gen("/cfg/gl/if/.*", "gl/if/<Gi0_0_0_0>");
    EXPECT_EQ(doc.str(), "config{system xmlns=\"urn:mymod\"[node=container]{"
                         "interfaces[node=container]{interface[node=list]{"
                         "name[node=leaf is_key=True] mtu[value=1500 node=leaf]}}}}");
}

TEST_F(GenYangTest, PackedMembersOfOneValue) {
    // Compact names: each entry starts its chain with the qualified name again,
    // so both members land in one mymod:system.
    gen("/cfg/gl/if/.*/ipv4/addr", "gl/if/<Gi0_0_0_0>/ipv4/addr=<10.0.0.1><255.255.255.0>");
    EXPECT_EQ(doc.str(), "config{mymod:system[node=container]{interfaces[node=container]{"
                         "interface[node=list]{name[node=leaf is_key=True] "
                         "ipv4[node=container]{address[value=10.0.0.1 node=leaf] "
                         "netmask[value=255.255.255.0 node=leaf]}}}}}");
}

TEST_F(GenYangTest, AugmentIntoAnImportedModule) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/if/.*/speed", "gl/if/<Gi0_0_0_0>/speed=1000");
    // The chain starts at the augmented interfaces container in the namespace of the imported
    // module, not at system. Its two outer elements carry no node attribute and the list gets no
    // key element, unlike a list of mymod itself.
    EXPECT_EQ(doc.str(), "config{interfaces xmlns=\"urn:ietf:if\"{interface{"
                         "speed[value=1000 node=leaf]}}}");
}

TEST_F(GenYangTest, UnresolvedAugmentLeavesItsLeavesInTheContainer) {
    qel::settings.type_print = 1;
    gen("/cfg/gl/rt/enable", "gl/rt/enable=1");
    // With no target to hang below, the leaf goes straight under config. The value 1 comes out as
    // true.
    EXPECT_EQ(doc.str(), "config{enabled[value=true node=leaf]}");
}

TEST_F(GenYangTest, BagStopsTheChainAndTheLaterEntries) {
    qel::settings.type_print = 1;
    gen("/oper/stats/0_RP0/counters");
    // The chain ends at counters, which stays empty: no leaf is made below it.
    EXPECT_EQ(doc.str(), "config{state xmlns=\"urn:mymod\"[node=container]{"
                         "counters[node=container]}}");
    // The next call starts afresh, and again stops at the bag.
    gen("/oper/stats/0_RP0/counters");
    EXPECT_EQ(doc.str(), "config{state xmlns=\"urn:mymod\"[node=container]{"
                         "counters[node=container]}}");
}

TEST_F(GenYangTest, OperationalPathsCarryNoValues) {
    qel::settings.type_print = 2;
    gen("/oper/hw/0_RP0/id");
    // All three leaves are made although no value was passed: serial has no value attribute, while
    // slot and mac have an empty one. In the trace table below, the same path lists serial under a
    // "~" suffix and the other two under numbered ones.
    EXPECT_EQ(doc.str(), "config{state xmlns=\"urn:mymod\"[node=container]{hw[node=container]{"
                         "serial[node=leaf] slot[value= node=leaf] mac[value= node=leaf]}}}");
}

TEST_F(GenYangTest, PathThatLeadsNowhereBuildsNothing) {
    qel::settings.type_print = 1;
    gen("/nothere/x", "x=1");
    // Ends like the path that is not in the tree at all: only the "Generating" line is traced. The
    // key line needs a node that has an entry queue, be it an empty one, as the last test shows.
    gen("/cfg/gl", "gl=1");  // a tree node without entries
    EXPECT_EQ(doc.str(), "config");
    EXPECT_EQ(qel::content_flag, 0);
    EXPECT_EQ(trace_records("qel/trc"),
              (std::vector<trace_record>{trc("Generating YANG, using key '/nothere/x'"),
                                         trc("Generating YANG, using key '/cfg/gl'")}));
}

// One row of the table: three settings, the path to generate, and the trace lines that this
// combination must give.
struct trace_case {
    const char *name;
    // 1, 2 and 4 build elements and trace no XPaths; the other values used here, -1 and 5 among
    // them, trace XPaths and build nothing.
    int32_t type_print;
    int32_t qel_config;
    // Decides whether the "~serial" entry of /oper/hw is traced; its numbered entries appear
    // either way.
    int32_t display_bag;
    const char *path;
    std::vector<std::string> lines;  // after the "Generating" and "key" lines
};

// The legacy leaf has no path of its own, so its rows expect an XPath line without a " path:" line
// before it.
const std::string legacy_xpath = "XPATH: /mymod:system/legacy";
const std::string mtu_xpath = "XPATH: /mymod:system/mtu";
const std::string if_mtu_xpath = "XPATH: /mymod:system/interfaces/interface/mtu";

const trace_case trace_cases[] = {
    {"documents trace no XPaths", 1, 1, 1, "/cfg/gl/sys/mtu", {}},
    {"json neither", 2, 0, 1, "/cfg/gl/sys/mtu", {}},
    {"compact neither", 4, 0, 0, "/cfg/gl/sys/legacy", {}},
    {"config, no kp", 3, 1, 0, "/cfg/gl/sys/legacy", {legacy_xpath}},
    {"config, kp equal", 3, 1, 0, "/cfg/gl/sys/mtu", {" path: /cfg/gl/sys/mtu", mtu_xpath}},
    {"config, kp differs", 3, 1, 0, "/cfg/gl/if/.*/mtu", {}},
    {"config, bag shown or not", 3, 1, 1, "/oper/hw/0_RP0/id", {}},
    {"get, no kp", 0, 0, 0, "/cfg/gl/sys/legacy", {legacy_xpath}},
    {"get, other kp", 0, 0, 0, "/cfg/gl/if/.*/mtu", {" path: /cfg/gl/if/<ifname>/mtu", if_mtu_xpath}},
    {"get, bag hidden", 0, 2, 0, "/oper/hw/0_RP0/id", {" path: /oper/hw/<node>/id`0", "XPATH: /mymod:state/hw/slot", " path: /oper/hw/<node>/id`1", "XPATH: /mymod:state/hw/mac"}},
    {"get, bag shown", -1, 0, 1, "/oper/hw/0_RP0/id", {" path: /oper/hw/<node>/id~serial", "XPATH: /mymod:state/hw/serial", " path: /oper/hw/<node>/id`0", "XPATH: /mymod:state/hw/slot", " path: /oper/hw/<node>/id`1", "XPATH: /mymod:state/hw/mac"}},
    {"get, augment", 5, 0, 0, "/cfg/gl/if/.*/speed", {" path: /cfg/gl/if/<ifname>/speed", "XPATH: /mymod:/augment:if:interfaces/if:interface/speed"}},
};

TEST_F(GenYangTest, TraceLinesBySettings) {
    for (const trace_case &c : trace_cases) {
        SCOPED_TRACE(c.name);
        qel_trace_reset("qel/trc");
        qel::settings.type_print = c.type_print;
        qel::settings.qel_config = c.qel_config;
        qel::settings.display_bag = c.display_bag;
        // A new document for each row, so that the check for children at the end sees only what
        // this row built.
        document fresh;
        gen_yang(c.path, fresh.doc, fresh.config, nullptr);
        // These two lines are expected in every form, the document forms included, because each
        // path in the table has entries.
        std::vector<trace_record> expected = {
            trc(std::string("Generating YANG, using key '") + c.path + "'"),
            trc(std::string("  key: ") + c.path)};
        for (const std::string &line : c.lines) expected.push_back(trc(line));
        EXPECT_EQ(trace_records("qel/trc"), expected);
        bool document_form = c.type_print == 1 || c.type_print == 2 || c.type_print == 4;
        // Checked in both directions: the document forms must have built something, the XPath
        // forms must have left config empty.
        EXPECT_EQ(fresh.config->children != nullptr, document_form);
    }
}

TEST_F(GenYangTest, EmptyEntryQueueWritesTheKeyLine) {
    // Registering and then taking the entry away leaves an empty queue.
    yang_node *probe = yang_node_new();
    // The path is not one of the model's; registering the probe creates its tree node and the
    // queue on it.
    qel::load_tree_node_internal(qel::path_root, "/cfg/test/emptyqueue", probe);
    tree_node *node = qel::find_tree_node("/cfg/test/emptyqueue", qel::path_root);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->entries, nullptr);
    // Has to come before the probe is freed, or the queue would still point to it when gen_yang
    // walks the entries. The queue itself stays on the node, empty but not null, which is the case
    // under test.
    ASSERT_NE(vem_queue_dequeue(node->entries), nullptr);  // its room stays with the model arena
    yang_node_free(&probe);

    qel::settings.type_print = 0;
    gen("/cfg/test/emptyqueue");
    // The key line depends on the queue being there, not on its holding anything; with no entry to
    // walk, no path or XPath line follows.
    EXPECT_EQ(trace_records("qel/trc"),
              (std::vector<trace_record>{
                  trc("Generating YANG, using key '/cfg/test/emptyqueue'"),
                  trc("  key: /cfg/test/emptyqueue")}));
}

}  // namespace
