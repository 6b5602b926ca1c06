// Configuration commands end to end: the printed document in every form, the
// console echo, the command buffer afterwards and the trace lines.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_test_fixture.h"
#include "gen/gen.h"

#include "support/alloc_sweep.h"

namespace {

using cli_test::trc_texts;
using qel_test::trace_record;

// Runs handle_cfg_command on a 4096-byte buffer holding command; returns
// what it printed and leaves the buffer's text in *buffer.
std::string run(const std::string &command, std::string *buffer = nullptr) {
    // The handler rewrites its buffer in place, so it gets a local copy. The zero fill and the
    // limit of 4095 bytes keep a NUL at the end.
    char text[4096] = {};
    std::memcpy(text, command.data(), std::min(command.size(), sizeof text - 1));
    std::string out = qel_test::capture_stdout([&] { handle_cfg_command(text); });
    if (buffer) *buffer = text;
    return out;
}

// As the expected texts show, type_print 1 gives XML, 2 indented JSON and 4 compact JSON;
// qel_config 1 gives a configuration and 0 a query. The rpc_tag wrapper appears in XML only. Each
// test calls this before its first command, because the output depends on all three.
void set_form(int32_t type_print, int32_t qel_config, int32_t rpc_tag) {
    set_type_print(type_print);
    set_qel_config(qel_config);
    set_rpc_tag(rpc_tag);
}

// Adds nothing to the shared fixture and only gives these tests their suite name.
class Config : public cli_test::CliTest {};

// The same command goes through each form. A configuration carries the 9000, while a query names
// the leaf without a value. The interface name is printed in neither: the key leaf stays empty.
TEST_F(Config, EveryOutputForm) {
    struct row {
        const char *name;
        int32_t type_print, qel_config, rpc_tag;
        const char *out;
    };
    // The first row keeps only a pointer into this string, so the string must outlive the table.
    const std::string interface_mtu_9000 = cli_test::expected("interface-mtu-9000.xml");
    const row rows[] = {
        {"xml config", 1, 1, 0,
         interface_mtu_9000.c_str()},
        {"rpc config", 1, 1, 1,
         "<rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
         "  <edit-config>\n"
         "    <target>\n"
         "      <candidate/>\n"
         "    </target>\n"
         "    <config>\n"
         "      <interfaces xmlns=\"http://example.com/ns/yang/Orvex-ifmgr-cfg\">\n"
         "        <interface>\n"
         "          <name/>\n"
         "          <mtu>\n"
         "            9000\n"
         "          </mtu>\n"
         "        </interface>\n"
         "      </interfaces>\n"
         "    </config>\n"
         "  </edit-config>\n"
         "</rpc>\n"},
        {"xml get", 1, 0, 0,
         "<get>\n"
         "  <filter>\n"
         "    <interfaces xmlns=\"http://example.com/ns/yang/Orvex-ifmgr-cfg\">\n"
         "      <interface>\n"
         "        <name/>\n"
         "        <mtu/>\n"
         "      </interface>\n"
         "    </interfaces>\n"
         "  </filter>\n"
         "</get>\n"},
        {"rpc get", 1, 0, 1,
         "<rpc message-id=\"101\" xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n"
         "  <get>\n"
         "    <filter>\n"
         "      <interfaces xmlns=\"http://example.com/ns/yang/Orvex-ifmgr-cfg\">\n"
         "        <interface>\n"
         "          <name/>\n"
         "          <mtu/>\n"
         "        </interface>\n"
         "      </interfaces>\n"
         "    </filter>\n"
         "  </get>\n"
         "</rpc>\n"},
        {"json config", 2, 1, 1,
         "{\n"
         "  \"Orvex-ifmgr-cfg:interfaces\" : {\n"
         "    \"interface\" : [\n"
         "      {\n"
         "        \"name\" : [ null ]\n"
         "      },\n"
         "      {\n"
         "        \"mtu\" : \"9000\"\n"
         "      }\n"
         "    ]\n"
         "  }\n"
         "}\n"},
        {"json get", 2, 0, 0,
         "{\n"
         "  \"Orvex-ifmgr-cfg:interfaces\" : {\n"
         "    \"interface\" : [\n"
         "      {\n"
         "        \"name\" : [ null ]\n"
         "      },\n"
         "      {\n"
         "        \"mtu\" : [ null ]\n"
         "      }\n"
         "    ]\n"
         "  }\n"
         "}\n"},
        {"compact config", 4, 1, 1,
         "{\"Orvex-ifmgr-cfg:interfaces\" : {\"interface\" : [{\"name\" : [ null ]},{\"mtu\" : \"9000\"}]}}"},
        {"compact get", 4, 0, 0,
         "{\"Orvex-ifmgr-cfg:interfaces\" : {\"interface\" : [{\"name\" : [ null ]},{\"mtu\" : [ null ]}]}}"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        set_form(r.type_print, r.qel_config, r.rpc_tag);
        std::string buffer;
        EXPECT_EQ(run("interface GigabitEthernet0/0/0/1 mtu 9000", &buffer), r.out);
        // The path is the same whatever the output form, and the interface name in it has become a
        // wildcard.
        EXPECT_EQ(buffer, "/cfg/gl/if/.*/mtu");
    }
}

// Only mode 1 echoes; mode 2 prints the same as mode 0. The echoed path still carries its value
// and has no /cfg/ in front, unlike the path left in the buffer.
TEST_F(Config, ConsoleEchoComesBeforeTheDocument) {
    set_form(4, 1, 0);
    const std::string doc =
        "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"core-1\"}}";
    struct row {
        int32_t console;
        std::string out;
    };
    const row rows[] = {
        {1, "SYSDB: gl/host/name=core-1\n" + doc},
        {2, doc},
        {0, doc},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.console);
        set_console_mode(r.console);
        EXPECT_EQ(run("hostname core-1"), r.out);
    }
}

TEST_F(Config, TraceLinesOfOneCommand) {
    set_form(4, 1, 0);
    run("hostname r1");
    // Follows one command through its stages: the typed text, the template with its placeholder,
    // the template filled in, then the lookup path. On the last step gl/host/name=r1 loses its
    // value and gains a prefix, giving /cfg/gl/host/name.
    std::vector<trace_record> want = {
        {trc_texts(2), "TRC:parse_execute_api   CLI: hostname r1\n"},
        {trc_texts(2), "TRC:parse_execute_api SysDB: gl/host/name=<name>\n"},
        {trc_texts(2), "TRC:parse_execute_api Expanded: gl/host/name=r1\n"},
        {trc_texts(2), "TRC:handle_cfg_command normalized path: /cfg/gl/host/name"},
        {trc_texts(2), "TRC:gen_yang Generating YANG, using key '/cfg/gl/host/name'"},
        {trc_texts(2), "TRC:gen_yang   key: /cfg/gl/host/name"},
    };
    // Compares the whole list, so an extra, missing or reordered line fails as well as a changed
    // text.
    EXPECT_EQ(progress(), want);
}

// One address command must fill two sibling leaves, address and netmask, inside the same ipv4
// container.
TEST_F(Config, ValuesByTypeAndPackedMembers) {
    set_form(1, 1, 0);
    EXPECT_EQ(run("interface Gi0/1 ipv4 address 10.0.0.1 255.255.255.0"),
              "<edit-config>\n"
              "  <target>\n"
              "    <candidate/>\n"
              "  </target>\n"
              "  <config>\n"
              "    <interfaces xmlns=\"http://example.com/ns/yang/Orvex-ifmgr-cfg\">\n"
              "      <interface>\n"
              "        <name/>\n"
              "        <ipv4>\n"
              "          <address>\n"
              "            10.0.0.1\n"
              "          </address>\n"
              "          <netmask>\n"
              "            255.255.255.0\n"
              "          </netmask>\n"
              "        </ipv4>\n"
              "      </interface>\n"
              "    </interfaces>\n"
              "  </config>\n"
              "</edit-config>\n");
    set_form(4, 1, 0);
    struct row {
        const char *command, *out;
    };
    // In these lists the key and the other leaf come out as separate objects. The process number 7
    // is a key and prints as null, while enable is true although the command contains no such
    // word.
    const row rows[] = {
        {"logging host 192.0.2.9",
         "{\"Orvex-shellutil-cfg:logging\" : {\"host\" : \"192.0.2.9\"}}"},
        {"router ospf 7", "{\"Orvex-ospf-cfg:ospf\" : {\"process\" : [{\"process-id\" : [ null ]},"
                          "{\"enable\" : \"true\"}]}}"},
        {"interface eth0 shutdown",  // an empty leaf has no value
         "{\"Orvex-ifmgr-cfg:interfaces\" : {\"interface\" : [{\"name\" : [ null ]},"
         "{\"shutdown\" : [ null ]}]}}"},
        // Shell metacharacters and quotes reach the document as text.
        {"interface eth0 description \"R&D 'lab'; $(reboot) `id` | x\"",
         "{\"Orvex-ifmgr-cfg:interfaces\" : {\"interface\" : [{\"name\" : [ null ]},"
         "{\"description\" : \"R&D 'lab'; $(reboot) `id` | x\"}]}}"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(run(r.command), r.out);
    }
}

TEST_F(Config, CommandsThatGiveNothing) {
    set_form(1, 1, 0);
    // With the echo on, empty output also proves that no SYSDB line was printed for a refused
    // command.
    set_console_mode(1);
    // The prefix has 11 characters, so the command is 4000 long and fits the buffer of run without
    // being cut.
    std::string long_unknown = "frobnicate " + std::string(3989, 'x');
    const std::string rows[] = {
        "interfaces eth0 mtu 1",       // unknown
        "router ospf 1 area 0 met 5",  // ambiguous
        "interface eth0",              // incomplete
        "hostname \"unbalanced",
        "interface eth0 mtu 1 ; reboot",
        "hostname a\nhostname b",
        "\x01\x7f\xff\xfe hostname",
        long_unknown,
    };
    for (const auto &command : rows) {
        // Shortened so that a failure in the long row does not flood the log.
        SCOPED_TRACE(command.substr(0, 40));
        std::string buffer;
        EXPECT_EQ(run(command, &buffer), "");
        EXPECT_EQ(buffer, command);  // left unchanged
    }
    // Refusal happens before the first progress line is written, even for commands that start like
    // a known one.
    EXPECT_TRUE(progress().empty());
}

TEST_F(Config, UnknownPathPrintsNothingBeforeAnyElementWasMade) {
    set_form(1, 1, 0);
    int saved = qel::content_flag;
    // The flag belongs to the whole process and earlier tests may have set it, so it is forced to
    // 0 to make the result independent of test order.
    qel::content_flag = 0;
    std::string buffer;
    EXPECT_EQ(run("lldp", &buffer), "");
    // The command itself is known, so the path is written back even though no document is printed.
    EXPECT_EQ(buffer, "/cfg/gl/lldp");
    qel::content_flag = 1;
    // Once an element was made in the process, the bare skeleton prints.
    EXPECT_EQ(run("lldp"),
              "<edit-config>\n  <target>\n    <candidate/>\n  </target>\n  <config/>\n</edit-config>\n");
    // Puts the old value back but keeps the flag set, so later tests run as in a process that has
    // already made an element.
    qel::content_flag = saved | 1;
}

TEST_F(Config, CommandOfFourThousandCharacters) {
    set_form(4, 1, 0);
    // The merged SysDB text holds 2,063 characters, 13 of them the path: a
    // value of 2,050 is converted whole, a longer one not at all (never cut).
    std::string name(2050, 'n');
    std::string buffer;
    std::string out = run("hostname " + name, &buffer);
    EXPECT_EQ(out, "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"" + name + "\"}}");
    EXPECT_EQ(buffer, "/cfg/gl/host/name");
    // This command has 4009 characters and still fits the 4096-byte buffer, so it is refused for
    // the length of its merged text and not because run cut it.
    std::string longer = "hostname " + std::string(4000, 'n');
    EXPECT_EQ(run(longer, &buffer), "");
    EXPECT_EQ(buffer, longer);
    // A full buffer without room for more: the command is read to its NUL.
    char text[4096];
    // The ten command characters are followed by blanks up to the last byte, which is the only
    // NUL. The blanks must not become part of the value.
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, "hostname x", 10);
    text[4095] = '\0';
    EXPECT_EQ(qel_test::capture_stdout([&] { handle_cfg_command(text); }),
              "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"x\"}}");
    EXPECT_STREQ(text, "/cfg/gl/host/name");
    // Passes if the call simply returns; there is no output to compare.
    handle_cfg_command(nullptr);
}

}  // namespace

namespace {

// Runs fn once with every vem allocation failing in turn, then once with every
// libxml2 allocation failing in turn: no crash, no leak (the sanitizer build
// checks), and what is printed is nothing or starts as a whole document does.
void sweep(const std::function<std::string()> &fn, const std::string &start) {
    qel_test::sweep_counts counts = qel_test::allocation_sweep([&](const qel_test::failing_allocation &failing) {
        std::string out;
        qel_test::capture_stderr([&] { out = fn(); });  // libxml2 reports its own failures there
        // The pass without a failure must print the real document. Otherwise a command that never
        // printed anything would satisfy the looser check used for the failing passes.
        if (failing.none())
            EXPECT_EQ(out.find(start), 0u) << out;
        else
            EXPECT_TRUE(out.empty() || out.find(start) == 0) << failing << ": " << out;
        qel_trace_reset("qel/err");
    });
    // Guards against a sweep that never reached libxml2 and so tested nothing there. It holds for
    // the JSON forms too, which means they also allocate through that library.
    EXPECT_GT(counts.libxml2, 0u);
}

TEST_F(Config, AllocationFailureSweeps) {
    // Each output form gets its own sweep, since a failure can strike while that form is being
    // printed. Without the rpc wrapper XML starts with edit-config, and both JSON forms start with
    // a brace.
    for (int32_t type_print : {1, 2, 4}) {
        SCOPED_TRACE(type_print);
        set_form(type_print, 1, 0);
        sweep([] { return run("interface Gi0/0/0/1 ipv4 address 10.0.0.1 255.255.255.0"); },
              type_print == 1 ? "<edit-config>" : "{");
    }
}

TEST_F(Config, FoldingAllocationFailureSweeps) {
    // XML query with the wrapper on, hence a document that starts with the rpc element.
    set_form(1, 0, 1);
    const std::string file = "hostname r1\ninterface Gi0/0/0/1\n mtu 9000\n!\n";
    sweep(
        [&] {
            // Reading uses up the stream, so every pass opens a new one over the same text. Read
            // mode never writes to the buffer, which makes casting away const acceptable, and the
            // given size leaves out the terminating NUL.
            FILE *f = fmemopen(const_cast<char *>(file.data()), file.size(), "r");
            std::string out = qel_test::capture_stdout([&] { cli_origami(f); });
            fclose(f);
            return out;
        },
        "<rpc");
}

}  // namespace
