// Instance chains built from hand-made models: element matching, naming,
// list keys, values and augment targets.
#include <string>

#include "gen_test_util.h"

namespace {

using gen_test::document;
using gen_test::hand_model;
using namespace qel;

// The cast copies nothing, so the text must outlive the libxml2 call it is passed to.
const xmlChar *x(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// Each test gets its own model, output document and stop flag. Output form 1 is set after the base
// SetUp, and tests that need another form change it before they build.
struct InstanceTest : gen_test::gen_fixture {
    void SetUp() override {
        gen_fixture::SetUp();
        settings.type_print = 1;
    }
    void TearDown() override {
        // The fixture's members are destroyed only after TearDown has returned, so without this
        // reset the model would still exist while the base class tears down.
        model.reset();
        gen_fixture::TearDown();
    }
    // Builds node's chain as the driver does for one entry.
    xmlNodePtr build(const yang_node *node, const char *value = nullptr) {
        // The flag starts raised on every call, so each chain may qualify its first element anew.
        // Tests that check the flag afterwards call build_instance_node themselves.
        int first_flag = 1;
        return build_instance_node(doc.doc, node, doc.config, &first_flag, value, &stop_flag);
    }
    std::unique_ptr<hand_model> model = std::make_unique<hand_model>();
    document doc;
    int stop_flag = 0;
};

TEST_F(InstanceTest, ChildMatchingIgnoresTheNamespacePart) {
    xmlNodePtr parent = doc.config;
    // libxml2 names text nodes "text", so the lookup of "text" below would hit this node if names
    // alone were compared.
    xmlAddChild(parent, xmlNewText(x("top")));
    // The namespace part is plain text inside the element name, separated by a space. Matching
    // therefore has to work on the name string, not on libxml2 namespaces.
    xmlNodePtr with_ns = xmlNewChild(parent, nullptr, x("top xmlns=\"urn:a\""), nullptr);
    xmlNodePtr qualified = xmlNewChild(parent, nullptr, x("mod:top"), nullptr);
    xmlNodePtr plain = xmlNewChild(parent, nullptr, x("plain"), nullptr);
    // This name equals "top" exactly, yet with_ns must still win that lookup because it comes
    // earlier among the children.
    xmlNodePtr second = xmlNewChild(parent, nullptr, x("top"), nullptr);

    struct {
        const char *wanted;
        xmlNodePtr expected;
    } cases[] = {
        {"top xmlns=\"urn:b\"", with_ns},  // first match, whatever its namespace
        {"top", with_ns},
        {"topper xmlns=\"urn:a\"", nullptr},
        {"topper", nullptr},
        {"to", nullptr},
        {"mod:top", qualified},
        {"plain", plain},
        {"plain xmlns=\"urn:a\"", nullptr},  // a name without space matches only itself
        {"text", nullptr},                   // text nodes do not count
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(find_child_element(parent, c.wanted), c.expected);
    }
    (void)second;
    EXPECT_EQ(find_child_element(parent, nullptr), nullptr);
    EXPECT_EQ(find_child_element(nullptr, "top"), nullptr);
}

TEST_F(InstanceTest, NewElementIsUnlinkedAndRaisesContentFlag) {
    // A null name gives no element and must leave the content flag down.
    EXPECT_EQ(new_element(nullptr), nullptr);
    EXPECT_EQ(content_flag, 0);
    xmlNodePtr e = new_element("a b");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parent, nullptr);
    EXPECT_EQ(e->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(e->name), "a b");
    EXPECT_EQ(content_flag, 1);
    // The element was never linked into the document, so freeing the document would not release
    // it.
    xmlFreeNode(e);
}

TEST_F(InstanceTest, FirstElementNamesItsModuleInBothForms) {
    yang_node *mod = model->module("mymod", "urn:mymod");
    yang_node *mtu = hand_model::leaf(hand_model::add(mod, "system", kind_container), "mtu",
                                      "uint32");
    settings.type_print = 1;
    // The value is what follows the equals sign: "gl/mtu=1500" gives 1500.
    xmlNodePtr leaf = build(mtu, "gl/mtu=1500");
    EXPECT_EQ(doc.str(),
              "config{system xmlns=\"urn:mymod\"[node=container]{mtu[value=1500 node=leaf]}}");
    // The result is the element of the node asked for, the end of the chain, not the topmost
    // element made.
    EXPECT_EQ(leaf, doc.config->children->children);
    EXPECT_EQ(content_flag, 1);

    document compact;
    // Form 4 writes the module name as a prefix, mymod:system, where form 1 writes an xmlns part.
    // In both, only the first element is qualified and mtu below it stays bare.
    settings.type_print = 4;
    int first_flag = 1;
    build_instance_node(compact.doc, mtu, compact.config, &first_flag, "gl/mtu=9", &stop_flag);
    EXPECT_EQ(first_flag, 0);
    EXPECT_EQ(compact.str(), "config{mymod:system[node=container]{mtu[value=9 node=leaf]}}");
}

TEST_F(InstanceTest, ModuleWithoutHeaderOrNoModuleGivesBareNames) {
    yang_node *bare = model->module("bare", "urn:bare", false);
    yang_node *a = hand_model::add(hand_model::add(bare, "top", kind_container), "a", kind_leaf);
    int first_flag = 1;
    build_instance_node(doc.doc, a, doc.config, &first_flag, nullptr, &stop_flag);
    // The flag drops although the name came out bare: a module was found, it just had no namespace
    // to give.
    EXPECT_EQ(first_flag, 0);

    // Without a module ancestor the flag stays for the next element.
    yang_node *root = model->root("orphan", kind_container);
    yang_node *b = hand_model::add(root, "b", kind_leaf);
    // The build above lowered the flag, so it is raised again to show that this one leaves it
    // alone.
    first_flag = 1;
    build_instance_node(doc.doc, b, doc.config, &first_flag, nullptr, &stop_flag);
    EXPECT_EQ(first_flag, 1);
    EXPECT_EQ(doc.str(),
              "config{top[node=container]{a[node=leaf]} orphan[node=container]{b[node=leaf]}}");
}

TEST_F(InstanceTest, ListKeysKindlessNodesAndUnnamedNodes) {
    yang_node *mod = model->module("m", "urn:m");
    yang_node *list = hand_model::add(mod, "route", kind_list);
    hand_model::leaf(list, "vrf", "string")->flags.is_key = 1;
    hand_model::leaf(list, "dest", "string")->flags.is_key = 1;
    // A key of kind 0 still gets its element, with an empty node attribute.
    hand_model::add(list, "odd", 0)->flags.is_key = 1;
    yang_node *hop = hand_model::leaf(list, "hop", "string");
    yang_node *kindless = hand_model::add(list, "weird", 0);
    // Making the route element also makes its keys, ordered by name (dest, odd, vrf) although vrf
    // was added first. The angle brackets around the value are dropped, so "<x>" gives x.
    build(hop, "r=<x>");
    // This chain reuses the route element, so the keys must not appear a second time.
    build(kindless);
    EXPECT_EQ(doc.str(),
              "config{route xmlns=\"urn:m\"[node=list]{dest[node=leaf is_key=True] "
              "odd[node= is_key=True] vrf[node=leaf is_key=True] hop[value=x node=leaf] "
              "weird[node=]}}");

    // A node without name makes no element: what is below goes under the parent.
    yang_node *unnamed = hand_model::add(mod, nullptr, kind_container);
    yang_node *inner = hand_model::leaf(unnamed, "inner", "uint32");
    // The new leaf sits directly under config, and its name is bare even though build starts with
    // the flag raised.
    EXPECT_EQ(build(inner, "i=1"), doc.config->last);
    EXPECT_EQ(gen_test::view(doc.config->last), "inner[value=1 node=leaf]");
}

TEST_F(InstanceTest, LongNamesAreCut) {
    std::string long_name(5000, 'n');
    yang_node *mod = model->module("m", "urn:m");
    yang_node *top = hand_model::add(mod, long_name.c_str(), kind_container);
    yang_node *inner = hand_model::add(top, long_name.c_str(), kind_container);
    build(hand_model::add(inner, "x", kind_leaf));
    xmlNodePtr first = doc.config->children;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->children, nullptr);
    // The qualified name loses its namespace part with the cut.
    std::string name = reinterpret_cast<const char *>(first->name);
    std::string inner_name = reinterpret_cast<const char *>(first->children->name);
    // The 5000 letters alone exceed the 4095 kept, so nothing after them survives. Comparing
    // inside EXPECT_TRUE makes a failure print the length, not the whole name.
    EXPECT_TRUE(name == std::string(4095, 'n')) << name.size();
    EXPECT_TRUE(inner_name == std::string(4095, 'n')) << inner_name.size();
}

// Augments of module m into the module ietf-if, imported under the prefix if.
struct AugmentTest : InstanceTest {
    // These initializers can use model because the base class is fully constructed before them.
    yang_node *target_module = model->module("ietf-if", "urn:ietf:if");
    yang_node *mod = model->module("m", "urn:m");
    AugmentTest() {
        model->import(mod, "other", "o");
        model->import(mod, "ietf-if", "if");
        model->import(mod, "missing", "x");
        model->import(mod, "other", "if");  // only the first import of a prefix counts
    }
    yang_node *augment(const char *target) {
        yang_node *a = hand_model::add(mod, target, kind_augment);
        a->path = find_literal(target);
        return a;
    }
};

TEST_F(AugmentTest, TargetElementsComeFromTheImportedModule) {
    yang_node *speed = hand_model::leaf(augment("/if:interfaces/if:interface"), "speed", "uint32");
    // Empty pieces between slashes or colons are skipped and a third part is ignored, so
    // "if::interfaces" reads as interfaces and "if:interface:extra" as interface. Both targets
    // thus lead to the same elements.
    yang_node *duplex =
        hand_model::leaf(augment("//if::interfaces//if:interface:extra/"), "duplex", "string");
    xmlNodePtr leaf = build(speed, "s=100");
    build(duplex, "d=full");
    EXPECT_EQ(doc.str(), "config{interfaces xmlns=\"urn:ietf:if\"{interface{"
                         "speed[value=100 node=leaf] duplex[value=full node=leaf]}}}");
    // The first leaf is read again after the second build, which must have joined its parent
    // without replacing it.
    EXPECT_EQ(gen_test::view(leaf), "speed[value=100 node=leaf]");
    // The stored target is read, never changed.
    EXPECT_STREQ(speed->parent->path, "/if:interfaces/if:interface");
}

TEST_F(AugmentTest, NamespaceFormAlsoUnderCompactOutput) {
    // Form 4 would prefix an ordinary first element, but elements made from a target path keep the
    // xmlns part.
    settings.type_print = 4;
    build(hand_model::leaf(augment("/if:interfaces"), "mtu", "uint32"), "x=1");
    EXPECT_EQ(doc.str(), "config{interfaces xmlns=\"urn:ietf:if\"{mtu[value=1 node=leaf]}}");
}

TEST_F(AugmentTest, WalkEndsAtAStepWithoutName) {
    // The second step has no colon and so no name part. The walk stops at interfaces, never
    // reaches if:x, and the leaf goes under the last element made.
    build(hand_model::leaf(augment("/if:interfaces/interface/if:x"), "a", "uint32"), "a=1");
    build(hand_model::leaf(augment("/if:top/if:"), "b", "uint32"), "b=2");
    EXPECT_EQ(doc.str(), "config{interfaces xmlns=\"urn:ietf:if\"{a[value=1 node=leaf]} "
                         "top xmlns=\"urn:ietf:if\"{b[value=2 node=leaf]}}");
}

TEST_F(AugmentTest, UnresolvedTargetsBuildNothing) {
    const char *targets[] = {
        "/zz:interfaces",  // no import of that prefix
        "/x:interfaces",   // the imported module is not loaded
        "/if",             // first step without a name part
        "/if:",
        "",
    };
    int n = 0;
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        // The counter gives each augment a name of its own, whatever its target text is.
        yang_node *a = hand_model::add(mod, ("aug" + std::to_string(n++)).c_str(), kind_augment);
        a->path = find_literal(target);
        build(hand_model::leaf(a, "leaf", "uint32"), "l=1");
        EXPECT_EQ(doc.str(), "config{leaf[value=1 node=leaf]}");
        xmlNodePtr made = doc.config->children;
        // xmlFreeNode does not unlink, so config would keep a dangling child. A leaf left in place
        // could also satisfy the next round's check without anything being built.
        xmlUnlinkNode(made);
        xmlFreeNode(made);
    }
    // An augment without target path, and one in a module-less tree.
    yang_node *no_path = hand_model::add(mod, "nopath", kind_augment);
    // With nothing to add, the parent that was passed in comes back.
    EXPECT_EQ(build(no_path), doc.config);
    yang_node *loose = hand_model::add(model->root("loose", kind_container), "if:x", kind_augment);
    loose->path = find_literal("/if:x");
    // The augment adds no element here, so the result is that of its parent node, loose.
    EXPECT_EQ(build(loose), doc.config->children);
    EXPECT_EQ(doc.str(), "config{loose[node=container]}");
}

}  // namespace
