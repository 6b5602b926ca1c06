// The metadata loader: module headers, schema nodes, annotations, children,
// path-tree registration and exhausted memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <libxml/parser.h>

#include "load/loader.h"
#include "meta/identities.h"
#include "meta/model.h"
#include "pathtree/tree.h"
#include "support/alloc_sweep.h"
#include "support/private_tree.h"
#include "support/test_support.h"

using qel_test::trace_record;
using qel_test::trace_records;

namespace {

// The record that a failed node, header, queue or child-container allocation leaves in the error
// trace. A failed path-tree entry reports under another text, so the memory tests keep the two
// apart.
const trace_record obj_oom{0x30201000000ull, "ERR:obj_new Out of memory."};

// Quotes a present string so that null and empty stay distinct in comparisons: a null pointer
// gives null, an empty string gives a pair of quotes.
std::string text(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Every field of a node that is set, in field order: one line per case.
std::string describe(const yang_node *n) {
    // An augment whose target has no name part gets an empty name, so its description starts
    // directly with the space before the first field; a null name is spelled out instead.
    std::string out = n->name ? n->name : "(null name)";
    // Leaves out null but prints an empty string, so task="" and a missing task are different
    // results.
    auto str = [&](const char *field, const char *value) {
        if (value) out += std::string(" ") + field + "=" + text(value);
    };
    // Leaves out zero. An expected text without config therefore asserts config=0, and one without
    // kind asserts that no kind was recognized.
    auto num = [&](const char *field, uint32_t value) {
        if (value) out += std::string(" ") + field + "=" + std::to_string(value);
    };
    str("task", n->task);
    str("sch_arg_name", n->sch_arg_name);
    str("sch_type", n->sch_type);
    str("path", n->path);
    str("key", n->key);
    str("type_name", n->type_name);
    // The module pointer, target_prefix and pack_format share one pointer word, so exactly one of
    // them may be read. The order of tests matters: a node with a module header must be ruled out
    // first, since its word points to a structure, not to characters. For an augment the word is
    // shown as target_prefix even when a pack format was what got stored there.
    if (qel::module_of(n)) out += " module=" + text(n->module->name);
    else if (n->flags.kind == qel::kind_augment) str("target_prefix", n->target_prefix);
    else str("pack_format", n->pack_format);
    str("primitive_type", n->primitive_type);
    str("default_value", n->default_value);
    str("xml_map", n->xml_map);
    num("kind", n->flags.kind);
    num("path_format", n->flags.path_format);
    num("pack_elem_size", n->flags.pack_elem_size);
    num("base_type", n->flags.base_type);
    num("config", n->flags.config);
    num("has_default", n->flags.has_default);
    num("is_key", n->flags.is_key);
    num("bag", n->flags.bag);
    num("packed", n->flags.packed);
    num("mandatory", n->flags.mandatory);
    num("exported", n->flags.exported);
    return out;
}

// Lists the children in the order of the tree, which is by name and not by document position:
// "Alpha" comes before "mtu" wherever the two stand in the XML.
std::vector<std::string> child_names(const yang_node *n) {
    std::vector<std::string> names;
    // The container is made when a first child is linked, so a node without children has a null
    // pointer here rather than an empty tree.
    if (!n->children) return names;
    for (auto *c = static_cast<yang_node *>(vem_avl_get_first(n->children)); c;
         c = static_cast<yang_node *>(vem_avl_get_next_from_node(n->children, c)))
        names.push_back(c->name);
    return names;
}

// Finds a direct child by name. A null parent or a parent without children gives null, so lookups
// can be chained over several levels and checked once at the end.
yang_node *child(const yang_node *n, const char *name) {
    if (!n || !n->children) return nullptr;
    // The search needs an object of the stored type to compare with. Everything but the name stays
    // zero, so this relies on the children being ordered by name alone.
    yang_node probe{};
    probe.name = name;
    void *found = nullptr;
    return vem_avl_search(n->children, &probe, &found) == 0 ? static_cast<yang_node *>(found) : nullptr;
}

using refs = std::vector<std::tuple<std::string, std::string, std::string>>;

// Turns a header queue into comparable tuples, in queue order; a null queue and an empty one both
// give an empty list. For imports the strings are module name, prefix and null; for includes they
// are file name, revision and submodule.
refs queue_refs(vem_queue_t *queue) {
    refs out;
    if (!queue) return out;
    for (auto *r = static_cast<str_ref *>(vem_queue_peek_head(queue)); r;
         r = static_cast<str_ref *>(vem_queue_get_next(r)))
        out.emplace_back(text(r->str1), text(r->str2), text(r->str3));
    return out;
}

// Returns the schema nodes registered at one tree node, in order of registration. The tests depend
// on that order, both to see that a parent registers before its child and to take the newest node
// from the back.
std::vector<yang_node *> entries(const tree_node *t) {
    std::vector<yang_node *> out;
    if (!t || !t->entries) return out;
    for (auto *e = static_cast<tree_entry *>(vem_queue_peek_head(t->entries)); e;
         e = static_cast<tree_entry *>(vem_queue_get_next(e)))
        out.push_back(e->node);
    return out;
}

// Loads metadata documents into a private path tree; releases all of it after
// each test and checks the error trace.
class Loader : public qel_test::private_tree_test {
protected:
    // Releases what the test loaded, in load order. A test that releases a node itself must also
    // take it out of the loaded list, or it would be released a second time here.
    void release_nodes() override {
        for (yang_node *n : loaded) release(n);
        // The loop above reaches a node just through the list or through a listed parent. Children
        // that a load made and then refused to link are reachable by neither way.
        qel::release_dropped_nodes();
    }
    // The header is found through the node, so it has to go first; after the node is released
    // there would be nothing left to ask. For a node that is no module the first call receives
    // null.
    static void release(yang_node *n) {
        qel::release_yang_module(qel::module_of(n));
        qel::release_yang_node(n);
    }

    // The root element of a document given inline; freed with the test.
    xmlNodePtr parse(const std::string &xml) {
        // The length is passed explicitly, so the parser does not depend on a terminator.
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "test.xml", nullptr,
                                      XML_PARSE_COMPACT);
        EXPECT_NE(doc, nullptr) << xml;
        if (!doc) return nullptr;
        // The document is kept until the fixture is destroyed, because callers hold bare element
        // pointers into it and some edit the elements before loading them.
        docs.emplace_back(doc, xmlFreeDoc);
        return xmlDocGetRootElement(doc);
    }
    // The node loaded from the document's root element; null when none was made.
    yang_node *load(const std::string &xml) { return load_element(parse(xml)); }
    // Loads from an element the test already has, perhaps after changing it. A result of 1 means
    // that a node was made; the node then joins the loaded list, which owns it until teardown. Any
    // other result leaves nothing to release.
    yang_node *load_element(xmlNodePtr element) {
        yang_node *out = nullptr;
        if (yang_load_meta(element, &out) != 1) return nullptr;
        loaded.push_back(out);
        return out;
    }
    // The lookup answers with the deepest tree node it can match, not with null. A path that is
    // not registered gives its nearest existing ancestor, in the extreme the root itself, so tests
    // for absence compare with that ancestor. A placeholder such as <ifname> in a registered path
    // matches a concrete value such as eth0.
    tree_node *tree(const char *path) { return qel::find_tree_node(path, &root); }

    // Top-level nodes in load order. Some tests rely on the positions: front() is the first node
    // loaded, back() the latest.
    std::vector<yang_node *> loaded;
    std::vector<std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>> docs;
};

TEST_F(Loader, ModuleFromAFile) {
    xmlDocPtr doc = xmlReadFile(qel_test::data_path("startup/basic/ifmgr.xml").c_str(), nullptr,
                                XML_PARSE_COMPACT);
    ASSERT_NE(doc, nullptr);
    docs.emplace_back(doc, xmlFreeDoc);
    yang_node *m = load_element(xmlDocGetRootElement(doc));
    ASSERT_NE(m, nullptr);

    // The module's own attributes and annotation children are not read.
    EXPECT_EQ(describe(m), "ifmgr module=\"ifmgr\" kind=1");
    // Compares the flags as one raw word, which also catches bits that describe() does not print.
    // The value 1 is the module kind by itself, so config, which a schema node gets by default,
    // must be clear on a module.
    uint32_t word;
    std::memcpy(&word, &m->flags, sizeof word);
    EXPECT_EQ(word, 1u);
    EXPECT_STREQ(tree("/cfg/module/own/annotation")->name, "cfg");  // only the children's paths

    yang_module *h = m->module;
    EXPECT_EQ(h->node, m);
    // Compares the pointers, not the characters: header and node share one name string.
    EXPECT_EQ(h->name, m->name);
    EXPECT_STREQ(h->ns, "urn:qel:ifmgr");
    EXPECT_STREQ(h->revision, "2024-01-15");
    EXPECT_STREQ(h->prefix, "if");
    EXPECT_EQ(queue_refs(h->imports), (refs{{"\"ietf-inet-types\"", "\"inet\"", "null"},
                                            {"\"ietf-yang-types\"", "\"yang\"", "null"}}));
    EXPECT_EQ(queue_refs(h->includes), (refs{{"\"ifmgr-types\"", "\"2024-01-15\"", "null"},
                                             {"\"ifmgr-sub\"", "null", "\"ifmgr\""},
                                             {"\"ifmgr-old\"", "\"2023-06-01\"", "\"ifmgr\""}}));

    // A hyphen sorts before the letter s, which puts "interface-state" ahead of "interfaces".
    EXPECT_EQ(child_names(m), (std::vector<std::string>{"interface-state", "interfaces"}));
    yang_node *interfaces = child(m, "interfaces");
    yang_node *interface = child(interfaces, "interface");
    yang_node *mtu = child(interface, "mtu");
    yang_node *state = child(m, "interface-state");
    // A failed lookup anywhere in the chain ends as null in the last variable, so this one check
    // guards the pointers used below.
    ASSERT_TRUE(interfaces && interface && mtu && state);
    EXPECT_EQ(describe(interfaces), "interfaces task=\"ifmgr\" kind=7 config=1");
    EXPECT_EQ(describe(interface), "interface path=\"/cfg/gl/if/<ifname>\" key=\"name\" kind=13 config=1");
    EXPECT_EQ(child_names(interface), (std::vector<std::string>{"mtu", "name", "shutdown"}));
    EXPECT_EQ(describe(child(interface, "name")),
              "name path=\"/cfg/gl/if/<ifname>/name\" type_name=\"kp:Interface-name\" kind=11 "
              "base_type=20 config=1 is_key=1");
    EXPECT_EQ(describe(mtu), "mtu path=\"/cfg/gl/if/<ifname>/mtu\" type_name=\"uint32\" "
                             "default_value=\"1514\" kind=11 base_type=17 config=1 has_default=1");
    EXPECT_EQ(describe(state),
              "interface-state path=\"/oper/ifmgr/node/<node>/if/<ifname>~stats\" kind=7 bag=1");
    EXPECT_EQ(m->parent, nullptr);
    EXPECT_EQ(interfaces->parent, m);
    EXPECT_EQ(mtu->parent, interface);

    // The lookups use eth0 where the registered paths have <ifname>; the placeholder level has to
    // match it.
    EXPECT_EQ(entries(tree("/cfg/gl/if/eth0/mtu")), std::vector<yang_node *>{mtu});
    EXPECT_EQ(entries(tree("/cfg/gl/if/eth0")), std::vector<yang_node *>{interface});
    // Two nodes can share one tree node. The container's path ends in ~stats, yet it is found at
    // the plain interface path, together with its leaf and ahead of it because a node registers
    // before its children.
    EXPECT_EQ(entries(tree("/oper/ifmgr/node/0/if/eth0")),
              (std::vector<yang_node *>{state, child(state, "packets-in")}));
}

TEST_F(Loader, ModuleHeaders) {
    // Rules the rows pin down: an import without a prefix attribute is not recorded, nor is a file
    // with neither revision nor submodule, nor a file outside a files element. A comment in front
    // of the text makes that text null, but an import with a prefix is still recorded, as in the
    // row with null and "y". Several files elements add to one list, in document order.
    struct {
        const char *name;
        const char *xml;
        const char *revision;
        const char *prefix;
        refs imports;
        refs includes;
        std::vector<std::string> children;
    } cases[] = {
        {"no revision", "<m ns='n'><prefix>p</prefix></m>", nullptr, "p", {}, {}, {}},
        {"comment before the prefix", "<m ns='n' revision='r'><prefix><!--c-->p</prefix></m>", "r", nullptr, {}, {}, {}},
        {"empty prefix", "<m ns='n'><prefix/></m>", nullptr, nullptr, {}, {}, {}},
        {"later prefix wins", "<m ns='n'><prefix>a</prefix><prefix>b</prefix></m>", nullptr, "b", {}, {}, {}},
        {"imports in order",
         "<m ns='n'><import prefix='x'>mx</import><import>none</import><import prefix='y'><!--c-->my</import></m>",
         nullptr,
         nullptr,
         {{"\"mx\"", "\"x\"", "null"}, {"null", "\"y\"", "null"}},
         {},
         {}},
        {"includes",
         "<m ns='n'><files><file revision='r1'>f1</file><file>f2</file><other revision='r'>o</other>"
         "<file submodule='s3'>f3</file></files><file revision='r4'>outside</file>"
         "<files><file revision='r5' submodule='s5'>f5</file></files></m>",
         nullptr,
         nullptr,
         {},
         {{"\"f1\"", "\"r1\"", "null"}, {"\"f3\"", "null", "\"s3\""}, {"\"f5\"", "\"r5\"", "\"s5\""}},
         {}},
        // Header names with a "node" attribute are schema nodes, not headers.
        {"schema nodes named like headers",
         "<m ns='n'><prefix node='leaf'>p</prefix><import node='leaf' prefix='x'>i</import>"
         "<files node='container'><file revision='r'>f</file></files><file node='leaf' revision='r'/></m>",
         nullptr,
         nullptr,
         {},
         {},
         {"file", "files", "import", "prefix"}},
        {"a node-carrying file is no include",
         "<m ns='n'><files><file node='leaf' revision='r'>f</file></files></m>",
         nullptr,
         nullptr,
         {},
         {},
         {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        yang_node *m = load(c.xml);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(qel::module_of(m), nullptr);
        // Passing both sides through text() compares contents rather than pointers and still tells
        // null from empty.
        EXPECT_EQ(text(m->module->revision), text(c.revision));
        EXPECT_EQ(text(m->module->prefix), text(c.prefix));
        EXPECT_EQ(queue_refs(m->module->imports), c.imports);
        EXPECT_EQ(queue_refs(m->module->includes), c.includes);
        EXPECT_EQ(child_names(m), c.children);
    }
}

// kp-identity header elements name the identities a module defines; an
// identity that two modules list belongs to neither.
TEST_F(Loader, Identities) {
    // Only "eth" and "both" can count here: the empty element names nothing, and "nested" does not
    // stand directly below the module.
    load("<a ns='na'><kp-identity>eth</kp-identity><kp-identity>both</kp-identity>"
         "<kp-identity/><x><kp-identity>nested</kp-identity></x></a>");
    // "both" is now claimed by a second module and loses its owner. "own" appears twice within the
    // same module, which does no harm: it still belongs to b.
    yang_node *b = load("<b ns='nb'><kp-identity>both</kp-identity><kp-identity>own</kp-identity>"
                        "<kp-identity>own</kp-identity><kp-identity node='leaf'>n</kp-identity></b>");
    // Gives a missing owner a printable form, since a std::string cannot be built from null.
    auto module = [](const char *identity) {
        const char *m = qel::identity_module(identity);
        return std::string(m ? m : "(none)");
    };
    EXPECT_EQ(module("eth"), "a");
    EXPECT_EQ(module("own"), "b");
    EXPECT_EQ(module("both"), "(none)");
    EXPECT_EQ(module("nested"), "(none)");
    EXPECT_EQ(module("n"), "(none)");
    EXPECT_EQ(module(""), "(none)");
    // Identities are no schema nodes; one carrying "node" is a node, no identity.
    EXPECT_EQ(child_names(b), std::vector<std::string>{"kp-identity"});
    // The identities are held apart from the nodes: module a is still loaded at this point, yet
    // its identity is forgotten.
    qel::release_identities();
    EXPECT_EQ(module("eth"), "(none)");
}

TEST_F(Loader, ElementsThatGiveNoNode) {
    // An address the loader cannot return by itself. Finding it unchanged shows that a load with
    // result 0 does not write to the output pointer, not even null.
    yang_node sentinel{};
    for (const char *xml : {"<files><x node='leaf'/></files>", "<file revision='r'/>", "<prefix>p</prefix>",
                            "<import prefix='p'>m</import>"}) {
        yang_node *out = &sentinel;
        // Calls the loader directly because load_element() would hide both the result and the
        // untouched output pointer.
        EXPECT_EQ(yang_load_meta(parse(xml), &out), 0) << xml;
        EXPECT_EQ(out, &sentinel) << xml;
    }
    yang_node *out = &sentinel;
    EXPECT_EQ(yang_load_meta(nullptr, &out), 0);
    // The child of this root is a text node. The loader has to turn down anything that is not an
    // element, just as it turns down null.
    xmlNodePtr text_node = parse("<a>text</a>")->children;
    EXPECT_EQ(yang_load_meta(text_node, &out), 0);
    EXPECT_EQ(out, &sentinel);
    // With a "node" attribute a root of those names is a schema node.
    yang_node *prefix = load("<prefix node='container'><kp-task>t</kp-task></prefix>");
    ASSERT_NE(prefix, nullptr);
    EXPECT_EQ(describe(prefix), "prefix task=\"t\" kind=7 config=1");
}

TEST_F(Loader, SchemaNodeAttributes) {
    // A missing config attribute means 1, while a present one gives 1 solely for the exact text
    // "true"; other case, a leading space or an empty value gives 0. An unknown node value leaves
    // the kind at 0 but still counts as a schema node, so config=1 appears. The last row has
    // neither node nor ns: it gets no config and its kp-task is ignored.
    struct {
        const char *xml;
        const char *expected;
    } cases[] = {
        {"<x node='leaf'/>", "x kind=11 config=1"},
        {"<x node='leaf' config='true'/>", "x kind=11 config=1"},
        {"<x node='leaf' config='false'/>", "x kind=11"},
        {"<x node='leaf' config='True'/>", "x kind=11"},
        {"<x node='leaf' config=''/>", "x kind=11"},
        {"<x node='leaf' config=' true'/>", "x kind=11"},
        {"<x node='leaf' is-key='true'/>", "x kind=11 config=1 is_key=1"},
        {"<x node='leaf' is-key='TRUE'/>", "x kind=11 config=1"},
        {"<x node='list' key='a b'/>", "x key=\"a b\" kind=13 config=1"},
        {"<x node='widget'/>", "x config=1"},
        {"<x node=''/>", "x config=1"},
        {"<x node='Leaf'/>", "x config=1"},
        {"<augment node='leaf'/>", "augment kind=4 config=1"},
        {"<augment/>", "augment kind=4 config=1"},
        {"<m ns='n' node='container' revision='r'/>", "m kind=7 config=1"},  // a node, not a module
        {"<x node='leaf' path='a:b'/>", "x kind=11 config=1"},               // only augments read "path"
        {"<x node='leaf' kp-pathformat='decimal'/>", "x kind=11 config=1"},  // only children set it
        {"<x node='leaf' config='f&#97;lse' key='a&amp;b'/>", "x key=\"a&b\" kind=11"},
        {"<plain ns-less='1'><kp-task>t</kp-task></plain>", "plain"},
    };
    for (auto &c : cases) {
        yang_node *n = load(c.xml);
        ASSERT_NE(n, nullptr) << c.xml;
        EXPECT_EQ(describe(n), c.expected) << c.xml;
    }
    // Walks the loader's own table up to the row with a null name, so a kind added there is
    // covered without touching this test. Reading the code back from the flags also shows that it
    // fits the width of the field.
    for (const qel::name_code *row = qel::node_kind_table; row->name; row++) {
        yang_node *n = load(std::string("<x node='") + row->name + "'/>");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->flags.kind, static_cast<uint32_t>(row->code)) << row->name;
        // This holds for the module row too: the node attribute sets the kind but makes no header.
        EXPECT_EQ(qel::module_of(n), nullptr) << row->name;
    }
}

TEST_F(Loader, Annotations) {
    // The texts "true" and "exported" must match exactly, case and spaces included. Type names are
    // case-sensitive as well: "string" has code 14, while "String", like a prefixed name, falls to
    // 20. When an annotation is repeated the later one wins, but an unknown kp-pathformat leaves
    // the earlier value in place. That attribute is read from a child element and set on the
    // parent, even if the child's name means nothing to the loader.
    struct {
        const char *children;
        const char *expected;
    } cases[] = {
        {"<kp-task>ifmgr</kp-task>", "x task=\"ifmgr\" kind=11 config=1"},
        {"<kp-task/>", "x task=\"\" kind=11 config=1"},
        {"<kp-sch-arg-name>arg</kp-sch-arg-name>", "x sch_arg_name=\"arg\" kind=11 config=1"},
        {"<kp-sch-type>st</kp-sch-type>", "x sch_type=\"st\" kind=11 config=1"},
        {"<kp-primitive-type>pt</kp-primitive-type>", "x primitive_type=\"pt\" kind=11 config=1"},
        {"<kp-xml-map>xm</kp-xml-map>", "x xml_map=\"xm\" kind=11 config=1"},
        {"<default>1514</default>", "x default_value=\"1514\" kind=11 config=1 has_default=1"},
        {"<default/>", "x default_value=\"\" kind=11 config=1 has_default=1"},
        {"<mandatory>true</mandatory>", "x kind=11 config=1 mandatory=1"},
        {"<mandatory>false</mandatory>", "x kind=11 config=1"},
        {"<mandatory>True</mandatory>", "x kind=11 config=1"},
        {"<kp-scope>exported</kp-scope>", "x kind=11 config=1 exported=1"},
        {"<kp-scope>exported </kp-scope>", "x kind=11 config=1"},
        {"<kp-bag/>", "x kind=11 config=1 bag=1"},
        {"<kp-pack-format>NN</kp-pack-format>", "x pack_format=\"NN\" kind=11 config=1 packed=1"},
        {"<kp-pack-elem-size>12</kp-pack-elem-size>", "x kind=11 pack_elem_size=4 config=1"},
        {"<kp-pack-elem-size>8</kp-pack-elem-size>", "x kind=11 config=1"},
        {"<kp-pack-elem-size>-1</kp-pack-elem-size>", "x kind=11 pack_elem_size=7 config=1"},
        {"<kp-pack-elem-size>abc</kp-pack-elem-size>", "x kind=11 config=1"},
        {"<kp-pack-elem-size> +3x</kp-pack-elem-size>", "x kind=11 pack_elem_size=3 config=1"},
        {"<kp-pack-elem-size>99999999999999999999999</kp-pack-elem-size>", "x kind=11 pack_elem_size=7 config=1"},
        {"<type><type-name>uint16</type-name></type>", "x type_name=\"uint16\" kind=11 base_type=16 config=1"},
        {"<type><type-name>string</type-name></type>", "x type_name=\"string\" kind=11 base_type=14 config=1"},
        {"<type><type-name>kp:Interface-name</type-name></type>",
         "x type_name=\"kp:Interface-name\" kind=11 base_type=20 config=1"},
        {"<type><type-name>String</type-name></type>", "x type_name=\"String\" kind=11 base_type=20 config=1"},
        {"<type><type-name>int8</type-name></type><type><type-name>uint64</type-name></type>",
         "x type_name=\"uint64\" kind=11 base_type=18 config=1"},
        {"<type><type-name><!--c-->uint8</type-name><type-name>int8</type-name></type>",
         "x type_name=\"int8\" kind=11 base_type=9 config=1"},
        {"<type><other>uint8</other></type>", "x kind=11 config=1"},
        {"<type><type-name/></type>", "x kind=11 config=1"},
        {"<type/>", "x kind=11 config=1"},
        {"<kp-path><!--c-->/a/b</kp-path>", "x path=\"/a/b\" kind=11 config=1"},
        {"<kp-task>a<b>c</b>d</kp-task>", "x task=\"acd\" kind=11 config=1"},
        {"<kp-task><![CDATA[x<y]]></kp-task>", "x task=\"x<y\" kind=11 config=1"},
        {"<kp-task>a&amp;b</kp-task>", "x task=\"a&b\" kind=11 config=1"},
        {"<kp-task>first</kp-task><kp-task>second</kp-task>", "x task=\"second\" kind=11 config=1"},
        {"<kp-task kp-pathformat='hex_zerox'>t</kp-task>", "x task=\"t\" kind=11 path_format=1 config=1"},
        {"<other kp-pathformat='hex_nozerox'/>", "x kind=11 path_format=2 config=1"},
        {"<other kp-pathformat='hex_padded_zerox'/>", "x kind=11 path_format=3 config=1"},
        {"<other kp-pathformat='hex_padded_nozerox'/>", "x kind=11 path_format=4 config=1"},
        {"<other kp-pathformat='decimal'/>", "x kind=11 path_format=5 config=1"},
        {"<other kp-pathformat='HEX_ZEROX'/>", "x kind=11 config=1"},
        {"<a kp-pathformat='hex_nozerox'/><b kp-pathformat='bogus'/>", "x kind=11 path_format=2 config=1"},
        {"<a kp-pathformat='hex_nozerox'/><b kp-pathformat='decimal'/>", "x kind=11 path_format=5 config=1"},
        // Only elements are annotations.
        {"<!--kp-task--><?kp-task pi?>", "x kind=11 config=1"},
    };
    for (auto &c : cases) {
        // The fixed leaf around the annotation accounts for kind=11 and config=1 in the rows;
        // whatever else a row expects comes from the annotation.
        yang_node *n = load(std::string("<x node='leaf'>") + c.children + "</x>");
        ASSERT_NE(n, nullptr) << c.children;
        EXPECT_EQ(describe(n), c.expected) << c.children;
    }
}

// A union's members and a leafref's path, as YIN nests them inside "type";
// the node's own type name and base type stay the first type-name's.
TEST_F(Loader, UnionMembersAndLeafrefPaths) {
    // Members are listed flat and in document order. In the oc:vlans row the inner union and
    // oc:range are not listed themselves, they are replaced by uint16 and string; the leafref
    // member carries its own path in parentheses. A path directly in the outer type belongs to the
    // node and is written as path=. The last non-empty path wins, so /second replaces /a:x/a:y.
    struct {
        const char *type;
        const char *node;   // describe() of the node
        const char *facts;  // members, then the path
    } cases[] = {
        {"<type-name>union</type-name><type><type-name>uint16</type-name></type>"
         "<type><type-name>string</type-name></type>",
         "x type_name=\"union\" kind=11 base_type=20 config=1", "uint16 string"},
        // A nested union, and a type derived from one, stand for their members.
        {"<type-name>oc:vlans</type-name><type><type-name>union</type-name>"
         "<type><type-name>uint16</type-name></type><type><type-name>oc:range</type-name>"
         "<type><type-name>string</type-name></type></type></type>"
         "<type><type-name>leafref</type-name><path>../config/id</path></type>",
         "x type_name=\"oc:vlans\" kind=11 base_type=20 config=1", "uint16 string leafref(../config/id)"},
        {"<type-name>leafref</type-name><path>../config/prefix</path>",
         "x type_name=\"leafref\" kind=11 base_type=13 config=1", "path=../config/prefix"},
        {"<type-name>leafref</type-name><path><!--c-->/a:x/a:y</path><path>/second</path>",
         "x type_name=\"leafref\" kind=11 base_type=13 config=1", "path=/second"},
        // Nothing more to keep.
        {"<type-name>leafref</type-name><path/>", "x type_name=\"leafref\" kind=11 base_type=13 config=1", ""},
        {"<type-name>union</type-name><type/><type><other/></type>",
         "x type_name=\"union\" kind=11 base_type=20 config=1", ""},
        {"<type-name>uint8</type-name>", "x type_name=\"uint8\" kind=11 base_type=15 config=1", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.type);
        yang_node *n = load(std::string("<x node='leaf'><type>") + c.type + "</type></x>");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(describe(n), c.node);
        std::string facts;
        // Facts that are missing and facts that are empty both leave the string empty, so a row
        // expecting "" accepts either.
        if (const qel::type_facts *f = qel::type_facts_of(n)) {
            for (const qel::type_member &m : f->members) {
                if (!facts.empty()) facts += ' ';
                facts += m.type_name;
                if (m.path) facts += std::string("(") + m.path + ")";
            }
            // The separating space is needed only when members were written before the path.
            if (f->path) facts += (facts.empty() ? "path=" : " path=") + std::string(f->path);
        }
        EXPECT_EQ(facts, c.facts);
    }
    // A path or a type nested elsewhere is no part of the node's type.
    yang_node *n = load("<x node='container'><path>p</path><y node='leaf'><type><type-name>string"
                        "</type-name></type></y></x>");
    // The path here is a child of the container and not of a type element, so it must not be taken
    // for a leafref path. The string leaf below has neither members nor a path to keep.
    EXPECT_EQ(qel::type_facts_of(n), nullptr);
    EXPECT_EQ(qel::type_facts_of(child(n, "y")), nullptr);
    qel::release_type_facts();
    // The first node loaded was the union of uint16 and string, which had facts a moment ago. The
    // node itself is still alive, so the facts live outside it and go away separately.
    EXPECT_EQ(qel::type_facts_of(loaded.front()), nullptr);
}

TEST_F(Loader, AnnotationNamesAreReadOnChildNodesToo) {
    // One element plays two parts: "default" and "type" are annotations of x and, because they
    // carry a node attribute, its children as well.
    yang_node *x = load("<x node='container'><default node='leaf'>7<kp-path>/d</kp-path></default>"
                        "<type node='leaf'><type-name>uint8</type-name></type></x>");
    ASSERT_NE(x, nullptr);
    // The child's whole text, its own kp-path included, is the parent's default.
    EXPECT_EQ(describe(x), "x type_name=\"uint8\" default_value=\"7/d\" kind=7 base_type=15 config=1 has_default=1");
    EXPECT_EQ(child_names(x), (std::vector<std::string>{"default", "type"}));
    EXPECT_EQ(describe(child(x, "default")), "default path=\"/d\" kind=11 config=1");
}

TEST_F(Loader, Registration) {
    yang_node *one = load("<x node='leaf'><kp-path>/cfg/one</kp-path></x>");
    EXPECT_EQ(entries(tree("/cfg/one")), std::vector<yang_node *>{one});

    // Both spellings of an empty kp-path must leave the path null and register nothing.
    for (const char *empty : {"<x node='leaf'><kp-path/></x>", "<x node='leaf'><kp-path></kp-path></x>"}) {
        yang_node *n = load(empty);
        EXPECT_EQ(n->path, nullptr) << empty;
    }
    EXPECT_EQ(vem_avl_count(root.children), 1u);  // only "cfg"

    // Whitespace is neither trimmed nor treated as empty. The newline becomes the path and also
    // the name of a top-level tree node, even without a leading slash.
    yang_node *nl = load("<x node='leaf'><kp-path>\n</kp-path></x>");
    EXPECT_STREQ(nl->path, "\n");
    tree_node *t = tree("\n");
    EXPECT_STREQ(t->name, "\n");
    EXPECT_EQ(entries(t), std::vector<yang_node *>{nl});

    // Each kp-path registers the node as it is read, while the path field keeps just the last one.
    // A node can therefore sit at a place its own path no longer shows, so the field is not enough
    // to find all its registrations.
    yang_node *twice = load("<x node='leaf'><kp-path>/cfg/first</kp-path><kp-path>/cfg/second</kp-path></x>");
    EXPECT_STREQ(twice->path, "/cfg/second");
    EXPECT_EQ(entries(tree("/cfg/first")), std::vector<yang_node *>{twice});
    EXPECT_EQ(entries(tree("/cfg/second")), std::vector<yang_node *>{twice});

    // A node registers when its kp-path is read: before its children.
    yang_node *outer = load("<a node='container'><b node='leaf'><kp-path>/cfg/p</kp-path></b>"
                            "<kp-path>/cfg/p</kp-path></a>");
    EXPECT_EQ(entries(tree("/cfg/p")), (std::vector<yang_node *>{outer, child(outer, "b")}));
}

TEST_F(Loader, AugmentTargets) {
    // Leading colons are skipped, the text up to the next colon is the prefix and the rest becomes
    // the name. "::mod:steps" gives mod and steps; in "if:/if:interfaces/if:interface" the later
    // colons stay in the name. Without a colon all the text is prefix and the name is empty.
    // Without a path attribute the name stays "augment". The prefix overwrites a pack format in
    // the shared pointer word, but packed=1 remains as its trace.
    struct {
        const char *xml;
        const char *expected;
    } cases[] = {
        {"<augment path='::mod:steps'/>", "steps path=\"::mod:steps\" target_prefix=\"mod\" kind=4 config=1"},
        {"<augment path='if:/if:interfaces/if:interface'/>",
         "/if:interfaces/if:interface path=\"if:/if:interfaces/if:interface\" target_prefix=\"if\" kind=4 config=1"},
        {"<augment path='nocolon'/>", " path=\"nocolon\" target_prefix=\"nocolon\" kind=4 config=1"},
        {"<augment path=':::'/>", " path=\":::\" kind=4 config=1"},
        {"<augment path=''/>", " path=\"\" kind=4 config=1"},
        {"<augment/>", "augment kind=4 config=1"},
        {"<augment><kp-pack-format>SS</kp-pack-format></augment>",
         "augment target_prefix=\"SS\" kind=4 config=1 packed=1"},
        {"<augment path='a:b'><kp-pack-format>SS</kp-pack-format></augment>",
         "b path=\"a:b\" target_prefix=\"a\" kind=4 config=1 packed=1"},
        {"<y node='augment' path='p:q'/>", "q path=\"p:q\" target_prefix=\"p\" kind=4 config=1"},
        // The kp-path registers first; the target path replaces it afterwards.
        {"<augment path='m:t'><kp-path>/cfg/aug</kp-path></augment>",
         "t path=\"m:t\" target_prefix=\"m\" kind=4 config=1"},
    };
    for (auto &c : cases) {
        yang_node *n = load(c.xml);
        ASSERT_NE(n, nullptr) << c.xml;
        EXPECT_EQ(describe(n), c.expected) << c.xml;
    }
    // The node of the last row is still found at its kp-path, although its path field now holds
    // the augment target m:t.
    EXPECT_EQ(entries(tree("/cfg/aug")), std::vector<yang_node *>{loaded.back()});
}

TEST_F(Loader, Children) {
    // Puts the cases of linking side by side: an element without a kind, names out of order, a
    // repeated name, two augments that end up with the same name and a node of unknown kind with a
    // child.
    yang_node *m = load(
        "<m ns='n'>"
        "<wrapper><inner node='leaf'><kp-path>/w/inner</kp-path></inner></wrapper>"
        "<zeta node='leaf'><type><type-name>kp:Name</type-name></type></zeta>"
        "<Alpha node='leaf'><type><type-name>kp:Name</type-name></type></Alpha>"
        "<mtu node='leaf'><kp-path>/d/first</kp-path></mtu>"
        "<mtu node='leaf'><kp-path>/d/second</kp-path></mtu>"
        "<augment path='a:t'/><augment path='b:t'/>"
        "<odd node='widget'><kid node='leaf'/></odd>"
        "</m>");
    ASSERT_NE(m, nullptr);
    // An element without "node" is not loaded, nor anything inside it.
    EXPECT_EQ(child_names(m), (std::vector<std::string>{"Alpha", "mtu", "odd", "t", "zeta"}));
    // Nothing below /w was registered, so the lookup falls back to the root.
    EXPECT_EQ(tree("/w/inner"), &root);
    // Pointer equality: the same text read at two places is stored once.
    EXPECT_EQ(child(m, "Alpha")->type_name, child(m, "zeta")->type_name);
    EXPECT_EQ(child_names(child(m, "odd")), std::vector<std::string>{"kid"});

    // The refused sibling's registration is withdrawn, and with it the
    // tree nodes its path alone made; the kept one's stays.
    yang_node *kept = child(m, "mtu");
    // On a duplicate name the first sibling stays and the later one is refused.
    EXPECT_STREQ(kept->path, "/d/first");
    EXPECT_EQ(entries(tree("/d/first")), std::vector<yang_node *>{kept});
    EXPECT_EQ(tree("/d/second"), tree("/d"));
    EXPECT_EQ(vem_avl_count(tree("/d")->children), 1u);
    // Both augments take the name t from their targets, so the second is a duplicate although its
    // prefix differs. The error below still names it by its element, augment.
    EXPECT_STREQ(child(m, "t")->target_prefix, "a");
    // The fixture compares the error trace with this list after the test, so every refusal
    // provoked here has to be listed.
    expected_errors = {{0x70301000000ull, "ERR:yang_avl_insert Failed to insert node (mtu)"},
                       {0x70301000000ull, "ERR:yang_avl_insert Failed to insert node (augment)"}};
}

// A host's own document can name elements with any text: one that is not an
// XML name is refused with its subtree and its paths, its siblings load.
TEST_F(Loader, NamesThatAreNoXmlNamesAreRefused) {
    // The text is parsed with valid names first, since the parser would not accept the ones under
    // test. They are put into the finished tree afterwards, as a host building its own document
    // could do.
    xmlNodePtr m = parse("<m ns='n'><a node='container'><kp-path>/c/a</kp-path>"
                         "<k node='leaf'><kp-path>/c/a/k</kp-path></k></a>"
                         "<b node='leaf'><kp-path>/c/b</kp-path></b><d node='leaf'/></m>");
    ASSERT_NE(m, nullptr);
    xmlNodePtr a = xmlFirstElementChild(m);
    xmlNodePtr b = xmlNextElementSibling(a);
    xmlNodeSetName(a, BAD_CAST "a<b>");
    xmlNodeSetName(b, BAD_CAST "caf\xc3\xa9");  // a name beyond ASCII is one
    xmlNodeSetName(xmlNextElementSibling(b), BAD_CAST "1d");
    yang_node *loaded_m = load_element(m);
    ASSERT_NE(loaded_m, nullptr);
    EXPECT_EQ(child_names(loaded_m), std::vector<std::string>{"caf\xc3\xa9"});
    // Neither the refused element nor its child k left a path behind. /c itself exists because the
    // accepted sibling registered /c/b, and the lookup stops there.
    EXPECT_EQ(tree("/c/a/k"), tree("/c"));
    EXPECT_EQ(entries(tree("/c/b")).size(), 1u);
    // A namespace that breaks out of its attribute refuses the module, and
    // so do a name and a namespace too long for an element name's text.
    xmlNodePtr quoted = parse("<q ns='urn:&quot;'><l node='leaf'><kp-path>/c/q</kp-path></l></q>");
    EXPECT_EQ(load_element(quoted), nullptr);
    EXPECT_EQ(tree("/c/q"), tree("/c"));
    // "urn:" and 1021 letters make 1025 bytes, one over the limit. Dropping the first character
    // below gives exactly 1024, which is accepted.
    const std::string long_ns = "urn:" + std::string(1021, 'n');
    EXPECT_EQ(load_element(parse("<r ns='" + long_ns + "'/>")), nullptr);
    ASSERT_NE(load_element(parse("<s ns='" + long_ns.substr(1) + "'/>")), nullptr);
    // Also one byte over the limit. The expected record shows just the first 80 bytes of the name,
    // followed by dots.
    const std::string long_name = std::string(1025, 'e');
    EXPECT_EQ(load_element(parse("<" + long_name + " ns='n'/>")), nullptr);
    expected_errors = {{0x770701000000ull, "ERR:yang_load_meta refused element 'a<b>': its name is not an XML name"},
                       {0x770701000000ull, "ERR:yang_load_meta refused element '1d': its name is not an XML name"},
                       {0x770701000000ull, "ERR:yang_load_meta refused module 'q': its namespace cannot stand in an attribute"},
                       {0x770701000000ull, "ERR:yang_load_meta refused module 'r': its namespace is longer than 1024 bytes"},
                       {0x770701000000ull, "ERR:yang_load_meta refused element '" + long_name.substr(0, 80) +
                                               "...': its name is longer than 1024 bytes"}};
}

TEST_F(Loader, RootWithoutKindKeepsItsChildren) {
    // The root has neither node nor ns, so it gets no kind and no header, yet its children are
    // linked and registered as usual.
    yang_node *plain = load("<plain><a node='leaf'><kp-path>/p/a</kp-path></a></plain>");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(describe(plain), "plain");
    EXPECT_EQ(qel::module_of(plain), nullptr);
    EXPECT_EQ(entries(tree("/p/a")), std::vector<yang_node *>{child(plain, "a")});
    // node="module" gives the kind but no header; the pack format shares the pointer word.
    yang_node *packed = load("<r node='module' ns='n'><kp-pack-format>SS</kp-pack-format></r>");
    EXPECT_EQ(packed->flags.kind, 1u);
    EXPECT_EQ(qel::module_of(packed), nullptr);
    EXPECT_STREQ(packed->pack_format, "SS");
}

// Each allocation of a load fails in turn; the texts are interned by a first
// load, so only records and containers are allocated.
class LoaderMemory : public Loader {
protected:
    struct outcome {
        yang_node *node;
        std::vector<trace_record> errors;
    };
    // Makes the allocation numbered n fail, counting from 1, during one load; later allocations
    // succeed again. The trace is emptied first, so the returned records belong to this load
    // alone.
    outcome load_failing(const std::string &xml, uint64_t n) {
        qel_trace_reset("qel/err");
        vem_alloc_fail_after(n);
        yang_node *node = load(xml);
        // Disarms the counter. When the load needs fewer than n allocations the failure is still
        // pending and would otherwise hit some later, unrelated call.
        vem_alloc_fail_after(0);
        return {node, trace_records("qel/err")};
    }
};

TEST_F(LoaderMemory, HeaderEntries) {
    const std::string xml = "<m ns='n'><import prefix='p'>a</import><import prefix='q'>b</import>"
                            "<files><file revision='r'>f</file></files></m>";
    // The warm-up load stores the texts, so the numbered failures fall on the same records each
    // time. Its node is released here and must leave the list before teardown.
    release(load(xml));
    loaded.clear();
    // node, header, imports head, two imports, includes head, one include
    struct {
        uint64_t fail;
        bool module;
        refs imports;
        refs includes;
    } cases[] = {
        {2, false, {}, {}},
        {3, true, {{"\"b\"", "\"q\"", "null"}}, {{"\"f\"", "\"r\"", "null"}}},
        {4, true, {{"\"b\"", "\"q\"", "null"}}, {{"\"f\"", "\"r\"", "null"}}},
        {5, true, {{"\"a\"", "\"p\"", "null"}}, {{"\"f\"", "\"r\"", "null"}}},
        {6, true, {{"\"a\"", "\"p\"", "null"}, {"\"b\"", "\"q\"", "null"}}, {}},
        {7, true, {{"\"a\"", "\"p\"", "null"}, {"\"b\"", "\"q\"", "null"}}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.fail);
        outcome o = load_failing(xml, c.fail);
        ASSERT_NE(o.node, nullptr);
        EXPECT_EQ(o.errors, std::vector<trace_record>{obj_oom});
        ASSERT_EQ(qel::module_of(o.node) != nullptr, c.module);
        // Without a header there are no queues to compare. The node also stays without the module
        // kind, hence the bare name.
        if (!c.module) {
            EXPECT_EQ(describe(o.node), "m");
            continue;
        }
        EXPECT_EQ(queue_refs(o.node->module->imports), c.imports);
        EXPECT_EQ(queue_refs(o.node->module->includes), c.includes);
    }
    // The first allocation is the root node itself; without it the load gives nothing.
    EXPECT_EQ(load_failing(xml, 1).node, nullptr);
    // An eighth allocation does not take place, so no error appears. This proves that the seven
    // counted above are all of them.
    EXPECT_EQ(load_failing(xml, 8).errors, std::vector<trace_record>{});
}

TEST_F(LoaderMemory, Children) {
    // The root has no ns, so no header is allocated and the count goes straight from m to its
    // children.
    const std::string xml = "<m><a node='leaf'><kp-path>/c/a</kp-path><k node='leaf'/></a>"
                            "<b node='leaf'/></m>";
    release(load(xml));
    loaded.clear();
    // m, a, a's entry in the path tree, k, a's children head, m's children head, b
    struct {
        uint64_t fail;
        std::vector<std::string> children;
        std::vector<std::string> a_children;
    } cases[] = {
        {2, {"b"}, {}},       // a and k are left out
        {4, {"a", "b"}, {}},  // k is left out
        {5, {"a", "b"}, {}},  // k cannot be linked below a
        {6, {"b"}, {"k"}},    // a cannot be linked; b makes the head
        {7, {"a"}, {"k"}},
    };
    trace_record entry_oom{0x30201000000ull, "ERR:load_tree_node_internal Out of memory."};
    for (auto &c : cases) {
        SCOPED_TRACE(c.fail);
        // The nodes of earlier rows stay loaded until teardown and stay registered at the same
        // path. The check therefore counts the increase instead of expecting a fixed number.
        size_t before = entries(tree("/c/a")).size();
        outcome o = load_failing(xml, c.fail);
        ASSERT_NE(o.node, nullptr);
        EXPECT_EQ(o.errors, std::vector<trace_record>{obj_oom});
        EXPECT_EQ(child_names(o.node), c.children);
        // A linked a is registered; an unlinked one is not, though it keeps
        // its children.
        std::vector<yang_node *> registered = entries(tree("/c/a"));
        // Failure 2 prevents a itself and failure 6 its link to m; with the other failures a is
        // linked and must be registered.
        bool linked = c.fail != 2 && c.fail != 6;
        ASSERT_EQ(registered.size(), before + (linked ? 1 : 0));
        if (linked) {
            // Entries are in registration order, so the last one is the a of this load.
            yang_node *a = registered.back();
            EXPECT_EQ(a->parent, o.node);
            EXPECT_EQ(child_names(a), c.a_children);
        }
    }
    // Losing the path-tree entry costs the registration alone: a is still linked next to b, and
    // the record has the tree's own text. It runs last because the trace then still holds this
    // record when the fixture checks it.
    outcome o = load_failing(xml, 3);
    EXPECT_EQ(o.errors, std::vector<trace_record>{entry_oom});
    EXPECT_EQ(child_names(o.node), (std::vector<std::string>{"a", "b"}));
    expected_errors = o.errors;
}

// Every allocation of a whole module file fails once: no crash, one record,
// and the leak checker sees everything released.
TEST_F(LoaderMemory, SweepOverAModuleFile) {
    // The text is read once, before the sweep, so that reading the file is not part of the loads
    // being measured.
    std::string xml = qel_test::read_file(qel_test::data_path("startup/basic/routing.xml"));
    release(load(xml));
    loaded.clear();
    // Each alternative is a complete trace with one record. A failure that leaves no record, or
    // two, matches neither and fails the test.
    const std::vector<std::vector<trace_record>> allowed = {
        {obj_oom},
        {{0x30201000000ull, "ERR:load_tree_node_internal Out of memory."}},
    };
    qel_test::sweep_counts counts = qel_test::allocation_sweep(
        [&](const qel_test::failing_allocation &failing) {
            // Starts every round with an empty trace, so records from the previous failure cannot
            // be mistaken for this one's.
            qel_trace_reset("qel/err");
            yang_node *node = load(xml);
            std::vector<trace_record> errors = trace_records("qel/err");
            if (failing.none()) {
                EXPECT_NE(node, nullptr);
                EXPECT_EQ(errors, std::vector<trace_record>{});
            } else {
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), errors), allowed.end()) << failing;
            }
            // The trace keeps the records of the latest load, so the expectation has to follow it
            // round by round for the fixture's final check to agree.
            expected_errors = errors;
            // The node is null when its own allocation failed, and then nothing was added to the
            // list. Otherwise it is the last entry, so releasing it and popping the back keep the
            // list in step.
            if (node) {
                release(node);
                loaded.pop_back();
            }
        },
        qel_test::sweep_vem);
    // Guards against a sweep that passes because it hardly allocated anything, as it would if the
    // file gave almost no nodes.
    EXPECT_GT(counts.vem, 10u);
}

}  // namespace
