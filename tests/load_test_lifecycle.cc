// Library lifecycle: qel_init over metadata directories,
// qel_deinit, trace resets, the start-up messages and the debug files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "load/loader.h"
#include "meta/arena.h"
#include "meta/model.h"
#include "pathtree/tree.h"
#include "support/meta_fixture.h"
#include "support/alloc_sweep.h"
#include "support/test_support.h"

using qel_test::capture_stderr;
using qel_test::capture_stdout;
using qel_test::dir_entries;
using qel_test::start_with_meta;
using qel_test::temp_dir;
using qel_test::trace_record;
using qel_test::trace_records;

namespace {

// Descriptors are compared exactly, together with the text. In the records expected below, those
// ending in 1 go with fixed texts and those ending in 2 with texts that carry a file, folder or
// node name.
constexpr uint64_t trc1 = 0x30202000000ull;
constexpr uint64_t trc2 = 0x70302000000ull;
constexpr uint64_t err1 = 0x30201000000ull;
constexpr uint64_t err2 = 0x70301000000ull;
// A "%s %s:%d: %s" record: libxml2's message on a file.
const char *const default_meta_path = KP_YANG_META_PATH;

// The record list of a run that is expected to leave exactly one message.
std::vector<trace_record> one(uint64_t descriptor, const std::string &text) { return {{descriptor, text}}; }

// Names of the records of yang_modules or yang_roots, in tree order.
std::vector<std::string> names_in(vem_avl_tree_t *tree) {
    std::vector<std::string> names;
    // The records of the two trees have different types, and the only way to tell them apart is
    // which tree was passed. Anything but the current yang_roots is read as module headers, so no
    // third kind of tree may be given.
    for (void *e = vem_avl_get_first(tree); e; e = vem_avl_get_next_from_node(tree, e)) {
        const char *name = tree == yang_roots ? static_cast<yang_node *>(e)->name
                                              : static_cast<yang_module *>(e)->name;
        names.push_back(name ? name : "(null)");  // a name that could not be interned
    }
    return names;
}

// The nodes registered under a path, in registration order. find_tree_node may stop at the last
// component it knows, so for an unknown path the entries looked at can be those of a shorter one.
// An empty result covers both a path that leads nowhere and a component without entries.
std::vector<yang_node *> entries_at(const char *path) {
    std::vector<yang_node *> out;
    tree_node *t = qel::find_tree_node(path, qel::path_root);
    if (!t || !t->entries) return out;
    for (auto *e = static_cast<tree_entry *>(vem_queue_peek_head(t->entries)); e;
         e = static_cast<tree_entry *>(vem_queue_get_next(e)))
        out.push_back(e->node);
    return out;
}

// The progress records of a start-up that visited dir.
std::vector<trace_record> start_up_records(const std::string &dir) {
    // Start-up records each folder entry it visits, whether or not it loads it, so files with
    // other endings are expected here too. The order is the one dir_entries gives and is not
    // sorted.
    std::vector<trace_record> out = {{trc1, "TRC:qel_init qel_init"}};
    for (const std::string &name : dir_entries(dir)) out.push_back({trc2, "TRC:qel_init File=" + name});
    out.push_back({trc1, "TRC:qel_init qel_init, done loading metadata."});
    return out;
}

// The order matters: the modules and roots go before the literal table, because their names point
// into that table.
const std::vector<trace_record> deinit_records = {
    {trc1, "TRC:qel_deinit qel_deinit"},
    {trc1, "TRC:qel_deinit qel_deinit, cleared yang_modules & yang_roots"},
    {trc1, "TRC:qel_deinit qel_deinit, cleared literal table"},
    {trc1, "TRC:qel_deinit qel_deinit, done"},
};

// These paths are fixed and lie outside any temp_dir, so the test that plants files there has to
// clear away what is left over first.
const char *const edm_enable = "/tmp/sysdb_debug_edm_enable";
const char *const edm_print = "/tmp/sysdb_debug_edm_print";

// lstat looks at the link itself. With stat, a link whose target is gone would count as absent
// although its name is still there.
bool exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// A module of the given name with one registered leaf.
std::string module_xml(const std::string &name, const std::string &ns = "urn:qel:test") {
    // The leaf is registered under a path made from the module name: module_xml("good") gives
    // "/cfg/good/leaf", which tests look up to see that the module was loaded.
    return "<" + name + " ns='" + ns + "'><leaf node='leaf'><kp-path>/cfg/" + name +
           "/leaf</kp-path></leaf></" + name + ">";
}

// Tests here may stop at any point with the library loaded, a failure armed or the globals
// changed. TearDown therefore undoes all of this without knowing how far the test came.
class Lifecycle : public ::testing::Test {
protected:
    // The allocation failure goes first, so that shut-down cannot run into it. The folder path is
    // restored because some tests point it at the text of a temp_dir that is gone by now.
    void TearDown() override {
        vem_alloc_fail_after(0);
        qel_deinit();
        KP_YANG_META_PATH = default_meta_path;
        console_mode = 0;
    }
    // The path of a dir, resolved as start_with_meta resolves it.
    static std::string data(const char *dir) { return qel_test::data_path(dir); }
};

// A folder without metadata is no error. Start-up succeeds with both trees made but empty, which
// differs from a failed start-up, where both are null.
TEST_F(Lifecycle, EmptyDirectory) {
    temp_dir dir;
    EXPECT_EQ(start_with_meta(dir.path()), 0u);
    ASSERT_NE(yang_modules, nullptr);
    ASSERT_NE(yang_roots, nullptr);
    EXPECT_EQ(vem_avl_count(yang_modules), 0u);
    EXPECT_EQ(vem_avl_count(yang_roots), 0u);
    ASSERT_NE(qel::path_root, nullptr);
    EXPECT_EQ(qel::path_root->children, nullptr);
    EXPECT_NE(qel_ltrace_err, 0u);
    EXPECT_NE(qel_ltrace_trc, 0u);
    EXPECT_EQ(trace_records("qel/trc"), start_up_records(dir.path()));
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
}

TEST_F(Lifecycle, ModulesOfADirectory) {
    EXPECT_EQ(start_with_meta("startup/basic"), 0u);
    EXPECT_EQ(names_in(yang_modules), (std::vector<std::string>{"ifmgr", "routing"}));
    EXPECT_EQ(names_in(yang_roots), (std::vector<std::string>{"ifmgr", "routing"}));
    // A root and its header point at each other and share one interned name, so the two names are
    // compared as pointers.
    for (void *e = vem_avl_get_first(yang_roots); e; e = vem_avl_get_next_from_node(yang_roots, e)) {
        auto *root = static_cast<yang_node *>(e);
        EXPECT_EQ(root->flags.kind, 1u);
        EXPECT_EQ(root->module->node, root);
        EXPECT_EQ(root->module->name, root->name);
    }
    EXPECT_EQ(trace_records("qel/trc"), start_up_records(data("startup/basic")));
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});

    // One path can lead to several nodes: the "nh" path gives next-hop and then metric, in the
    // order they were registered. An empty list means that the path has no registered node.
    struct {
        const char *path;
        std::vector<std::string> names;  // of the registered nodes, in order
    } lookups[] = {
        {"/cfg/gl/if/eth0/mtu", {"mtu"}},
        {"/cfg/gl/if/.*/vrf", {"vrf"}},
        {"/cfg/gl/rt/vrf1/route/.*/nh", {"next-hop", "metric"}},
        {"/cfg/gl/rt/vrfA/route/10.0.0.0_8/prefix", {"prefix"}},
        {"/oper/ifmgr/node/0_RP0/if/eth0", {"interface-state", "packets-in"}},
        {"/cfg/module/own/annotation", {}},
    };
    for (auto &l : lookups) {
        std::vector<std::string> names;
        for (yang_node *n : entries_at(l.path)) names.push_back(n->name);
        EXPECT_EQ(names, l.names) << l.path;
    }
    // The parent of this vrf is named by a whole path into another module, with "if" as its target
    // prefix, and hangs directly below the routing root. The node is found under the interface
    // path but belongs to routing.
    yang_node *vrf = entries_at("/cfg/gl/if/eth0/vrf").at(0);
    EXPECT_STREQ(vrf->parent->name, "/if:interfaces/if:interface");
    EXPECT_STREQ(vrf->parent->target_prefix, "if");
    EXPECT_STREQ(vrf->parent->parent->name, "routing");
}

TEST_F(Lifecycle, OnlyNamesEndingInDotXmlAreLoaded) {
    temp_dir dir;
    // The ending is compared with its case and must be the last four characters. "a.XML" and
    // "a.xml.bak" fail, and "xml" lacks the dot, while ".xml" passes with nothing before the
    // ending.
    struct {
        const char *file;
        const char *module;
    } files[] = {{"a.xml", "m_a"}, {"a.XML", "m_upper"}, {"a.xml.bak", "m_bak"}, {".xml", "m_dot"}, {"xml", "m_bare"}, {"b.xmlx", "m_x"}, {"c.Xml", "m_mixed"}};
    for (auto &f : files) dir.write(f.file, module_xml(f.module));
    // The name of this folder passes the check for the ending, so it is tried as a file and
    // reported as one that could not be parsed.
    mkdir((dir.path() + "/dir.xml").c_str(), 0755);
    capture_stderr([&] { EXPECT_EQ(start_with_meta(dir.path()), 0u); });
    EXPECT_EQ(names_in(yang_modules), (std::vector<std::string>{"m_a", "m_dot"}));
    EXPECT_EQ(trace_records("qel/trc"), start_up_records(dir.path()));
    EXPECT_EQ(trace_records("qel/err"),
              one(err2, "ERR:load_meta error: could not parse file '" + dir.path() + "/dir.xml'"));
}

// Each file is reported or skipped, and the good file beside it still loads.
TEST_F(Lifecycle, BadFilesAreSkipped) {
    // Levels are counted from the root element: 1 for deep, 255 for the containers and 1 for
    // kp-path make 257, which still parses. too_deep has 1 + 257 = 258 and is refused.
    std::string deep = "<deep ns='n'>";
    for (int i = 0; i < 255; i++) deep += "<c node='container'>";
    deep += "<kp-path>/cfg/deep</kp-path>";  // 257 levels of elements: libxml2's limit
    for (int i = 0; i < 255; i++) deep += "</c>";
    deep += "</deep>";
    std::string too_deep = "<too-deep ns='n'>";
    for (int i = 0; i < 257; i++) too_deep += "<c node='container'>";
    for (int i = 0; i < 257; i++) too_deep += "</c>";
    too_deep += "</too-deep>";
    std::string siblings = "<many ns='n'>";
    // Ten thousand different names beside ten thousand equal ones below: the first kind must all
    // be linked, while of the second only one can be.
    for (int i = 0; i < 10000; i++)
        siblings += "<l" + std::to_string(i) + " node='leaf'><kp-path>/cfg/many/l" + std::to_string(i) +
                    "</kp-path></l" + std::to_string(i) + ">";
    siblings += "</many>";
    std::string same = "<same ns='n'>";
    for (int i = 0; i < 10000; i++) same += "<twin node='leaf'/>";
    same += "</same>";
    const std::string long_name(100000, 'n');
    const std::string long_text = "/cfg/long/" + std::string(100000, 'x');
    const std::string parse_failure = "ERR:load_meta error: could not parse file '";

    // A row with a reported text is expected not to parse, and the text is what follows the file's
    // path in the message. A null means that the file parses, though its module may still be
    // refused or not be kept.
    struct {
        const char *name;
        std::string content;
        std::vector<std::string> modules;  // besides "good"
        const char *reported;              // libxml2's line and message, for a file
                                           // that does not parse
    } cases[] = {
        {"empty", "", {}, ":1: Document is empty"},
        {"truncated", "<m ns='n'><a node='leaf'><kp-path>/cfg/t", {}, ":1: Premature end of data in tag kp-path line 1"},
        {"binary", std::string("\x00\x01\xff\xfe\x7f<\x00>", 8), {}, ":1: Document is empty"},
        {"not xml", "just some text", {}, ":1: Start tag expected, '<' not found"},
        {"unexpected root", "<html><body node='leaf'><kp-path>/cfg/html</kp-path></body></html>", {}, nullptr},
        {"header root", "<files><file revision='r'>f</file></files>", {}, nullptr},
        {"deepest nesting", deep, {"deep"}, nullptr},
        {"nesting too deep", too_deep, {}, ":1: Excessive depth in document: 256 use XML_PARSE_HUGE option"},
        {"10,000 siblings", siblings, {"many"}, nullptr},
        {"10,000 equal siblings", same, {"same"}, nullptr},
        {"name of 100,000 characters", "<m ns='n'><" + long_name + " node='leaf'/></m>", {}, ":1: Name too long: NCName"},
        {"text of 100,000 characters",
         "<long ns='n'><l node='leaf'><kp-path>" + long_text + "</kp-path></l></long>",
         {"long"},
         nullptr},
        // Parsed, but too long to be written into the classic document's element names.
        {"attribute of 100,000 characters", "<attr ns='" + long_name + "'/>", {}, nullptr},
    };
    // Every round has its own folder with one odd file and one good file, and shuts the library
    // down at the end, so nothing carries over to the next case.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string bad = dir.write("bad.xml", c.content);
        dir.write("good.xml", module_xml("good"));
        // Reported in the error trace only: libxml2 prints nothing of its own.
        EXPECT_EQ(capture_stderr([&] { EXPECT_EQ(start_with_meta(dir.path()), 0u); }), "");
        // Module names come back in tree order, so the expected list is sorted after "good" has
        // been added.
        std::vector<std::string> modules = c.modules;
        modules.push_back("good");
        std::sort(modules.begin(), modules.end());
        EXPECT_EQ(names_in(yang_modules), modules);
        std::vector<trace_record> errors = trace_records("qel/err");
        if (c.reported) {
            // One record names the file; libxml2's line and reason come on demand.
            EXPECT_EQ(errors, (std::vector<trace_record>{{err2, parse_failure + bad + "'"}}));
            // The reason is asked for by path after start-up, and the text is the caller's to
            // release with qel_free.
            char *why = qel_metadata_error(bad.c_str());
            EXPECT_EQ(why ? std::string(why) : "(null)", bad + c.reported);
            qel_free(why);
        } else if (std::string(c.name) == "10,000 equal siblings") {
            // The first twin is linked and each of the other 9999 is refused with the same record.
            // Checking the count and both ends avoids building a list of that length.
            ASSERT_EQ(errors.size(), 9999u);
            EXPECT_EQ(errors.front(), (trace_record{err2, "ERR:yang_avl_insert Failed to insert node (twin)"}));
            EXPECT_EQ(errors.back(), errors.front());
        } else if (std::string(c.name) == "attribute of 100,000 characters") {
            // The file parses and its root would be a module, but the namespace of 100,000 bytes
            // is over the limit of 1024, so the module as a whole is refused.
            EXPECT_EQ(errors, (std::vector<trace_record>{
                                  {0x770701000000ull,
                                   "ERR:yang_load_meta refused module 'attr': its namespace is longer than 1024 bytes"}}));
        } else {
            EXPECT_EQ(errors, std::vector<trace_record>{});
        }
        if (!c.reported) {
            // A null result means that there is no parse error to tell, which also holds for a
            // file whose module was refused for another reason.
            EXPECT_EQ(qel_metadata_error(bad.c_str()), nullptr);  // it parses
        }
        // Whatever happened to the other file, the good module must be registered, and exactly
        // once.
        EXPECT_EQ(entries_at("/cfg/good/leaf").size(), 1u);
        qel_deinit();
    }
}

TEST_F(Lifecycle, LargeInputsLandWhereExpected) {
    temp_dir dir;
    std::string deep = "<deep ns='n'>";
    for (int i = 0; i < 255; i++) deep += "<c node='container'>";
    deep += "<kp-path>/cfg/deep</kp-path>";  // 257 levels of elements: libxml2's limit
    for (int i = 0; i < 255; i++) deep += "</c>";
    dir.write("deep.xml", deep + "</deep>");
    std::string siblings = "<many ns='n'>";
    for (int i = 0; i < 10000; i++)
        siblings += "<l" + std::to_string(i) + " node='leaf'><kp-path>/cfg/many/l" + std::to_string(i) +
                    "</kp-path></l" + std::to_string(i) + ">";
    dir.write("many.xml", siblings + "</many>");
    const std::string long_text = "/cfg/long/" + std::string(100000, 'x');
    dir.write("long.xml", "<long ns='n'><l node='leaf'><kp-path>" + long_text + "</kp-path></l></long>");
    ASSERT_EQ(start_with_meta(dir.path()), 0u);

    // The innermost of 255 nested containers is registered.
    std::vector<yang_node *> innermost = entries_at("/cfg/deep");
    // Stops the test if the lookup failed, since the walk below starts from the first element.
    ASSERT_EQ(innermost.size(), 1u);
    int depth = 0;
    // Counts the steps up to the module root: 254 outer containers and the root give 255. The
    // kp-path element is no node of its own and adds no step.
    for (yang_node *n = innermost[0]; n->parent; n = n->parent) depth++;
    EXPECT_EQ(depth, 255);
    // Every sibling is linked and registered.
    yang_node probe{};
    // The roots are ordered by name, so a record with only its name set is enough to search with.
    probe.name = "many";
    void *many = nullptr;
    ASSERT_EQ(vem_avl_search(yang_roots, &probe, &many), 0);
    EXPECT_EQ(vem_avl_count(static_cast<yang_node *>(many)->children), 10000u);
    EXPECT_EQ(entries_at("/cfg/many/l9999").at(0)->parent, many);
    // Start-up ends with the literal table fitted to its texts, which keep
    // their pointers.
    EXPECT_LE(qel::literal_slot_bytes(), (qel::literal_count() * 10 / 7 + 1) * 8);
    // Pointers are compared here: the text found in the table is the very one the node holds, so
    // fitting the table to its contents must not move the texts.
    EXPECT_EQ(find_literal("/cfg/many/l9999"), entries_at("/cfg/many/l9999").at(0)->path);
    // A long path is kept whole and registered under its normal form, which is
    // cut: the cut form finds it, the whole text stops above the cut component.
    std::vector<yang_node *> long_leaf = entries_at(long_text.substr(0, 2063).c_str());
    // "/cfg/long/" has 10 characters, so the first 2063 characters leave 2053 for the last
    // component, the longest one the normal form keeps.
    ASSERT_EQ(long_leaf.size(), 1u);
    // The node keeps the whole path of 100,010 characters. Only the name in the path tree is cut.
    EXPECT_EQ(long_leaf[0]->path, long_text);
    // Skips the 10 leading characters and compares the 2053 that are left with the component's
    // name.
    EXPECT_EQ(qel::find_tree_node(long_text.substr(0, 2063).c_str(), qel::path_root)->name,
              long_text.substr(10, 2053));
    // The uncut component is not equal to the stored one, so the search ends at the last component
    // that matched, which is "long".
    EXPECT_STREQ(qel::find_tree_node(long_text.c_str(), qel::path_root)->name, "long");
}

TEST_F(Lifecycle, RootsThatAreNoModuleAreNotKept) {
    // Roots that are no module are left out without an error record, so the missing names and the
    // dropped count are the only signs of them.
    EXPECT_EQ(start_with_meta("startup/notmodule"), 0u);
    EXPECT_EQ(names_in(yang_modules), std::vector<std::string>{"good"});
    EXPECT_EQ(names_in(yang_roots), std::vector<std::string>{"good"});
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
    // Their nodes are not in the model, so their paths lead to nothing; the
    // kept module's path beside them still does.
    EXPECT_EQ(entries_at("/cfg/plain/a"), std::vector<yang_node *>{});
    EXPECT_EQ(entries_at("/cfg/plain/c"), std::vector<yang_node *>{});
    // A root named "files" gives no node at all.
    EXPECT_EQ(entries_at("/cfg/plain/b"), std::vector<yang_node *>{});
    // /cfg/plain/d is the path of the kept module and shares its first two components with the
    // paths that were left out. It must survive their removal.
    std::vector<yang_node *> d = entries_at("/cfg/plain/d");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_STREQ(d[0]->name, "leaf-d");
    // No component of theirs is left in the path tree.
    tree_node *plain = qel::find_tree_node("/cfg/plain", qel::path_root);
    // find_tree_node may stop early, so the name is checked before the children are counted.
    // Otherwise the count could be that of another component.
    ASSERT_STREQ(plain->name, "plain");
    EXPECT_EQ(vem_avl_count(plain->children), 1u);
    // A root named "files" makes no node and so does not add to this count. Shut-down sets it back
    // to 0.
    EXPECT_EQ(qel::dropped_node_count(), 2u);
    qel_deinit();
    EXPECT_EQ(qel::dropped_node_count(), 0u);
}

TEST_F(Lifecycle, TheFirstModuleOfANameIsKept) {
    EXPECT_EQ(start_with_meta("startup/duplicate"), 0u);
    // Which file comes first depends on the order in which the folder is read, which is not
    // sorted. The test reads that order itself and works out the expected namespaces from it.
    std::vector<std::string> order;
    for (const std::string &name : dir_entries(data("startup/duplicate")))
        if (name.ends_with(".xml")) order.push_back(name);
    ASSERT_EQ(order.size(), 2u);
    const char *first_ns = order[0] == "first.xml" ? "urn:qel:dup-first" : "urn:qel:dup-second";
    const char *second_ns = order[0] == "first.xml" ? "urn:qel:dup-second" : "urn:qel:dup-first";
    ASSERT_EQ(names_in(yang_modules), std::vector<std::string>{"dup"});
    ASSERT_EQ(names_in(yang_roots), std::vector<std::string>{"dup"});
    auto *kept = static_cast<yang_module *>(vem_avl_get_first(yang_modules));
    // The namespace is what tells the two modules apart, since their names are equal.
    EXPECT_STREQ(kept->ns, first_ns);
    // The root kept in one tree has to be that of the header kept in the other. Keeping the header
    // of one file with the root of the other would fail here.
    EXPECT_EQ(vem_avl_get_first(yang_roots), kept->node);
    // Only the kept module's leaf is registered: the dropped one converts to nothing.
    std::vector<yang_node *> kept_only = entries_at("/cfg/dup/value");
    ASSERT_EQ(kept_only.size(), 1u);
    EXPECT_EQ(kept_only[0]->parent, kept->node);
    EXPECT_STRNE(kept->ns, second_ns);
    // The second module of the name is counted as dropped but not reported as an error.
    EXPECT_EQ(qel::dropped_node_count(), 1u);
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
}

TEST_F(Lifecycle, DeinitReleasesTheModelAndKeepsTheRoot) {
    ASSERT_EQ(start_with_meta("startup/basic"), 0u);
    tree_node *root = qel::path_root;
    // Taken before shut-down, so that the records shut-down adds can be checked as a continuation
    // of those of start-up.
    std::vector<trace_record> expected = trace_records("qel/trc");
    qel_deinit();
    EXPECT_EQ(yang_roots, nullptr);
    EXPECT_EQ(yang_modules, nullptr);
    EXPECT_EQ(qel_ltrace_err, 0u);
    EXPECT_EQ(qel_ltrace_trc, 0u);
    // The path root outlives the model: it keeps its address and only loses its children and
    // entries, so the next start-up can use it again.
    EXPECT_EQ(qel::path_root, root);
    EXPECT_EQ(root->children, nullptr);
    EXPECT_EQ(root->entries, nullptr);
    expected.insert(expected.end(), deinit_records.begin(), deinit_records.end());
    EXPECT_EQ(trace_records("qel/trc"), expected);
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
    // Interning works even after shut-down and starts a new table, so that call leaves something
    // behind for the next qel_deinit to release.
    EXPECT_STREQ(find_literal("again"), "again");  // a fresh table, released by TearDown
    qel_deinit();                                  // twice is harmless
    EXPECT_EQ(yang_roots, nullptr);
}

// The leak checker at exit sees whether any cycle left something behind.
TEST_F(Lifecycle, RepeatedCyclesGiveTheSameModel) {
    // Three rounds for each folder show that shut-down leaves nothing that changes the next load.
    // The duplicate folder would show leftovers as a second node under /cfg/dup/value.
    for (const char *dir : {"startup/basic", "startup/notmodule", "startup/duplicate"}) {
        for (int cycle = 0; cycle < 3; cycle++) {
            SCOPED_TRACE(std::string(dir) + " cycle " + std::to_string(cycle));
            ASSERT_EQ(start_with_meta(dir), 0u);
            EXPECT_EQ(trace_records("qel/trc"), start_up_records(data(dir)));
            if (std::string(dir) == "startup/basic") {
                EXPECT_EQ(names_in(yang_modules), (std::vector<std::string>{"ifmgr", "routing"}));
                EXPECT_EQ(entries_at("/cfg/gl/if/eth0/mtu").size(), 1u);
                EXPECT_EQ(entries_at("/cfg/gl/rt/vrf1/route/x/nh").size(), 2u);
            }
            if (std::string(dir) == "startup/duplicate") {
                EXPECT_EQ(entries_at("/cfg/dup/value").size(), 1u);
            }
            qel_deinit();
            // Both checks follow shut-down: dropped modules must be forgotten as well as kept
            // ones, and the path tree must be empty again.
            EXPECT_EQ(qel::dropped_node_count(), 0u);
            EXPECT_EQ(qel::path_root->children, nullptr);
        }
    }
}

// The records start-up builds go at once with shut-down or a reload; one
// released alone through the public functions stays until then.
TEST_F(Lifecycle, ModelRecordsGoWithShutDownOrReload) {
    ASSERT_EQ(start_with_meta("startup/basic"), 0u);
    // The room one loaded model takes, kept to compare with the room after a reload.
    size_t loaded = qel::arena_bytes();
    EXPECT_GT(loaded, 0u);
    std::vector<yang_node *> mtu = entries_at("/cfg/gl/if/eth0/mtu");
    ASSERT_EQ(mtu.size(), 1u);
    yang_node *alone = mtu[0];
    // For a node built by start-up this only sets the caller's pointer to null. mtu still holds
    // the address, and the checks below read the node through it.
    yang_node_free(&alone);
    EXPECT_EQ(alone, nullptr);
    void *record = mtu[0];
    // obj_free behaves the same way: the pointer is cleared, while the record stays valid and
    // registered until the model goes.
    obj_free(&record);
    EXPECT_EQ(record, nullptr);
    EXPECT_STREQ(mtu[0]->name, "mtu");
    EXPECT_EQ(entries_at("/cfg/gl/if/eth0/mtu"), mtu);
    // A reload keeps the room of one model, not of two.
    ASSERT_EQ(start_with_meta("startup/basic"), 0u);
    EXPECT_EQ(qel::arena_bytes(), loaded);
    qel_deinit();
    EXPECT_EQ(qel::arena_bytes(), 0u);
    // Nodes made by hand are released by the same functions as before.
    yang_node *made = yang_node_new();
    // This node is made by the caller and not by start-up, and after shut-down no model is left to
    // take it along, so it has to be released here.
    ASSERT_NE(made, nullptr);
    yang_node_free(&made);
    EXPECT_EQ(made, nullptr);
}

TEST_F(Lifecycle, SecondInitReloads) {
    // Loads a folder that leaves dropped nodes behind, then loads another without a shut-down
    // between them. The model, the paths and the dropped count must all be those of the second
    // folder.
    ASSERT_EQ(start_with_meta("startup/notmodule"), 0u);
    ASSERT_EQ(qel::dropped_node_count(), 2u);
    ASSERT_EQ(start_with_meta("startup/basic"), 0u);
    EXPECT_EQ(names_in(yang_modules), (std::vector<std::string>{"ifmgr", "routing"}));
    EXPECT_EQ(entries_at("/cfg/plain/a"), std::vector<yang_node *>{});
    EXPECT_EQ(qel::dropped_node_count(), 0u);
    // Called directly: the folder path still names startup/basic, so the same model is loaded once
    // more. One mtu node, not two, shows that the old registrations went.
    ASSERT_EQ(qel_init(), 0u);
    EXPECT_EQ(names_in(yang_roots), (std::vector<std::string>{"ifmgr", "routing"}));
    EXPECT_EQ(entries_at("/cfg/gl/if/eth0/mtu").size(), 1u);
    EXPECT_EQ(entries_at("/cfg/gl/if/eth0/mtu").at(0)->parent->parent->parent, vem_avl_get_first(yang_roots));
}

// Start-up returns the system's error number for the folder: ENOENT when there is none and ENOTDIR
// when it is a plain file. A null path counts as a missing folder and is shown as an empty name.
TEST_F(Lifecycle, DirectoryThatCannotBeOpened) {
    temp_dir dir;
    std::string file = dir.write("plain-file", "x");
    struct {
        const char *path;
        uint32_t result;
        std::string shown;
    } cases[] = {
        {"/nonexistent/qel-meta", ENOENT, "/nonexistent/qel-meta"},
        {file.c_str(), ENOTDIR, file},
        {nullptr, ENOENT, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // qel_init is called directly in this test, so the buffers have to be emptied by hand for
        // each case.
        ltrace_delete("qel/err");
        ltrace_delete("qel/trc");
        KP_YANG_META_PATH = c.path;
        EXPECT_EQ(qel_init(), c.result);
        EXPECT_EQ(trace_records("qel/err"),
                  one(err2, "ERR:qel_init could not open directory " + c.shown));
        EXPECT_EQ(trace_records("qel/trc"),
                  (std::vector<trace_record>{{trc1, "TRC:qel_init qel_init"},
                                             {trc1, "TRC:qel_init qel_init, done loading metadata."}}));
        // A failed start-up leaves the library unloaded.
        EXPECT_EQ(yang_roots, nullptr);
        // Shut-down after a failed start-up is allowed, and here it readies the library for the
        // next case.
        EXPECT_EQ(yang_modules, nullptr);
        qel_deinit();
    }
}

TEST_F(Lifecycle, TraceBufferThatCannotBeOpened) {
    struct {
        const char *buffer;
        int code;
        std::string message;
    } cases[] = {
        {"qel/err", ENOMEM, "Could not initialize QEL error ltrace, error: Cannot allocate memory"},
        {"qel/trc", LTRACE_ERR_NO_MEMORY, "Could not initialize QEL log ltrace, error: Out of memory"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.buffer);
        temp_dir dir;
        // The pointer is valid only while this round's temp_dir lives. Each round sets it anew,
        // and TearDown restores the default after the last one.
        KP_YANG_META_PATH = dir.path().c_str();
        ltrace_fail_next_init(c.buffer, c.code);
        uint32_t result = 1;
        EXPECT_EQ(capture_stderr([&] { result = qel_init(); }), c.message);
        EXPECT_EQ(result, static_cast<uint32_t>(c.code));
        EXPECT_EQ(yang_roots, nullptr);
        EXPECT_EQ(yang_modules, nullptr);
        // The error buffer is opened before the progress buffer. If the second one fails, the
        // handle of the first stays set, and if the first one fails, neither is set.
        EXPECT_EQ(std::string(c.buffer) == "qel/trc", qel_ltrace_err != 0);
        EXPECT_EQ(qel_ltrace_trc, 0u);
        qel_deinit();
    }
}

TEST_F(Lifecycle, OutOfMemoryAtStartUp) {
    temp_dir dir;
    // path_root is made once; drop it to reach its allocation.
    ASSERT_EQ(start_with_meta(dir.path()), 0u);
    qel_deinit();
    // Freed only after shut-down has emptied it, since this releases the root alone. The pointer
    // must then be null, or start-up would go on using the freed root.
    vem_named_free(qel::path_root);
    qel::path_root = nullptr;
    // The root, then the modules head (the root is made), then the roots head.
    for (uint64_t fail : {1, 2, 2}) {
        SCOPED_TRACE(fail);
        // Round one fails on allocation 1, the path root. Round two makes the root as number 1 and
        // fails on number 2, the modules head. In round three the root exists already, so the
        // modules head is number 1 and the roots head number 2.
        vem_alloc_fail_after(fail);
        EXPECT_EQ(start_with_meta(dir.path()), QEL_ERR_NOMEM);
        vem_alloc_fail_after(0);
        EXPECT_EQ(trace_records("qel/err"), one(err1, "ERR:qel_init Out of memory."));
        EXPECT_EQ(yang_roots, nullptr);
        EXPECT_EQ(yang_modules, nullptr);
        // Only the first round leaves no root. The later ones keep the root that round two made,
        // although their start-up failed.
        EXPECT_EQ(fail == 1, qel::path_root == nullptr);
        qel_deinit();
    }
    // After the three failures a normal start-up has to work in the same process.
    EXPECT_EQ(start_with_meta(dir.path()), 0u);
}

// Every allocation of a start-up over a small model fails once in turn, in the
// library's records and in libxml2's parsing: no crash, no leak, and every
// module that is kept is whole enough to walk.
TEST_F(Lifecycle, AllocationFailureSweepOverStartUp) {
    const char *meta = "startup/basic";
    // Set by the run without a failure and used as the upper limit for the others. That run has to
    // come first, as a limit of 0 would fail each run that keeps a module.
    size_t modules = 0;
    qel_test::allocation_sweep([&](const qel_test::failing_allocation &failing) {
        uint32_t rc = start_with_meta(meta);
        if (failing.none()) {
            EXPECT_EQ(rc, 0u);
            modules = names_in(yang_modules).size();
            EXPECT_GT(modules, 0u);
        }
        // A failed allocation may cost a file or a module and still let start-up succeed. If it
        // ends start-up, the out-of-memory code is the one result accepted.
        EXPECT_TRUE(rc == 0 || rc == QEL_ERR_NOMEM) << failing;
        EXPECT_LE(names_in(yang_modules).size(), modules) << failing;
        // Inside the loop, so that each run begins with an unloaded library and the allocations
        // are counted from the same state.
        qel_deinit();
    });
    EXPECT_EQ(qel::dropped_node_count(), 0u);
    // The failing runs leave error records, which are cleared here so that a later test does not
    // find them.
    qel_trace_reset("qel/err");
}

TEST_F(Lifecycle, ConsoleModePrintsADotPerMetadataFile) {
    temp_dir dir;
    dir.write("a.xml", module_xml("a"));
    dir.write("b.xml", "not xml");
    dir.write("c.txt", module_xml("c"));
    // The output is the same for 1 and 2, so anything but 0 turns the dots on.
    for (int32_t mode : {0, 1, 2}) {
        set_console_mode(mode);
        std::string out;
        // b.xml does not parse but still gets its dot, while c.txt gets none, which makes two. The
        // outer capture only keeps messages on the error stream out of the test's output.
        capture_stderr([&] { out = capture_stdout([&] { EXPECT_EQ(start_with_meta(dir.path()), 0u); }); });
        EXPECT_EQ(out, mode ? ".." : "") << mode;
        qel_deinit();
    }
}

TEST_F(Lifecycle, TraceReset) {
    temp_dir dir;
    dir.write("bad.xml", "");
    capture_stderr([&] { ASSERT_EQ(start_with_meta(dir.path()), 0u); });
    std::vector<trace_record> progress = trace_records("qel/trc");
    // There has to be a record to lose, or the resets below would prove nothing.
    ASSERT_EQ(trace_records("qel/err").size(), 1u);  // the file that did not parse

    // Only the exact name of a buffer resets it. A shorter name, null or a trailing slash returns
    // 0 as well but leaves the records alone, so the result does not tell whether anything was
    // reset.
    EXPECT_EQ(qel_trace_reset("qel"), 0u);
    EXPECT_EQ(qel_trace_reset(nullptr), 0u);
    EXPECT_EQ(qel_trace_reset("qel/err/"), 0u);
    EXPECT_EQ(trace_records("qel/err").size(), 1u);

    EXPECT_EQ(qel_trace_reset("qel/err"), 0u);
    EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
    // Resetting one buffer leaves the other as it was.
    EXPECT_EQ(trace_records("qel/trc"), progress);

    EXPECT_EQ(qel_trace_reset("qel/trc"), 0u);
    EXPECT_EQ(trace_records("qel/trc"), std::vector<trace_record>{});
    qel_deinit();
    EXPECT_EQ(trace_records("qel/trc"), deinit_records);  // the reopened buffer is in use

    // A reset that cannot reopen its buffer returns the error code and prints nothing, whereas
    // qel_init prints a message for the same failure.
    ltrace_fail_next_init("qel/err", ENOMEM);
    std::string shown = capture_stderr([&] { EXPECT_EQ(qel_trace_reset("qel/err"), uint32_t{ENOMEM}); });
    EXPECT_EQ(shown, "");
}

TEST_F(Lifecycle, DebugFilesAreRemoved) {
    temp_dir dir;
    std::string target = dir.write("target", "kept");
    // Old names are removed first: symlink fails if the name exists, and writing through a
    // leftover link would change the file it points at. One name becomes a plain file and the
    // other a link, to cover both.
    auto plant = [&] {
        unlink(edm_enable);
        unlink(edm_print);
        qel_test::write_file(edm_enable, "1");
        ASSERT_EQ(symlink(target.c_str(), edm_print), 0);
    };
    plant();
    ASSERT_EQ(start_with_meta(dir.path()), 0u);
    EXPECT_FALSE(exists(edm_enable));
    EXPECT_FALSE(exists(edm_print));
    EXPECT_EQ(qel_test::read_file(target), "kept");  // the link goes, not what it points at

    // Planted again because start-up has removed both, so that this time shut-down is what has to
    // do it.
    plant();
    qel_deinit();
    EXPECT_FALSE(exists(edm_enable));
    EXPECT_FALSE(exists(edm_print));

    // A start-up that fails on its directory returns before it reaches them.
    plant();
    // The failing folder makes start-up return early, so both files must still be there
    // afterwards. The shut-down that follows removes them even though nothing was loaded.
    KP_YANG_META_PATH = "/nonexistent/qel-meta";
    EXPECT_EQ(qel_init(), uint32_t{ENOENT});
    EXPECT_TRUE(exists(edm_enable));
    EXPECT_TRUE(exists(edm_print));
    qel_deinit();
    EXPECT_FALSE(exists(edm_enable));
    EXPECT_FALSE(exists(edm_print));
    EXPECT_EQ(qel_test::read_file(target), "kept");
}

}  // namespace

namespace {

// A FIFO under a ".xml" name is passed over without being opened for
// reading. Should start-up block on it, the watchdog opens the writing end
// after a while so that the test fails instead of hanging.
TEST_F(Lifecycle, AFifoInTheMetadataFolderIsSkipped) {
    temp_dir dir;
    dir.write("good.xml", module_xml("good"));
    std::string fifo = dir.path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // done tells the watchdog that start-up has returned, and unblocked tells the test that the
    // watchdog had to step in. Both are shared between two threads and therefore atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
        // Waits for at most 200 * 50 ms = 10 seconds, in short steps so that a normal run ends the
        // thread soon after done is set.
        for (int i = 0; i < 200 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (done) return;
        unblocked = true;
        // Opening a FIFO for reading waits until a writer opens it. Opening the writing end lets
        // such a reader go on, and closing it at once gives the reader an end of file.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) close(fd);
    });
    uint32_t rc = start_with_meta(dir.path());
    // Must be set before the join, or the watchdog would wait out its full time and then wait on a
    // FIFO that nobody reads.
    done = true;
    watchdog.join();
    EXPECT_FALSE(unblocked) << "qel_init blocked on the FIFO";
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(names_in(yang_modules), std::vector<std::string>{"good"});
    // The FIFO gets the same record as a file that does not parse, though it was never read, so
    // asking for the reason gives null.
    EXPECT_EQ(trace_records("qel/err"), one(err2, "ERR:load_meta error: could not parse file '" + fifo + "'"));
    EXPECT_EQ(qel_metadata_error(fifo.c_str()), nullptr);  // not opened for reading, nor waited on
}

// Files that declare entities, or hold a text over 1 MB, are refused whole;
// the module beside them still loads.
TEST_F(Lifecycle, EntitiesAndOversizedTextsAreRefused) {
    // 1 << 20 is 1,048,576 characters, exactly the limit. "/" + mb.substr(1) has this length and
    // loads, while "/" + mb is one character longer and is refused.
    const std::string mb(1 << 20, 'x');
    struct {
        const char *name;
        std::string content;
        const char *reason;  // null: loaded
    } cases[] = {
        {"internal entity",
         "<!DOCTYPE m [<!ENTITY e 'xxxxxxxx'>]><m ns='n'><l node='leaf'><kp-path>/cfg/&e;&e;</kp-path></l></m>",
         "it declares entities"},
        {"parameter entity", "<!DOCTYPE m [<!ENTITY % p 'x'>]><m ns='n'/>", "it declares entities"},
        {"unused entity", "<!DOCTYPE m [<!ENTITY e 'x'>]><m ns='n'/>", "it declares entities"},
        {"doctype without entities", "<!DOCTYPE m [<!ELEMENT m ANY>]><m ns='n'/>", nullptr},
        {"text of 1 MB", "<m ns='n'><l node='leaf'><kp-path>/" + mb.substr(1) + "</kp-path></l></m>", nullptr},
        {"text over 1 MB", "<m ns='n'><l node='leaf'><kp-path>/" + mb + "</kp-path></l></m>",
         "it holds a text over 1 MB"},
        {"attribute over 1 MB", "<m ns='n'><l node='leaf' key='x" + mb + "'/></m>", "it holds a text over 1 MB"},
        {"CDATA over 1 MB", "<m ns='n'><l node='leaf'><kp-path><![CDATA[/" + mb + "]]></kp-path></l></m>",
         "it holds a text over 1 MB"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string path = dir.write("m.xml", c.content);
        dir.write("good.xml", module_xml("good"));
        ASSERT_EQ(start_with_meta(dir.path()), 0u);
        if (c.reason) {
            EXPECT_EQ(names_in(yang_modules), std::vector<std::string>{"good"});
            // The record gives the reason in words. Its descriptor differs from the one for files
            // that cannot be parsed, as these files are skipped by rule.
            EXPECT_EQ(trace_records("qel/err"),
                      one(0xF0401000000ull, "ERR:load_meta skipped '" + path + "': " + c.reason));
        } else {
            // A file that is accepted leaves no record, so exactly 1 MB passes without even a
            // warning.
            EXPECT_EQ(names_in(yang_modules), (std::vector<std::string>{"good", "m"}));
            EXPECT_EQ(trace_records("qel/err"), std::vector<trace_record>{});
        }
        qel_deinit();
    }
}

}  // namespace
