// The bundled model (examples/) in standard instance data, read back by a
// real YANG library: libyang parses the XML and JSON of its commands, its
// configuration file and its show commands strictly against examples/yang,
// the trees hold every value set, and every XPath the library gives leads to
// a node of them.
#include <gtest/gtest.h>
#include <libyang/libyang.h>
#include <shell_parser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/settings.h"
#include "output/writers.h"
#include "output/xpaths.h"
#include "qel.h"
#include "support/example_yang.h"
#include "support/test_support.h"

namespace {

// Drives the library in-process and checks its printed output through a second, independent
// parser. A settings_guard selects the output form, then fold, command or show runs the library
// and captures stdout; inner cuts the data out of an XML document, and data_tree parses it and
// answers lookups by XPath. The settings and the trace buffers are process-wide, so guards are
// kept in short scopes and traces are reset before they are read. The environment object must have
// set up the library before a test body runs.
const std::string examples = std::string(QEL_SOURCE_DIR) + "/examples";

// Runs once for the whole program: googletest calls SetUp before the first test and TearDown after
// the last, so the tests share one initialised library and one loaded command table.
class examples_environment : public ::testing::Environment {
public:
    void SetUp() override {
        meta = examples + "/meta";
        KP_YANG_META_PATH = meta.c_str();
        // The demo show commands and the schema_helper stand-in, with its data.
        std::string path = std::string(QEL_BINARY_DIR) + "/bin:" + examples + "/bin:" +
                           (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        // The two bin directories come first so that their commands win over others of the same
        // name. The fallback covers an unset PATH, where getenv returns null and could not be
        // appended to a string.
        setenv("PATH", path.c_str(), 1);
        setenv("QEL_SCHEMA_HELPER_DATA", (examples + "/schema_helper.data").c_str(), 1);
        // Drops a value inherited from the calling shell; the command table is loaded explicitly
        // below.
        unsetenv("QEL_CLI_COMMANDS");
        ASSERT_EQ(qel_init(), 0u);
        ASSERT_EQ(shell_parser_load_commands((examples + "/commands.txt").c_str()), 0);
    }
    void TearDown() override { qel_deinit(); }

private:
    // A member and not a local of SetUp, because KP_YANG_META_PATH is set from its characters and
    // they have to outlive that call.
    std::string meta;
};

// The variable exists to make the registration run during static initialisation, before the tests
// start; nothing reads it. Googletest owns the environment object and deletes it.
[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new examples_environment);

// Every module of examples/yang.
class yang_context : public qel_test::example_yang {
public:
    yang_context() : example_yang(examples + "/yang") {}
};

// A data tree that libyang parsed strictly (unknown nodes refused) and
// validated as a whole datastore, or parsed with the options given; null,
// with the failure recorded, when it refused the text.
class data_tree {
public:
    // The defaults suit a complete datastore. A caller that passes LYD_PARSE_ONLY gives 0 as the
    // validation options, since no validation follows the parse.
    data_tree(const yang_context &ctx, const std::string &text, LYD_FORMAT format,
              uint32_t parse_options = LYD_PARSE_STRICT, uint32_t validate_options = LYD_VALIDATE_PRESENT)
        : ctx_(ctx) {
        LY_ERR rc = lyd_parse_data_mem(ctx.get(), text.c_str(), format, parse_options,
                                       validate_options, &tree_);
        // Read straight after the parse, while the last error held by the context is still the one
        // from this call.
        const char *why = ly_errmsg(ctx.get());
        // A failed expectation is recorded but the constructor goes on, leaving tree_ null, so
        // that later lookups give "(none)" instead of crashing.
        EXPECT_EQ(rc, LY_SUCCESS) << (why ? why : "") << "\nin:\n"
                                  << text;
    }
    ~data_tree() { lyd_free_all(tree_); }
    // A copy would hold the same tree_ and free it a second time.
    data_tree(const data_tree &) = delete;
    data_tree &operator=(const data_tree &) = delete;

    // The canonical value of the node an XPath leads to; "(none)" when it
    // leads nowhere, "" for a node without value.
    std::string value(const std::string &xpath) const {
        lyd_node *found = nullptr;
        if (!tree_ || lyd_find_path(tree_, xpath.c_str(), 0, &found) != LY_SUCCESS || !found)
            return "(none)";
        // A container or list entry has no value and gives "", so comparing with "(none)" tests
        // whether a node exists, whatever its kind.
        const char *v = lyd_get_value(found);
        return v ? v : "";
    }
    bool parsed() const { return tree_ != nullptr; }

    // Every leaf and leaf-list value of the tree but the list keys, which
    // its paths carry, as path and canonical value.
    std::vector<std::pair<std::string, std::string>> values() const {
        std::vector<std::pair<std::string, std::string>> out;
        // The walk below covers one top-level node and its descendants. Data of several modules
        // stands side by side at the top, so the siblings need a loop of their own.
        for (const lyd_node *top = tree_; top; top = top->next) {
            const lyd_node *elem;
            LYD_TREE_DFS_BEGIN(top, elem) {
                // LYD_NODE_TERM matches leaves and leaf-lists. Keys are skipped because they
                // already appear in predicates such as [vlan-id='100'], and counting them would
                // add entries that router_cfg_values does not list.
                if ((elem->schema->nodetype & LYD_NODE_TERM) && !lysc_is_key(elem->schema)) {
                    // With no buffer given, lyd_path allocates the text, which is freed below
                    // after the copy. The standard form writes a leaf-list entry with its value,
                    // as in trunk-vlans[.='10'], the same form as the expected table.
                    char *path = lyd_path(elem, LYD_PATH_STD, nullptr, 0);
                    const char *v = lyd_get_value(elem);
                    out.emplace_back(path ? path : "", v ? v : "");
                    std::free(path);
                }
                LYD_TREE_DFS_END(top, elem);
            }
        }
        return out;
    }

private:
    // Held by reference, so the context must outlive the tree. In the tests it is a member of the
    // fixture, which is destroyed after the locals of the test body.
    const yang_context &ctx_;
    lyd_node *tree_ = nullptr;
};

// The data inside the document's insertion element ("config" or "filter").
std::string inner(const std::string &document, const std::string &element) {
    // Takes the first opening tag and the last closing tag, so an element of the same name inside
    // the data does not end the cut early. The opening tag is matched without attributes.
    size_t open = document.find("<" + element + ">");
    size_t close = document.rfind("</" + element + ">");
    // A document without the element gives an empty text, and the lookups that follow then fail.
    if (open == std::string::npos || close == std::string::npos) return {};
    // Skips the name and its two angle brackets: 6 + 2 = 8 characters for <config>.
    open += element.size() + 2;
    return document.substr(open, close - open);
}

// Selects an output form for one scope. In these tests type_print 1 gives XML, 2 gives JSON, 3
// traces XPaths, and 4 gives the JSON of show commands. With config at 1 the XML data sits in a
// "config" element, at 0 in a "filter" element.
struct settings_guard {
    settings_guard(int32_t type_print, int32_t config) {
        qel::settings.yang_standard = 1;
        qel::settings.type_print = type_print;
        qel::settings.qel_config = config;
        qel::settings.rpc_tag = 0;
        qel::settings.display_bag = 1;
    }
    // Puts back the whole structure, including fields the constructor does not touch, also when an
    // ASSERT leaves the scope early.
    ~settings_guard() { qel::settings = saved; }
    // Its initialiser runs before the constructor body, so it holds the settings from before the
    // changes. Assigning it at the end of that body would save the changed ones.
    qel::settings_t saved = qel::settings;
};

std::string fold(const std::string &text) {
    // Gives the text to cli_origami as a stream without a temporary file. The const_cast is needed
    // because fmemopen takes a plain pointer; mode "r" does not write through it.
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    std::string out = qel_test::capture_stdout([&] { cli_origami(file); });
    std::fclose(file);
    return out;
}

std::string command(const std::string &text) {
    return qel_test::capture_stdout([&] {
        // The handler is given a writable copy, not the characters of the caller's string.
        // snprintf cuts a line at 4,095 characters; the longest lines sent here are a little over
        // 1,000.
        char buffer[4096];
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        handle_cfg_command(buffer);
    });
}

std::string show(const std::string &text) {
    return qel_test::capture_stdout([&] {
        char buffer[4096];
        std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        handle_oper_command(buffer);
    });
}

// The XPaths that the driver traces for a command (the XPath output form).
std::vector<std::string> traced_xpaths(const std::string &text) {
    settings_guard guard(3, 0);
    // Clears the buffer so that the records read below belong to this command. Traces collected
    // earlier by the same test are lost.
    EXPECT_EQ(qel_trace_reset("qel/trc"), 0u);
    command(text);
    std::vector<std::string> xpaths;
    const std::string mark = "TRC:gen_yang XPATH: ";
    // rfind with position 0 can match at the start alone, so it works as a prefix test. The prefix
    // is then cut off, leaving the bare XPath.
    for (const std::string &t : qel_test::trace_texts("qel/trc"))
        if (t.rfind(mark, 0) == 0) xpaths.push_back(t.substr(mark.size()));
    return xpaths;
}

// The array and its strings are allocated by the call and owned by the caller, so the strings are
// copied and freed one by one before the array. Should the call fail and leave its outputs
// untouched, count is 0 and freeing null does nothing.
std::vector<std::string> cli_xpaths(const std::string &text) {
    settings_guard guard(1, 0);
    char **xpaths = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(qel_cli_to_yang(text.c_str(), &xpaths, &count), 0u);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++) {
        out.emplace_back(xpaths[i]);
        std::free(xpaths[i]);
    }
    std::free(xpaths);
    return out;
}

// These prefixes must stay above router_cfg_values: objects in one source file are initialised in
// order of definition, and the table is built from them. A module name is written at the first
// step and again where the module changes, as before ipv4-network.
const std::string ifc = "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration";
const std::string vlan = "/Orvex-vlan-cfg:vlans/vlan";
const std::string route = "/Orvex-static-cfg:static-routes/static[prefix='172.16.0.0/24']";
const std::string area =
    "/Orvex-ospf-cfg:ospf/processes/process[process-name='100']/areas/area[area-id='0']";

// Every value that examples/router.cfg sets, at its instance identifier.
const std::pair<std::string, std::string> router_cfg_values[] = {
    {"/Orvex-shellutil-cfg:host-name", "edge-router-1"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/0']/description", "uplink to core"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/0']/mtu", "9000"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/0']/Orvex-ipv4-io-cfg:ipv4-network/addresses/"
           "primary/address",
     "10.0.0.1"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/0']/Orvex-ipv4-io-cfg:ipv4-network/addresses/"
           "primary/netmask",
     "255.255.255.0"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/1']/mtu", "1514"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/1']/shutdown", ""},
    {ifc + "[interface-name='GigabitEthernet0/0/0/2']/description", "access <lab> & 'test'"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/2']/mtu", "1500"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/2']/Orvex-ipv4-io-cfg:ipv4-network/addresses/"
           "primary/address",
     "192.168.1.1"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/2']/Orvex-ipv4-io-cfg:ipv4-network/addresses/"
           "primary/netmask",
     "255.255.255.0"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='100']/enabled", "true"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='100']/encapsulation",
     "Orvex-if-types:dot1q"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='100']/label[.='customer-a']",
     "customer-a"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='100']/label[.='uplink']",
     "uplink"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='200']/enabled", "false"},
    {vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='200']/encapsulation",
     "Orvex-if-types:qinq"},
    {"/Orvex-ospf-cfg:ospf/processes/process[process-name='100']/router-id", "10.255.0.1"},
    {area + "/interfaces/interface[interface-name='GigabitEthernet0/0/0/0']/cost", "10"},
    {area + "/interfaces/interface[interface-name='GigabitEthernet0/0/0/1']/passive", "true"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/1']/Orvex-eth-cfg:ethernet/port-speed", "1000"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/1']/Orvex-eth-cfg:ethernet/Orvex-swvlan-cfg:switched-vlan/"
           "trunk-vlans[.='10']",
     "10"},
    {ifc + "[interface-name='GigabitEthernet0/0/0/1']/Orvex-eth-cfg:ethernet/Orvex-swvlan-cfg:switched-vlan/"
           "trunk-vlans[.='100..200']",
     "100..200"},
    // The leaves the leafref keys refer to, which hold the keys' values.
    {route + "/config/prefix", "172.16.0.0/24"},
    {route + "/next-hops/next-hop[index='1']/config/index", "1"},
    {route + "/next-hops/next-hop[index='1']/config/next-hop", "10.0.0.2"},
    {route + "/next-hops/next-hop[index='2']/config/index", "2"},
    {route + "/next-hops/next-hop[index='2']/config/next-hop", "192.168.1.254"},
};

class ExamplesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
        ASSERT_EQ(qel_trace_reset("qel/trc"), 0u);
    }
    // Makes an error record fail the test even when the values it compared were right.
    void TearDown() override { EXPECT_EQ(qel_test::trace_texts("qel/err"), std::vector<std::string>{}); }
    // Googletest builds a new fixture object for each test, so errors kept in the context do not
    // carry over.
    yang_context ctx;
};

// The standard edit-config XML and JSON of a configuration.
std::pair<std::string, std::string> folded_documents(const std::string &cfg) {
    std::pair<std::string, std::string> documents;
    {
        // The block ends the XML settings before those for JSON are made, so the second guard
        // saves and restores the original settings.
        settings_guard guard(1, 1);
        documents.first = fold(cfg);
    }
    {
        settings_guard guard(2, 1);
        documents.second = fold(cfg);
    }
    return documents;
}

// Those of examples/router.cfg.
std::pair<std::string, std::string> router_cfg_documents() {
    return folded_documents(qel_test::read_file(examples + "/router.cfg"));
}

TEST_F(ExamplesTest, ConfigurationFileReadsBackInXmlAndJson) {
    auto [xml, json] = router_cfg_documents();
    // Compares the exact text with the stored documents, so a change in layout or order fails here
    // even if the data means the same. The lookups further down do not depend on layout.
    EXPECT_EQ(xml, qel_test::read_file(qel_test::data_path("examples/router.cfg.xml")));
    EXPECT_EQ(json, qel_test::read_file(qel_test::data_path("examples/router.cfg.json")));
    // The XML is wrapped in an edit-config and has to be cut out first. The JSON is parsed as
    // printed, which works because it holds just the data.
    data_tree from_xml(ctx, inner(xml, "config"), LYD_XML);
    data_tree from_json(ctx, json, LYD_JSON);
    // Finds missing or wrong values but not extra ones; the edit-config test compares the complete
    // sets.
    for (const auto &[xpath, value] : router_cfg_values) {
        SCOPED_TRACE(xpath);
        EXPECT_EQ(from_xml.value(xpath), value);
        EXPECT_EQ(from_json.value(xpath), value);
    }
    // Three entries of one list, and a leaf-list value given twice kept once.
    EXPECT_EQ(from_xml.value(ifc + "[interface-name='GigabitEthernet0/0/0/3']"), "(none)");
    // Counted in the text itself: customer-a and uplink make two, and a repeated uplink would make
    // three.
    size_t labels = 0;
    for (size_t at = xml.find("<label>"); at != std::string::npos; at = xml.find("<label>", at + 1))
        labels++;
    EXPECT_EQ(labels, 2u);

    // The XPaths traced for each line of the file lead into the tree.
    std::vector<std::string> lines = {
        "hostname edge-router-1",
        "interface GigabitEthernet0/0/0/0 description \"uplink to core\"",
        "interface GigabitEthernet0/0/0/0 mtu 9000",
        "interface GigabitEthernet0/0/0/0 ipv4 address 10.0.0.1 255.255.255.0",
        "interface GigabitEthernet0/0/0/1 shutdown",
        "vlan GigabitEthernet0/0/0/2 100 enabled true",
        "vlan GigabitEthernet0/0/0/2 100 encapsulation dot1q",
        "vlan GigabitEthernet0/0/0/2 100 label uplink",
        "router ospf 100 router-id 10.255.0.1",
        "router ospf 100 area 0 interface GigabitEthernet0/0/0/0 cost 10",
        "router ospf 100 area 0 interface GigabitEthernet0/0/0/1 passive",
        "interface GigabitEthernet0/0/0/1 switchport trunk vlan 10",
        "interface GigabitEthernet0/0/0/1 speed 1000",
        "router static 172.16.0.0/24 next-hop 2 192.168.1.254",
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        std::vector<std::string> xpaths = traced_xpaths(line);
        // Without this an empty list would skip the loop below and pass with nothing checked.
        ASSERT_FALSE(xpaths.empty());
        for (const std::string &xpath : xpaths) {
            SCOPED_TRACE(xpath);
            EXPECT_NE(from_xml.value(xpath), "(none)");
            EXPECT_NE(from_json.value(xpath), "(none)");
        }
    }
}

// The standard XML and JSON of the configuration file as the content of an
// edit-config: configuration data only, every node known to the modules,
// every value of its type (an edit need not make a whole datastore, so it
// is not validated as one). Both are accepted, and the trees hold exactly
// the values the file sets.
TEST_F(ExamplesTest, ConfigurationFileIsEditConfigContent) {
    auto [xml, json] = router_cfg_documents();
    // Strict parsing refuses unknown nodes and NO_STATE refuses state data, while PARSE_ONLY
    // leaves out the checks that need a whole datastore, such as leafref targets.
    constexpr uint32_t edit_content = LYD_PARSE_STRICT | LYD_PARSE_ONLY | LYD_PARSE_NO_STATE;
    data_tree from_xml(ctx, inner(xml, "config"), LYD_XML, edit_content, 0);
    data_tree from_json(ctx, json, LYD_JSON, edit_content, 0);
    ASSERT_TRUE(from_xml.parsed());
    ASSERT_TRUE(from_json.parsed());
    std::vector<std::pair<std::string, std::string>> expected(std::begin(router_cfg_values),
                                                              std::end(router_cfg_values));
    // Both sides are sorted because the table follows its own order and the tree that of the data.
    // Comparing the sorted lists then catches missing, extra and repeated values alike.
    std::sort(expected.begin(), expected.end());
    for (const data_tree *tree : {&from_xml, &from_json}) {
        std::vector<std::pair<std::string, std::string>> held = tree->values();
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, expected);
    }
}

// The leafref keys of the configuration file's lists find their targets, as
// a server that validates the whole datastore requires: with the leaves they
// refer to left out, libyang refuses both forms.
TEST_F(ExamplesTest, LeafrefKeysFindTheLeavesTheyReferTo) {
    constexpr uint32_t parse_only = LYD_PARSE_STRICT | LYD_PARSE_ONLY | LYD_PARSE_NO_STATE;
    for (int32_t targets : {1, 0}) {
        SCOPED_TRACE(targets);
        set_yang_key_targets(targets);
        auto [xml, json] = router_cfg_documents();
        // The switch is process-wide, so it goes back to 1 right after the documents are made and
        // before an ASSERT can leave the test. Left at 0, it would take the targets out of the
        // documents of later tests.
        set_yang_key_targets(1);
        for (const auto &[text, format] : {std::pair{inner(xml, "config"), LYD_XML}, {json, LYD_JSON}}) {
            lyd_node *tree = nullptr;
            // Parsing and validation are separate steps here: the parse must succeed with or
            // without the targets, so that a refusal can come from validation alone. A plain
            // pointer is used because data_tree would report a refusal as a failure.
            ASSERT_EQ(lyd_parse_data_mem(ctx.get(), text.c_str(), format, parse_only, 0, &tree), LY_SUCCESS);
            LY_ERR rc = lyd_validate_all(&tree, ctx.get(), LYD_VALIDATE_PRESENT | LYD_VALIDATE_NO_STATE, nullptr);
            // The message belongs to the context and not to the tree, so it can still be used
            // after the tree is freed.
            const char *why = ly_errmsg(ctx.get());
            lyd_free_all(tree);
            if (targets) {
                EXPECT_EQ(rc, LY_SUCCESS) << (why ? why : "");
            } else {
                EXPECT_EQ(rc, LY_EVALID);
                // The error code alone could stand for another broken rule. The text shows that a
                // key such as index found no ../config/ leaf to refer to.
                EXPECT_NE(std::string(why ? why : "").find("- no target instance \"../config/"),
                          std::string::npos)
                    << (why ? why : "");
            }
        }
    }
}

// Interface names that differ only in "_" and "/" are two entries, each
// with its own value, in both forms.
TEST_F(ExamplesTest, UnderscoreAndSlashNamesStayApart) {
    // The parse tests show "/" written as "_" in the SysDB text of an interface key, so these two
    // names look alike there. Both go into one document: had they been merged into one entry, one
    // of the lookups would give "(none)" or the wrong mtu.
    auto [xml, json] = folded_documents("interface Foo_Bar mtu 5\ninterface Foo/Bar mtu 6\n");
    data_tree from_xml(ctx, inner(xml, "config"), LYD_XML);
    data_tree from_json(ctx, json, LYD_JSON);
    for (const data_tree *tree : {&from_xml, &from_json}) {
        EXPECT_EQ(tree->value(ifc + "[interface-name='Foo_Bar']/mtu"), "5");
        EXPECT_EQ(tree->value(ifc + "[interface-name='Foo/Bar']/mtu"), "6");
    }
}

// Each configuration command alone, in both forms, and the values it sets.
TEST_F(ExamplesTest, EachCommandReadsBack) {
    // The expected value is the canonical one, not always the word typed: TRUE reads back as true,
    // untagged gains its module name, passive sets true, and shutdown has an empty value.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"hostname r1", {"/Orvex-shellutil-cfg:host-name", "r1"}},
        {"interface Gi0/1 mtu 1500", {ifc + "[interface-name='Gi0/1']/mtu", "1500"}},
        {"interface Gi0/1 description \"a<b>c\"",
         {ifc + "[interface-name='Gi0/1']/description", "a<b>c"}},
        {"interface Gi0/1 description \"<to core> uplink\"",
         {ifc + "[interface-name='Gi0/1']/description", "<to core> uplink"}},
        {"interface Gi0/1 description \"<x\"", {ifc + "[interface-name='Gi0/1']/description", "<x"}},
        {"interface Gi0/1 shutdown", {ifc + "[interface-name='Gi0/1']/shutdown", ""}},
        // Keys as the command wrote them: "_" is not a "/", ".*" not a wildcard.
        {"interface Foo_Bar mtu 5", {ifc + "[interface-name='Foo_Bar']/mtu", "5"}},
        {"router ospf .* router-id 1.2.3.4",
         {"/Orvex-ospf-cfg:ospf/processes/process[process-name='.*']/router-id", "1.2.3.4"}},
        {"router ospf a_b area 3 interface Gi0_1 cost 5",
         {"/Orvex-ospf-cfg:ospf/processes/process[process-name='a_b']/areas/area[area-id='3']/"
          "interfaces/interface[interface-name='Gi0_1']/cost",
          "5"}},
        {"interface Gi0/1 ipv4 address 10.1.1.1 255.0.0.0",
         {ifc + "[interface-name='Gi0/1']/Orvex-ipv4-io-cfg:ipv4-network/addresses/primary/netmask",
          "255.0.0.0"}},
        {"router ospf 7 router-id 1.2.3.4",
         {"/Orvex-ospf-cfg:ospf/processes/process[process-name='7']/router-id", "1.2.3.4"}},
        {"router ospf 7 area 3 interface Gi0/1 cost 5",
         {"/Orvex-ospf-cfg:ospf/processes/process[process-name='7']/areas/area[area-id='3']/"
          "interfaces/interface[interface-name='Gi0/1']/cost",
          "5"}},
        {"router ospf 7 area 3 interface Gi0/1 passive",
         {"/Orvex-ospf-cfg:ospf/processes/process[process-name='7']/areas/area[area-id='3']/"
          "interfaces/interface[interface-name='Gi0/1']/passive",
          "true"}},
        {"vlan Gi0/1 4094 enabled TRUE",
         {vlan + "[interface-name='Gi0/1'][vlan-id='4094']/enabled", "true"}},
        {"vlan Gi0/1 7 encapsulation untagged",
         {vlan + "[interface-name='Gi0/1'][vlan-id='7']/encapsulation", "Orvex-if-types:untagged"}},
        {"vlan Gi0/1 7 label x",
         {vlan + "[interface-name='Gi0/1'][vlan-id='7']/label[.='x']", "x"}},
        {"interface Gi0/1 switchport trunk vlan 4094",
         {ifc + "[interface-name='Gi0/1']/Orvex-eth-cfg:ethernet/Orvex-swvlan-cfg:switched-vlan/"
                "trunk-vlans[.='4094']",
          "4094"}},
        {"interface Gi0/1 switchport trunk vlan 1..9",
         {ifc + "[interface-name='Gi0/1']/Orvex-eth-cfg:ethernet/Orvex-swvlan-cfg:switched-vlan/"
                "trunk-vlans[.='1..9']",
          "1..9"}},
        {"interface Gi0/1 switchport access vlan 20",
         {ifc + "[interface-name='Gi0/1']/Orvex-eth-cfg:ethernet/Orvex-swvlan-cfg:switched-vlan/access-vlan",
          "20"}},
        {"router static 10.0.0.0/8 next-hop 7 10.1.1.1",
         {"/Orvex-static-cfg:static-routes/static[prefix='10.0.0.0/8']/next-hops/next-hop[index='7']/"
          "config/next-hop",
          "10.1.1.1"}},
    };
    for (const auto &[line, expected] : cases) {
        SCOPED_TRACE(line);
        std::string xml, json;
        {
            settings_guard guard(1, 1);
            xml = command(line);
        }
        {
            settings_guard guard(2, 1);
            json = command(line);
        }
        // Parsed with the default validation, so the output of a single command has to be valid on
        // its own. For the static route that includes the config leaves its keys refer to.
        data_tree from_xml(ctx, inner(xml, "config"), LYD_XML);
        data_tree from_json(ctx, json, LYD_JSON);
        EXPECT_EQ(from_xml.value(expected.first), expected.second);
        EXPECT_EQ(from_json.value(expected.first), expected.second);
        // Runs the command once more in the XPath form. It sets up its own guard, and the two
        // above have already ended.
        for (const std::string &xpath : traced_xpaths(line)) {
            SCOPED_TRACE(xpath);
            EXPECT_NE(from_xml.value(xpath), "(none)");
        }
    }
}

// Key values that need escaping in every form. The command line carries
// single quotes, "&", non-ASCII bytes and long words (the parser takes words
// of about a thousand characters); a show path also brackets, double quotes
// and 4,000 characters.
TEST_F(ExamplesTest, AwkwardKeysAreEscapedInXmlJsonAndXpaths) {
    // The quote and "&" need escaping in XML or in an XPath, the third key is UTF-8 beyond ASCII,
    // and the last is there for its length.
    const std::string command_keys[] = {
        "it's",
        "x&y",
        "gr\xc3\xbc\xc3\x9f-\xe2\x82\xac",
        std::string(1000, 'k'),
    };
    for (const std::string &key : command_keys) {
        SCOPED_TRACE(key.substr(0, 40));
        std::string line = "router ospf \"" + key + "\" router-id 1.1.1.1";
        std::string xml, json;
        {
            settings_guard guard(1, 1);
            xml = command(line);
        }
        {
            settings_guard guard(2, 1);
            json = command(line);
        }
        ASSERT_FALSE(xml.empty());
        data_tree from_xml(ctx, inner(xml, "config"), LYD_XML);
        data_tree from_json(ctx, json, LYD_JSON);
        std::vector<std::string> xpaths = traced_xpaths(line);
        // Fixes the count before index 0 is used: router-id is the one leaf this command sets.
        ASSERT_EQ(xpaths.size(), 1u);
        EXPECT_EQ(from_xml.value(xpaths[0]), "1.1.1.1") << xpaths[0].substr(0, 80);
        EXPECT_EQ(from_json.value(xpaths[0]), "1.1.1.1");
        // Replaces the last step, router-id, with process-name and so reads the key itself from
        // the entry. This shows that the key was unescaped to exactly the text typed, not just
        // that the XPath matched.
        EXPECT_EQ(from_xml.value(xpaths[0].substr(0, xpaths[0].rfind('/')) + "/process-name"), key);
    }

    // One key holds double quotes and another a single quote. An XPath literal cannot escape its
    // own quote character, so these keys need different quoting in the predicate.
    const std::string path_keys[] = {"a<b>&\"c\"", "it's", "\xe2\x82\xac<>", std::string(4000, 'p')};
    for (const std::string &key : path_keys) {
        SCOPED_TRACE(key.substr(0, 40));
        // The key fills one step of a path separated by "/", so it must not contain a slash
        // itself.
        std::string path = "/oper/ospf/gl/proc/" + key + "/nbr";
        std::string xml, json;
        std::vector<std::string> xpaths;
        for (int32_t type_print : {1, 2}) {
            // Lives for one pass of the loop, so each form starts from the original settings.
            settings_guard guard(type_print, 0);
            xmlNodePtr insertion = nullptr;
            qel::owned_doc doc = qel::new_document(&insertion);
            ASSERT_TRUE(doc);
            // Calls the generator directly with a path, since these keys go beyond what a command
            // line can carry. The nodes belong to the document, which owned_doc frees at the end
            // of the pass.
            gen_yang(path.c_str(), doc.get(), insertion, nullptr);
            std::string &out = type_print == 1 ? xml : json;
            out = qel_test::capture_stdout([&] { qel::print_document(doc.get()); });
            // Collected in the XML pass alone; a second pass would add the same XPath again and
            // break the check for exactly one.
            if (type_print == 1) {
                vem_queue_t queue;
                vem_queue_init(&queue, 1);
                qel::queue_xpath(xmlDocGetRootElement(doc.get()), &queue);
                while (auto *ref = static_cast<str_ref *>(vem_queue_dequeue(&queue))) {
                    // The text is copied before it is freed. The string and the queue entry are
                    // released separately, and a null entry ends the loop.
                    xpaths.emplace_back(ref->str1);
                    std::free(ref->str1);
                    vem_named_free(ref);
                }
            }
        }
        data_tree from_xml(ctx, inner(xml, "filter"), LYD_XML);
        data_tree from_json(ctx, json, LYD_JSON);
        ASSERT_EQ(xpaths.size(), 1u);
        // Drops the last step, so that the entry of the process is left and its key can be read by
        // name.
        std::string entry = xpaths[0].substr(0, xpaths[0].rfind('/'));
        EXPECT_EQ(from_xml.value(entry + "/process-name"), key) << entry.substr(0, 80);
        EXPECT_EQ(from_json.value(entry + "/process-name"), key);
    }
}

// Show commands: their get data parses as state data, and the XPaths that
// qel_cli_to_yang gives lead into it.
TEST_F(ExamplesTest, ShowCommandsReadBack) {
    struct show_case {
        const char *command;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::string oif = "/Orvex-ifmgr-oper:interfaces/interface";
    const std::string nbr = "/Orvex-ospf-oper:ospf/processes/process[process-name='100']/"
                            "neighbors/neighbor[neighbor-id='10.255.0.2']";
    const show_case cases[] = {
        {"show interface GigabitEthernet0/0/0/0",
         {{oif + "[interface-name='GigabitEthernet0/0/0/0']/mtu", "9000"},
          {oif + "[interface-name='GigabitEthernet0/0/0/0']/state", "up"},
          {oif + "[interface-name='GigabitEthernet0/0/0/0']/speed", "10000000"}}},
        {"show ospf neighbor", {{nbr + "/state", "full"}, {nbr + "/priority", "1"}}},
    };
    for (const show_case &c : cases) {
        SCOPED_TRACE(c.command);
        std::string xml, json;
        {
            settings_guard guard(1, 0);
            xml = show(c.command);
        }
        {
            // Show output uses form 4 for its JSON, where the configuration tests use 2.
            settings_guard guard(4, 0);
            json = show(c.command);
        }
        data_tree from_xml(ctx, inner(xml, "filter"), LYD_XML);
        data_tree from_json(ctx, json, LYD_JSON);
        for (const auto &[xpath, value] : c.values) {
            SCOPED_TRACE(xpath);
            EXPECT_EQ(from_xml.value(xpath), value);
            EXPECT_EQ(from_json.value(xpath), value);
        }
        // Asks the library for the XPaths in a separate call, so they are checked against data
        // printed independently of them.
        std::vector<std::string> xpaths = cli_xpaths(c.command);
        // An empty list would otherwise pass, as the loop below would check nothing.
        ASSERT_FALSE(xpaths.empty());
        for (const std::string &xpath : xpaths) {
            SCOPED_TRACE(xpath);
            EXPECT_NE(from_xml.value(xpath), "(none)");
        }
    }
}

}  // namespace
