// The writers and the XPath collection on standard instance documents:
// namespaces where the module changes, inline values, RFC 7951 JSON by type,
// arrays of list entries wherever they stand, instance identifiers.
#include <cstdlib>
#include <string>
#include <vector>

#include "output/xpaths.h"
#include "output_test_doc.h"

namespace {

using output_test::OutputTest;

// An element as the standard builder makes it.
xmlNodePtr data(xmlNodePtr parent, const char *name, const char *kind, const char *module,
                const char *type = nullptr, const char *value = nullptr) {
    // The attributes carry what the writers need: kind, module, namespace and type. The value
    // attribute is left out when there is none, which differs from an empty value.
    xmlNodePtr e = xmlNewNode(nullptr, BAD_CAST name);
    if (value) xmlSetProp(e, BAD_CAST "value", BAD_CAST value);
    xmlSetProp(e, BAD_CAST "node", BAD_CAST kind);
    xmlSetProp(e, BAD_CAST "module", BAD_CAST module);
    // The temporary string lives until the end of this statement, and xmlSetProp copies the text,
    // so no pointer to it is kept.
    xmlSetProp(e, BAD_CAST "ns", BAD_CAST(std::string("urn:") + module).c_str());
    if (type) xmlSetProp(e, BAD_CAST "type", BAD_CAST type);
    // The element is appended as last child, so the order of calls is the order in the document.
    xmlAddChild(parent, e);
    return e;
}

xmlNodePtr key(xmlNodePtr list, const char *name, const char *module, const char *value) {
    // A key is an ordinary string leaf with one extra mark. In the XPath test it turns up in the
    // predicate of its list entry and not as a path of its own.
    xmlNodePtr e = data(list, name, "leaf", module, "string", value);
    xmlSetProp(e, BAD_CAST "is_key", BAD_CAST "True");
    return e;
}

struct StandardOutputTest : OutputTest {
    void SetUp() override {
        OutputTest::SetUp();
        // Set after the base SetUp, so nothing done there can overwrite it.
        qel::settings.yang_standard = 1;
    }
    // Two entries of list e (module m) with a member of module a in the
    // first, a leaf between them, a leaf-list of two values, and a leaf
    // without a value.
    void fill(xmlNodePtr at) {
        xmlNodePtr top = data(at, "top", "container", "m");
        xmlNodePtr e1 = data(top, "e", "list", "m");
        // One key holds a single quote and the other a double quote, which forces the XPath
        // predicates to choose their quotes by value.
        key(e1, "k", "m", "it's");
        // The inner call returns the new container, which becomes the parent of n. Both belong to
        // module a.
        data(data(e1, "x", "container", "a"), "n", "leaf", "a", "int8", "-5");
        // The largest uint64 value shows any loss of digits if it were handled as a floating point
        // number.
        data(top, "big", "leaf", "m", "uint64", "18446744073709551615");
        xmlNodePtr e2 = data(top, "e", "list", "m");
        key(e2, "k", "m", "b\"<&");
        data(e2, "d", "leaf", "m", "decimal64", "1.50");
        data(top, "t", "leaf-list", "m", "string", "v1");
        data(top, "t", "leaf-list", "m", "string", "v2");
        data(top, "on", "leaf", "m", "boolean", "true");
        data(top, "off", "leaf", "m", "empty");
        data(top, "note", "leaf", "m", "string");  // read, but no value came
        // The text does not fit its numeric type. It has to come out unchanged, and as a quoted
        // string in JSON.
        data(top, "bad", "leaf", "m", "uint32", "12x");
    }
};

// A namespace is declared on top and again on x, where the module changes from m to a. The child n
// is in the same module as x and repeats nothing. In text only < and & are escaped, while quotes
// stay as they are.
TEST_F(StandardOutputTest, XmlDeclaresNamespacesWhereTheModuleChanges) {
    fill(new_document(1, 1, 0));
    EXPECT_EQ(printed(),
              "<edit-config>\n"
              "  <target>\n"
              "    <candidate/>\n"
              "  </target>\n"
              "  <config>\n"
              "    <top xmlns=\"urn:m\">\n"
              "      <e>\n"
              "        <k>it's</k>\n"
              "        <x xmlns=\"urn:a\">\n"
              "          <n>-5</n>\n"
              "        </x>\n"
              "      </e>\n"
              "      <big>18446744073709551615</big>\n"
              "      <e>\n"
              "        <k>b\"&lt;&amp;</k>\n"
              "        <d>1.50</d>\n"
              "      </e>\n"
              "      <t>v1</t>\n"
              "      <t>v2</t>\n"
              "      <on>true</on>\n"
              "      <off/>\n"
              "      <note/>\n"
              "      <bad>12x</bad>\n"
              "    </top>\n"
              "  </config>\n"
              "</edit-config>\n");
}

TEST_F(StandardOutputTest, JsonFollowsRfc7951) {
    fill(new_document(2, 1));
    const std::string pretty =
        "{\n"
        "  \"m:top\" : {\n"
        "    \"e\" : [\n"
        "      {\n"
        "        \"k\" : \"it's\",\n"
        "        \"a:x\" : {\n"
        "          \"n\" : -5\n"
        "        }\n"
        "      },\n"
        "      {\n"
        "        \"k\" : \"b\\\"<&\",\n"
        "        \"d\" : \"1.50\"\n"
        "      }\n"
        "    ],\n"
        "    \"big\" : \"18446744073709551615\",\n"
        "    \"t\" : [\n"
        "      \"v1\",\n"
        "      \"v2\"\n"
        "    ],\n"
        "    \"on\" : true,\n"
        "    \"off\" : [null],\n"
        "    \"note\" : \"\",\n"
        "    \"bad\" : \"12x\"\n"
        "  }\n"
        "}\n";
    EXPECT_EQ(printed(), pretty);
    // The compact form: the same lines without indentation and line ends.
    std::string flat;
    for (size_t at = 0; at < pretty.size();) {
        size_t end = pretty.find('\n', at);
        size_t text = pretty.find_first_not_of(' ', at);
        flat += pretty.substr(text, end - text);
        at = end + 1;
    }
    new_document(4, 1);
    fill(xmlDocGetRootElement(doc)->children->next);
    EXPECT_EQ(printed(), flat);
}

// YANG takes a sign and leading zeros in an integer's text; JSON numbers
// take neither, so the number is written in its plain form.
TEST_F(StandardOutputTest, JsonIntegersLoseSignAndLeadingZeros) {
    xmlNodePtr top = data(new_document(4, 1), "top", "container", "m");
    data(top, "a", "leaf", "m", "int32", "+5");
    data(top, "b", "leaf", "m", "uint16", "007");
    data(top, "c", "leaf", "m", "int8", "-007");
    data(top, "d", "leaf", "m", "int16", "-0");
    data(top, "e", "leaf", "m", "uint8", "000");
    data(top, "f", "leaf", "m", "uint32", "+");
    EXPECT_EQ(printed(), "{\"m:top\" : {\"a\" : 5,\"b\" : 7,\"c\" : -7,\"d\" : 0,\"e\" : 0,\"f\" : \"+\"}}");
}

// A value longer than a line of the classic form is never cut.
TEST_F(StandardOutputTest, LongValuesStayWhole) {
    // Both formats are searched for the whole element or member, so a cut or a line break anywhere
    // within the 5000 characters fails the test.
    std::string value(5000, 'v');
    xmlNodePtr at = new_document(1, 1, 0);
    data(at, "l", "leaf", "m", "string", value.c_str());
    EXPECT_NE(printed().find("<l xmlns=\"urn:m\">" + value + "</l>"), std::string::npos);
    new_document(2, 1);
    data(xmlDocGetRootElement(doc)->children->next, "l", "leaf", "m", "string", value.c_str());
    EXPECT_NE(printed().find("\"m:l\" : \"" + value + "\""), std::string::npos);
}

TEST_F(StandardOutputTest, XpathsAreInstanceIdentifiers) {
    fill(new_document(1, 0));
    vem_queue_t queue;
    vem_queue_init(&queue, 1);
    qel::queue_xpath(xmlDocGetRootElement(doc), &queue);
    std::vector<std::string> xpaths;
    // A null result means the queue is empty and ends the loop. The path is copied first, then the
    // text and its holder are freed separately, since they come from different allocators.
    while (auto *ref = static_cast<str_ref *>(vem_queue_dequeue(&queue))) {
        xpaths.emplace_back(ref->str1);
        std::free(ref->str1);
        vem_named_free(ref);
    }
    // Only leaves and leaf-list values give a path. A key holding a single quote is put in double
    // quotes and the other way round, and a leaf-list value is addressed by its own content. The
    // module prefix appears where the module changes, so n below a:x has none.
    EXPECT_EQ(xpaths, (std::vector<std::string>{
                          "/m:top/e[k=\"it's\"]/a:x/n",
                          "/m:top/big",
                          "/m:top/e[k='b\"<&']/d",
                          "/m:top/t[.='v1']",
                          "/m:top/t[.='v2']",
                          "/m:top/on",
                          "/m:top/off",
                          "/m:top/note",
                          "/m:top/bad",
                      }));
}

}  // namespace
