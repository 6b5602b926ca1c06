// Change sets on the bundled model: "no" commands as removals, the diff of two
// configurations in its three forms, and libyang applying the edit-config
// diff to OLD's data tree, which must then equal NEW's.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libyang/libyang.h>
#include <shell_parser.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qel.h"
#include "support/alloc_sweep.h"
#include "support/example_yang.h"
#include "support/test_support.h"

namespace {

const std::string examples = std::string(QEL_SOURCE_DIR) + "/examples";
const std::string golden = std::string(QEL_TEST_DATA) + "/changes/";

// The yang standard and the edit target are settings that outlive a single test, so each test
// starts by saving both and ends by putting them back. Without that, the running target one test
// sets would still hold in the test that expects candidate first.
class ChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_standard_ = get_yang_standard();
        saved_target_ = get_edit_target();
        // The tests here work on the bundled model, where a "no" line becomes a removal; under 0
        // the same line is a parse error, which ClassicDataKnowsNoRemovals checks.
        set_yang_standard(1);
    }
    void TearDown() override {
        set_yang_standard(saved_standard_);
        set_edit_target(saved_target_);
    }

private:
    int32_t saved_standard_ = 0;
    int32_t saved_target_ = 0;
};

// One line the diff refused. The strings are copies made inside the callback, and the defaulted
// comparison lets EXPECT_EQ compare whole vectors, order included.
struct reported {
    qel_side side;
    uint32_t line;
    std::string text;
    std::string reason;
    bool operator==(const reported &) const = default;
};

struct diffed {
    uint32_t rc = 0;
    uint32_t changes = 0;
    std::string text;
    std::vector<reported> lines;
};

// Runs one diff and gathers all it hands back. The callback is a lambda without captures, since
// only such a lambda converts to a plain function pointer; the vector therefore travels through
// the void pointer at the end. Left null, the two names give output without source positions.
diffed diff(const std::string &old_config, const std::string &new_config, qel_format format,
            const char *old_name = nullptr, const char *new_name = nullptr) {
    diffed d;
    char *text = nullptr;
    d.rc = qel_diff_named(
        old_config.c_str(), old_name, new_config.c_str(), new_name, format, &text, &d.changes,
        [](qel_side side, uint32_t line, const char *t, const char *reason, void *arg) {
            static_cast<std::vector<reported> *>(arg)->push_back({side, line, t, reason});
        },
        &d.lines);
    // The text may still be null after a failed call, and a std::string must not be built from
    // null; d.text then stays empty.
    if (text) d.text = text;
    qel_free(text);
    return d;
}

// Expects a conversion without errors. It uses EXPECT and not ASSERT because ASSERT only works in
// functions returning void, so after a failure the caller goes on with whatever text there is, or
// an empty string.
std::string converted(const std::string &config, qel_format format) {
    char *text = nullptr;
    EXPECT_EQ(qel_convert_config(config.c_str(), format, &text, nullptr, nullptr), 0u) << config;
    std::string out = text ? text : "";
    qel_free(text);
    return out;
}

// The data inside <config>, moved two levels to the left as --data shows it.
std::string config_data(const std::string &document) {
    size_t open = document.find("<config>");
    // The two spaces belong to the search text so that the cut also drops the indent of the
    // closing tag. The 9 below is the eight characters of the opening tag plus its newline.
    size_t close = document.rfind("  </config>");
    if (open == std::string::npos || close == std::string::npos) return {};
    std::string inner = document.substr(open + 9, close - open - 9);
    std::string out;
    for (size_t at = 0; at < inner.size();) {
        size_t end = inner.find('\n', at);
        std::string line = inner.substr(at, end - at);
        // At most four spaces go, and fewer if the line has fewer: "      <vlan>" with six becomes
        // "  <vlan>". A last line without a newline gets one here.
        out += line.substr(std::min<size_t>(4, line.find_first_not_of(' '))) + "\n";
        at = end == std::string::npos ? inner.size() : end + 1;
    }
    return out;
}

// Namespace declaration and attribute in one piece, as the output puts both on each removed
// element. LibyangTellsAWrongDiff cuts out exactly this text, so it has to match the output to the
// letter.
const std::string nc = R"(xmlns:nc="urn:ietf:params:xml:ns:netconf:base:1.0" nc:operation="remove")";
const std::string ifc_xml = R"(<interface-configurations xmlns="http://orvex.net/ns/yang/Orvex-ifmgr-cfg">)";
const std::string vlans_xml = R"(<vlans xmlns="http://orvex.net/ns/yang/Orvex-vlan-cfg">)";
const std::string ifc = "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration";
// The target form puts key values after an equals sign, separated by commas and percent-encoded:
// Gi0/1 becomes Gi0%2F1. The XPath form above takes them in predicates, unencoded.
const std::string ifc_target = "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration=";
const std::string vlan = "/Orvex-vlan-cfg:vlans/vlan";

// ---- "no" commands --------------------------------------------------------

struct removal_case {
    const char *name;
    std::string config;
    std::string xml;    // the data of <config>
    std::string patch;  // compact YANG Patch
    std::string lines;  // the XPath form
};

// The table is built at start-up from the constants above, which works because objects in one
// source file are initialized in the order they are defined; keep it below them. In the XML, a
// removed leaf is an empty element, a removed leaf-list value keeps its text to say which value
// goes, and a removed entry keeps its keys for the same reason. "NO" in capitals shows that case
// does not matter.
const removal_case removal_cases[] = {
    {"leaf",
     "no interface Gi0/1 mtu 9000\n",
     ifc_xml + "\n  <interface-configuration>\n    <interface-name>Gi0/1</interface-name>\n"
               "    <mtu " +
         nc + "/>\n  </interface-configuration>\n</interface-configurations>\n",
     R"({"ietf-yang-patch:yang-patch" : {"patch-id" : "qel","edit" : [{"edit-id" : "1","operation" : "remove","target" : ")" +
         ifc_target + R"(Gi0%2F1/mtu"}]}})",
     "- " + ifc + "[interface-name='Gi0/1']/mtu\n"},
    {"leaf-list value",
     "no vlan Gi0/2 100 label uplink\n",
     vlans_xml + "\n  <vlan>\n    <interface-name>Gi0/2</interface-name>\n    <vlan-id>100</vlan-id>\n"
                 "    <label " +
         nc + ">uplink</label>\n  </vlan>\n</vlans>\n",
     R"({"ietf-yang-patch:yang-patch" : {"patch-id" : "qel","edit" : [{"edit-id" : "1","operation" : "remove","target" : ")" +
         vlan + R"(=Gi0%2F2,100/label=uplink"}]}})",
     "- " + vlan + "[interface-name='Gi0/2'][vlan-id='100']/label[.='uplink']\n"},
    {"list entry",
     "NO vlan Gi0/2 100\n",
     vlans_xml + "\n  <vlan " + nc + ">\n    <interface-name>Gi0/2</interface-name>\n"
                                     "    <vlan-id>100</vlan-id>\n  </vlan>\n</vlans>\n",
     R"({"ietf-yang-patch:yang-patch" : {"patch-id" : "qel","edit" : [{"edit-id" : "1","operation" : "remove","target" : ")" +
         vlan + R"(=Gi0%2F2,100"}]}})",
     "- " + vlan + "[interface-name='Gi0/2'][vlan-id='100']\n"},
    {"inside a block, beside a set",
     "interface Gi0/1\n mtu 1500\n no description old uplink\n!\n",
     ifc_xml + "\n  <interface-configuration>\n    <interface-name>Gi0/1</interface-name>\n"
               "    <mtu>1500</mtu>\n    <description " +
         nc + "/>\n  </interface-configuration>\n"
              "</interface-configurations>\n",
     R"({"ietf-yang-patch:yang-patch" : {"patch-id" : "qel","edit" : [{"edit-id" : "1","operation" : "merge","target" : ")" +
         ifc_target + R"(Gi0%2F1/mtu","value" : {"Orvex-ifmgr-cfg:mtu" : 1500}},{"edit-id" : "2","operation" : "remove","target" : ")" +
         ifc_target + R"(Gi0%2F1/description"}]}})",
     "+ " + ifc + "[interface-name='Gi0/1']/mtu 1500\n- " + ifc +
         "[interface-name='Gi0/1']/description\n"},
};

TEST_F(ChangeTest, NoCommandsRemoveWhatTheyName) {
    for (const removal_case &c : removal_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_data(converted(c.config, QEL_XML)), c.xml);
        EXPECT_EQ(converted(c.config, QEL_JSON_COMPACT), c.patch);
        EXPECT_EQ(converted(c.config, QEL_XPATHS), c.lines);
    }
}

TEST_F(ChangeTest, OnlyTheWordNoRemoves) {
    // "nothing" begins with "no" but is no such word; "no" alone names nothing.
    for (const char *config : {"nothing r1\n", "no\n", "interface Gi0/1\n no\n!\n"}) {
        SCOPED_TRACE(config);
        char *text = nullptr;
        // The text is freed after the failure too, so the test holds no matter whether the call
        // left something in it.
        EXPECT_EQ(qel_convert_config(config, QEL_XML, &text, nullptr, nullptr), QEL_ERR_PARSE);
        qel_free(text);
    }
}

TEST_F(ChangeTest, ALaterSetTakesARemovalBack) {
    // Set again, the leaf and the entry above it are plain data once more.
    std::string config = "no vlan Gi0/2 100\nvlan Gi0/2 100 label x\n";
    EXPECT_EQ(config_data(converted(config, QEL_XML)),
              vlans_xml + "\n  <vlan>\n    <interface-name>Gi0/2</interface-name>\n"
                          "    <vlan-id>100</vlan-id>\n    <label>x</label>\n  </vlan>\n</vlans>\n");
    // rfind with position 0 is a test for how the text starts: plain data opens with the model's
    // container, while a change with a removal in it would open with the yang-patch wrapper.
    EXPECT_EQ(converted(config, QEL_JSON_COMPACT).rfind("{\"Orvex-vlan-cfg:vlans\"", 0), 0u);
    // A removed entry loses what was set in it before: set again, it holds
    // only what comes after, and the rest goes.
    config = "vlan Gi0/2 100 enabled true\nno vlan Gi0/2 100\nvlan Gi0/2 100 label x\n";
    EXPECT_EQ(config_data(converted(config, QEL_XML)),
              vlans_xml + "\n  <vlan>\n    <interface-name>Gi0/2</interface-name>\n"
                          "    <vlan-id>100</vlan-id>\n    <enabled " +
                  nc + ">true</enabled>\n"
                       "    <label>x</label>\n  </vlan>\n</vlans>\n");
    // Compared with an empty OLD, the pending removal of "enabled" has nothing to act on and drops
    // out; only the label is a change.
    EXPECT_EQ(diff("", config, QEL_XPATHS).text,
              "+ " + vlan + "[interface-name='Gi0/2'][vlan-id='100']/label[.='x'] x\n");
    // And a removal after a set wins.
    EXPECT_EQ(converted("interface Gi0/1 mtu 9000\nno interface Gi0/1 mtu 9000\n", QEL_XPATHS),
              "- " + ifc + "[interface-name='Gi0/1']/mtu\n");
}

// With the standard at 0, the line is refused as an unknown command, and the caller gets no text
// and exactly one reported line.
TEST_F(ChangeTest, ClassicDataKnowsNoRemovals) {
    set_yang_standard(0);
    char *text = nullptr;
    std::vector<std::string> reasons;
    EXPECT_EQ(qel_convert_config(
                  "no interface Gi0/1 mtu 9000\n", QEL_XML, &text,
                  [](uint32_t, const char *, const char *reason, void *arg) {
                      static_cast<std::vector<std::string> *>(arg)->push_back(reason);
                  },
                  &reasons),
              QEL_ERR_PARSE);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(reasons, std::vector<std::string>{"no command matches"});
}

TEST_F(ChangeTest, TheTargetSettingNamesTheDatastore) {
    EXPECT_NE(converted("hostname r1\n", QEL_XML).find("<target>\n    <candidate/>\n  </target>"),
              std::string::npos);
    set_edit_target(QEL_TARGET_RUNNING);
    EXPECT_EQ(get_edit_target(), QEL_TARGET_RUNNING);
    EXPECT_NE(converted("hostname r1\n", QEL_XML).find("<target>\n    <running/>\n  </target>"),
              std::string::npos);
    set_edit_target(7);  // not a target: the setting stays
    EXPECT_EQ(get_edit_target(), QEL_TARGET_RUNNING);
}

// ---- diffs ----------------------------------------------------------------

const std::string base = "hostname r1\n"
                         "interface GigabitEthernet0/0/0/0\n"
                         " description \"uplink to core\"\n"
                         " mtu 9000\n"
                         " ipv4 address 10.0.0.1 255.255.255.0\n"
                         "!\n"
                         "vlan GigabitEthernet0/0/0/2 100\n"
                         " label customer-a\n"
                         " label uplink\n"
                         "!\n"
                         "vlan GigabitEthernet0/0/0/2 200\n"
                         " enabled false\n"
                         "!\n";

const std::string static_route = "router static 172.16.0.0/24\n"
                                 " next-hop 1 10.0.0.2\n"
                                 " next-hop 3 10.0.0.3\n"
                                 "!\n";

// Replaces the first occurrence only; an empty replacement deletes it. A missing text fails the
// test, because otherwise a typing error would leave the configuration unchanged and the diff
// would be compared on the wrong input.
std::string edited(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One pair of configurations and what its diff must give. Reported lines mean that the diff is
// expected to fail with a parse error, and the libyang test uses them to pass such a pair over.
struct diff_case {
    const char *name;  // also the golden files' name: NAME.xml, NAME.json, NAME.txt
    std::string old_config;
    std::string new_config;
    uint32_t changes;
    std::vector<reported> lines;
};

// Returned by value, so that a test can append pairs of its own. The counts go by edit, not by
// line: a new interface with mtu and shutdown is one change, a leaf with a new value is one, but a
// leaf-list value replaced by another is two, a removal and an addition. In bad_line the faulty
// line is the fifth: hostname, interface, description, mtu, mtux.
std::vector<diff_case> diff_cases() {
    return {
        {"removed_entry", base, edited(base, "vlan GigabitEthernet0/0/0/2 200\n enabled false\n!\n", ""), 1, {}},
        {"removed_leaf", base, edited(base, " description \"uplink to core\"\n", ""), 1, {}},
        {"changed_leaf", base, edited(base, " mtu 9000\n", " mtu 1500\n"), 1, {}},
        {"leaf_list", base, edited(base, " label uplink\n", " label core\n"), 2, {}},
        {"removed_augment", base, edited(base, " ipv4 address 10.0.0.1 255.255.255.0\n", ""), 1, {}},
        {"added_entry", base, base + "interface GigabitEthernet0/0/0/3\n mtu 1514\n shutdown\n!\n", 1, {}},
        // Entries whose keys refer to leaves of their own: an added entry
        // brings them, a changed one does not send them again.
        {"static_routes", base + static_route, base + edited(static_route, " next-hop 1 10.0.0.2\n next-hop 3 10.0.0.3\n", " next-hop 1 10.0.0.9\n next-hop 2 192.168.1.254\n") + "router static 10.1.0.0/16\n next-hop 1 10.0.0.1\n!\n", 4, {}},
        {"no_change", base, base, 0, {}},
        {"bad_line", base, edited(base, " mtu 9000\n", " mtu 9000\n mtux 1\n"), 0, {{QEL_SIDE_NEW, 5, " mtux 1", "no command matches"}}},
    };
}

TEST_F(ChangeTest, DiffsOfPairsInEachForm) {
    struct form {
        qel_format format;
        const char *extension;
    };
    for (const diff_case &c : diff_cases()) {
        for (form f : {form{QEL_XML, "xml"}, form{QEL_JSON, "json"}, form{QEL_XPATHS, "txt"}}) {
            SCOPED_TRACE(std::string(c.name) + "." + f.extension);
            diffed d = diff(c.old_config, c.new_config, f.format);
            EXPECT_EQ(d.rc, c.lines.empty() ? 0u : QEL_ERR_PARSE);
            EXPECT_EQ(d.changes, c.changes);
            EXPECT_EQ(d.lines, c.lines);
            // The whole text is compared, so a change in spacing or order alone also calls for new
            // golden files.
            EXPECT_EQ(d.text, qel_test::read_file(golden + c.name + "." + f.extension));
        }
    }
}

TEST_F(ChangeTest, DiffLeavesTheSettingsAsTheyWere) {
    // The diff must speak in the model's paths even while the setting is 0, and the setting must
    // read 0 again afterwards.
    set_yang_standard(0);
    diffed d = diff(base, edited(base, " mtu 9000\n", " mtu 1500\n"), QEL_XPATHS);
    EXPECT_EQ(d.text, "+ " + ifc + "[interface-name='GigabitEthernet0/0/0/0']/mtu 1500\n");
    EXPECT_EQ(get_yang_standard(), 0);
}

TEST_F(ChangeTest, DiffBadArguments) {
    // A pointer that is not null, and is never followed, shows that the call itself clears the
    // output on a bad argument; starting from null would prove nothing.
    char *text = reinterpret_cast<char *>(this);
    EXPECT_EQ(qel_diff_config(nullptr, "", QEL_XML, &text, nullptr, nullptr), QEL_ERR_ARGUMENT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(qel_diff_config("", "", static_cast<qel_format>(99), &text, nullptr, nullptr),
              QEL_ERR_ARGUMENT);
    EXPECT_EQ(qel_diff_config("", "", QEL_XML, nullptr, nullptr, nullptr), QEL_ERR_ARGUMENT);
    // Two empty configurations: an empty change.
    EXPECT_EQ(qel_diff_config("", "", QEL_XPATHS, &text, nullptr, nullptr), 0u);
    // No change is an empty string and not a null pointer: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(text, "");
    qel_free(text);
}

TEST_F(ChangeTest, SourceMapOfADiff) {
    std::string changed = edited(edited(base, " mtu 9000\n", " mtu 1500\n"), " label uplink\n", "");
    // XML forbids two hyphens in a row inside a comment, so the name "new--.cfg" has to come out
    // as "new- -.cfg". The XPath form below has no such rule and writes its position after a hash
    // sign.
    diffed xml = diff(base, changed, QEL_XML, "old.cfg", "new--.cfg");
    EXPECT_NE(xml.text.find("        <!-- new- -.cfg:4 -->\n        <mtu>1500</mtu>"), std::string::npos)
        << xml.text;
    EXPECT_NE(xml.text.find("        <!-- old.cfg:9 -->\n        <label " + nc + ">uplink</label>"),
              std::string::npos)
        << xml.text;
    diffed lines = diff(base, changed, QEL_XPATHS, "old.cfg", "new.cfg");
    EXPECT_EQ(lines.text,
              "+ " + ifc + "[interface-name='GigabitEthernet0/0/0/0']/mtu 1500 # new.cfg:4\n"
                           "- " +
                  vlan + "[interface-name='GigabitEthernet0/0/0/2'][vlan-id='100']/label[.='uplink'] # old.cfg:9\n");
}

TEST_F(ChangeTest, SourceMapOfAConfiguration) {
    struct entry {
        uint32_t line;
        std::string xpath;
        std::string value;
        bool operator==(const entry &) const = default;
    };
    std::vector<entry> got;
    std::string config = "interface Gi0/1\n mtu 9000\n shutdown\n!\nhostname r1\ninterface Gi0/1 mtu 1500\n";
    EXPECT_EQ(qel_map_config(
                  config.c_str(),
                  [](uint32_t line, const char *xpath, const char *value, void *arg) {
                      static_cast<std::vector<entry> *>(arg)->push_back(
                          {line, xpath, value ? value : "(none)"});
                  },
                  nullptr, &got),
              0u);
    // The mtu set twice stands at the line that set it last.
    std::vector<entry> want = {
        {3, ifc + "[interface-name='Gi0/1']/shutdown", "(none)"},
        {5, "/Orvex-shellutil-cfg:host-name", "r1"},
        {6, ifc + "[interface-name='Gi0/1']/mtu", "1500"},
    };
    EXPECT_EQ(got, want);
}

TEST_F(ChangeTest, AllocationFailureSweep) {
    // No crash and no leak (the sanitizer build checks); the change is whole,
    // or the call says memory ran out and hands back nothing.
    std::string changed = edited(edited(base, " mtu 9000\n", " mtu 1500\n"), " label uplink\n", "");
    for (qel_format format : {QEL_XML, QEL_JSON, QEL_XPATHS}) {
        SCOPED_TRACE(format);
        // The lambda runs a complete diff for each allocation made to fail. In a run where none
        // fails both changes must be there, so the sweep cannot pass on a diff that does nothing.
        qel_test::sweep_counts counts = qel_test::allocation_sweep([&](const qel_test::failing_allocation &failing) {
            diffed d;
            qel_test::capture_stderr([&] { d = diff(base, changed, format); });
            if (failing.none()) {
                EXPECT_EQ(d.changes, 2u);
            }
            EXPECT_TRUE(d.rc == 0 || (d.rc == QEL_ERR_NOMEM && d.text.empty())) << failing << ": " << d.rc;
            qel_trace_reset("qel/err");
        });
        // Guards the sweep itself: with a count of zero it would have passed without reaching any
        // libxml2 allocation.
        EXPECT_GT(counts.libxml2, 0u);
    }
}

// ---- libyang applies the edit-config ---------------------------------------

// Every module of examples/yang.
class yang_context : public qel_test::example_yang {
public:
    yang_context() : example_yang(examples + "/yang") {}
};

// The same namespace that the nc constant declares. removes() looks the attribute up by this URI,
// so the prefix used in the document does not matter.
constexpr const char *netconf_ns = "urn:ietf:params:xml:ns:netconf:base:1.0";

// A data tree that applies an edit-config's operations as a NETCONF server
// does with the default operation merge: "remove" deletes a node, every other
// element is merged in.
class applied_tree {
public:
    // The tree points into the context's schema, so the context must outlive it; the tests declare
    // the context first for that reason. Strict parsing turns an element the schema does not know
    // into an error, and validation adds default nodes, which collect() leaves out again.
    applied_tree(const yang_context &ctx, const std::string &data) : ctx_(ctx.get()) {
        EXPECT_EQ(lyd_parse_data_mem(ctx_, data.c_str(), LYD_XML, LYD_PARSE_STRICT,
                                     LYD_VALIDATE_PRESENT, &tree_),
                  LY_SUCCESS)
            << data;
    }
    ~applied_tree() { lyd_free_all(tree_); }
    // The destructor frees the tree, so a copy would free it a second time.
    applied_tree(const applied_tree &) = delete;
    applied_tree &operator=(const applied_tree &) = delete;

    // Finds the config element below the root and applies its children one after the other, each
    // starting with no parent, an empty path and no module. It returns void because the ASSERT
    // macros need that; they leave only the function they stand in, so a failure deeper down does
    // not stop the remaining siblings.
    void apply(const std::string &edit_config) {
        xmlDocPtr doc = xmlReadMemory(edit_config.data(), int(edit_config.size()), nullptr, nullptr, 0);
        ASSERT_NE(doc, nullptr) << edit_config;
        xmlNodePtr config = nullptr;
        for (xmlNodePtr c = xmlDocGetRootElement(doc)->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(c->name), "config") == 0)
                config = c;
        ASSERT_NE(config, nullptr);
        for (xmlNodePtr c = config->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) apply_element(c, nullptr, "", nullptr);
        xmlFreeDoc(doc);
    }

    // Every node of the tree as its path and value, sorted: equal for equal
    // trees whatever the order of their siblings.
    std::vector<std::string> contents() const {
        std::vector<std::string> out;
        // Walks forward only, which reaches every top-level node because tree_ is kept at the
        // first sibling.
        for (const lyd_node *top = tree_; top; top = top->next) collect(top, out);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // Implicit nodes (empty non-presence containers) hold no data.
    static void collect(const lyd_node *node, std::vector<std::string> &out) {
        // A container carries this flag only while everything in it is default as well, so
        // returning here loses no explicit data.
        if (node->flags & LYD_DEFAULT) return;
        // The standard path includes list keys and leaf-list values, so two entries of one list
        // give different strings. The path is allocated for the caller, hence the free; inner
        // nodes have no value and are written with an empty one.
        char *path = lyd_path(node, LYD_PATH_STD, nullptr, 0);
        const char *value = lyd_get_value(node);
        out.push_back(std::string(path ? path : "") + " = " + (value ? value : ""));
        std::free(path);
        for (const lyd_node *c = lyd_child(node); c; c = c->next) collect(c, out);
    }

    static std::string text_of(xmlNodePtr e) {
        xmlChar *t = xmlNodeGetContent(e);
        std::string s = t ? reinterpret_cast<const char *>(t) : "";
        xmlFree(t);
        return s;
    }

    // Looks at the element's own attribute only. Any operation other than "remove", or none,
    // counts as a merge.
    static bool removes(xmlNodePtr e) {
        xmlChar *op = xmlGetNsProp(e, reinterpret_cast<const xmlChar *>("operation"),
                                   reinterpret_cast<const xmlChar *>(netconf_ns));
        bool remove = op && std::strcmp(reinterpret_cast<const char *>(op), "remove") == 0;
        xmlFree(op);
        return remove;
    }

    // libyang places the keys first among a list's children, so the loop may stop at the first
    // child that is no key.
    static bool is_key_name(const lysc_node *list, const char *name) {
        for (const lysc_node *k = lysc_node_child(list); k && lysc_is_key(k); k = k->next)
            if (std::strcmp(k->name, name) == 0) return true;
        return false;
    }

    // XPath literals have no escape character, so the quote is chosen by the value: Gi0/1 goes in
    // single quotes, a value with an apostrophe in double ones. A value may therefore hold one
    // kind of quote but not both.
    static std::string quoted(const std::string &v) {
        return v.find('\'') == std::string::npos ? "'" + v + "'" : "\"" + v + "\"";
    }

    // Builds the data path of one element step by step, then removes or creates that node and
    // recurses. For a label it grows from /Orvex-vlan-cfg:vlans over
    // /vlan[interface-name='Gi0/2'][vlan-id='100'] to /label[.='uplink']. The schema decides what
    // a step needs: keys for a list entry, the value for a leaf-list, nothing more for the rest.
    void apply_element(xmlNodePtr e, const lysc_node *parent, const std::string &path,
                       const lys_module *parent_module) {
        const lys_module *module = e->ns ? ly_ctx_get_module_implemented_ns(
                                               ctx_, reinterpret_cast<const char *>(e->ns->href))
                                         : parent_module;
        ASSERT_NE(module, nullptr) << e->name;
        const char *name = reinterpret_cast<const char *>(e->name);
        const lysc_node *schema = lys_find_child(parent, module, name, 0, 0, 0);
        ASSERT_NE(schema, nullptr) << name;
        // The module name is written only where it differs from the parent's, at the top and where
        // another module augments the tree; below that, libyang takes it over from the parent
        // step.
        std::string step = path + "/" + (module != parent_module ? std::string(module->name) + ":" : "") + name;
        if (schema->nodetype == LYS_LIST) {
            for (const lysc_node *k = lysc_node_child(schema); k && lysc_is_key(k); k = k->next)
                for (xmlNodePtr c = e->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(c->name), k->name) == 0)
                        step += std::string("[") + k->name + "=" + quoted(text_of(c)) + "]";
        }
        // Of use only for leaves and leaf-lists; for an inner node this is the joined text of all
        // descendants, and nothing reads it.
        std::string value = text_of(e);
        if (schema->nodetype == LYS_LEAFLIST) step += "[.=" + quoted(value) + "]";
        if (removes(e)) {
            lyd_node *found = nullptr;
            // Stricter than NETCONF, where "remove" tolerates a missing node: a diff against OLD
            // has no reason to remove what OLD does not hold, so that fails the test.
            ASSERT_EQ(lyd_find_path(tree_, step.c_str(), 0, &found), LY_SUCCESS) << "nothing to remove at " << step;
            // Move on before freeing, or tree_ would point to freed memory. If the node was the
            // only one at the top, tree_ becomes null, which new_path() can start from.
            if (found == tree_) tree_ = tree_->next;
            lyd_free_tree(found);
            return;
        }
        if (schema->nodetype & (LYS_LEAF | LYS_LEAFLIST)) {
            // An identity's prefix names its module by the namespace it is bound to.
            if (size_t colon = value.find(':'); colon != std::string::npos) {
                // lyd_new_path expects the module's name before the colon, while the XML has a
                // prefix bound somewhere on the element or above it. If the part before the first
                // colon is not a bound prefix, as in an ordinary text with a colon, the value
                // stays as it is.
                xmlNsPtr ns = xmlSearchNs(e->doc, e, reinterpret_cast<const xmlChar *>(value.substr(0, colon).c_str()));
                if (ns)
                    if (const lys_module *m = ly_ctx_get_module_implemented_ns(ctx_, reinterpret_cast<const char *>(ns->href)))
                        value = std::string(m->name) + value.substr(colon);
            }
            ASSERT_EQ(new_path(step, value.c_str()), LY_SUCCESS) << step << " " << value;
            return;
        }
        ASSERT_EQ(new_path(step, nullptr), LY_SUCCESS) << step;
        for (xmlNodePtr c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            // The keys are already part of the predicate and were created along with the entry.
            if (schema->nodetype == LYS_LIST && is_key_name(schema, reinterpret_cast<const char *>(c->name)))
                continue;
            apply_element(c, schema, step, module);
        }
    }

    // Creates the node with any missing parents; the update flag makes an existing leaf take the
    // new value instead of being an error, which is what merge means.
    LY_ERR new_path(const std::string &path, const char *value) {
        lyd_node *made = nullptr;
        LY_ERR rc = lyd_new_path(tree_, ctx_, path.c_str(), value, LYD_NEW_PATH_UPDATE, &made);
        // The first node made in an empty tree becomes the tree. The lines below climb to the top
        // and back to the first sibling, since libyang may insert a new top-level node ahead of
        // the current one.
        if (!tree_) tree_ = made ? lyd_first_sibling(made) : nullptr;
        while (tree_ && tree_->parent) tree_ = lyd_parent(tree_);
        if (tree_) tree_ = lyd_first_sibling(tree_);
        return rc;
    }

    ly_ctx *ctx_;
    // Null, or the first of the top-level siblings. collect() starts from it and the removal of
    // the first node relies on it.
    lyd_node *tree_ = nullptr;
};

// The bare content of the config element for libyang to parse. Unlike config_data() it keeps the
// indentation, which the parser ignores between elements.
std::string data_of(const std::string &config) {
    std::string document = converted(config, QEL_XML);
    size_t open = document.find("<config>");
    size_t close = document.rfind("</config>");
    if (open == std::string::npos || close == std::string::npos) return {};
    return document.substr(open + 8, close - open - 8);
}

TEST_F(ChangeTest, LibyangAppliesTheDiffAndGetsNew) {
    yang_context ctx;
    std::vector<diff_case> cases = diff_cases();
    std::string router = qel_test::read_file(examples + "/router.cfg");
    std::string changed = edited(router, " mtu 1514\n shutdown\n", " mtu 9216\n");
    changed = edited(changed, "  interface GigabitEthernet0/0/0/1\n   passive\n  !\n", "");
    changed += "interface GigabitEthernet0/0/0/5\n mtu 1500\n ipv4 address 10.5.0.1 255.255.0.0\n!\n";
    cases.push_back({"router.cfg", router, changed, 0, {}});
    // Swapping the two sides turns additions into removals and the other way round, so both
    // directions are tried on the large configuration. The count of 0 is a filler that this test
    // does not read.
    cases.push_back({"router.cfg reversed", changed, router, 0, {}});
    for (const diff_case &c : cases) {
        if (!c.lines.empty()) continue;
        SCOPED_TRACE(c.name);
        applied_tree result(ctx, data_of(c.old_config));
        applied_tree wanted(ctx, data_of(c.new_config));
        std::string change = diff(c.old_config, c.new_config, QEL_XML).text;
        result.apply(change);
        EXPECT_EQ(result.contents(), wanted.contents()) << change;
    }
}

TEST_F(ChangeTest, LibyangTellsAWrongDiff) {
    // The same check fails for a diff that merges what it should remove.
    yang_context ctx;
    std::string changed = edited(base, " label uplink\n", "");
    std::string change = diff(base, changed, QEL_XML).text;
    // With the attribute and the space before it cut out, the element is a plain label with the
    // value uplink. Merging that into OLD changes nothing, so the result still holds the label NEW
    // lacks and the two contents must differ.
    size_t at = change.find(" " + nc);
    ASSERT_NE(at, std::string::npos);
    change.erase(at, nc.size() + 1);
    applied_tree result(ctx, data_of(base));
    applied_tree wanted(ctx, data_of(changed));
    result.apply(change);
    EXPECT_NE(result.contents(), wanted.contents());
}

}  // namespace
