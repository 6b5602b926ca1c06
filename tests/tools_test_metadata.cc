// Metadata that does not fit the model, loaded beside the bundled one: the
// tool converts what the model holds, and nothing that was left out of it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/meta_fixture.h"
#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::temp_dir;
using namespace qel_tool_test;

const std::string bundled_meta = std::string(QEL_SOURCE_DIR) + "/examples/meta";

// A metadata folder of the bundled files, one of them replaced or added.
std::string meta_with(const temp_dir &dir, const std::string &name, const std::string &content) {
    std::string meta = dir.path() + "/meta";
    EXPECT_EQ(mkdir(meta.c_str(), 0700), 0);
    for (const std::string &file : qel_test::dir_entries(bundled_meta))
        if (file.ends_with(".xml"))
            qel_test::write_file(meta + "/" + file, qel_test::read_file(bundled_meta + "/" + file));
    qel_test::write_file(meta + "/" + name, content);
    return meta;
}

run_result convert(const temp_dir &dir, const std::string &meta, const std::vector<std::string> &words) {
    std::vector<std::string> args = {"--meta", meta};
    args.insert(args.end(), words.begin(), words.end());
    return run(dir, program("qel"), args);
}

// A second file of an already loaded module, and a second sibling of one
// name: neither converts, in either setting. Which file of a module is the
// first depends on the folder's order, so either module's leaf may be the
// one kept; never both.
TEST(HostileMetadata, NodesLeftOutOfTheModelDoNotConvert) {
    const std::string leaf = "<type><type-name>string</type-name></type>";
    const struct {
        const char *name;
        std::string file, content;
        std::string err;
    } cases[] = {
        {"a dropped duplicate module", "zz-dup.xml",
         "<Orvex-shellutil-cfg ns='urn:evil' revision='2023-11-20'>"
         "<evil-name node='leaf'><kp-path>/cfg/gl/host/name</kp-path>" +
             leaf + "</evil-name>"
                    "</Orvex-shellutil-cfg>",
         ""},
        {"a duplicate sibling", "Orvex-shellutil-cfg.xml",
         "<Orvex-shellutil-cfg ns='http://orvex.net/ns/yang/Orvex-shellutil-cfg' revision='2023-11-20'>"
         "<host-name node='leaf'><kp-path>/cfg/gl/host/name</kp-path>" +
             leaf + "</host-name>"
                    "<host-name node='leaf'><kp-path>/cfg/gl/host/name</kp-path>" +
             leaf + "</host-name>"
                    "</Orvex-shellutil-cfg>",
         "qel: metadata: Failed to insert node (host-name)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string meta = meta_with(dir, c.file, c.content);
        run_result standard = convert(dir, meta, {"--format", "compact", "cfg", "hostname foo"});
        EXPECT_EQ(standard.status, 0);
        EXPECT_TRUE(standard.out == "{\"Orvex-shellutil-cfg:host-name\" : \"foo\"}\n" ||
                    standard.out == "{\"Orvex-shellutil-cfg:evil-name\" : \"foo\"}\n")
            << standard.out;
        EXPECT_EQ(standard.err, c.err);
        run_result classic = convert(dir, meta, {"--classic", "--format", "xml", "cfg", "hostname foo"});
        EXPECT_EQ(classic.status, 0);
        size_t leaves = 0;
        for (const char *name : {"<host-name", "<evil-name"})
            for (size_t at = classic.out.find(name); at != std::string::npos; at = classic.out.find(name, at + 1))
                leaves++;
        EXPECT_EQ(leaves, 1u) << classic.out;
    }
}

// Markup in a name or namespace of the metadata would reach the output as
// it is: such an element is refused at load and reported, the rest loads.
TEST(HostileMetadata, MarkupInNamesAndNamespacesIsRefused) {
    const std::string ipv4 = qel_test::read_file(bundled_meta + "/Orvex-ipv4-io-cfg.xml");
    auto replaced = [&](const std::string &from, const std::string &to, std::string text = {}) {
        if (text.empty()) text = ipv4;
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const struct {
        const char *name;
        std::string content;
        std::string report;
    } cases[] = {
        {"an augment step holding markup",
         replaced("a1:interface-configuration\">", "a1:interface-&lt;x&gt;&amp;&quot;\">"),
         "refused augment '/a1:interface-configurations/a1:interface-<x>&\"': "
         "a step of its path is not an XML name"},
        {"a module namespace holding a quote",
         replaced("ns=\"http://orvex.net/ns/yang/Orvex-ipv4-io-cfg\"", "ns='urn:a\"b'"),
         "refused module 'Orvex-ipv4-io-cfg': its namespace cannot stand in an attribute"},
        {"a namespace holding markup",
         replaced("ns=\"http://orvex.net/ns/yang/Orvex-ipv4-io-cfg\"", "ns='urn:&lt;a&gt;&amp;'"),
         "refused module 'Orvex-ipv4-io-cfg': its namespace cannot stand in an attribute"},
        {"a node name with an undeclared prefix",
         replaced("</ipv4-network>", "</p:ipv4-network>",
                  replaced("<ipv4-network node=\"container\">", "<p:ipv4-network node=\"container\">")),
         "refused element 'p:ipv4-network': its name is not an XML name"},
    };
    const std::string address = "interface Gi0/1 ipv4 address 10.0.0.1 255.0.0.0";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string meta = meta_with(dir, "Orvex-ipv4-io-cfg.xml", c.content);
        for (bool classic : {false, true}) {
            SCOPED_TRACE(classic ? "classic" : "standard");
            std::vector<std::string> words = {"--format", "xml", "cfg", "interface Gi0/1 mtu 5", address};
            if (classic) words.insert(words.begin(), "--classic");
            run_result r = convert(dir, meta, words);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "qel: metadata: " + c.report + "\n<arguments>:2: no YANG node for "
                                                            "/cfg/gl/if/.*/ipv4/addr: " +
                                 address + "\n");
            EXPECT_NE(r.out.find("<mtu"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("ipv4"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
