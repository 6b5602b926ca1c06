// Standard instance data from hand-made models: keys read from the SysDB
// text, entries, modules that never merge, augments resolved into their
// targets, instance identifiers, and the element index in both settings.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "gen/schema_steps.h"
#include "gen_test_util.h"
#include "load/loader.h"
#include "meta/identities.h"

namespace {

using gen_test::document;
using gen_test::hand_model;
using gen_test::text_ptr;
using namespace qel;

// Module m: container top, list entry (key "name id": a kp:Interface-name
// and a uint32) with a leaf val, a leaf-list tag and a boolean on; module
// a augments m's entry with a container ext holding a leaf speed.
struct StandardTest : gen_test::gen_fixture {
    void SetUp() override {
        gen_fixture::SetUp();
        settings.type_print = 1;
        settings.qel_config = 1;
        settings.yang_standard = 1;
        mod = model->module("m", "urn:m");
        mod->module->prefix = find_literal("m");
        top = hand_model::add(mod, "top", kind_container);
        entry = hand_model::add(top, "entry", kind_list);
        entry->key = find_literal("name id");
        name = hand_model::leaf(entry, "name", "kp:Interface-name");
        name->flags.is_key = 1;
        id = hand_model::leaf(entry, "id", "uint32");
        id->flags.is_key = 1;
        val = leaf(entry, "val", "uint32", "/cfg/gl/t/<n>/<i>/val");
        tag = leaf(entry, "tag", "string", "/cfg/gl/t/<n>/<i>/tag", kind_leaf_list);
        on = leaf(entry, "on", "boolean", "/cfg/gl/t/<n>/<i>/on");

        aug_mod = model->module("a", "urn:a");
        model->import(aug_mod, "m", "x");
        yang_node *aug = hand_model::add(aug_mod, "x:top/x:entry", kind_augment);
        aug->path = find_literal("/x:top/x:entry");
        yang_node *ext = hand_model::add(aug, "ext", kind_container);
        speed = leaf(ext, "speed", "uint64", "/cfg/gl/t/<n>/<i>/speed");
    }
    void TearDown() override {
        qel::release_type_facts();
        qel::release_identities();
        model.reset();
        gen_fixture::TearDown();
    }
    static yang_node *leaf(yang_node *parent, const char *n, const char *type, const char *path,
                           int32_t kind = kind_leaf) {
        yang_node *node = hand_model::leaf(parent, n, type, kind);
        node->path = find_literal(path);
        return node;
    }
    // Builds node's chain for one command's SysDB text, as the driver does.
    void build(const yang_node *node, const char *text) {
        int stop = 0;
        build_standard_node(node, doc.config, text, text, true, &stop);
    }
    // Builds each line into an indexed document and into doc, which is
    // searched child by child: both must come out the same.
    void build_indexed_and_searched(const std::vector<std::pair<const yang_node *, std::string>> &lines) {
        document indexed_doc;
        {
            indexed_document indexed(indexed_doc.doc);
            for (const auto &[node, text] : lines) {
                int stop = 0;
                build_standard_node(node, indexed_doc.config, text.c_str(), text.c_str(), true, &stop);
            }
        }
        for (const auto &[node, text] : lines) build(node, text.c_str());
        EXPECT_EQ(indexed_doc.str(), doc.str());
    }
    std::string xpath(const yang_node *node, const char *text, bool command = true) {
        text_ptr made(standard_xpath(node, text, command));
        return made ? made.get() : "(null)";
    }

    std::unique_ptr<hand_model> model = std::make_unique<hand_model>();
    document doc;
    yang_node *mod, *top, *entry, *name, *id, *val, *tag, *on, *aug_mod, *speed;
};

TEST_F(StandardTest, KeysFromTheTextEntriesAndLaterValues) {
    build(val, "gl/t/<Gi0_0>/<7>/val=1");
    build(val, "gl/t/<Gi0_0>/<7>/val=2");  // the same entry: the later value wins
    build(val, "gl/t/<Gi0_1>/<7>/val=3");  // other keys: a new entry
    build(tag, "gl/t/<Gi0_0>/<7>/tag=b");
    build(tag, "gl/t/<Gi0_0>/<7>/tag=a");
    build(tag, "gl/t/<Gi0_0>/<7>/tag=b");  // a leaf-list keeps each value once
    build(on, "gl/t/<Gi0_0>/<7>/on=TRUE");
    const std::string keys = "[node=leaf module=m type=";
    EXPECT_EQ(doc.str(),
              "config{top[node=container module=m]{"
              "entry[node=list module=m]{"
              "name" +
                  keys + "string is_key=True value=Gi0/0] "
                         "id" +
                  keys + "uint32 is_key=True value=7] "
                         "val[value=2 node=leaf module=m type=uint32] "
                         "tag[value=b node=leaf-list module=m type=string] "
                         "tag[value=a node=leaf-list module=m type=string] "
                         "on[value=true node=leaf module=m type=boolean]} "
                         "entry[node=list module=m]{"
                         "name" +
                  keys + "string is_key=True value=Gi0/1] "
                         "id" +
                  keys + "uint32 is_key=True value=7] "
                         "val[value=3 node=leaf module=m type=uint32]}}}");
}

TEST_F(StandardTest, AugmentsStandInTheirTargetsEntry) {
    build(val, "gl/t/<e1>/<1>/val=5");
    build(speed, "gl/t/<e1>/<1>/speed=100");
    build(speed, "gl/t/<e2>/<1>/speed=10");
    EXPECT_EQ(doc.str(),
              "config{top[node=container module=m]{"
              "entry[node=list module=m]{"
              "name[node=leaf module=m type=string is_key=True value=e1] "
              "id[node=leaf module=m type=uint32 is_key=True value=1] "
              "val[value=5 node=leaf module=m type=uint32] "
              "ext[node=container module=a]{"
              "speed[value=100 node=leaf module=a type=uint64]}} "
              "entry[node=list module=m]{"
              "name[node=leaf module=m type=string is_key=True value=e2] "
              "id[node=leaf module=m type=uint32 is_key=True value=1] "
              "ext[node=container module=a]{"
              "speed[value=10 node=leaf module=a type=uint64]}}}}");
    EXPECT_EQ(xpath(speed, "gl/t/<e_1>/<1>/speed=100"),
              "/m:top/entry[name='e/1'][id='1']/a:ext/speed");
}

TEST_F(StandardTest, ElementsOfTwoModulesNeverMerge) {
    yang_node *other = model->module("o", "urn:o");
    yang_node *other_top = hand_model::add(other, "top", kind_container);
    yang_node *x = leaf(other_top, "x", "string", "/cfg/gl/o/x");
    build(val, "gl/t/<e>/<1>/val=1");
    build(x, "gl/o/x=v");
    xmlNodePtr first = xmlFirstElementChild(doc.config);
    ASSERT_NE(first, nullptr);
    xmlNodePtr second = xmlNextElementSibling(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gen_test::view(second),
              "top[node=container module=o]{x[value=v node=leaf module=o type=string]}");
}

// Patterns with more placeholders than the chain has keys, or fewer, and
// texts shorter than the pattern: what can be filled is, nothing more.
TEST_F(StandardTest, PlaceholdersFillWhatTheyCan) {
    struct placeholder_case {
        const char *pattern;
        const char *text;
        bool command;
        const char *expected;
    } cases[] = {
        {"/cfg/gl/t/<n>/<i>/val", "gl/t/<a>/<1>/val=1", true, "/m:top/entry[name='a'][id='1']/val"},
        {"/cfg/gl/t/<n>/val", "gl/t/<a>/val=1", true, "/m:top/entry[name='a']/val"},
        {"/cfg/gl/t/<n>/<i>/<z>/val", "gl/t/<a>/<1>/<2>/val=1", true,
         "/m:top/entry[name='a'][id='1']/val"},
        {"/cfg/gl/t/<n>/<i>/val", "gl/t", true, "/m:top/entry/val"},
        {"/cfg/gl/t/<n>/<i>/val", "gl/t/<>/<1>/val=1", true, "/m:top/entry[id='1']/val"},
        {"/cfg/gl/t/<n>/<i>/val", "", true, "/m:top/entry/val"},
        {"/cfg/gl/t/<n>/<i>/val", "gl/t/<a/b>/<1>/val=x/y", true,
         "/m:top/entry[name='a/b'][id='1']/val"},
        {"/cfg/gl/t/<n", "gl/t/<a", true, "/m:top/entry/val"},
        {"/oper/t/<n>/<i>/val", "/oper/t/a_b/9/val", false, "/m:top/entry[name='a/b'][id='9']/val"},
        {"/oper/t/<n>/<i>/val", "/oper/t/a", false, "/m:top/entry[name='a']/val"},
        {"<n>", "x", false, "/m:top/entry[name='x']/val"},
    };
    for (const placeholder_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.text);
        val->path = find_literal(c.pattern);
        EXPECT_EQ(xpath(val, c.text, c.command), c.expected);
        int stop = 0;
        EXPECT_NE(build_standard_node(val, doc.config, c.command ? c.text : nullptr, c.text,
                                      c.command, &stop),
                  nullptr);
    }
}

// Key values are quoted so that the XPath reads back the same value.
TEST_F(StandardTest, KeyValuesInXpaths) {
    struct quote_case {
        const char *key;
        const char *expected;
    } cases[] = {
        {"plain", "/m:top/entry[name='plain'][id='1']/val"},
        {"it's", "/m:top/entry[name=\"it's\"][id='1']/val"},
        {"say \"hi\"", "/m:top/entry[name='say \"hi\"'][id='1']/val"},
        {"both ' \"", "/m:top/entry[id='1']/val"},  // no literal holds both quotes
        {"a<b>&c", "/m:top/entry[name='a<b>&c'][id='1']/val"},
        {"\xc3\xa9t\xc3\xa9", "/m:top/entry[name='\xc3\xa9t\xc3\xa9'][id='1']/val"},
    };
    val->path = find_literal("/oper/t/<n>/<i>/val");
    for (const quote_case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(xpath(val, ("/oper/t/" + std::string(c.key) + "/1/val").c_str(), false),
                  c.expected);
    }
}

TEST_F(StandardTest, LeafListEntriesAreNamedByTheirValue) {
    EXPECT_EQ(xpath(tag, "gl/t/<a>/<1>/tag=x'y"), "/m:top/entry[name='a'][id='1']/tag[.=\"x'y\"]");
    // A show path carries no value.
    EXPECT_EQ(xpath(tag, "/cfg/gl/t/a/1/tag", false), "/m:top/entry[name='a'][id='1']/tag");
}

// Module b augments the container ext that module a's augment adds to m's
// entry. Each step of b's target takes the module its prefix names, also
// when b's line makes ext first, and a's later line reuses that ext.
TEST_F(StandardTest, AugmentOfAnAugmentTakesEachStepsModule) {
    yang_node *b = model->module("b", "urn:b");
    b->module->prefix = find_literal("b");
    model->import(b, "m", "x");
    model->import(b, "a", "y");
    yang_node *aug = hand_model::add(b, "x:top/x:entry/y:ext", kind_augment);
    aug->path = find_literal("/x:top/x:entry/y:ext");
    yang_node *sw = hand_model::add(aug, "sw", kind_container);
    yang_node *vl = leaf(sw, "vl", "uint16", "/cfg/gl/t/<n>/<i>/vl", kind_leaf_list);
    build(vl, "gl/t/<e1>/<1>/vl=10");
    build(speed, "gl/t/<e1>/<1>/speed=100");
    EXPECT_EQ(doc.str(),
              "config{top[node=container module=m]{"
              "entry[node=list module=m]{"
              "name[node=leaf module=m type=string is_key=True value=e1] "
              "id[node=leaf module=m type=uint32 is_key=True value=1] "
              "ext[node=container module=a]{"
              "sw[node=container module=b]{vl[value=10 node=leaf-list module=b type=uint16]} "
              "speed[value=100 node=leaf module=a type=uint64]}}}}");
    EXPECT_EQ(xpath(vl, "gl/t/<e1>/<1>/vl=10"), "/m:top/entry[name='e1'][id='1']/a:ext/b:sw/vl[.='10']");

    // Targets that lead to no loaded node: each step still takes the module
    // its prefix names; a prefix that names none keeps the step before's.
    struct target_case {
        const char *target;
        const char *expected;
    } cases[] = {
        {"/x:top/x:entry/y:gone", "/m:top/entry[name='e1'][id='1']/a:gone/b:w"},
        {"/x:top/x:entry/q:gone", "/m:top/entry[name='e1'][id='1']/gone/b:w"},
        {"/x:top/x:entry/y:ext/b:sw", "/m:top/entry[name='e1'][id='1']/a:ext/b:sw/w"},
    };
    for (const target_case &c : cases) {
        SCOPED_TRACE(c.target);
        yang_node *other = hand_model::add(b, c.target + 1, kind_augment);
        other->path = find_literal(c.target);
        yang_node *w = leaf(other, "w", "string", "/cfg/gl/t/<n>/<i>/w");
        EXPECT_EQ(xpath(w, "gl/t/<e1>/<1>/w=v"), c.expected);
    }
}

// A leafref's values are rendered and typed as those of the leaf its path
// reaches; without a path a key follows its entry's config leaf of its name.
TEST_F(StandardTest, LeafrefsFollowTheirPaths) {
    set_yang_key_targets(0);  // typing alone; the leaves keys refer to are below
    yang_node *route = hand_model::add(top, "route", kind_list);
    route->key = find_literal("prefix");
    yang_node *key = hand_model::leaf(route, "prefix", "leafref");
    yang_node *config = hand_model::add(route, "config", kind_container);
    hand_model::leaf(config, "prefix", "inet:ipv4-prefix");
    yang_node *alias = hand_model::leaf(config, "alias", "leafref");
    qel::note_type_path(alias, find_literal("../prefix"));
    yang_node *loop = hand_model::leaf(config, "loop", "leafref");
    qel::note_type_path(loop, find_literal("../../prefix"));
    yang_node *nh = leaf(route, "nh", "string", "/cfg/gl/r/<p>/nh");
    yang_node *o = model->module("o", "urn:o");
    model->import(mod, "o", "oo");
    hand_model::leaf(hand_model::add(o, "shared", kind_container), "len", "uint8");

    struct leafref_case {
        const char *path;  // of the key; null for none
        const char *key;   // the key element
    } cases[] = {
        {"../config/prefix", "type=string is_key=True value=10.0.0.0/8"},
        {"/m:top/m:route/m:config/m:prefix", "type=string is_key=True value=10.0.0.0/8"},
        {"/top/route/config/prefix", "type=string is_key=True value=10.0.0.0/8"},
        {"../config[prefix = current()/../x]/prefix", "type=string is_key=True value=10.0.0.0/8"},
        {"../config/alias", "type=string is_key=True value=10.0.0.0/8"},   // a leafref to a leafref
        {"/oo:shared/oo:len", "type=uint8 is_key=True value=10.0.0.0_8"},  // through an import
        {nullptr, "type=string is_key=True value=10.0.0.0/8"},
        // Paths that reach nothing: the key is typed as it always was.
        {"../config/missing", "type=leafref is_key=True value=10.0.0.0_8"},
        {"/zz:shared/zz:len", "type=leafref is_key=True value=10.0.0.0_8"},
        {"../../../../../config/prefix", "type=leafref is_key=True value=10.0.0.0_8"},
        {"../nh", "type=string is_key=True value=10.0.0.0_8"},
        // Paths that lead back or nowhere end, typed as before.
        {"../config/loop", "type=leafref is_key=True value=10.0.0.0_8"},  // back to the key
        {".", "type=leafref is_key=True value=10.0.0.0_8"},
        {"", "type=leafref is_key=True value=10.0.0.0_8"},
        {"/", "type=leafref is_key=True value=10.0.0.0_8"},
        {"m:", "type=leafref is_key=True value=10.0.0.0_8"},
        {"../config/prefix[", "type=leafref is_key=True value=10.0.0.0_8"},
    };
    for (const leafref_case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(no path)");
        qel::forget_type_facts(key);
        if (c.path) qel::note_type_path(key, find_literal(c.path));
        document fresh;
        int stop = 0;
        build_standard_node(nh, fresh.config, "gl/r/<10.0.0.0_8>/nh=x", "gl/r/<10.0.0.0_8>/nh=x", true, &stop);
        EXPECT_EQ(fresh.str(), "config{top[node=container module=m]{route[node=list module=m]{"
                               "prefix[node=leaf module=m " +
                                   std::string(c.key) +
                                   "] nh[value=x node=leaf module=m type=string]}}}");
    }
    // A leaf that is no key needs its path.
    qel::forget_type_facts(key);
    yang_node *plain = leaf(route, "via", "leafref", "/cfg/gl/r/<p>/via");
    hand_model::leaf(config, "via", "uint32");
    document fresh;
    int stop = 0;
    build_standard_node(plain, fresh.config, "gl/r/<p>/via=7", "gl/r/<p>/via=7", true, &stop);
    EXPECT_NE(fresh.str().find("via[value=7 node=leaf module=m type=leafref]"), std::string::npos) << fresh.str();
}

// A union value takes the first member, in order, that holds it.
// An entry made also holds the leaf of its own that a leafref key refers
// to, with the key's value, unless a line sets it; a leaf elsewhere, an entry
// that a removal names, or the switch off, gets none.
TEST_F(StandardTest, EntriesHoldTheLeavesTheirKeysReferTo) {
    yang_node *route = hand_model::add(top, "route", kind_list);
    route->key = find_literal("prefix");
    route->path = find_literal("/cfg/gl/r/<p>");
    yang_node *key = hand_model::leaf(route, "prefix", "leafref");
    yang_node *config = hand_model::add(route, "config", kind_container);
    yang_node *twin = leaf(config, "prefix", "inet:ipv4-prefix", "/cfg/gl/r/<p>/prefix");
    yang_node *metric = leaf(config, "metric", "uint8", "/cfg/gl/r/<p>/metric");
    yang_node *nh = leaf(route, "nh", "string", "/cfg/gl/r/<p>/nh");
    yang_node *o = model->module("o", "urn:o");
    model->import(mod, "o", "oo");
    hand_model::leaf(hand_model::add(o, "shared", kind_container), "len", "inet:ipv4-prefix");

    const std::string entry = "config{top[node=container module=m]{route[node=list module=m]{"
                              "prefix[node=leaf module=m type=string is_key=True value=10.0.0.0/8] ";
    const std::string filled = "config[node=container module=m]{prefix[value=10.0.0.0/8 node=leaf "
                               "module=m type=string]";
    const std::string metric_1 = "metric[value=1 node=leaf module=m type=uint8]";
    struct fill_case {
        const char *name;
        const char *path;  // of the key; null for none
        std::vector<std::pair<const yang_node *, const char *>> lines;
        std::string expected;  // after the key element
        int32_t targets = 1;
        const char *key = "value=10.0.0.0/8";  // the key element's value
    } cases[] = {
        {"by its path", "../config/prefix", {{metric, "gl/r/<10.0.0.0_8>/metric=1"}}, filled + " " + metric_1 + "}}}}"},
        {"config twin, no path", nullptr, {{metric, "gl/r/<10.0.0.0_8>/metric=1"}}, filled + " " + metric_1 + "}}}}"},
        {"absolute path", "/m:top/m:route/m:config/m:prefix", {{nh, "gl/r/<10.0.0.0_8>/nh=x"}}, filled + "} nh[value=x node=leaf module=m type=string]}}}"},
        {"a line sets it later", "../config/prefix", {{metric, "gl/r/<10.0.0.0_8>/metric=1"}, {twin, "gl/r/<10.0.0.0_8>/prefix=10.9.0.0_16"}}, "config[node=container module=m]{prefix[value=10.9.0.0/16 node=leaf module=m type=string] " + metric_1 + "}}}}"},
        {"a line sets it first", "../config/prefix", {{twin, "gl/r/<10.0.0.0_8>/prefix=10.9.0.0_16"}}, "config[node=container module=m]{prefix[value=10.9.0.0/16 node=leaf module=m type=string]}}}}"},
        {"a leaf of the entry itself", "../nh", {{metric, "gl/r/<10.0.0.0_8>/metric=1"}}, "nh[value=10.0.0.0_8 node=leaf module=m type=string] config[node=container module=m]{" + metric_1 + "}}}}", 1, "value=10.0.0.0_8"},
        {"a leaf outside the entry", "/oo:shared/oo:len", {{metric, "gl/r/<10.0.0.0_8>/metric=1"}}, "config[node=container module=m]{" + metric_1 + "}}}}"},
        {"switched off", "../config/prefix", {{metric, "gl/r/<10.0.0.0_8>/metric=1"}}, "config[node=container module=m]{" + metric_1 + "}}}}", 0},
    };
    for (const fill_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_yang_key_targets(c.targets);
        qel::forget_type_facts(key);
        if (c.path) qel::note_type_path(key, find_literal(c.path));
        document indexed_doc;
        {
            indexed_document indexed(indexed_doc.doc);
            for (const auto &[node, text] : c.lines) {
                int stop = 0;
                build_standard_node(node, indexed_doc.config, text, text, true, &stop);
            }
        }
        document searched;
        for (const auto &[node, text] : c.lines) {
            int stop = 0;
            build_standard_node(node, searched.config, text, text, true, &stop);
        }
        std::string expected = entry + c.expected;
        expected.replace(expected.find("value=10.0.0.0/8"), 16, c.key);
        EXPECT_EQ(searched.str(), expected);
        EXPECT_EQ(indexed_doc.str(), expected);
    }
    set_yang_key_targets(1);
    qel::forget_type_facts(key);
    qel::note_type_path(key, find_literal("../config/prefix"));

    // The entry a removal names is sent with its key alone; a removal of a
    // leaf in an entry made by it leaves the entry filled.
    document removal;
    {
        conversion_scope<bool> removing(conversion_removes, true);
        int stop = 0;
        note_named_element(build_standard_node(route, removal.config, nullptr, "/cfg/gl/r/10.0.0.0_8",
                                               false, &stop));
        EXPECT_EQ(removal.str(), entry.substr(0, entry.size() - 1) + "}}}");
        note_named_element(build_standard_node(nh, removal.config, "gl/r/<10.1.0.0_16>/nh=x",
                                               "gl/r/<10.1.0.0_16>/nh=x", true, &stop));
        EXPECT_NE(removal.str().find("config[node=container module=m]{prefix[value=10.1.0.0/16 "),
                  std::string::npos)
            << removal.str();
    }
    // Set again after its removal, the entry holds the leaf once more.
    int stop = 0;
    note_named_element(build_standard_node(metric, removal.config, "gl/r/<10.0.0.0_8>/metric=1",
                                           "gl/r/<10.0.0.0_8>/metric=1", true, &stop));
    EXPECT_NE(removal.str().find(entry + filled + " " + metric_1 + "}}"), std::string::npos) << removal.str();
}

TEST_F(StandardTest, UnionValuesTakeTheFirstMemberThatHoldsThem) {
    qel::note_identity(find_literal("eth"), find_literal("m"));
    yang_node *u = hand_model::leaf(entry, "u", "union");
    for (const char *member : {"int8", "uint16", "boolean", "identityref", "uint64", "decimal64", "string"})
        qel::note_type_member(u, find_literal(member), nullptr);
    yang_node *narrow = hand_model::leaf(entry, "narrow", "union");
    for (const char *member : {"uint16", "boolean"}) qel::note_type_member(narrow, find_literal(member), nullptr);
    yang_node *derived = hand_model::leaf(entry, "derived", "union");
    qel::note_type_member(derived, find_literal("oc:name"), nullptr);
    qel::note_type_member(derived, find_literal("uint16"), nullptr);
    yang_node *ref = hand_model::leaf(entry, "ref", "union");
    qel::note_type_member(ref, find_literal("leafref"), find_literal("../id"));
    qel::note_type_member(ref, find_literal("string"), nullptr);

    struct union_case {
        const yang_node *node;
        const char *text;
        const char *type;
    } cases[] = {
        {u, "-5", "int8"},
        {u, "300", "uint16"},
        {u, "true", "boolean"},
        {u, "eth", "identityref"},
        {u, "m:eth", "identityref"},
        {u, "o:eth", "string"},
        {u, "70000", "uint64"},
        {u, "1.5", "decimal64"},
        {u, "-0.25", "decimal64"},
        {u, "007", "decimal64"},
        {u, "+5", "string"},
        {u, "", "string"},
        {u, "1..5", "string"},
        {u, "99999999999999999999", "decimal64"},
        {u, "True", "string"},
        {narrow, "abc", "string"},
        {narrow, "70000", "string"},
        {derived, "5", "string"},
        {ref, "5", "uint32"},
        {ref, "x", "string"},
    };
    for (const union_case &c : cases) {
        SCOPED_TRACE(std::string(c.node->name) + " " + c.text);
        const std::vector<qel::type_member> *members = qel::union_members(c.node);
        ASSERT_NE(members, nullptr);
        EXPECT_STREQ(qel::union_member_type(c.node, *members, c.text), c.type);
    }
    EXPECT_EQ(qel::union_members(val), nullptr);

    // Each leaf-list entry is typed by its own value, a leaf anew when its
    // value changes.
    yang_node *vl = leaf(entry, "vl", "union", "/cfg/gl/t/<n>/<i>/vl", kind_leaf_list);
    qel::note_type_member(vl, find_literal("uint16"), nullptr);
    qel::note_type_member(vl, find_literal("string"), nullptr);
    yang_node *one = leaf(entry, "one", "union", "/cfg/gl/t/<n>/<i>/one");
    qel::note_type_member(one, find_literal("uint16"), nullptr);
    qel::note_type_member(one, find_literal("string"), nullptr);
    build(vl, "gl/t/<e>/<1>/vl=10");
    build(vl, "gl/t/<e>/<1>/vl=100..200");
    build(one, "gl/t/<e>/<1>/one=abc");
    std::string both = doc.str();
    EXPECT_NE(both.find("vl[value=10 node=leaf-list module=m type=uint16] "
                        "vl[value=100..200 node=leaf-list module=m type=string] "
                        "one[value=abc node=leaf module=m type=string]"),
              std::string::npos)
        << both;
    build(one, "gl/t/<e>/<1>/one=12");
    EXPECT_NE(doc.str().find("one[value=12 node=leaf module=m type=uint16]"), std::string::npos) << doc.str();
}

// 200,000 distinct leaves under one element: with the index, the work of
// finding (and not finding) each one stays constant per leaf, in both
// settings; without it, every new leaf would scan all its siblings.
TEST_F(StandardTest, IndexedBuildingGrowsLinearly) {
    constexpr int leaves = 200000;
    yang_node *wide = hand_model::add(mod, "wide", kind_container);
    std::vector<yang_node *> nodes;
    nodes.reserve(leaves);
    for (int i = 0; i < leaves; i++)
        nodes.push_back(hand_model::leaf(wide, ("l" + std::to_string(i)).c_str(), "uint32"));
    for (int32_t standard : {0, 1}) {
        SCOPED_TRACE(standard);
        settings.yang_standard = standard;
        document fresh;
        indexed_document indexed(fresh.doc);
        uint64_t before = index_work();
        for (yang_node *node : nodes) {
            int first = 1, stop = 0;
            if (standard)
                build_standard_node(node, fresh.config, "x=1", "x=1", true, &stop);
            else
                build_instance_node(fresh.doc, node, fresh.config, &first, "x=1", &stop);
        }
        uint64_t work = index_work() - before;
        xmlNodePtr container = xmlFirstElementChild(fresh.config);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(xmlChildElementCount(container), static_cast<unsigned long>(leaves));
        EXPECT_LT(work, 8ull * leaves);
        // Rebuilding reuses every leaf: still constant work per leaf.
        before = index_work();
        for (int i = 0; i < leaves; i += 100) {
            int first = 1, stop = 0;
            if (standard)
                build_standard_node(nodes[i], fresh.config, "x=2", "x=2", true, &stop);
            else
                build_instance_node(fresh.doc, nodes[i], fresh.config, &first, "x=2", &stop);
        }
        EXPECT_LT(index_work() - before, 8ull * (leaves / 100));
        EXPECT_EQ(xmlChildElementCount(container), static_cast<unsigned long>(leaves));
    }
}

// The document a front-end builds is indexed: entries and leaves are found
// through the index, children lately found, the hashes of their keys and
// key values read once per entry. It must come out as the same document as
// one built by searching child by child.
TEST_F(StandardTest, IndexedDocumentComesOutTheSame) {
    std::vector<std::pair<const yang_node *, std::string>> lines = {
        {val, "gl/t/<e1>/<1>/val=1"},
        {tag, "gl/t/<e1>/<1>/tag=a"},
        {val, "gl/t/<e2>/<1>/val=2"},
        {val, "gl/t/<e1>/<1>/val=3"},
        {tag, "gl/t/<e1>/<1>/tag=b"},
        {tag, "gl/t/<e1>/<1>/tag=a"},
        {speed, "gl/t/<e1>/<1>/speed=9"},
        {val, "gl/t/<e1>/<2>/val=4"},
        {on, "gl/t/<e2>/<1>/on=true"},
        {val, "gl/t/<e2>/<1>/val=5"},
        {val, "gl/t/<>/<1>/val=6"},
    };
    // Enough entries that the list's parent is no longer searched child by
    // child, then the first entries again.
    for (int i = 3; i < 40; i++) {
        std::string entry_key = "gl/t/<e" + std::to_string(i) + ">/<1>/";
        lines.emplace_back(val, entry_key + "val=" + std::to_string(i));
        lines.emplace_back(tag, entry_key + "tag=t" + std::to_string(i % 3));
    }
    lines.emplace_back(val, "gl/t/<e1>/<1>/val=a-longer-value-than-before");
    lines.emplace_back(tag, "gl/t/<e2>/<1>/tag=z");
    lines.emplace_back(speed, "gl/t/<e20>/<1>/speed=7");
    build_indexed_and_searched(lines);
    EXPECT_NE(doc.str().find("val[value=a-longer-value-than-before "), std::string::npos);
    EXPECT_NE(doc.str().find("tag[value=z "), std::string::npos);
    EXPECT_EQ(xmlChildElementCount(xmlFirstElementChild(doc.config)), 41ul);
}

// A key set anew by a line of its own makes its entry another one: the
// indexed document finds entries by their keys as they are now, like the
// document searched child by child, also right after the change (a leaf-list
// value for the old key goes to a new entry of the old key).
TEST_F(StandardTest, KeySetAnewIsFoundByItsNewValue) {
    name->path = find_literal("/cfg/gl/t/<n>/<i>/name");
    std::vector<std::pair<const yang_node *, std::string>> lines = {
        {val, "gl/t/<e1>/<1>/val=1"},
        {name, "gl/t/<e1>/<1>/name=e9"},
        {tag, "gl/t/<e1>/<1>/tag=x"},
        {val, "gl/t/<e1>/<1>/val=2"},
        {val, "gl/t/<e9>/<1>/val=3"},
        {val, "gl/t/<e1>/<1>/val=4"},
    };
    // The same among enough entries that the list's parent is mapped.
    for (int i = 10; i < 40; i++)
        lines.emplace_back(val, "gl/t/<f" + std::to_string(i) + ">/<1>/val=" + std::to_string(i));
    lines.insert(lines.end(), {{name, "gl/t/<f20>/<1>/name=g20"},
                               {val, "gl/t/<g20>/<1>/val=5"},
                               {val, "gl/t/<f20>/<1>/val=6"}});
    build_indexed_and_searched(lines);
    EXPECT_NE(doc.str().find("value=g20] id[node=leaf module=m type=uint32 is_key=True value=1] "
                             "val[value=5 "),
              std::string::npos);
}

// A list without key leaves has one entry, in an indexed document too.
TEST_F(StandardTest, ListWithoutKeysKeepsOneEntry) {
    yang_node *plain_list = hand_model::add(top, "plain", kind_list);
    yang_node *x = leaf(plain_list, "x", "uint32", "/cfg/gl/p/x");
    yang_node *y = leaf(plain_list, "y", "uint32", "/cfg/gl/p/y");
    document indexed_doc;
    {
        indexed_document indexed(indexed_doc.doc);
        for (const auto &[node, text] : {std::pair{x, "gl/p/x=1"}, {y, "gl/p/y=2"}, {x, "gl/p/x=3"}}) {
            int stop = 0;
            build_standard_node(node, indexed_doc.config, text, text, true, &stop);
            build(node, text);
        }
    }
    const std::string expected =
        "config{top[node=container module=m]{plain[node=list module=m]{"
        "x[value=3 node=leaf module=m type=uint32] y[value=2 node=leaf module=m type=uint32]}}}";
    EXPECT_EQ(doc.str(), expected);
    EXPECT_EQ(indexed_doc.str(), expected);
}

// An element's record goes with it however it is freed, and a value that
// outgrows the record's room still reads whole.
TEST_F(StandardTest, RecordsLiveAndDieWithTheirElements) {
    const std::string big(4000, 'v');
    for (const std::string &v : {std::string("1"), big, std::string("22"), big + "w"})
        build(val, ("gl/t/<e1>/<1>/val=" + v).c_str());
    xmlNodePtr top_element = xmlFirstElementChild(doc.config);
    ASSERT_NE(top_element, nullptr);
    xmlNodePtr entry_element = xmlFirstElementChild(top_element);
    ASSERT_NE(entry_element, nullptr);
    xmlNodePtr leaf = entry_element->last;
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(data_or_empty(leaf, data_field::value), big + "w");
    EXPECT_EQ(gen_test::view(leaf), "val[value=" + big + "w node=leaf module=m type=uint32]");
    // Freed by a host, alone or with its subtree; made without a document.
    xmlUnlinkNode(entry_element);
    xmlFreeNode(entry_element);
    xmlFreeNode(new_data_element(nullptr, "loose", "leaf", "string", "m", "x", false));
    // An element made any other way is read through its attributes, even
    // with a _private of its own.
    xmlNodePtr plain = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("plain"));
    int mine = 0;
    plain->_private = &mine;
    xmlSetProp(plain, reinterpret_cast<const xmlChar *>("module"), reinterpret_cast<const xmlChar *>("o"));
    EXPECT_EQ(data_of(plain), nullptr);
    EXPECT_EQ(data_or_empty(plain, data_field::module), "o");
    EXPECT_FALSE(has_data(plain, data_field::value));
    xmlFreeNode(plain);
}

// Module names and values about and past what a record's 16-bit sizes hold
// read whole, and so does a value rewritten into or past a long one's room.
TEST_F(StandardTest, LongModuleNamesAndValuesReadWhole) {
    for (size_t size : {size_t(65534), size_t(65535), size_t(70000)}) {
        const std::string module(size, 'm'), value(size, 'v'), shorter(size - 1000, 's'), longer(size + 1, 'l');
        xmlNodePtr e = new_data_element(nullptr, "leaf", "leaf", "string", module, value, false);
        ASSERT_NE(e, nullptr) << size;
        EXPECT_EQ(data_or_empty(e, data_field::module), module) << size;
        EXPECT_EQ(data_or_empty(e, data_field::value), value) << size;
        for (const std::string &v : {shorter, std::string("x"), longer}) {
            ASSERT_TRUE(set_data_value(e, v)) << size;
            EXPECT_EQ(data_or_empty(e, data_field::value), v) << size;
        }
        xmlFreeNode(e);
    }
}

// Elements of a document that keeps blocks live there, those that do not fit
// (a value of 200 KB) on the heap, and freeing the document frees each node
// as xmlFreeDoc does: a host's deregistration callback sees every node it
// saw made, values that outgrew their record and a host's text node go too
// (the leak checker watches), and the document reads as one without blocks.
int registered = 0;
int deregistered = 0;
TEST_F(StandardTest, DocumentBlocksHoldItsElementsAndGoWithIt) {
    std::vector<std::pair<const yang_node *, std::string>> lines;
    for (int i = 0; i < 6000; i++) {
        std::string at = "gl/t/<e" + std::to_string(i) + ">/<1>/";
        lines.emplace_back(val, at + "val=" + std::to_string(i));
        lines.emplace_back(tag, at + "tag=t" + std::to_string(i % 3));
    }
    lines.emplace_back(val, "gl/t/<e1>/<1>/val=" + std::string(500, 'x'));
    lines.emplace_back(val, "gl/t/<big>/<1>/val=" + std::string(200000, 'y'));
    xmlRegisterNodeFunc old_register = xmlRegisterNodeDefault([](xmlNodePtr) { registered++; });
    xmlDeregisterNodeFunc old_deregister = xmlDeregisterNodeDefault([](xmlNodePtr) { deregistered++; });
    registered = deregistered = 0;
    std::string with_blocks;
    {
        document blocks_doc(true);
        {
            indexed_document indexed(blocks_doc.doc);
            for (const auto &[node, text] : lines) {
                int stop = 0;
                build_standard_node(node, blocks_doc.config, text.c_str(), text.c_str(), true, &stop);
            }
        }
        // Past the blocks taken from the heap, into the mapped ones.
        EXPECT_GT(document_block_bytes(blocks_doc.doc), 2u << 20);
        xmlNodePtr first_entry = xmlFirstElementChild(xmlFirstElementChild(blocks_doc.config));
        ASSERT_NE(first_entry, nullptr);
        xmlAddChild(first_entry, xmlNewText(reinterpret_cast<const xmlChar *>("host text")));
        with_blocks = blocks_doc.str();
    }
    EXPECT_GT(registered, 18000);
    EXPECT_EQ(deregistered, registered);
    xmlRegisterNodeDefault(old_register);
    xmlDeregisterNodeDefault(old_deregister);
    for (const auto &[node, text] : lines) build(node, text.c_str());
    xmlAddChild(xmlFirstElementChild(xmlFirstElementChild(doc.config)),
                xmlNewText(reinterpret_cast<const xmlChar *>("host text")));
    EXPECT_EQ(with_blocks, doc.str());
}

// The index keeps the first-match rule of the classic search, and catches
// up with children that others appended.
TEST_F(StandardTest, IndexKeepsTheFirstMatch) {
    settings.yang_standard = 0;
    indexed_document indexed(doc.doc);
    auto x = [](const char *t) { return reinterpret_cast<const xmlChar *>(t); };
    xmlNodePtr parent = doc.config;
    xmlNodePtr plain = xmlNewChild(parent, nullptr, x("top"), nullptr);
    EXPECT_EQ(find_child_element(parent, "top xmlns=\"urn:a\""), nullptr);
    xmlNodePtr with_ns = xmlNewChild(parent, nullptr, x("top xmlns=\"urn:a\""), nullptr);
    EXPECT_EQ(find_child_element(parent, "top"), plain);
    EXPECT_EQ(find_child_element(parent, "top xmlns=\"urn:b\""), with_ns);
    xmlNodePtr later = xmlNewChild(parent, nullptr, x("top xmlns=\"urn:c\""), nullptr);
    EXPECT_EQ(find_child_element(parent, "top xmlns=\"urn:c\""), with_ns);
    xmlUnlinkNode(plain);
    xmlFreeNode(plain);
    EXPECT_EQ(find_child_element(parent, "top"), with_ns);
    (void)later;
}

// The first match of every name under many parents, as a search child by
// child finds it: the index of this thread's document against a thread
// that indexes none. Children come in two rounds with searches between, and
// some parents get a new first child, so the shared table grows while maps
// catch up and others are made anew.
TEST_F(StandardTest, IndexMatchesTheSearchUnderManyParents) {
    settings.yang_standard = 0;
    auto x = [](const std::string &t) { return reinterpret_cast<const xmlChar *>(t.c_str()); };
    constexpr int parents = 300, children = 40, names = 13;
    std::vector<xmlNodePtr> under;
    for (int p = 0; p < parents; p++) under.push_back(xmlNewChild(doc.config, nullptr, x("p" + std::to_string(p)), nullptr));
    auto add_children = [&](int from, int to) {
        for (int p = 0; p < parents; p++)
            for (int c = from; c < to; c++) {
                std::string name = "c" + std::to_string((c + p) % names);
                if (c % 3) name += " xmlns=\"urn:" + std::to_string(c) + "\"";
                xmlNewChild(under[p], nullptr, x(name), nullptr);
            }
    };
    std::vector<std::string> wanted{"missing", "c", "c1 xmlns"};
    for (int n = 0; n < names; n++) {
        wanted.push_back("c" + std::to_string(n));
        wanted.push_back("c" + std::to_string(n) + " xmlns=\"urn:z\"");
    }
    auto search_all = [&] {
        std::vector<xmlNodePtr> found;
        for (xmlNodePtr parent : under)
            for (const std::string &w : wanted) found.push_back(find_child_element(parent, w.c_str()));
        return found;
    };
    auto searched_elsewhere = [&] {
        std::vector<xmlNodePtr> found;
        std::thread([&] { found = search_all(); }).join();
        return found;
    };
    indexed_document indexed(doc.doc);
    add_children(0, children / 2);
    std::vector<xmlNodePtr> expected = searched_elsewhere();
    ASSERT_NE(std::count(expected.begin(), expected.end(), nullptr), static_cast<long>(expected.size()));
    EXPECT_EQ(search_all(), expected);
    add_children(children / 2, children);
    for (int p = 0; p < parents; p += 7)
        xmlAddPrevSibling(under[p]->children, xmlNewNode(nullptr, x("c0 xmlns=\"urn:first\"")));
    expected = searched_elsewhere();
    uint64_t before = index_work();
    EXPECT_EQ(search_all(), expected);
    EXPECT_GT(index_work(), before);
}

// Threads that each build their own indexed document at once find their
// own elements, every one once.
TEST(IndexThreads, EachThreadIndexesItsOwnDocument) {
    constexpr int threads = 4, names = 3000;
    std::vector<int> wrong(threads, -1);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++)
        running.emplace_back([t, &wrong] {
            xmlDocPtr d = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
            xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar *>("root"));
            xmlDocSetRootElement(d, root);
            int misses = 0;
            {
                indexed_document indexed(d);
                std::vector<xmlNodePtr> made;
                for (int round = 0; round < 2; round++)
                    for (int n = 0; n < names; n++) {
                        std::string name = "n" + std::to_string(n * threads + t);
                        xmlNodePtr found = find_child_element(root, name.c_str());
                        if (round == 0) {
                            misses += found != nullptr;
                            made.push_back(xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar *>(name.c_str()), nullptr));
                        } else {
                            misses += found != made[n];
                        }
                    }
            }
            xmlFreeDoc(d);
            wrong[t] = misses;
        });
    for (std::thread &r : running) r.join();
    EXPECT_EQ(wrong, std::vector<int>(threads, 0));
}

}  // namespace
