// Schema queries: the namespace and YANG path answering a dotted schema path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cli/schema.h"
#include "support/model_builder.h"
#include "support/test_support.h"

using qel_test::capture_stdout;
using qel_test::model_builder;

namespace {

// Runs one query and returns everything it printed, so an empty string means that the query
// printed nothing. The pointer is passed on as it is, which lets a test hand in a null query.
std::string answer(const char *query) {
    return capture_stdout([&] { handle_schema_yang(query); });
}

// For queries built at run time. Only the text up to the first NUL byte reaches the query, since
// c_str() is read as a C string. A call with nullptr still picks the overload above, because a
// pointer conversion is preferred to building a std::string.
std::string answer(const std::string &query) { return answer(query.c_str()); }

// An answer is two lines, this one and then the path. The expected texts below put one of these
// constants in front of the path line.
const std::string cfg_ns = "ns: urn:example:mod-cfg\n";
const std::string oper_ns = "ns: urn:example:mod-oper\n";

// mod-cfg: system { aaa (map without ":"), address, alias, interface[name unit] { mtu },
// mtu }, vrf[vrf-name] { rd }; mod-oper: state mapped like system.
class SchemaQueryTest : public ::testing::Test {
protected:
    // Some siblings are created in another order than the answers show: unit before name and alias
    // before address, while the answers have [name=?] first and give address for the prefix "Add".
    void SetUp() override {
        yang_node *cfg = model.module("mod-cfg", "urn:example:mod-cfg");
        yang_node *system = model.node(cfg, "system", qel::kind_container, "x:System");
        model.node(system, "mtu", qel::kind_leaf, "x:Mtu");
        // The map equals the query step "Mtu" but has no ":". The expected answers name mtu for
        // that step and not aaa, so such a map takes no part in the match.
        model.node(system, "aaa", qel::kind_leaf, "Mtu");
        yang_node *interface = model.node(system, "interface", qel::kind_list, "x:Interface");
        // The last argument makes the leaf a key of its list. Only such children turn up as
        // predicates like [unit=?]; the mtu leaf of the same list does not.
        model.node(interface, "unit", qel::kind_leaf, "x:Unit", true);
        model.node(interface, "name", qel::kind_leaf, "x:Name", true);
        model.node(interface, "mtu", qel::kind_leaf, "x:Mtu");
        model.node(system, "alias", qel::kind_leaf, "x:AddrAlias");
        // "x:Addr" and "x:AddrAlias" share their beginning. The step "Add" fits both and must give
        // address, while "AddrA" is too long for the first and must give alias.
        model.node(system, "address", qel::kind_container, "x:Addr");
        yang_node *vrf = model.node(cfg, "vrf", qel::kind_list, "x:Vrf");
        model.node(vrf, "vrf-name", qel::kind_leaf, "x:VrfName", true);
        model.node(vrf, "rd", qel::kind_leaf, "x:Rd");
        yang_node *oper = model.module("mod-oper", "urn:example:mod-oper");
        // Same map as system in mod-cfg, so the step System is answered by the root word: system/
        // under RootCfg, state/ under RootOper. The printed name is that of the node, not the word
        // of the query.
        model.node(oper, "state", qel::kind_container, "x:System");
    }
    // gtest makes a new fixture object for each test, so SetUp fills a new model every time, and
    // the model lasts until the test body is over.
    model_builder model;
};

// The name serves only as the failure message. Query and expected text are std::string because
// some cases generate theirs at run time.
struct query_case {
    const char *name;
    std::string query;
    std::string expected;
};

TEST_F(SchemaQueryTest, AnswersNamespaceAndPath) {
    // Take "RootCfg.System.Interface(x).Mtu": RootCfg selects mod-cfg, System gives "system/",
    // "(x)" is dropped and Interface gives the list with its predicates, and Mtu ends the path
    // without a slash because it is a leaf. The first step after the root word is stricter than
    // later ones: neither a prefix nor added keys or braces match there.
    const query_case cases[] = {
        {"leaf", "RootCfg.System.Mtu", cfg_ns + "mod-cfg:system/mtu\n"},
        {"container keeps its slash", "RootCfg.System", cfg_ns + "mod-cfg:system/\n"},
        {"list keys in children order", "RootCfg.System.Interface(x).Mtu",
         cfg_ns + "mod-cfg:system/interface[name=?][unit=?]/mtu\n"},
        {"list as last step", "RootCfg.System.Interface(x)",
         cfg_ns + "mod-cfg:system/interface[name=?][unit=?]\n"},
        {"list step without keys", "RootCfg.System.Interface.Mtu",
         cfg_ns + "mod-cfg:system/interface[name=?][unit=?]/mtu\n"},
        {"braces cut a later step", "RootCfg.System.Mtu{b}", cfg_ns + "mod-cfg:system/mtu\n"},
        {"the top step keeps its braces", "RootCfg.System{a}.Mtu", ""},
        {"braces cut a list step", "RootCfg.System.Interface{k}.Mtu",
         cfg_ns + "mod-cfg:system/interface[name=?][unit=?]/mtu\n"},
        {"step prefix", "RootCfg.System.Inter", cfg_ns + "mod-cfg:system/interface[name=?][unit=?]\n"},
        {"earlier child wins a prefix", "RootCfg.System.Add", cfg_ns + "mod-cfg:system/address/\n"},
        {"longer prefix picks the later child", "RootCfg.System.AddrA", cfg_ns + "mod-cfg:system/alias\n"},
        {"top list: slash, no keys", "RootCfg.Vrf.Rd", cfg_ns + "mod-cfg:vrf/rd\n"},
        {"top step is matched exactly", "RootCfg.Sys", ""},
        {"keys on the top step are not cut", "RootCfg.Vrf(a).Rd", ""},
        {"last step unmatched is a complete answer", "RootCfg.System.Bogus", cfg_ns + "mod-cfg:system/\n"},
        {"later step unmatched shortens the answer", "RootCfg.System.Bogus.Mtu",
         cfg_ns + "mod-cfg:system/\n"},
        {"below a leaf nothing matches", "RootCfg.System.Mtu.Deeper", cfg_ns + "mod-cfg:system/mtu\n"},
        {"trailing line end", "RootCfg.System.Mtu\n", cfg_ns + "mod-cfg:system/mtu\n"},
        {"runs of dots and leading dots", "..RootCfg...System..Mtu.", cfg_ns + "mod-cfg:system/mtu\n"},
        {"RootOper", "RootOper.System", oper_ns + "mod-oper:state/\n"},
        {"other root words search oper", "RootAnything.System", oper_ns + "mod-oper:state/\n"},
        {"RootAction", "RootAction.System", ""},
        {"unknown top step", "RootCfg.Nothing.Mtu", ""},
        {"oper only top step under RootCfg", "RootCfg.Vrf", cfg_ns + "mod-cfg:vrf\n"},
        {"cfg only top step under RootOper", "RootOper.Vrf", ""},
    };
    for (const query_case &c : cases) EXPECT_EQ(answer(c.query), c.expected) << c.name;
}

TEST_F(SchemaQueryTest, BadQueriesGiveAClearAnswerOrNothing) {
    // Starts with 14 characters and grows by 6 a turn, so it stops at 100,004 after 16,665 unknown
    // steps. The answer must still stop at the last node that was found.
    std::string long_tail = "RootCfg.System";
    while (long_tail.size() < 100000) long_tail += ".Bogus";
    // The 50,000 dots count as one separator. The first "M" then matches mtu as a prefix, and the
    // 25,000 further steps find nothing below that leaf, so the answer stays at mtu.
    std::string many_steps = "RootCfg.System" + std::string(50000, '.') + "M";
    for (int i = 0; i < 25000; i++) many_steps += ".M";
    const query_case cases[] = {
        {"empty", "", ""},
        {"10,000 dots", std::string(10000, '.'), ""},
        {"only dots and a line end", "...\n", ""},
        {"lone root word", "RootCfg", ""},
        {"lone root word, dots", "RootCfg...", ""},
        {"lone root word, line end", "RootCfg\n", ""},
        {"a line end alone", "\n", ""},
        {"100,000 characters, one word", std::string(100000, 'R'), ""},
        {"100,000 characters, one step", "RootCfg." + std::string(100000, 'S'), ""},
        {"100,000 characters of steps", long_tail, cfg_ns + "mod-cfg:system/\n"},
        {"50,000 dots, then 25,000 steps", many_steps, cfg_ns + "mod-cfg:system/mtu\n"},
        {"5,000-character step", "RootCfg.System." + std::string(5000, 'I'), cfg_ns + "mod-cfg:system/\n"},
        {"5,000-character top step", "RootCfg." + std::string(5000, 'S') + ".Mtu", ""},
        {"empty step name of a list", "RootCfg.System.Mtu.(x)", cfg_ns + "mod-cfg:system/mtu\n"},
    };
    // Null is tested apart from the table, whose std::string query cannot hold it.
    EXPECT_EQ(answer(nullptr), "");
    for (const query_case &c : cases) EXPECT_EQ(answer(c.query), c.expected) << c.name;
}

// Candidates from several modules: the shortest unmatched rest wins, the
// earlier module on ties; a complete answer ends the search.
TEST(SchemaCandidates, ShortestRestWinsEarlierModuleOnTies) {
    model_builder model;
    // Adds one module whose container top leads to a chain of nested containers, names[i] with
    // maps[i]. The map iterator advances with the names and is not checked against its end, so
    // maps needs at least as many entries as names. The module name doubles as the namespace,
    // hence "ns: b-cfg" in the answers.
    auto chain = [&](const char *module, std::initializer_list<const char *> names,
                     std::initializer_list<const char *> maps) {
        yang_node *node = model.node(model.module(module, module), "top", qel::kind_container, "x:Top");
        auto map = maps.begin();
        for (const char *name : names) node = model.node(node, name, qel::kind_container, *map++);
    };
    // The chains get deeper from module to module: one step below top in a, two in b and c, three
    // in d and e, four in f. How many query steps stay unmatched therefore depends on the module.
    chain("a-cfg", {"one"}, {"x:One"});
    chain("b-cfg", {"one", "two"}, {"x:One", "x:Two"});
    chain("c-cfg", {"uno", "dos"}, {"x:One", "x:Two"});
    chain("d-cfg", {"un", "deux", "trois"}, {"x:One", "x:Two", "x:Three"});
    chain("e-cfg", {"eins", "zwei", "drei"}, {"x:One", "x:Two", "x:Three"});
    chain("f-oper", {"one", "two", "three", "four"}, {"x:One", "x:Two", "x:Three", "x:Four"});
    // The name ends in "cfg" and there is a matching top below it, but the node is made as a plain
    // container root. No expected answer comes from it.
    yang_node *stray = model.root("g-cfg", qel::kind_container);
    model.node(stray, "top", qel::kind_container, "x:Top");

    // For Top.One.Two.Four.Five, module a leaves three steps over and b, c, d and e leave two
    // each, so b wins as the earliest. With Top.One.Two.Three the rest in b is just the last step,
    // which counts as complete; the search ends there although d would match every step.
    const query_case cases[] = {
        {"tie between b and c: b", "RootCfg.Top.One.Two.Four.Five", "ns: b-cfg\nb-cfg:top/one/two/\n"},
        {"shorter rest beats the earlier module", "RootCfg.Top.One.Two.Three.Four.Five",
         "ns: d-cfg\nd-cfg:top/un/deux/trois/\n"},
        {"first complete answer ends the search", "RootCfg.Top.One.Two.Three.Four",
         "ns: d-cfg\nd-cfg:top/un/deux/trois/\n"},
        {"an unmatched last step completes an earlier module", "RootCfg.Top.One.Two.Three",
         "ns: b-cfg\nb-cfg:top/one/two/\n"},
        {"unmatched last step completes the first module", "RootCfg.Top.Nine",
         "ns: a-cfg\na-cfg:top/\n"},
        {"unmatched last step completes b", "RootCfg.Top.One.Two.Nine", "ns: b-cfg\nb-cfg:top/one/two/\n"},
        {"oper modules only under RootOper", "RootOper.Top.One.Two.Three.Four",
         "ns: f-oper\nf-oper:top/one/two/three/four/\n"},
    };
    for (const query_case &c : cases) EXPECT_EQ(answer(c.query), c.expected) << c.name;
}

TEST(SchemaCandidates, FindSchemaTopWalksModulesAfterTheCursor) {
    model_builder model;
    yang_node *a = model.module("a-cfg", "urn:a");
    yang_node *a_top = model.node(a, "t", qel::kind_container, "x:T");
    model.node(model.module("b-oper", "urn:b"), "t", qel::kind_container, "x:T");
    model.node(model.module("cfg", "urn:c"), "t", qel::kind_container, "x:T");
    model.node(model.module("fg", "urn:f"), "t", qel::kind_container, "x:T");
    // A null cursor starts at the first module. Each hit moves the cursor to the module it was
    // found in, and the next call goes on after that one.
    yang_node *cursor = nullptr;
    // The second argument selects the modules: with 1 those ending in "cfg" are found, with 0 the
    // one ending in "oper". The second call therefore passes over b-oper.
    EXPECT_EQ(qel::find_schema_top("T", 1, &cursor), a_top);
    EXPECT_EQ(cursor, a);
    yang_node *c_top = qel::find_schema_top("T", 1, &cursor);
    ASSERT_NE(c_top, nullptr);
    EXPECT_STREQ(cursor->name, "cfg");  // a name equal to the ending qualifies; "fg" does not
    EXPECT_EQ(qel::find_schema_top("T", 1, &cursor), nullptr);
    EXPECT_STREQ(cursor->name, "cfg");
    // Without this reset the search would begin after "cfg" and miss b-oper, which stands before
    // it.
    cursor = nullptr;
    ASSERT_NE(qel::find_schema_top("T", 0, &cursor), nullptr);
    EXPECT_STREQ(cursor->name, "b-oper");
}

// Step texts: the module node without a header has no ns line; every piece is
// cut at its 2048-byte area.
TEST(SchemaStepText, ModuleWithoutHeaderAndLongNames) {
    model_builder model;
    yang_node *bare = model.module("bare-cfg");
    std::string long_name(5000, 'n');
    yang_node *top = model.node(bare, long_name.c_str(), qel::kind_container, "x:Top");
    yang_node *list = model.node(top, "l", qel::kind_list, "x:L");
    model.node(list, long_name.c_str(), qel::kind_leaf, "x:K", true);
    model.node(list, "k2", qel::kind_leaf, "x:K2", true);
    yang_node *leaf_list = model.node(bare, "ll", qel::kind_leaf_list, "x:Ll");

    // A 2048-byte area holds 2047 characters and the terminating NUL.
    std::string cut_container(2047, 'n');  // the slash is cut with the rest
    // The bracket takes one of the 2047 characters, so 2046 of the name remain and "=?]" is lost.
    std::string cut_key = "[" + std::string(2046, 'n');
    // The cut applies to each piece alone: after the shortened container name, the list name and
    // the short key k2 still follow whole.
    EXPECT_EQ(answer("RootCfg.Top.L"), "bare-cfg:" + cut_container + "l[k2=?]" + cut_key + "\n");
    EXPECT_EQ(answer("RootCfg.Ll"), "bare-cfg:ll/\n");  // a leaf-list is neither leaf nor list

    // Takes over the returned text and frees it. A null result becomes "(null)", since a
    // std::string must not be built from a null pointer.
    auto text = [](char *t) {
        std::string s = t ? t : "(null)";
        std::free(t);
        return s;
    };
    EXPECT_EQ(text(qel::schema_step_text(bare)), "bare-cfg:");
    EXPECT_EQ(text(qel::schema_step_text(leaf_list)), "ll/");
    EXPECT_EQ(text(qel::schema_step_text(nullptr)), "(null)");
    EXPECT_EQ(text(qel::schema_key_text(top)), "(null)");  // no key children
    EXPECT_EQ(text(qel::schema_key_text(nullptr)), "(null)");
}

}  // namespace
