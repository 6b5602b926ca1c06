// Operational command conversion: show commands run with SysDB access
// tracing, their access and EDM lines, the printed documents and XPaths.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <shell_parser.h>
#include <vem.h>

#include "cli/oper.h"
#include "cli/parse.h"
#include "cli_test_oper.h"
#include "support/alloc_sweep.h"
#include "frame/settings.h"
#include "qel.h"

using namespace oper_test;
using qel_test::trace_record;

namespace {

// The namespace shows up in the XML documents and in XPaths built under an XML skeleton. The
// compact JSON names carry the prefix qt-oper instead.
const std::string ns = "urn:qel:test:qt-oper";

// The paths gen_yang was handed, from its first progress line.
std::vector<std::string> generated_paths() {
    // The path is what remains after this text once the last character, the closing quote, is
    // dropped: "...using key '/oper/a'" gives "/oper/a". The whole trace is read, so a caller that
    // wants one command's paths has to empty it first.
    const std::string head = "TRC:gen_yang Generating YANG, using key '";
    std::vector<std::string> out;
    for (auto &t : qel_test::trace_texts("qel/trc"))
        if (t.starts_with(head)) out.push_back(t.substr(head.size(), t.size() - head.size() - 1));
    return out;
}

// The text runs from the first quote to the next, or to the end of the line when there is no
// second one, and then keeps the newline. An empty quotation gives an empty text, whereas a line
// without a quote gives null.
TEST(OperLines, QuotedText) {
    struct {
        const char *line;
        const char *text;  // null: none
    } cases[] = {
        {nullptr, nullptr},
        {"no quote here", nullptr},
        {"", nullptr},
        {"GET '/oper/a' and 'b'", "/oper/a"},
        {"GET '/oper/a", "/oper/a"},
        {"GET '/oper/a\n", "/oper/a\n"},
        {"''", ""},
        {"'", ""},
    };
    for (auto &c : cases) {
        char *text = qel::quoted_text(c.line);
        if (c.text) {
            ASSERT_NE(text, nullptr) << (c.line ? c.line : "(null)");
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(text, nullptr) << (c.line ? c.line : "(null)");
        }
        // The caller owns the returned text; for the null cases free does nothing.
        free(text);
    }
}

// With type_print 3 the driver only traces, so what the command prints is
// the echo of every path handed to it.
TEST_F(OperTest, AccessLinesOfTheCommandOutput) {
    set_type_print(3);
    struct {
        const char *name;
        std::string out, err;
        std::vector<std::string> kept;
    } cases[] = {
        {"four prefixes",
         "SYSDB LIB: GET '/oper/a' x\nSYSDB LIB: DATALIST '/oper/b'\n"
         "SYSDB LIB: CHUNK '/oper/c'\nSYSDB LIB: LIST '/oper/d'\n",
         "",
         {"/oper/a", "/oper/b", "/oper/c", "/oper/d"}},
        {"prefix only at the line start",
         " SYSDB LIB: GET '/oper/a'\nsysdb lib: get '/oper/b'\nSYSDB LIB: SET '/oper/c'\n"
         "show SYSDB LIB: GET '/oper/d'\nSYSDB LIB: GETALL '/oper/e'\n",
         "",
         {"/oper/e"}},
        {"dropped paths",
         "SYSDB LIB: GET '/oper/tty/gl/line'\nSYSDB LIB: GET '/ipc/x'\nSYSDB LIB: GET '/cfg/sys/name'\n"
         "SYSDB LIB: GET 'oper/x'\nSYSDB LIB: GET '/oper/tty/glx'\nSYSDB LIB: GET '/oper'\n"
         "SYSDB LIB: GET '/operational/x'\n",
         "",
         {"/oper/tty/glx", "/oper", "/operational/x"}},
        {"first quoted text only", "SYSDB LIB: GET 'x' '/oper/a'\nSYSDB LIB: GET /oper/b\n", "", {}},
        {"no closing quote", "SYSDB LIB: GET '/oper/sys/uptime\n", "", {"/oper/sys/uptime\n"}},
        {"standard error joins", "SYSDB LIB: GET '/oper/a'\n", "SYSDB LIB: LIST '/oper/b'\n", {"/oper/a", "/oper/b"}},
        {"same path twice", "SYSDB LIB: GET '/oper/a'\nSYSDB LIB: GET '/oper/a'\n", "", {"/oper/a", "/oper/a"}},
        {"last line without line end", "SYSDB LIB: GET '/oper/a'", "", {"/oper/a"}},
        // Bytes that no document can carry drop the path; tab and UTF-8 stay.
        {"bytes no document carries",
         "SYSDB LIB: GET '/oper/a\x01"
         "b'\nSYSDB LIB: GET '/oper/caf\xe9'\nSYSDB LIB: GET '/oper/\xed\xa0\x80'\n"
         "SYSDB LIB: GET '/oper/caf\xc3\xa9'\nSYSDB LIB: GET '/oper/t\tb'\n",
         "",
         {"/oper/caf\xc3\xa9", "/oper/t\tb"}},
    };
    for (auto &c : cases) {
        qel_trace_reset("qel/trc");
        fake_show("lines", c.out, c.err);
        std::string expected;
        for (auto &p : c.kept) expected += "SYSDB: " + p + "\n";
        EXPECT_EQ(show("show fake lines"), expected) << c.name;
        EXPECT_EQ(generated_paths(), c.kept) << c.name;
    }
}

TEST_F(OperTest, EdmLinesOfTheDebugFile) {
    set_type_print(3);
    struct {
        const char *name;
        std::string edm;
        std::vector<std::string> kept;
    } cases[] = {
        {"forwarded path", "(Req Id: 7) Forwarded '/oper/sys/uptime' to node0\n", {"/oper/sys/uptime"}},
        {"Forwarded after the path", "(Req Id: 7) '/oper/a' was Forwarded\n", {"/oper/a"}},
        {"first /oper quote", "(Req Id: 7) Forwarded 'x' '/oper/a' '/oper/b'\n", {"/oper/a"}},
        {"without Forwarded", "(Req Id: 7) forwarded '/oper/a'\n(Req Id: 8) Sent '/oper/b'\n", {}},
        {"without closing quote", "(Req Id: 7) Forwarded '/oper/a\n", {}},
        {"not at the line start", " (Req Id: 7) Forwarded '/oper/a'\n(Req id: 7) Forwarded '/oper/b'\n", {}},
        {"not under /oper/", "(Req Id: 7) Forwarded '/cfg/a'\n(Req Id: 7) Forwarded '/oper'\n", {}},
        {"dropped prefix", "(Req Id: 7) Forwarded '/oper/tty/gl/line'\n", {}},
        {"several lines",
         "(Req Id: 1) Forwarded '/oper/a'\nnoise\n(Req Id: 2) Forwarded '/oper/b' x\n",
         {"/oper/a", "/oper/b"}},
        {"bytes no document carries",
         "(Req Id: 1) Forwarded '/oper/a\x1b[0m'\n(Req Id: 2) Forwarded '/oper/\xff'\n"
         "(Req Id: 3) Forwarded '/oper/\xc3\xa9'\n",
         {"/oper/\xc3\xa9"}},
    };
    for (auto &c : cases) {
        qel_trace_reset("qel/trc");
        fake_show("edm", "", "", c.edm);
        std::string expected;
        for (auto &p : c.kept) expected += "EDM: " + p + "\n";
        EXPECT_EQ(show("show fake edm"), expected) << c.name;
        EXPECT_EQ(generated_paths(), c.kept) << c.name;
    }
}

// The document of a command: access paths first, then EDM paths, the leaf
// values from schema_helper; echo lines unless type_print is 4.
class OperDocumentTest : public OperTest {
protected:
    void SetUp() override {
        OperTest::SetUp();
        // Each source supplies one leaf: standard output the uptime, standard error the received
        // packets, and the debug file the boot image. A missing leaf in a document thus tells
        // which source was lost.
        fake_show("doc", "SYSDB LIB: GET '/oper/sys/uptime' ok\n", "SYSDB LIB: LIST '/oper/if/eth0/rx'\n",
                  "(Req Id: 7) Forwarded '/oper/sys/boot/image' to node0\n");
        // The keys differ from the leaf names in case and separator: 'Rx_Packets' has to fill
        // rx-packets, and 'Boot-Image' has to fill boot-image.
        schema_output("{'Uptime':'42', 'Rx_Packets':'1000', 'Boot-Image':'disk0:img', 'name':'eth0'}");
    }
};

TEST_F(OperDocumentTest, XmlWithEchoLines) {
    set_type_print(1);
    EXPECT_EQ(show("show fake doc"),
              "SYSDB: /oper/sys/uptime\n"
              "SYSDB: /oper/if/eth0/rx\n"
              "EDM: /oper/sys/boot/image\n"
              "<rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
              "  <get>\n"
              "    <filter>\n"
              "      <system xmlns=\"" +
                  ns + "\">\n"
                       "        <uptime>\n"
                       "          42\n"
                       "        </uptime>\n"
                       "        <boot-image>\n"
                       "          disk0:img\n"
                       "        </boot-image>\n"
                       "      </system>\n"
                       "      <interfaces xmlns=\"" +
                  ns + "\">\n"
                       "        <interface>\n"
                       "          <name>\n"
                       "            eth0\n"
                       "          </name>\n"
                       "          <rx-packets>\n"
                       "            1000\n"
                       "          </rx-packets>\n"
                       "        </interface>\n"
                       "      </interfaces>\n"
                       "    </filter>\n"
                       "  </get>\n"
                       "</rpc>\n");
    EXPECT_EQ(schema_calls(), "show fake doc|(unset)\n");
    EXPECT_EQ(kvTab, nullptr);
}

TEST_F(OperDocumentTest, CompactJsonWithoutEchoLines) {
    // The test relies on the type_print that the fixture sets, so it checks that first.
    ASSERT_EQ(get_type_print(), 4);
    EXPECT_EQ(show("show fake doc"),
              "{\"qt-oper:system\" : {\"uptime\" : \"42\",\"boot-image\" : \"disk0:img\"},"
              "\"qt-oper:interfaces\" : {\"interface\" : [{\"name\" : \"eth0\"},{\"rx-packets\" : \"1000\"}]}}");
    EXPECT_EQ(kvTab, nullptr);
}

// Without schema_helper output the leaves print without values.
TEST_F(OperDocumentTest, LeavesWithoutValues) {
    // Form 2 prints echo lines and leaves the module prefix out of the names, unlike the compact
    // form 4.
    set_type_print(2);
    // Even the name prints as null, although eth0 is part of the path, because values are taken
    // from the helper's output alone.
    schema_output("");
    EXPECT_EQ(show("show fake doc"),
              "SYSDB: /oper/sys/uptime\n"
              "SYSDB: /oper/if/eth0/rx\n"
              "EDM: /oper/sys/boot/image\n"
              "{\n"
              "  \"system\" : {\n"
              "    \"uptime\" : [ null ],\n"
              "    \"boot-image\" : [ null ]\n"
              "  },\n"
              "  \"interfaces\" : {\n"
              "    \"interface\" : [\n"
              "      {\n"
              "        \"name\" : [ null ]\n"
              "      },\n"
              "      {\n"
              "        \"rx-packets\" : [ null ]\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
}

// XPaths of the access paths only: the EDM file is neither read nor removed.
TEST_F(OperDocumentTest, XpathsUnderEachSkeleton) {
    struct {
        int32_t type_print, qel_config;
        std::vector<std::string> xpaths;
    } cases[] = {
        {4, 0, {"/qt-oper:system/uptime", "/qt-oper:interfaces/interface/rx-packets"}},
        {1, 0, {"/filter/system xmlns=\"" + ns + "\"/uptime", "/filter/interfaces xmlns=\"" + ns + "\"/interface/rx-packets"}},
        {2, 0, {"/filter/system xmlns=\"" + ns + "\"/uptime", "/filter/interfaces xmlns=\"" + ns + "\"/interface/rx-packets"}},
        {1, 1, {"/target/candidate", "/config/system xmlns=\"" + ns + "\"/uptime", "/config/interfaces xmlns=\"" + ns + "\"/interface/rx-packets"}},
        // The driver only traces: the get skeleton alone.
        {3, 0, {"/filter"}},
    };
    for (auto &c : cases) {
        set_type_print(c.type_print);
        set_qel_config(c.qel_config);
        unlink(output_file);
        to_yang_result r = to_yang("show fake doc");
        EXPECT_EQ(r.rc, 0u) << c.type_print << "/" << c.qel_config;
        EXPECT_TRUE(r.stored);
        EXPECT_EQ(r.xpaths, c.xpaths) << c.type_print << "/" << c.qel_config;
        EXPECT_EQ(qel_test::read_file(output_file), "(Req Id: 7) Forwarded '/oper/sys/boot/image' to node0\n");
        EXPECT_TRUE(exists(switch_file));
    }
    EXPECT_EQ(schema_calls(), "");

    // A host that gives nowhere to store the XPaths gets the result alone.
    set_type_print(4);
    EXPECT_EQ(qel_cli_to_yang("show fake doc", nullptr, nullptr), 0u);
}

// The document of qel_convert_show is what handle_oper_command prints, echo
// lines aside, in every form; the settings stay as they were.
TEST_F(OperDocumentTest, ConvertShowReturnsThePrintedDocument) {
    // Pairs a format with the settings that make the printing front-end give the same document.
    struct form {
        qel_format format;
        int32_t type_print, rpc_tag;
    };
    for (form f : {form{QEL_XML, 1, 0}, form{QEL_RPC, 1, 1}, form{QEL_JSON, 2, 0},
                   form{QEL_JSON_COMPACT, 4, 0}}) {
        SCOPED_TRACE(f.format);
        // These settings contradict what the call needs: 3 would trace without a document, and
        // qel_config 1 would choose the configuration skeleton. A correct result shows that the
        // call works with settings of its own.
        set_type_print(3);
        set_qel_config(1);
        char *text = nullptr;
        EXPECT_EQ(qel_convert_show("show fake doc", f.format, &text), 0u);
        EXPECT_EQ(get_type_print(), 3);
        EXPECT_EQ(get_qel_config(), 1);
        EXPECT_EQ(kvTab, nullptr);
        ASSERT_NE(text, nullptr);
        // From here on the settings serve the printing front-end, which takes its form from them.
        set_type_print(f.type_print);
        set_rpc_tag(f.rpc_tag);
        set_qel_config(0);
        std::string printed = show("show fake doc");
        // The access echoes all stand before the EDM ones, so stripping one prefix and then the
        // other from the front removes them all. The compact form has no echo lines, and the loops
        // then do nothing.
        for (const char *echo : {"SYSDB: ", "EDM: "})
            while (printed.starts_with(echo)) printed.erase(0, printed.find('\n') + 1);
        EXPECT_EQ(text, printed);
        qel_free(text);
    }
    // Its XPaths take in the EDM file's paths too.
    char *text = nullptr;
    // This is where the call departs from qel_cli_to_yang, which gives two paths for the same
    // command. The boot image from the debug file is the third, listed beside the other leaf of
    // its container.
    EXPECT_EQ(qel_convert_show("show fake doc", QEL_XPATHS, &text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "/qt-oper:system/uptime\n"
                 "/qt-oper:system/boot-image\n"
                 "/qt-oper:interfaces/interface/rx-packets\n");
    qel_free(text);
}

// Host threads calling at once take turns: two threads printing documents
// while a third converts and a fourth changes and reads settings. Every
// document is whole and right, and none is printed into another.
TEST_F(OperDocumentTest, ThreadsTakeTurns) {
    constexpr int rounds = 8;
    const std::string document =
        "{\"qt-oper:system\" : {\"uptime\" : \"42\",\"boot-image\" : \"disk0:img\"},"
        "\"qt-oper:interfaces\" : {\"interface\" : [{\"name\" : \"eth0\"},{\"rx-packets\" : \"1000\"}]}}";
    ASSERT_EQ(get_type_print(), 4);
    std::atomic<int> wrong_texts{0}, wrong_settings{0};
    // The capture encloses all four threads, because standard output belongs to the whole process
    // and not to a thread.
    std::string printed = qel_test::capture_stdout([&] {
        auto printer = [] {
            for (int i = 0; i < rounds; i++) {
                // The function takes a writable buffer, so each round has its own, of the full
                // command size.
                char buffer[QEL_COMMAND_BUFFER_SIZE] = "show fake doc";
                handle_oper_command(buffer);
            }
        };
        std::thread one(printer), two(printer);
        std::thread converter([&] {
            for (int i = 0; i < rounds; i++) {
                char *text = nullptr;
                if (qel_convert_show("show fake doc", QEL_JSON_COMPACT, &text) != 0 || !text ||
                    document != text)
                    wrong_texts++;
                qel_free(text);
                char **xpaths = nullptr;
                uint32_t count = 0;
                // Two paths are expected, not three, since this front-end ignores the debug file.
                if (qel_cli_to_yang("show fake doc", &xpaths, &count) != 0 || count != 2) wrong_texts++;
                // The array and each text in it are separate allocations. After a failed call the
                // count is still 0 and the pointer null, so nothing is freed twice.
                for (uint32_t k = 0; k < count; k++) qel_free(xpaths[k]);
                qel_free(xpaths);
            }
        });
        // The values written here leave the documents unchanged, so a wrong document points to a
        // race. The 400 rounds also release the key/value table over and over, which must not pull
        // it away from a conversion that is using it.
        std::thread settings([&] {
            for (int i = 0; i < rounds * 50; i++) {
                set_qel_config(0);
                set_prompt_len(i);
                if (get_type_print() != 4) wrong_settings++;
                freekvTab();
            }
        });
        // All threads are joined before the capture ends; otherwise output could be missed and the
        // locals they refer to could go out of scope.
        for (std::thread *t : {&one, &two, &converter, &settings}) t->join();
    });
    EXPECT_EQ(wrong_texts.load(), 0);
    EXPECT_EQ(wrong_settings.load(), 0);
    std::string expected;
    // Two printers with 8 rounds each give 16 equal documents with nothing between them. The order
    // of the threads therefore does not matter, but a document broken up by another would.
    for (int i = 0; i < 2 * rounds; i++) expected += document;
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(kvTab, nullptr);
}

TEST_F(OperTest, ConvertShowCodes) {
    // The one access line has a dropped prefix, so no path remains. The next command reads an
    // /oper/ path that the model does not know, and both end in QEL_ERR_NO_DATA.
    fake_show("none", "nothing read\nSYSDB LIB: GET '/cfg/sys/name'\n");
    fake_show("unmapped", "SYSDB LIB: GET '/oper/not/in/the/model'\n");
    // The access line by itself would convert, but the command's error message takes precedence
    // and is returned as the text.
    fake_show("fails", "SYSDB LIB: GET '/oper/sys/uptime'\n", "% No such thing\n");
    struct {
        const char *command;
        uint32_t rc;
        const char *text;  // null: none
    } cases[] = {
        {"show nothing", QEL_ERR_PARSE, nullptr},
        {"show fake none", QEL_ERR_NO_DATA, nullptr},
        {"show fake unmapped", QEL_ERR_NO_DATA, nullptr},
        {"show fail fails", QEL_ERR_SHOW_FAILED, "% No such thing\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.command);
        // The variable's own address serves as a non-null start value, so a call that stores
        // nothing is noticed.
        char *text = reinterpret_cast<char *>(&text);
        EXPECT_EQ(qel_convert_show(c.command, QEL_XML, &text), c.rc);
        // Null is turned into a word on both sides, because a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(text ? std::string(text) : "(null)", c.text ? c.text : "(null)");
        qel_free(text);
        EXPECT_EQ(kvTab, nullptr);
    }
}

// Without schema_helper every leaf would be empty, so the conversion fails
// and says why.
TEST_F(OperTest, ConvertShowWithoutSchemaHelper) {
    fake_show("doc", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    schema_output("{'Uptime':'42'}");
    ASSERT_EQ(unlink((bin.path() + "/schema_helper").c_str()), 0);
    qel_test::temp_dir tools;  // what the fake show command needs, and no schema_helper
    ASSERT_EQ(symlink("/bin/cat", (tools.path() + "/cat").c_str()), 0);
    std::string path = bin.path() + ":" + tools.path();
    env_guard guard("PATH", path.c_str());

    char *text = nullptr;
    EXPECT_EQ(qel_convert_show("show fake doc", QEL_XML, &text), QEL_ERR_SHOW_FAILED);
    EXPECT_EQ(text ? std::string(text) : "(null)",
              "cannot run schema_helper: No such file or directory (looked for on PATH=" + path + ")");
    qel_free(text);
    EXPECT_EQ(kvTab, nullptr);
    expected_errors = {{qel::trace_descriptor<const char *>(qel::level_err), "ERR:getkvTab fp open failure"}};
}

TEST_F(OperTest, CommandThatReadsNothing) {
    // The debug line says "Sent" and not "Forwarded", so it gives no path either.
    fake_show("none", "nothing read\nSYSDB LIB: GET '/cfg/sys/name'\n", "", "(Req Id: 1) Sent '/oper/a'\n");
    for (int32_t type_print : {1, 2, 4}) {
        set_type_print(type_print);
        EXPECT_EQ(show("show fake none"), "") << type_print;
    }
    struct {
        int32_t type_print;
        bool stored;
        std::vector<std::string> xpaths;
    } cases[] = {{4, false, {}}, {1, true, {"/filter"}}, {2, true, {"/filter"}}};
    for (auto &c : cases) {
        set_type_print(c.type_print);
        to_yang_result r = to_yang("show fake none");
        EXPECT_EQ(r.rc, 0u) << c.type_print;
        EXPECT_EQ(r.stored, c.stored) << c.type_print;
        EXPECT_EQ(r.xpaths, c.xpaths) << c.type_print;
    }
}

// A command that does not parse runs nothing, yet empties the EDM files;
// handle_oper_command still builds and releases the key/value table.
TEST_F(OperTest, CommandThatDoesNotParse) {
    // The fake command reads a path that would convert, so running it by mistake would leave paths
    // in the trace.
    fake_show("x", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    schema_output("{'Uptime':'42'}");
    // These are an unknown show command, a configuration command, a show command that lacks its
    // argument, and an empty text.
    for (const char *command : {"show nothing", "hostname r1", "show fake", ""}) {
        // Both files get content first; otherwise finding them empty afterwards would prove
        // nothing.
        qel_test::write_file(switch_file, "on");
        qel_test::write_file(output_file, "(Req Id: 1) Forwarded '/oper/sys/uptime'\n");
        to_yang_result r = to_yang(command);
        EXPECT_EQ(r.rc, 3u) << command;
        EXPECT_FALSE(r.stored) << command;
        EXPECT_EQ(qel_test::read_file(switch_file), "") << command;
        EXPECT_EQ(qel_test::read_file(output_file), "") << command;
        EXPECT_EQ(env_value(access_variable), "(unset)") << command;
    }

    set_type_print(1);
    qel_test::write_file(output_file, "(Req Id: 1) Forwarded '/oper/sys/uptime'\n");
    EXPECT_EQ(show("show nothing"), "");
    // The single entry comes from the printing front-end. The four calls of the other one before
    // it did not start the helper.
    EXPECT_EQ(schema_calls(), "show nothing|(unset)\n");
    EXPECT_EQ(kvTab, nullptr);
    // The printing front-end removes the switch file, whereas the other one above left it in
    // place, emptied.
    EXPECT_FALSE(exists(switch_file));
    EXPECT_EQ(qel_test::read_file(output_file), "");
    // The trace was not emptied during this test, so this covers both front-ends and all the
    // commands.
    EXPECT_EQ(generated_paths(), std::vector<std::string>{});
}

// What stays behind for the platform after each front-end.
TEST_F(OperTest, StateLeftBehind) {
    const std::string edm = "(Req Id: 1) Forwarded '/oper/sys/uptime'\n";
    fake_show("state", "SYSDB LIB: GET '/oper/sys/uptime'\n", "", edm);

    // Stale lines of an earlier capture are emptied away before the command.
    qel_test::write_file(output_file, "(Req Id: 0) Forwarded '/oper/sys/boot/image'\n");
    // The access switch is set for the command alone: the host's own value
    // (here "0") stays as it was after either front-end.
    env_guard before(access_variable, "0");
    set_type_print(1);
    std::string out = show("show fake state");
    EXPECT_TRUE(out.starts_with("SYSDB: /oper/sys/uptime\nEDM: /oper/sys/uptime\n<rpc")) << out;
    EXPECT_EQ(env_seen("state"), "1\n");
    EXPECT_EQ(env_value(access_variable), "0");
    EXPECT_FALSE(exists(switch_file));
    EXPECT_EQ(qel_test::read_file(output_file), edm);

    to_yang_result r = to_yang("show fake state");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(env_seen("state"), "1\n");
    EXPECT_EQ(env_value(access_variable), "0");
    // Unset in the host, it stays unset; the command still sees it.
    unsetenv(access_variable);
    EXPECT_EQ(to_yang("show fake state").rc, 0u);
    EXPECT_EQ(env_seen("state"), "1\n");
    EXPECT_EQ(env_value(access_variable), "(unset)");
    EXPECT_EQ(qel_test::read_file(switch_file), "");
    EXPECT_EQ(qel_test::read_file(output_file), edm);
}

// An EDM output file that cannot be read is reported; the document of the
// access lines still prints and the switch file stays.
TEST_F(OperTest, EdmOutputThatCannotBeRead) {
    // A directory under the fixed name can be neither emptied nor read as a regular file.
    ASSERT_EQ(mkdir(output_file, 0700), 0);
    fake_show("dir", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    std::string out = show("show fake dir");
    // The directory is removed before the checks, since it sits at a fixed path that other tests
    // use as a file.
    rmdir(output_file);
    EXPECT_EQ(out, "{\"qt-oper:system\" : {\"uptime\" : [ null ]}}");
    EXPECT_TRUE(exists(switch_file));
    // The same obstacle is reported twice: first when the file should be emptied before the
    // command, then when it should be read after it.
    expected_errors = {
        {err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_print: not a regular file"},
        cannot_read()};
}

// Links planted at the fixed names are refused, never written through, and
// reported; a FIFO there neither blocks nor is used.
TEST_F(OperTest, PlantedFilesAreRefused) {
    std::string victim = bin.write("victim", "keep");
    std::string absent = bin.path() + "/absent";
    fake_show("links", "SYSDB LIB: GET '/oper/sys/uptime'\n");
    set_type_print(1);
    auto plant = [&] {
        unlink(switch_file);
        unlink(output_file);
        ASSERT_EQ(symlink(absent.c_str(), switch_file), 0);
        ASSERT_EQ(symlink(victim.c_str(), output_file), 0);
    };

    plant();
    std::string out = show("show fake links");
    EXPECT_TRUE(out.starts_with("SYSDB: /oper/sys/uptime\n<rpc")) << out;
    to_yang_result r = to_yang("show fake links");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.xpaths.size(), 1u);
    EXPECT_EQ(qel_test::read_file(victim), "keep");
    EXPECT_FALSE(exists(absent.c_str()));
    EXPECT_TRUE(exists(switch_file));  // a link is not removed by the read either

    // A link to a file of EDM lines neither empties nor reads it.
    plant();
    qel_test::write_file(victim, "(Req Id: 1) Forwarded '/oper/sys/boot/image'\n");
    set_type_print(3);
    EXPECT_EQ(show("show fake links"), "SYSDB: /oper/sys/uptime\n");
    EXPECT_EQ(qel_test::read_file(victim), "(Req Id: 1) Forwarded '/oper/sys/boot/image'\n");

    unlink(switch_file);
    unlink(output_file);
    ASSERT_EQ(mkfifo(output_file, 0600), 0);
    EXPECT_EQ(show("show fake links"), "SYSDB: /oper/sys/uptime\n");
    unlink(output_file);

    const trace_record switch_link = {
        err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_enable: a symbolic link"};
    const trace_record output_link = {
        err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_print: a symbolic link"};
    expected_errors = {
        switch_link,
        output_link,
        cannot_read(),
        {err_two_texts, "ERR:qel_cli_to_yang Refusing /tmp/sysdb_debug_edm_enable: a symbolic link"},
        {err_two_texts, "ERR:qel_cli_to_yang Refusing /tmp/sysdb_debug_edm_print: a symbolic link"},
        switch_link,
        output_link,
        cannot_read(),
        {err_two_texts, "ERR:handle_oper_command Refusing /tmp/sysdb_debug_edm_print: not a regular file"},
        cannot_read(),
    };
}

// CLI arguments reach the command as they were typed: nothing in them
// makes the shell run anything else.
TEST_F(OperTest, ArgumentsCannotChangeTheCommand) {
    // Each injected command would create this file, so its absence shows that nothing extra ran.
    const std::string p = bin.path() + "/pwned";
    // The expected text has one bracketed line for each argument the command received, which shows
    // where one argument ends as well as what it holds.
    struct {
        std::string command;
        std::string args;
    } cases[] = {
        {"show args \"$(touch " + p + ")\"", "[$(touch " + p + ")]\n"},
        {"show args \";touch " + p + "\"", "[;touch " + p + "]\n"},
        {"show args \"`touch " + p + "`\"", "[`touch " + p + "`]\n"},
        {"show args it's", "[it's]\n"},
        {"show args \"x' ; touch " + p + " ; '\"", "[x' ; touch " + p + " ; ']\n"},
        {"show args \"a|touch " + p + "\" \"&&touch " + p + "\"",
         "[a|touch " + p + "]\n[&&touch " + p + "]\n"},
        {"show args $HOME \">" + p + "\"", "[$HOME]\n[>" + p + "]\n"},
        // The first empty argument of the exec line is blanked away.
        {"show blank x", "[x]\n"},
        {"show blanks x", "[]\n[x]\n"},
    };
    for (auto &c : cases) {
        to_yang_result r = to_yang(c.command);
        EXPECT_EQ(r.rc, 0u) << c.command;
        EXPECT_EQ(args_seen(), c.args) << c.command;
        EXPECT_FALSE(exists(p.c_str())) << c.command;
    }
    // The printing front-end must pass the argument on just as literally. The command reads no
    // path, so nothing is printed.
    EXPECT_EQ(show("show args \"$(touch " + p + ")\""), "");
    EXPECT_EQ(args_seen(), "[$(touch " + p + ")]\n");
    EXPECT_FALSE(exists(p.c_str()));
}

// Table rows that would hand a value to the shell to run are refused when
// the table is read; their commands then do not parse, and nothing runs.
TEST_F(OperTest, TableRowsThatWouldRunAValueAreRefused) {
    const std::string p = bin.path() + "/pwned";
    // The first two rows put the argument into a command substitution. In the third, blanking the
    // first pair of double quotes would shift the quoting so that the argument ends up inside it.
    // The last row is sound and must remain usable.
    std::string table = bin.write("commands.txt",
                                  "exec show esc1 <v:string> => fake-args `<v>`\n"
                                  "exec show esc2 <v:string> => fake-args $(<v>)\n"
                                  "exec show esc3 <v:string> => fake-args '%s\\n' \"\\\"\" <v> \";#\"\n"
                                  "exec show args <a:string> => fake-args <a>\n");
    // Loading still returns 0, so refused rows are visible only in these messages, which give the
    // table's line number.
    std::string err = qel_test::capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(table.c_str()), 0); });
    EXPECT_EQ(err, table + ":1: argument \"v\" inside a command substitution in target\n" +
                       table + ":2: argument \"v\" inside a command substitution in target\n" +
                       table + ":3: argument \"v\" inside quotes in target once its first \"\" is blanked\n");
    const std::string value = " \"$(touch " + p + ")\"";
    for (const char *row : {"show esc1", "show esc2", "show esc3"}) {
        char *text = nullptr;
        // A refused row leaves no command behind, so the text fails to parse before any process is
        // started.
        EXPECT_EQ(qel_convert_show((row + value).c_str(), QEL_XML, &text), QEL_ERR_PARSE) << row;
        EXPECT_EQ(text, nullptr);
        EXPECT_FALSE(exists(p.c_str())) << row;
    }
    // The same value goes through the sound row and arrives as plain text, so it is the row that
    // was refused and not the value.
    EXPECT_EQ(to_yang("show args" + value).rc, 0u);
    EXPECT_EQ(args_seen(), "[$(touch " + p + ")]\n");
    EXPECT_FALSE(exists(p.c_str()));
}

// Lines are read in pieces of 4095 characters, each tested on its own.
TEST_F(OperTest, MegabyteLines) {
    set_type_print(3);
    const std::string head = "SYSDB LIB: GET '/oper/sys/boot/image";
    const std::string fill(4095 - head.size(), 'x');
    const std::string mb(1 << 20, 'y');
    // The first piece ends before the path's quote and is cut there; the
    // rest of the line, though it holds access-line text where a second
    // piece starts, is no line of its own. So for the EDM file.
    fake_show("big", head + fill + "SYSDB LIB: GET '/oper/sys/uptime'" + mb + "'\nSYSDB LIB: GET '/oper/if/eth0/rx'\n",
              "",
              std::string(4095, 'z') + "(Req Id: 1) Forwarded '/oper/c'" + mb + "\n"
                                                                                "(Req Id: 2) Forwarded '/oper/d" +
                  mb + "'\n"
                       "(Req Id: 3) Forwarded '/oper/e'\n");
    EXPECT_EQ(show("show fake big"), "SYSDB: /oper/sys/boot/image" + fill +
                                         "\nSYSDB: /oper/if/eth0/rx\nEDM: /oper/e\n");
    set_type_print(4);
    to_yang_result r = to_yang("show fake big");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.xpaths, (std::vector<std::string>{"/qt-oper:interfaces/interface/rx-packets"}));
}

// Exhausted memory at every allocation of a conversion: no crash, no leak,
// and either the result or QEL_ERR_NOMEM.
TEST_F(OperTest, AllocationFailures) {
    fake_show("mem", "SYSDB LIB: GET '/oper/sys/uptime'\nSYSDB LIB: GET '/oper/if/eth0/rx'\n", "",
              "(Req Id: 1) Forwarded '/oper/sys/boot/image'\n");
    schema_output("{'Uptime':'42'}");
    // Holds the number of paths from the pass in which nothing fails. That pass has to come before
    // the failing ones, because their results are measured against it.
    size_t clean_xpaths = 0;
    qel_test::sweep_counts counts = qel_test::allocation_sweep(
        [&](const qel_test::failing_allocation &failing) {
            to_yang_result r = to_yang("show fake mem");
            if (failing.none()) {
                ASSERT_EQ(r.rc, 0u);
                clean_xpaths = r.xpaths.size();
            }
            // A failure may cost some paths and still end in success, but QEL_ERR_NOMEM must come
            // with nothing stored.
            EXPECT_TRUE(r.rc == 0 || (r.rc == QEL_ERR_NOMEM && !r.stored)) << failing;
            EXPECT_LE(r.xpaths.size(), clean_xpaths) << failing;
        },
        qel_test::sweep_vem);
    // A sweep that found no allocation to fail would pass without having tested anything.
    EXPECT_GT(counts.vem, 0u);
    qel_test::allocation_sweep(
        [&](const qel_test::failing_allocation &failing) {
            // The output is ignored because it may be incomplete here; what counts is that the
            // global table is released on every way out.
            show("show fake mem");
            EXPECT_EQ(kvTab, nullptr) << failing;
        },
        qel_test::sweep_vem);
    // libxml2's allocations fail in turn as well.
    counts = qel_test::allocation_sweep(
        [&](const qel_test::failing_allocation &failing) {
            // libxml2 writes its memory errors to standard error, and the capture keeps them out
            // of the test output.
            qel_test::capture_stderr([&] {
                show("show fake mem");
                to_yang_result r = to_yang("show fake mem");
                EXPECT_TRUE(r.rc == 0 || (r.rc == QEL_ERR_NOMEM && !r.stored)) << failing;
            });
            EXPECT_EQ(kvTab, nullptr) << failing;
        },
        qel_test::sweep_libxml2);
    EXPECT_GT(counts.libxml2, 0u);
    // The sweeps provoke errors on purpose, so their records are cleared away here.
    qel_trace_reset("qel/err");
    vem_alloc_fail_all(1);
    to_yang_result r = to_yang("show fake mem");
    vem_alloc_fail_all(0);
    // With every allocation refused there is no way round the failure, so success is not accepted
    // here as it was in the sweeps.
    EXPECT_EQ(r.rc, QEL_ERR_NOMEM);
    EXPECT_FALSE(r.stored);
    qel_trace_reset("qel/err");
}

}  // namespace

// A host releases every text and array the library hands out with free(),
// and hands vem_named_free a strdup text: the library's blocks are plain C
// heap blocks, so neither aborts nor leaks (the memcheck build runs this
// under valgrind).
TEST_F(OperDocumentTest, HostReleasesResultsWithFree) {
    char **xpaths = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(qel_cli_to_yang("show fake doc", &xpaths, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(xpaths[0], "/qt-oper:system/uptime");
    for (uint32_t i = 0; i < count; i++) std::free(xpaths[i]);
    std::free(xpaths);

    char *exec_line = qel::parse_execute_api("show fake doc", qel::parse_mode_exec);
    ASSERT_NE(exec_line, nullptr);
    EXPECT_STREQ(exec_line, "fake-show 'doc'");
    std::free(exec_line);

    char **table = getKeyValue("{'Name':'eth0', 'mtu':'1500'}");
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(getVal(table, "mtu"), "1500");
    for (size_t i = 0; table[i]; i++) std::free(table[i]);
    std::free(table);

    char *name = convertName(strdup("Interface_Name-2"), 1);
    EXPECT_STREQ(name, "interfacename2");
    std::free(name);

    char *buffer = nullptr;
    string_append(&buffer, "a", 0);
    EXPECT_STREQ(string_append(&buffer, strdup("b"), 1), "ab");
    std::free(buffer);

    vem_named_free(strdup("a strdup text"));
}
