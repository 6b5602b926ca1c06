// XPaths of model nodes.
#include <string>

#include "gen_test_util.h"

namespace {

using gen_test::hand_model;
using gen_test::text_ptr;
using namespace qel;

// Turns a null path into a printable word so that it can be compared like the others. The returned
// string is built before the owned text is released.
std::string xpath_of(const yang_node *node) {
    text_ptr text(build_xpath(node, nullptr));
    return text ? text.get() : "(null)";
}

struct XpathTest : gen_test::gen_fixture {
    // The nodes' strings come from the literal table that the base class releases, so the model is
    // destroyed first.
    void TearDown() override {
        model.reset();
        gen_fixture::TearDown();
    }
    std::unique_ptr<hand_model> model = std::make_unique<hand_model>();
};

// The step below a module with a namespace is joined by ":", later ones by "/": mtu gives
// "/mymod", then ":system", then "/interfaces/interface/mtu".
TEST_F(XpathTest, ContainersListsAndLeaves) {
    yang_node *mod = model->module("mymod", "urn:mymod");
    yang_node *system = hand_model::add(mod, "system", kind_container);
    yang_node *interfaces = hand_model::add(system, "interfaces", kind_container);
    yang_node *keyed = hand_model::add(interfaces, "interface", kind_list);
    // The flag on a child leaf is what makes the list keyed; the kind alone does not give the list
    // a step.
    hand_model::leaf(keyed, "name", "string")->flags.is_key = 1;
    yang_node *mtu = hand_model::leaf(keyed, "mtu", "uint32");
    yang_node *keyless = hand_model::add(interfaces, "stat", kind_list);
    yang_node *count = hand_model::leaf(keyless, "count", "uint32");
    // Two keys change nothing in the path: no key names or values are added to the list's step.
    yang_node *two_keys = hand_model::add(system, "route", kind_list);
    hand_model::leaf(two_keys, "vrf", "string")->flags.is_key = 1;
    hand_model::leaf(two_keys, "dest", "string")->flags.is_key = 1;
    yang_node *hop = hand_model::leaf(two_keys, "hop", "string");

    EXPECT_EQ(xpath_of(mod), "/mymod");
    EXPECT_EQ(xpath_of(system), "/mymod:system");
    EXPECT_EQ(xpath_of(mtu), "/mymod:system/interfaces/interface/mtu");
    // A list without key children adds no step; keyed lists keep their bare name.
    EXPECT_EQ(xpath_of(keyless), "/mymod:system/interfaces");
    EXPECT_EQ(xpath_of(count), "/mymod:system/interfaces/count");
    EXPECT_EQ(xpath_of(hop), "/mymod:system/route/hop");
}

// Choice and case nodes appear by name like containers, although they have no element of their own
// in YANG instance data.
TEST_F(XpathTest, ChoiceAndCaseAreSteps) {
    yang_node *mod = model->module("mymod", "urn:mymod");
    yang_node *system = hand_model::add(mod, "system", kind_container);
    yang_node *choice = hand_model::add(system, "proto", kind_choice);
    yang_node *kase = hand_model::add(choice, "static", kind_case);
    yang_node *route = hand_model::leaf(kase, "route", "string");
    EXPECT_EQ(xpath_of(route), "/mymod:system/proto/static/route");
}

// An augment's step is built from its path, not its name: one leading "/" is dropped and the rest
// follows "/augment:". The separator after the module still comes first, hence "/mymod:/augment:".
TEST_F(XpathTest, AugmentStepCarriesItsTarget) {
    yang_node *mod = model->module("mymod", "urn:mymod");
    yang_node *augment = hand_model::add(mod, "interfaces/if:interface", kind_augment);
    augment->path = find_literal("/if:interfaces/if:interface");
    yang_node *speed = hand_model::leaf(augment, "speed", "uint32");
    EXPECT_EQ(xpath_of(speed), "/mymod:/augment:if:interfaces/if:interface/speed");

    // A target without a leading slash gives a step of the same form.
    yang_node *bare = hand_model::add(mod, "system", kind_augment);
    bare->path = find_literal("if:system");
    EXPECT_EQ(xpath_of(bare), "/mymod:/augment:if:system");

    // A target too long for the step's area is cut to 4095 characters.
    std::string target = "/" + std::string(5000, 't');
    yang_node *huge = hand_model::add(mod, "huge", kind_augment);
    huge->path = find_literal(target.c_str());
    // "/augment:" takes 9 of the 4095 characters, which leaves 4086 for the target. The limit
    // applies to the step alone, so the whole path, with "/mymod:" in front, is longer.
    EXPECT_EQ(xpath_of(huge), "/mymod:/augment:" + std::string(4095 - 9, 't'));
}

// Covers the ways a ":" is not earned: a header without namespace, a module node without header,
// and a root of another kind. Each falls back to "/".
TEST_F(XpathTest, SeparatorAfterTheModuleNeedsItsNamespace) {
    yang_node *no_ns = model->module("plain", nullptr);
    yang_node *a = hand_model::add(hand_model::add(no_ns, "system", kind_container), "a",
                                   kind_leaf);
    EXPECT_EQ(xpath_of(a), "/plain/system/a");

    // The namespace passed here is never stored, since no header is made to hold it.
    yang_node *no_header = model->module("bare", "urn:bare", false);
    EXPECT_EQ(xpath_of(hand_model::add(no_header, "top", kind_container)), "/bare/top");

    // A parent that is no module, and a root that is no module.
    yang_node *top = model->root("top", kind_container);
    EXPECT_EQ(xpath_of(hand_model::add(top, "x", kind_leaf)), "/top/x");

    // With neither text nor node the separator alone comes back, as an owned string that the
    // wrapper releases.
    EXPECT_EQ(text_ptr(append_xpath_separator(nullptr, nullptr)).get(), std::string("/"));
}

// The unnamed container contributes just the ":" owed after the module, and its child then adds
// "/leaf". A null node yields no path at all.
TEST_F(XpathTest, NodeWithoutNameAddsOnlyItsSeparator) {
    yang_node *mod = model->module("mymod", "urn:mymod");
    yang_node *unnamed = hand_model::add(mod, nullptr, kind_container);
    EXPECT_EQ(xpath_of(hand_model::add(unnamed, "leaf", kind_leaf)), "/mymod:/leaf");
    EXPECT_EQ(xpath_of(nullptr), "(null)");
}

}  // namespace
