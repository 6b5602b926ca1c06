// The document writers: skeletons, XML, NETCONF rpc and JSON output.
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_test_doc.h"
#include "support/work_meter.h"

using namespace output_test;

namespace {

// JSON output uses the last part of this namespace, from "Orvex" on, as the module name in
// "Orvex-mod-cfg:system". XML output keeps the whole namespace in the xmlns text.
const std::string orvex_ns = "http://example.com/ns/yang/Orvex-mod-cfg";

using WritersTest = OutputTest;

TEST_F(WritersTest, SkeletonsFollowTheSettings) {
    // Both settings together choose the skeleton. With qel_config 1 it is edit-config in the forms
    // tried here; with 0 the compact form 4 has the single element qel$filter, which is root and
    // insertion point at once, while forms 1 and 2 have get with filter below it.
    struct {
        int32_t qel_config, type_print;
        std::vector<std::string> names;  // root, then its subtree in document order
        std::string insertion;
    } cases[] = {
        {1, 1, {"edit-config", "target", "candidate", "config"}, "config"},
        {1, 4, {"edit-config", "target", "candidate", "config"}, "config"},
        {0, 1, {"get", "filter"}, "filter"},
        {0, 2, {"get", "filter"}, "filter"},
        {2, 0, {"get", "filter"}, "filter"},
        {0, 4, {"qel$filter"}, "qel$filter"},
    };
    for (auto &c : cases) {
        // Cleared before the document is built, so that the check at the end of the loop shows
        // that building a skeleton leaves the flag down.
        qel::content_flag = 0;
        xmlNodePtr at = new_document(c.type_print, c.qel_config);
        SCOPED_TRACE("qel_config " + std::to_string(c.qel_config) + ", type_print " +
                     std::to_string(c.type_print));
        std::vector<std::string> names;
        // A lambda cannot call itself by name, so it receives itself as the argument self. A name
        // is recorded before the children are visited, which gives the document order that the
        // table lists.
        auto walk = [&](auto &self, xmlNodePtr n) -> void {
            names.push_back(reinterpret_cast<const char *>(n->name));
            EXPECT_EQ(n->ns, nullptr);
            EXPECT_EQ(n->properties, nullptr);
            for (xmlNodePtr child = n->children; child; child = child->next) self(self, child);
        };
        walk(walk, xmlDocGetRootElement(doc));
        EXPECT_EQ(names, c.names);
        // An ASSERT, because the next lines read through the pointer.
        ASSERT_NE(at, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char *>(at->name), c.insertion.c_str());
        EXPECT_EQ(at->children, nullptr);
        EXPECT_EQ(qel::content_flag, 0);  // a skeleton alone is no content
    }
    // A non-null start value that is never dereferenced. It proves that build_skeleton writes null
    // through the pointer when there is no document, instead of leaving the old value in place.
    xmlNodePtr at = reinterpret_cast<xmlNodePtr>(1);
    qel::build_skeleton(nullptr, &at);
    EXPECT_EQ(at, nullptr);
}

// The configuration leaf mtu 1500 below system, in a module whose namespace
// ends in Orvex-mod-cfg.
void add_orvex_system(xmlNodePtr at, const std::string &first_name) {
    // Only system carries a module in its name; mtu is added with its bare name. The caller
    // chooses how the first name is written, because the compact form expects module:name rather
    // than an xmlns text.
    xmlNodePtr system = add(at, first_name, "container");
    add(system, "mtu", "leaf", "1500");
}

TEST_F(WritersTest, IndentedJsonOfAConfigurationLeaf) {
    // The arguments are type_print and qel_config: 2 is indented JSON, and 1 makes the leaf print
    // its own "value". The number comes out as the string "1500".
    add_orvex_system(new_document(2, 1), qualified("system", orvex_ns));
    EXPECT_EQ(printed(),
              "{\n"
              "  \"Orvex-mod-cfg:system\" : {\n"
              "    \"mtu\" : \"1500\"\n"
              "  }\n"
              "}\n");
}

TEST_F(WritersTest, RpcWrappedXmlOfAConfigurationLeaf) {
    // The third argument asks for the rpc wrapper, which moves the whole document in by two more
    // spaces. A leaf value stands on a line of its own, indented one level deeper than its tags.
    add_orvex_system(new_document(1, 1, 1), qualified("system", orvex_ns));
    EXPECT_EQ(printed(),
              "<rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
              "  <edit-config>\n"
              "    <target>\n"
              "      <candidate/>\n"
              "    </target>\n"
              "    <config>\n"
              "      <system xmlns=\"http://example.com/ns/yang/Orvex-mod-cfg\">\n"
              "        <mtu>\n"
              "          1500\n"
              "        </mtu>\n"
              "      </system>\n"
              "    </config>\n"
              "  </edit-config>\n"
              "</rpc>\n");
}

TEST_F(WritersTest, XmlWithoutTheRpcWrapper) {
    add_orvex_system(new_document(1, 1, 0), qualified("system", orvex_ns));
    EXPECT_EQ(printed(),
              "<edit-config>\n"
              "  <target>\n"
              "    <candidate/>\n"
              "  </target>\n"
              "  <config>\n"
              "    <system xmlns=\"http://example.com/ns/yang/Orvex-mod-cfg\">\n"
              "      <mtu>\n"
              "        1500\n"
              "      </mtu>\n"
              "    </system>\n"
              "  </config>\n"
              "</edit-config>\n");
}

TEST_F(WritersTest, CompactJsonIsOneLine) {
    // In the compact form the first element is already named module:name.
    add_orvex_system(new_document(4, 1), "Orvex-mod-cfg:system");
    // The text ends without a line end, and the only blanks left are those around the colon.
    EXPECT_EQ(printed(), "{\"Orvex-mod-cfg:system\" : {\"mtu\" : \"1500\"}}");
}

TEST_F(WritersTest, SiblingsAreSeparatedAndLastMembersCarryNoComma) {
    xmlNodePtr at = new_document(2, 0);
    xmlNodePtr a = add(at, qualified("a", "urn:a"), "container");
    add(a, "x", "leaf");
    add(a, "y", "leaf");
    xmlNodePtr b = add(at, qualified("b", "urn:b"), "container");
    add(b, "z", "leaf");
    add(b, "empty", "container");
    // With qel_config 0 the values come from this table by leaf name. It has no y, so y prints [
    // null ]; x and z get their values although they are in different containers.
    kvTab = getKeyValue("{'x':'1', 'z':'3'}");
    EXPECT_EQ(printed(),
              "{\n"
              "  \"a\" : {\n"
              "    \"x\" : \"1\",\n"
              "    \"y\" : [ null ]\n"
              "  },\n"
              "  \"b\" : {\n"
              "    \"z\" : \"3\",\n"
              "    \"empty\" : {\n"
              "    }\n"
              "  }\n"
              "}\n");
}

// A list with the key children name and unit and the leaf mtu.
xmlNodePtr add_interface_list(xmlNodePtr parent) {
    // The keys are added before mtu, so the children stand in the order name, unit, mtu that the
    // expected texts rely on. The keys get no "value" and therefore print empty in the
    // configuration form, where mtu prints 9000.
    xmlNodePtr list = xmlNewNode(nullptr, BAD_CAST "interface");
    add_key(list, "name");
    add_key(list, "unit");
    xmlSetProp(list, BAD_CAST "node", BAD_CAST "list");
    xmlAddChild(parent, list);
    add(list, "mtu", "leaf", "9000");
    return list;
}

TEST_F(WritersTest, ListChildrenBecomeObjectsOfTheArray) {
    // Each child of the list becomes an object of its own in the array: three children give three
    // objects, not one entry with three members.
    add_interface_list(add(new_document(2, 1), qualified("sys", "urn:s"), "container"));
    EXPECT_EQ(printed(),
              "{\n"
              "  \"sys\" : {\n"
              "    \"interface\" : [\n"
              "      {\n"
              "        \"name\" : [ null ]\n"
              "      },\n"
              "      {\n"
              "        \"unit\" : [ null ]\n"
              "      },\n"
              "      {\n"
              "        \"mtu\" : \"9000\"\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

TEST_F(WritersTest, ListInXmlAndCompactJson) {
    add_interface_list(add(new_document(1, 1, 0), qualified("sys", "urn:s"), "container"));
    EXPECT_EQ(printed(),
              "<edit-config>\n"
              "  <target>\n"
              "    <candidate/>\n"
              "  </target>\n"
              "  <config>\n"
              "    <sys xmlns=\"urn:s\">\n"
              "      <interface>\n"
              "        <name/>\n"
              "        <unit/>\n"
              "        <mtu>\n"
              "          9000\n"
              "        </mtu>\n"
              "      </interface>\n"
              "    </sys>\n"
              "  </config>\n"
              "</edit-config>\n");

    add_interface_list(add(new_document(4, 0), "mod:sys", "container"));
    // The document now has qel_config 0, so the 9000 stored in mtu is not read. Only name is in
    // the table; unit and mtu both print [ null ].
    kvTab = getKeyValue("{'name':'Gi0'}");
    EXPECT_EQ(printed(),
              "{\"mod:sys\" : {\"interface\" : [{\"name\" : \"Gi0\"},{\"unit\" : [ null ]},"
              "{\"mtu\" : [ null ]}]}}");
}

TEST_F(WritersTest, HelperValuesNoDocumentCanCarryAreLeftOut) {
    add_interface_list(add(new_document(4, 0), "mod:sys", "container"));
    // The name holds the control character 0x01, which XML 1.0 does not allow, and the unit ends
    // in a lone 0xE9, which is not valid UTF-8. Both leaves print as if they had no value. The
    // value of mtu has the same letter as proper UTF-8 and a tab; it is kept, and the tab is
    // escaped in JSON.
    kvTab = getKeyValue("{'name':'G\x01i0', 'unit':'caf\xe9', 'mtu':'caf\xc3\xa9\t1'}");
    EXPECT_EQ(printed(),
              "{\"mod:sys\" : {\"interface\" : [{\"name\" : [ null ]},{\"unit\" : [ null ]},"
              "{\"mtu\" : \"caf\xc3\xa9\\t1\"}]}}");
    // The descriptor belongs to an error record with two text arguments. One such record is
    // expected for name and one for unit, in document order, and none for mtu.
    constexpr uint64_t err_two_texts = qel::trace_descriptor<const char *, const char *>(qel::level_err);
    for (const char *leaf : {"name", "unit"})
        expected_errors.push_back({err_two_texts, std::string("ERR:print_document Leaving out the value of ") +
                                                      leaf + ": bytes no document can carry"});
}

TEST_F(WritersTest, LeafListPrintsAsALeafInXmlAndJson) {
    // The XML form has the edit-config skeleton around the content, so only the fragment for c is
    // looked up there. The JSON form prints no skeleton and is compared whole. In both, alias
    // without a value is an empty leaf.
    for (int32_t form : {1, 2}) {
        xmlNodePtr c = add(new_document(form, 1, 0), qualified("c", "urn:c"), "container");
        add(c, "address", "leaf-list", "10.0.0.1");
        add(c, "alias", "leaf-list");
        std::string out = printed();
        if (form == 1) {
            EXPECT_NE(out.find("    <c xmlns=\"urn:c\">\n"
                               "      <address>\n"
                               "        10.0.0.1\n"
                               "      </address>\n"
                               "      <alias/>\n"
                               "    </c>\n"),
                      std::string::npos)
                << out;
        } else {
            EXPECT_EQ(out,
                      "{\n"
                      "  \"c\" : {\n"
                      "    \"address\" : \"10.0.0.1\",\n"
                      "    \"alias\" : [ null ]\n"
                      "  }\n"
                      "}\n");
        }
    }
}

TEST_F(WritersTest, KindsWithoutMembersOfTheirOwnAreTransparentInJson) {
    // The choice and its case add no braces and no names, so port appears as a direct member of c.
    // The same holds for interfaces, which has no kind at all.
    xmlNodePtr c = add(new_document(2, 1), qualified("c", "urn:c"), "container");
    xmlNodePtr choice = add(c, "transport", "choice");
    xmlNodePtr kase = add(choice, "tcp", "case");
    add(kase, "port", "leaf", "22");
    xmlNodePtr target = add(c, "interfaces");  // an augment target step: no "node"
    add(target, "speed", "leaf", "10G");
    // This last child writes nothing, so speed must come out as the last member, without a comma
    // after it.
    add(c, "unnamed", "");
    EXPECT_EQ(printed(),
              "{\n"
              "  \"c\" : {\n"
              "    \"port\" : \"22\",\n"
              "    \"speed\" : \"10G\"\n"
              "  }\n"
              "}\n");
}

// A list child or container member of a kind that writes nothing leaves an
// empty object, and the separators around it stay: valid in both JSON forms.
TEST_F(WritersTest, MembersThatWriteNothingKeepJsonValid) {
    // The kinds belong to the children name, unit and mtu in that order. In an array such a child
    // still takes up an object: leaf, "" and leaf give three objects with an empty one in the
    // middle, so the commas need no special case.
    const struct {
        const char *name;
        int32_t form;
        std::vector<const char *> kinds;  // of the list's three children
        std::string json;
    } cases[] = {
        {"last child", 4, {"leaf", "leaf", "choice"}, "{\"mod:sys\" : {\"interface\" : [{\"name\" : [ null ]},{\"unit\" : [ null ]},{}]}}"},
        {"middle child, no kind", 4, {"leaf", "", "leaf"}, "{\"mod:sys\" : {\"interface\" : [{\"name\" : [ null ]},{},{\"mtu\" : [ null ]}]}}"},
        {"every child", 4, {"anydata", "typo", "choice"}, "{\"mod:sys\" : {\"interface\" : [{},{},{}]}}"},
        {"indented", 2, {"leaf", "choice", "leaf"}, "{\n  \"mod:sys\" : {\n    \"interface\" : [\n      {\n        \"name\" : [ null ]\n      },\n"
                                                    "      {\n      },\n      {\n        \"mtu\" : [ null ]\n      }\n    ]\n  }\n}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // qel_config is 0 and the test sets no table, so every leaf here prints [ null ].
        xmlNodePtr sys = add(new_document(c.form, 0), "mod:sys", "container");
        xmlNodePtr list = add(sys, "interface", "list");
        add(list, "name", c.kinds[0]);
        add(list, "unit", c.kinds[1]);
        add(list, "mtu", c.kinds[2]);
        EXPECT_EQ(printed(), c.json);
    }
    // A container whose one member writes nothing is an empty object.
    xmlNodePtr top = add(new_document(4, 0), "mod:a", "container");
    // A leaf prints only its own line, so the x below b leaves no trace in the output. The empty
    // container c comes out as {}.
    add(add(top, "b", "leaf"), "x", "leaf");
    add(top, "c", "container");
    EXPECT_EQ(printed(), "{\"mod:a\" : {\"b\" : [ null ],\"c\" : {}}}");
}

TEST_F(WritersTest, ClosingNamesDropTheXmlnsText) {
    // Calling xml_text directly skips new_document, so the settings it depends on are set here.
    // The configuration form is needed for the leaf to print its "value".
    set_qel_config(1);
    set_type_print(1);
    // The start tag repeats the whole name with its xmlns text, while the end tag stops before the
    // blank or tab in front of "xmlns=". The name "two words" shows that a blank alone does not
    // cut it.
    struct {
        std::string name;
        const char *value;
        std::string expected;
    } cases[] = {
        {qualified("hostname", "urn:h"), "r1", "<hostname xmlns=\"urn:h\">\n  r1\n</hostname>\n"},
        {"top\txmlns=\"urn:t\"", "v", "<top\txmlns=\"urn:t\">\n  v\n</top>\n"},
        {qualified("flag", "urn:f"), nullptr, "<flag xmlns=\"urn:f\"/>\n"},
        {"two words", "v", "<two words>\n  v\n</two words>\n"},
        {"empty", "", "<empty>\n  \n</empty>\n"},
    };
    for (auto &c : cases) {
        xmlNodePtr leaf = xmlNewNode(nullptr, BAD_CAST c.name.c_str());
        // No "value" and an empty one are different: the first gives a self-closing tag, the
        // second a start and an end tag around a line that holds only its indentation.
        if (c.value) xmlSetProp(leaf, BAD_CAST "value", BAD_CAST c.value);
        xmlSetProp(leaf, BAD_CAST "node", BAD_CAST "leaf");
        char *text = qel::xml_text(leaf, 0);
        EXPECT_STREQ(text, c.expected.c_str()) << c.name;
        // The text belongs to the caller and is released with free(), whereas the node, which is
        // in no document, goes back to libxml2.
        std::free(text);
        xmlFreeNode(leaf);
    }
    EXPECT_EQ(qel::xml_text(nullptr, 0), nullptr);
}

TEST_F(WritersTest, ValuesComeFromKvTabOutsideTheConfigurationForm) {
    // Builds the same tree for either setting. The leaf mtu has the value 1500 in both, so any
    // difference in the output comes from qel_config and the table.
    auto build = [&](int32_t qel_config) {
        xmlNodePtr at = new_document(1, qel_config, 0);
        xmlNodePtr top = add(at, qualified("interfaces", "urn:i"), "container");
        xmlNodePtr list = xmlNewNode(nullptr, BAD_CAST "interface");
        add_key(list, "interface-name");
        xmlSetProp(list, BAD_CAST "node", BAD_CAST "list");
        xmlAddChild(top, list);
        add(list, "mtu", "leaf", "1500");
    };
    // The keys differ from the element names on purpose: Interface_Name has to answer
    // interface-name and MTU has to answer mtu, so neither case nor "_" against "-" matters in the
    // lookup.
    const char *kv = "{'Interface_Name':'Gi0/0/0/1', 'MTU':'9000'}";

    build(0);
    kvTab = getKeyValue(kv);
    EXPECT_EQ(printed(),
              "<get>\n"
              "  <filter>\n"
              "    <interfaces xmlns=\"urn:i\">\n"
              "      <interface>\n"
              "        <interface-name>\n"
              "          Gi0/0/0/1\n"
              "        </interface-name>\n"
              "        <mtu>\n"
              "          9000\n"
              "        </mtu>\n"
              "      </interface>\n"
              "    </interfaces>\n"
              "  </filter>\n"
              "</get>\n");

    freekvTab();  // without a table every leaf is empty, "value" or not
    EXPECT_EQ(printed(),
              "<get>\n"
              "  <filter>\n"
              "    <interfaces xmlns=\"urn:i\">\n"
              "      <interface>\n"
              "        <interface-name/>\n"
              "        <mtu/>\n"
              "      </interface>\n"
              "    </interfaces>\n"
              "  </filter>\n"
              "</get>\n");

    build(1);  // the configuration form reads "value" and never the table
    kvTab = getKeyValue(kv);
    std::string out = printed();
    // The key has an entry in the table but no "value" of its own, so it stays empty here, and mtu
    // shows 1500 instead of the 9000 in the table.
    EXPECT_NE(out.find("        <interface-name/>\n"
                       "        <mtu>\n"
                       "          1500\n"
                       "        </mtu>\n"),
              std::string::npos)
        << out;
}

TEST_F(WritersTest, NothingIsPrintedWithoutContent) {
    xmlNodePtr c = add(new_document(1, 1), qualified("c", "urn:c"), "container");
    add(c, "leaf", "leaf", "1");
    // The tree is complete at this point. Lowering the flag alone must silence both the XML and
    // the JSON form.
    qel::content_flag = 0;
    EXPECT_EQ(printed(), "");
    set_type_print(2);
    EXPECT_EQ(printed(), "");

    // Raised again so that the empty outputs that follow are due to the missing root or the null
    // document and not to the flag.
    qel::content_flag = 1;
    // The fixture's pointer gets a new document at once, so it does not go on pointing at the
    // freed one.
    xmlFreeDoc(doc);
    doc = xmlNewDoc(BAD_CAST "1.0");  // no root element
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(qel_test::capture_stdout([] { qel::print_document(nullptr); }), "");

    // A skeleton alone prints once content_flag is up.
    new_document(1, 0, 0);
    EXPECT_EQ(printed(), "<get>\n  <filter/>\n</get>\n");
    new_document(2, 0);
    EXPECT_EQ(printed(), "{\n}\n");
    new_document(4, 0);
    EXPECT_EQ(printed(), "{}");
    // json_text has nothing to say about the bare skeleton element and returns null, while
    // print_document still gives {} for the same document.
    EXPECT_EQ(qel::json_text(xmlDocGetRootElement(doc), 1), nullptr);
}

TEST_F(WritersTest, JsonStringsAreEscaped) {
    xmlNodePtr c = add(new_document(2, 1), qualified("c", "urn:c"), "container");
    add(c, "text", "leaf", "say \"hi\" \\ \t\n\r\b\f\x01\x1f\x7f \xc3\xa9 / end");
    // Names go through the same escaping as values, since a quote in a member name would end the
    // JSON string early.
    add(c, "odd\"name\\", "leaf");
    EXPECT_EQ(printed(),
              "{\n"
              "  \"c\" : {\n"
              "    \"text\" : \"say \\\"hi\\\" \\\\ "
              "\\t\\n\\r\\b\\f\\u0001\\u001f\x7f \xc3\xa9 / end\",\n"
              "    \"odd\\\"name\\\\\" : [ null ]\n"
              "  }\n"
              "}\n");
}

TEST_F(WritersTest, XmlTextIsEscapedAndNamesAreKept) {
    // The value holds tags and an entity that is already written out. Its "&amp;" must become
    // "&amp;amp;", or a reader would get back a plain "&". Quotes may stay as they are in element
    // text. The name of system is printed unescaped, because its xmlns quotes are part of the tag.
    const char *hostile = "</mtu><evil attr=\"1\">&amp; 'q'";
    xmlNodePtr c = add(new_document(1, 1, 1), qualified("system", "urn:a:b?x=1"), "container");
    add(c, "mtu", "leaf", hostile);
    std::string out = printed();
    EXPECT_NE(out.find("      <system xmlns=\"urn:a:b?x=1\">\n"
                       "        <mtu>\n"
                       "          &lt;/mtu&gt;&lt;evil attr=\"1\"&gt;&amp;amp; 'q'\n"
                       "        </mtu>\n"
                       "      </system>\n"),
              std::string::npos)
        << out;
    // The document is well formed and gives the value back.
    xmlDocPtr parsed = xmlReadMemory(out.data(), static_cast<int>(out.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(parsed, nullptr);
    xmlNodePtr n = xmlDocGetRootElement(parsed);
    // Walks down from the rpc root by local name. The type check skips the whitespace text nodes
    // that the indentation leaves between the elements.
    for (const char *step : {"edit-config", "config", "system", "mtu"}) {
        n = n->children;
        while (n && !(n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST step)))
            n = n->next;
        // Has to stop the test here, because the next step, or the read after the loop, goes
        // through n.
        ASSERT_NE(n, nullptr) << step;
    }
    xmlChar *content = xmlNodeGetContent(n);
    std::string value = reinterpret_cast<const char *>(content);
    xmlFree(content);
    xmlFreeDoc(parsed);
    // A reader gets the value together with the line end and indentation around it: ten blanks
    // before the value and eight before the end tag, which belong to the element's text in this
    // form.
    EXPECT_EQ(value, std::string("\n          ") + hostile + "\n        ");
}

TEST_F(WritersTest, LongLinesAreCutAndNeverInsideAnEntity) {
    set_qel_config(1);
    set_type_print(1);
    // The "&" would start at byte 4095 of the text and needs five bytes as "&amp;". It does not
    // fit, so it is dropped whole together with the b after it, and the 4094 letters remain. The
    // four blanks of indentation do not count towards the limit.
    std::string value(4094, 'a');
    value += "&b";
    // Without a parent the leaf stands alone, so the test has to free it itself.
    xmlNodePtr leaf = add(nullptr, "v", "leaf", value.c_str());
    char *text = qel::xml_text(leaf, 1);
    EXPECT_EQ(std::string(text), "  <v>\n    " + std::string(4094, 'a') + "\n  </v>\n");
    std::free(text);
    xmlFreeNode(leaf);

    set_type_print(2);
    std::string wide(5000, 'x');
    leaf = add(nullptr, "v", "leaf", wide.c_str());
    text = qel::json_text(leaf, 0);
    std::string line = "\"v\" : \"" + wide;
    // The opening text of name, colon and quote takes 7 bytes, which leaves 4088 of the 5000
    // letters. The closing quote and the comma are cut off too; only the line end is still added.
    line.resize(4095);
    EXPECT_EQ(std::string(text), line + "\n");
    std::free(text);
    xmlFreeNode(leaf);
}

TEST_F(WritersTest, JsonNamesQualifiedOnlyByOrvex) {
    set_type_print(2);
    // The prefix is the text from "Orvex" on, and it is added only if no ":" follows that word. In
    // orvex_ns none does, so system gets "Orvex-mod-cfg:". In "urn:Orvex:mod" one does, and the
    // name stays plain. "Orvex-mod-cfg:system" is left alone by the same rule, which keeps it from
    // being prefixed twice.
    struct {
        std::string name;
        std::string json;
    } cases[] = {
        {qualified("system", orvex_ns), "Orvex-mod-cfg:system"},
        {"Orvex-mod-cfg:system", "Orvex-mod-cfg:system"},
        {qualified("system", "urn:example:mod-cfg"), "system"},
        {qualified("system", "urn:Orvex:mod"), "system"},
        {"mod:Orvexish", "Orvexish:mod:Orvexish"},  // no ":" after the word
        {"Orvexleaf", "Orvexleaf:Orvexleaf"},
        {"plain", "plain"},
    };
    for (auto &c : cases) {
        xmlNodePtr leaf = add(nullptr, c.name, "leaf");
        char *text = qel::json_text(leaf, 0);
        // Called on its own, json_text ends a leaf with a comma and a line end, although the leaf
        // has no sibling after it. In printed documents the last member has no comma.
        EXPECT_STREQ(text, ("\"" + c.json + "\" : [ null ],\n").c_str()) << c.name;
        std::free(text);
        xmlFreeNode(leaf);
    }
}

// Prints a document and returns the work that took (the capture included).
qel_test::work_done print_work(xmlDocPtr doc, std::string *out) {
    // The capture runs inside the measured call, so its own copy of the text is part of the
    // counts. The bounds in the test below allow for that.
    return qel_test::measure_work([&] { *out = qel_test::capture_stdout([&] { qel::print_document(doc); }); });
}

// Ten times the leaves cost ten times the work in every form: as many blocks
// per leaf, and a bounded number of bytes taken per byte printed, where a
// writer that copied its text again for every line would take the square.
TEST_F(WritersTest, PrintingWorkIsLinearInTheDocumentSize) {
    // Puts the leaves into groups of 100, so 10,000 leaves make 100 groups and 100,000 make 1,000.
    // The nesting depth stays the same at both sizes; only the number of lines grows.
    auto build = [&](size_t count, int32_t form) {
        xmlNodePtr top = add(new_document(form, 0, 1), qualified("top", "urn:t"), "container");
        xmlNodePtr group = nullptr;
        for (size_t i = 0; i < count; i++) {
            if (i % 100 == 0) group = add(top, "group" + std::to_string(i / 100), "container");
            add(group, "leaf" + std::to_string(i % 100), "leaf");
        }
    };
    // Set once for all six documents. Two leaves in each group of 100 find a value and the others
    // print empty, so both ways of writing a leaf are measured.
    kvTab = getKeyValue("{'leaf7':'seven', 'leaf42':'forty-two'}");
    for (int32_t form : {1, 2, 4}) {
        SCOPED_TRACE("type_print " + std::to_string(form));
        std::string small_out, large_out;
        build(10000, form);
        // The small document has to be measured before the next build call, which puts the large
        // one into doc.
        qel_test::work_done small = print_work(doc, &small_out);
        build(100000, form);
        qel_test::work_done large = print_work(doc, &large_out);
        // At least ten bytes per leaf. This makes sure that the large output really was written
        // before its cost is compared.
        EXPECT_GT(large_out.size(), 100000u * 10);
        EXPECT_NE(large_out.find("forty-two"), std::string::npos);
        // If the counter stayed at zero, both sides of the block comparison could be zero and it
        // would pass without testing anything.
        ASSERT_GT(small.new_blocks, 0u) << "operator new is not counted";
        // Ten times the leaves may take eleven times the blocks; the spare tenth covers costs that
        // do not grow exactly with the leaves.
        EXPECT_LE(large.new_blocks, 11 * small.new_blocks) << small << "; " << large;
        EXPECT_LE(large.vem_blocks, 11 * small.vem_blocks) << small << "; " << large;
        EXPECT_LE(large.xml_blocks, 11 * small.xml_blocks) << small << "; " << large;
        // The text and the capture's copy of it, each grown by doubling, take
        // a few bytes per byte printed.
        EXPECT_LE(small.new_bytes, 16 * small_out.size()) << small;
        // The same factor of 16 holds at both sizes. If the text were copied again for every line,
        // the bytes taken per byte printed would grow with the document, and the large one would
        // exceed the bound.
        EXPECT_LE(large.new_bytes, 16 * large_out.size()) << large;
    }
}

}  // namespace
