// The text-returning front-ends: the same bytes as the printing ones, result
// codes, the report of lines that did not convert, and bad input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "cli_test_fixture.h"
#include "gen/gen.h"
#include "support/xml_alloc.h"

namespace {

// An owned copy of one report. The defaulted equality lets a test compare a whole vector with the
// expected one, so order, line number, text and reason must all match.
struct reported {
    uint32_t line;
    std::string text;
    std::string reason;
    bool operator==(const reported &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails; the brackets make
// leading blanks and tabs of the line visible.
void PrintTo(const reported &r, std::ostream *os) {
    *os << r.line << ": " << r.reason << ": [" << r.text << "]";
}

// The arg must be the address of a std::vector<reported>. Both texts are copied into strings here,
// so nothing points at the library's memory after the callback returns.
void collect(uint32_t line, const char *text, const char *reason, void *arg) {
    static_cast<std::vector<reported> *>(arg)->push_back({line, text, reason});
}

// The outcome of one call. has_text is kept apart from text because a null result and an empty one
// would both leave text empty.
struct converted {
    uint32_t rc;
    bool has_text;
    std::string text;
    std::vector<reported> lines;
};

converted convert(const std::string &config, qel_format format) {
    converted c{};
    // The start value is the address of the local object, so a call that left the pointer alone
    // would not pass for one that stored null.
    char *text = reinterpret_cast<char *>(&c);  // must be overwritten
    c.rc = qel_convert_config(config.c_str(), format, &text, collect, &c.lines);
    c.has_text = text != nullptr;
    if (text) c.text = text;
    // The text has been copied by now. The pointer is null when nothing converted, and is then
    // passed on all the same.
    qel_free(text);
    return c;
}

// Runs the printing front-end over an in-memory stream and returns what it wrote to standard
// output. The form follows the global settings, so the caller must set type_print, rpc_tag and
// qel_config first. The const_cast is sound because the stream is opened for reading.
std::string fold_printed(const std::string &config) {
    FILE *f = fmemopen(const_cast<char *>(config.data()), config.size(), "r");
    std::string out = qel_test::capture_stdout([&] { cli_origami(f); });
    std::fclose(f);
    return out;
}

// Ten lines that cover a top-level command, a sub-mode with two commands and a sub-mode nested in
// another. They yield five leaves: host name, mtu, address, netmask and cost.
const std::string sample = "hostname r1\n"
                           "interface Gi0/0/0/1\n"
                           " mtu 9000\n"
                           " ipv4 address 10.0.0.1 255.255.255.0\n"
                           "!\n"
                           "router ospf 1\n"
                           " area 0\n"
                           "  interface Gi0/0/0/1 cost 10\n"
                           " !\n"
                           "!\n";

class Embed : public cli_test::CliTest {};

TEST_F(Embed, ConfigTextIsWhatFoldingPrints) {
    // Pairs a format with the settings under which the printing front-end gives the same document.
    // XML and RPC share type_print 1 and differ in rpc_tag alone.
    struct form {
        qel_format format;
        int32_t type_print, rpc_tag;
    };
    for (form f : {form{QEL_XML, 1, 0}, form{QEL_RPC, 1, 1}, form{QEL_JSON, 2, 0},
                   form{QEL_JSON_COMPACT, 4, 0}}) {
        SCOPED_TRACE(f.format);
        // Settings the call must leave as they are.
        set_type_print(3);
        // The values 3 and 7 occur in no row of the table, so a setting changed by the call and
        // not put back would show up below.
        set_rpc_tag(7);
        set_qel_config(0);
        converted c = convert(sample, f.format);
        EXPECT_EQ(get_type_print(), 3);
        EXPECT_EQ(get_qel_config(), 0);
        EXPECT_EQ(qel::settings.rpc_tag, 7);
        // The settings of the form are applied only after the conversion and its checks, because
        // fold_printed needs them and the library call must do without them.
        set_type_print(f.type_print);
        set_rpc_tag(f.rpc_tag);
        set_qel_config(1);
        EXPECT_EQ(c.rc, 0u);
        EXPECT_TRUE(c.lines.empty());
        EXPECT_EQ(c.text, fold_printed(sample));
        // Two empty strings would satisfy the comparison above, so this makes sure that something
        // was printed.
        EXPECT_FALSE(c.text.empty());
    }
    // One command without a line end is a whole configuration too.
    set_type_print(1);
    set_rpc_tag(0);
    // The sub-mode and its command stand on one line here, and the text ends without a newline.
    converted one = convert("interface Gi0/0/0/1 mtu 9000", QEL_XML);
    EXPECT_EQ(one.rc, 0u);
    EXPECT_EQ(one.text, cli_test::expected("interface-mtu-9000.xml"));
}

// Each leaf gives one path with a newline after it. The address command alone gives two, and the
// interface name that selects a list entry appears in none of them.
TEST_F(Embed, ConfigXPaths) {
    converted c = convert(sample, QEL_XPATHS);
    EXPECT_EQ(c.rc, 0u);
    EXPECT_EQ(c.text,
              "/Orvex-shellutil-cfg:host-names/host-name\n"
              "/Orvex-ifmgr-cfg:interfaces/interface/mtu\n"
              "/Orvex-ifmgr-cfg:interfaces/interface/ipv4/address\n"
              "/Orvex-ifmgr-cfg:interfaces/interface/ipv4/netmask\n"
              "/Orvex-ospf-cfg:ospf/process/area/interface/cost\n");
}

TEST_F(Embed, LinesThatDoNotConvertAreReported) {
    struct row {
        const char *name;
        std::string config;
        std::vector<reported> lines;
        bool has_text;
    };
    const std::string injected = " description " + std::string(1009, 'd') + " hostname injected";
    // The longest line read whole: its words are far apart.
    const std::string longest = "hostname" + std::string(65535 - 9, ' ') + "x";
    const std::string long_value = "hostname " + std::string(4000, 'x');
    const row rows[] = {
        {"typo", "hostname a\nhostnme b\n", {{2, "hostnme b", "no command matches"}}, true},
        {"bad value", "interface Gi0/0/0/1\n mtu 9000\n mtu x\n!\n", {{3, " mtu x", "bad uint32 'x'"}}, true},
        {"ambiguous", "router ospf 1 area 0 me 5\n", {{1, "router ospf 1 area 0 me 5", "ambiguous command"}}, false},
        {"incomplete sub-mode", "interface Gi0/0/0/1\n!\nhostname a\n", {{1, "interface Gi0/0/0/1", "incomplete command"}}, true},
        {"no YANG node", "lldp\nhostname a", {{1, "lldp", "no YANG node for /cfg/gl/lldp"}}, true},
        {"tab-indented", "interface Gi0/0/0/1\n mtu 9000\n\tshutdown\n", {{3, "\tshutdown", "indented with a tab"}}, true},
        // A parent whose every sub-command failed is reported once, at the
        // sub-command; blank lines, "!" and "!!" lines are no commands.
        {"parent without success", "!! comment\n\ninterface Gi0/0/0/1\n bogus\n  !\n!\n", {{4, " bogus", "no command matches"}}, false},
        {"nested parents", "router ospf 1\n area 0\n  interface Gi0/0/0/1 cost x\n !\n!\n", {{3, "  interface Gi0/0/0/1 cost x", "bad uint32 'x'"}}, false},
        // A piece of a long line never starts a line of its own.
        {"hostname injected", "interface Gi0/0/0/1\n" + injected + "\n!\n", {{2, injected, "no command matches"}}, false},
        // Values that a document could not carry: nothing ill-formed is printed.
        {"control character", "hostname a\x01"
                              "b\nhostname c\x1b[0m\n",
         {{1, "hostname a\x01"
              "b",
           "bad string 'a\\x01b'"},
          {2, "hostname c\x1b[0m", "bad string 'c\\x1b[0m'"}},
         false},
        {"not UTF-8", "interface Gi0/0/0/1\n description caf\xe9\n!\nhostname caf\xc3\xa9\n", {{2, " description caf\xe9", "bad string 'caf\\xe9'"}}, true},
        {"longest line", longest + "\n", {}, true},
        // A value that the SysDB text cannot hold whole is not converted cut.
        {"value too long", long_value + "\nhostname b\n", {{1, long_value, "SysDB text longer than 2063 characters"}}, true},
        {"line too long", longest + "x\r\nhostname b\n", {{1, longest, "line longer than 65535 characters"}}, true},
        // Empty lines close no block; line numbers still count them.
        {"empty lines in a block", "\xEF\xBB\xBFinterface Gi0/0/0/1\n\n mtu 9000\r\n \r\n bogus\n", {{5, " bogus", "no command matches"}}, true},
        {"empty", "", {}, false},
        {"comments only", "!! a\n!\n", {}, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        converted c = convert(r.config, QEL_JSON_COMPACT);
        EXPECT_EQ(c.lines, r.lines);
        EXPECT_EQ(c.rc, r.lines.empty() ? 0u : QEL_ERR_PARSE);
        EXPECT_EQ(c.has_text, r.has_text) << c.text;
        if (r.has_text) {
            EXPECT_EQ(c.text.find("{\"Orvex-"), 0u) << c.text;
        }
        EXPECT_EQ(c.text.find("injected"), std::string::npos);
    }
    // Reports come in line order; the parent of failing sub-commands is
    // not reported on its own.
    converted c = convert("interface Gi0/0/0/1\n x1\n x2\n!\nx3\n", QEL_JSON_COMPACT);
    EXPECT_EQ(c.lines, (std::vector<reported>{{2, " x1", "no command matches"},
                                              {3, " x2", "no command matches"},
                                              {5, "x3", "no command matches"}}));
}

TEST_F(Embed, BadArguments) {
    // Any non-null address will do as the start value; it shows that a refused call still sets the
    // result to null.
    char *text = reinterpret_cast<char *>(this);
    EXPECT_EQ(qel_convert_config(nullptr, QEL_XML, &text, nullptr, nullptr), QEL_ERR_ARGUMENT);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(qel_convert_config("hostname a", QEL_XML, nullptr, nullptr, nullptr), QEL_ERR_ARGUMENT);
    for (int bad : {0, 6, -1}) {
        // Set anew in each round, because the refused call of the round before has already made it
        // null.
        text = reinterpret_cast<char *>(this);
        EXPECT_EQ(qel_convert_config("hostname a", static_cast<qel_format>(bad), &text, nullptr, nullptr),
                  QEL_ERR_ARGUMENT);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(qel_convert_show("show x", static_cast<qel_format>(bad), &text), QEL_ERR_ARGUMENT);
    }
    EXPECT_EQ(qel_convert_show(nullptr, QEL_XML, &text), QEL_ERR_ARGUMENT);
    EXPECT_EQ(qel_convert_show("show x", QEL_XML, nullptr), QEL_ERR_ARGUMENT);
    EXPECT_EQ(qel_schema_path(nullptr, &text), QEL_ERR_ARGUMENT);
    EXPECT_EQ(qel_schema_path("RootCfg.X", nullptr), QEL_ERR_ARGUMENT);
    EXPECT_EQ(qel_init_dir(nullptr), QEL_ERR_ARGUMENT);
    qel_free(nullptr);
    EXPECT_STREQ(qel_strerror(QEL_ERR_NOMEM), "out of memory");
    EXPECT_STREQ(qel_strerror(QEL_ERR_NOT_LOADED), "no model loaded");
    // Codes that are errno values get the system's wording; qel_init_dir returns such a code for a
    // directory that does not exist.
    EXPECT_STREQ(qel_strerror(ENOENT), "No such file or directory");
}

TEST_F(Embed, NothingBeforeALoadAndReloadFromADirectory) {
    const char *saved = KP_YANG_META_PATH;
    qel_deinit();
    char *text = reinterpret_cast<char *>(this);
    EXPECT_EQ(qel_convert_config("hostname a", QEL_XML, &text, nullptr, nullptr), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(qel_convert_show("show interface Gi0", QEL_XML, &text), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(qel_schema_path("RootCfg.X", &text), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(text, nullptr);

    qel_test::temp_dir empty;
    EXPECT_EQ(qel_init_dir((empty.path() + "/none").c_str()), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(KP_YANG_META_PATH, saved);
    expected_errors = {"ERR:qel_init could not open directory " + empty.path() + "/none"};
    // The failed start-up leaves the library unloaded.
    EXPECT_EQ(qel_convert_config("hostname a", QEL_XML, &text, nullptr, nullptr), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(qel_convert_show("show interface Gi0", QEL_XML, &text), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(qel_schema_path("RootCfg.X", &text), QEL_ERR_NOT_LOADED);
    EXPECT_EQ(text, nullptr);
    // A second load replaces the first; the global directory stays as it was.
    std::string meta = qel_test::data_path("cli/meta");
    ASSERT_EQ(qel_init_dir(meta.c_str()), 0u);
    ASSERT_EQ(qel_init_dir(meta.c_str()), 0u);
    EXPECT_EQ(KP_YANG_META_PATH, saved);
    EXPECT_EQ(convert("hostname a\n", QEL_JSON_COMPACT).text,
              "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"a\"}}");
}

// One call loads a command table and a model; a null argument means what the
// environment and KP_YANG_META_PATH give.
TEST_F(Embed, InitPathsLoadsTableAndModel) {
    qel_test::temp_dir dir;
    std::string table = dir.write("commands.txt", "config  sysname <name:string>  => gl/host/name=<name>\n");
    std::string meta = qel_test::data_path("cli/meta");
    const std::string host_a = "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"a\"}}";

    ASSERT_EQ(qel_init_paths(meta.c_str(), table.c_str()), 0u);
    EXPECT_EQ(convert("sysname a\n", QEL_JSON_COMPACT).text, host_a);
    EXPECT_EQ(convert("hostname a\n", QEL_JSON_COMPACT).rc, QEL_ERR_PARSE);

    // A table that cannot be read leaves both as they were.
    EXPECT_EQ(qel_init_paths(meta.c_str(), (dir.path() + "/none.txt").c_str()), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(convert("sysname a\n", QEL_JSON_COMPACT).text, host_a);

    setenv("QEL_CLI_COMMANDS", qel_test::data_path("cli/commands.txt").c_str(), 1);
    ASSERT_EQ(qel_init_paths(nullptr, nullptr), 0u);
    EXPECT_EQ(convert("hostname a\n", QEL_JSON_COMPACT).text, host_a);
    unsetenv("QEL_CLI_COMMANDS");
}

// With standard data a value that its leaf's type cannot hold, the leaf's
// own or a list key's, is a line that does not convert, and nothing of it is
// built; the classic form takes every value as the command gives it.
TEST_F(Embed, ValuesCheckedByTypeWithStandardData) {
    qel_test::temp_dir dir;
    std::string table = dir.write("commands.txt",
                                  "config  logging server <s:string>  => gl/log/host=<s>\n"
                                  "config  router ospf <p:string> enable <on:string>  => gl/ospf/<p>/enable=<on>\n"
                                  "config  router ospf <p:string> area <a:string> metric <m:string>"
                                  "  => gl/ospf/<p>/area/<a>/metric=<m>\n");
    ASSERT_EQ(shell_parser_load_commands(table.c_str()), 0);
    const std::string config = "logging server 10.0.0.300\n"
                               "router ospf 1 enable maybe\n"
                               "router ospf 1 area 4294967296 metric 5\n"
                               "router ospf 1 area 4294967296 metric 6\n"  // the same entry again
                               "router ospf x area 0 metric 5\n"
                               "router ospf 2\n"
                               " area 0 metric -1\n"
                               "!\n"
                               "logging server 10.0.0.1\n"
                               "router ospf 1 enable TRUE\n";
    set_yang_standard(1);
    converted standard = convert(config, QEL_JSON_COMPACT);
    EXPECT_EQ(standard.rc, QEL_ERR_PARSE);
    EXPECT_EQ(standard.text,
              "{\"Orvex-shellutil-cfg:logging\" : {\"host\" : \"10.0.0.1\"},"
              "\"Orvex-ospf-cfg:ospf\" : {\"process\" : [{\"process-id\" : 1,\"enable\" : true}]}}");
    EXPECT_EQ(standard.lines, (std::vector<reported>{
                                  {1, "logging server 10.0.0.300", "not an IPv4 address: '10.0.0.300'"},
                                  {2, "router ospf 1 enable maybe", "not a boolean: 'maybe'"},
                                  {3, "router ospf 1 area 4294967296 metric 5", "out of range for uint32: '4294967296'"},
                                  {4, "router ospf 1 area 4294967296 metric 6", "out of range for uint32: '4294967296'"},
                                  {5, "router ospf x area 0 metric 5", "not a uint32: 'x'"},
                                  {7, " area 0 metric -1", "not a uint32: '-1'"},
                              }));

    // A removal's keys are checked; its leaf goes without the value it gives.
    converted removal = convert("no router ospf 3 enable maybe\nno router ospf y enable true\n", QEL_XPATHS);
    EXPECT_EQ(removal.text, "- /Orvex-ospf-cfg:ospf/process[process-id='3']/enable\n");
    EXPECT_EQ(removal.lines, (std::vector<reported>{{2, "no router ospf y enable true", "not a uint32: 'y'"}}));

    // The printing front-end prints an empty document and traces why, once
    // an earlier command of the process has printed content.
    qel::content_flag = 1;
    char command[QEL_COMMAND_BUFFER_SIZE] = "router ospf 1 enable maybe";
    std::string printed = qel_test::capture_stdout([&] { handle_cfg_command(command); });
    EXPECT_EQ(printed, "{}");
    expected_errors = {"ERR:gen_yang not a boolean: 'maybe'"};

    set_yang_standard(0);
    converted classic = convert(config, QEL_XPATHS);
    EXPECT_EQ(classic.rc, 0u);
    EXPECT_EQ(classic.lines, std::vector<reported>{});
}

// A leafref key is checked by the type of the leaf its path leads to.
TEST_F(Embed, LeafrefKeysCheckedByTheirTarget) {
    qel_test::temp_dir dir;
    dir.write("routes.xml",
              "<r-cfg ns=\"urn:r\"><prefix>r</prefix>"
              "<routes node=\"container\"><route node=\"list\" key=\"id\">"
              "<id node=\"leaf\" is-key=\"true\"><type><type-name>leafref</type-name>"
              "<path>../config/id</path></type></id>"
              "<config node=\"container\">"
              "<id node=\"leaf\"><type><type-name>uint32</type-name></type></id>"
              "<metric node=\"leaf\"><kp-path>/cfg/gl/route/&lt;id&gt;/metric</kp-path>"
              "<type><type-name>uint8</type-name></type></metric>"
              "</config></route></routes></r-cfg>");
    std::string table = dir.write("commands.txt",
                                  "config  route <id:string> metric <m:string>  => gl/route/<id>/metric=<m>\n");
    ASSERT_EQ(qel_init_paths(dir.path().c_str(), table.c_str()), 0u);
    set_yang_standard(1);
    converted c = convert("route 7 metric 1\nroute 5x metric 1\nroute 8 metric 300\n", QEL_JSON_COMPACT);
    // The entry also holds the leaf its key refers to, typed as that leaf.
    EXPECT_EQ(c.text, "{\"r-cfg:routes\" : {\"route\" : [{\"id\" : 7,\"config\" : {\"id\" : 7,\"metric\" : 1}}]}}");
    EXPECT_EQ(c.lines, (std::vector<reported>{{2, "route 5x metric 1", "not a uint32: '5x'"},
                                              {3, "route 8 metric 300", "out of range for uint8: '300'"}}));
    ASSERT_EQ(qel_init_dir(qel_test::data_path("cli/meta").c_str()), 0u);
}

// A report that calls the library itself: it frees a result and converts
// again, which must neither deadlock nor disturb the outer call.
void reentrant(uint32_t line, const char *, const char *, void *arg) {
    auto *seen = static_cast<std::vector<std::string> *>(arg);
    char *inner = nullptr;
    uint32_t rc = qel_convert_config("hostname inner", QEL_JSON_COMPACT, &inner, nullptr, nullptr);
    // Records line, result code and text joined by colons. A null text is replaced by a word,
    // since a std::string cannot be built from a null pointer.
    seen->push_back(std::to_string(line) + ":" + std::to_string(rc) + ":" + (inner ? inner : "(null)"));
    qel_free(inner);
    qel_free(nullptr);
}

TEST_F(Embed, ReportThatCallsTheLibrary) {
    std::vector<std::string> seen;
    char *text = nullptr;
    EXPECT_EQ(qel_convert_config("hostname a\nbogus\n", QEL_JSON_COMPACT, &text, reentrant, &seen),
              QEL_ERR_PARSE);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"a\"}}");
    qel_free(text);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "2:0:{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"inner\"}}"}));
}

TEST_F(Embed, CallsLeaveTheProcessWideStateAlone) {
    // A call converts in a context of its own: the settings it prints by and
    // the content it made stay with it, so what a printing front-end prints
    // next does not depend on it.
    int saved = qel::content_flag;
    qel::content_flag = 0;
    set_type_print(1);
    set_qel_config(1);
    set_rpc_tag(0);
    converted c = convert("hostname a\n", QEL_JSON_COMPACT);
    EXPECT_EQ(c.rc, 0u);
    EXPECT_EQ(c.text, "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"a\"}}");
    EXPECT_EQ(qel::content_flag, 0);
    EXPECT_EQ(get_type_print(), 1);
    EXPECT_EQ(get_qel_config(), 1);
    // Nothing converts and no element was made outside the call: nothing prints.
    char command[4096] = "lldp";
    EXPECT_EQ(qel_test::capture_stdout([&] { handle_cfg_command(command); }), "");
    // The printing front-end made an element: the exported flag shows it.
    std::strcpy(command, "hostname b");
    EXPECT_NE(qel_test::capture_stdout([&] { handle_cfg_command(command); }), "");
    EXPECT_EQ(qel::content_flag, 1);
    qel::content_flag = saved | 1;
}

TEST_F(Embed, OptionsOfOneCallStandInForTheSettings) {
    // qel_convert_config_with gives what qel_convert_config gives under the
    // same process-wide settings, and leaves those as they were.
    auto with = [](const qel_options *options, uint32_t *rc) {
        char *text = nullptr;
        *rc = qel_convert_config_with(sample.c_str(), QEL_RPC, options, &text, nullptr, nullptr);
        std::string out = text ? text : "";
        qel_free(text);
        return out;
    };
    qel_options now{};
    qel_options_current(&now);
    EXPECT_EQ(now.size, sizeof(qel_options));
    EXPECT_EQ(now.yang_standard, get_yang_standard());
    EXPECT_EQ(now.edit_target, get_edit_target());
    EXPECT_EQ(now.yang_key_targets, get_yang_key_targets());

    qel_options running = now;
    running.yang_standard = 1;
    running.edit_target = QEL_TARGET_RUNNING;
    set_yang_standard(1);
    set_edit_target(QEL_TARGET_RUNNING);
    converted expected = convert(sample, QEL_RPC);
    set_yang_standard(now.yang_standard);
    set_edit_target(now.edit_target);
    ASSERT_EQ(expected.rc, 0u);
    ASSERT_NE(expected.text.find("<running/>"), std::string::npos);
    ASSERT_NE(expected.text, convert(sample, QEL_RPC).text);

    uint32_t rc = 1;
    EXPECT_EQ(with(&running, &rc), expected.text);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(get_yang_standard(), now.yang_standard);
    EXPECT_EQ(get_edit_target(), now.edit_target);
    EXPECT_EQ(with(nullptr, &rc), convert(sample, QEL_RPC).text);

    qel_options small = running, nowhere = running;
    small.size = sizeof(qel_options) - 1;
    nowhere.edit_target = 7;
    for (const qel_options *bad : {&small, &nowhere}) {
        EXPECT_EQ(with(bad, &rc), "");
        EXPECT_EQ(rc, QEL_ERR_ARGUMENT);
    }
}

TEST_F(Embed, HundredMegabytes) {
    // A hundred megabytes in one line that is skipped whole, then a command.
    std::string config(100u << 20, 'x');
    config += "\nhostname big\n";
    converted c = convert(config, QEL_JSON_COMPACT);
    EXPECT_EQ(c.rc, QEL_ERR_PARSE);
    ASSERT_EQ(c.lines.size(), 1u);
    // The line has 104857600 characters, but the report carries just the first 65535.
    EXPECT_EQ(c.lines[0], (reported{1, std::string(65535, 'x'), "line longer than 65535 characters"}));
    EXPECT_EQ(c.text, "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"big\"}}");
}

TEST_F(Embed, AllocationFailures) {
    // The bad last line makes an undisturbed run end in QEL_ERR_PARSE with a report, so a run that
    // survives a failed allocation can be told from one that gives up.
    const std::string config = "hostname r1\ninterface Gi0/0/0/1\n mtu 9000\n!\nbogus\n";
    qel_test::xml_alloc_switch xml;
    // The counter is a running total, so the cost of one conversion is the difference between two
    // readings. That count then bounds the loop over failure points.
    uint64_t vem_before = vem_alloc_count();
    converted whole = convert(config, QEL_XML);
    ASSERT_EQ(whole.rc, QEL_ERR_PARSE);
    uint64_t vem_count = vem_alloc_count() - vem_before, xml_count = xml.count();
    auto check = [&](const char *what, uint64_t n) {
        converted c = convert(config, QEL_XML);
        // A failed allocation may write to the error trace, which TearDown would compare with an
        // empty list of expected errors.
        qel_trace_reset("qel/err");
        // Out of memory is said as such, or the conversion got around it;
        // a text is always a whole document.
        EXPECT_TRUE(c.rc == QEL_ERR_NOMEM || c.rc == QEL_ERR_PARSE) << what << " " << n;
        if (c.has_text) {
            EXPECT_EQ(c.text.find("<edit-config>\n"), 0u) << what << " " << n;
        }
        if (c.rc == QEL_ERR_PARSE) {
            EXPECT_FALSE(c.lines.empty()) << what << " " << n;
        }
    };
    for (uint64_t n = 1; n <= vem_count; n++) {
        vem_alloc_fail_after(n);
        check("vem", n);
        vem_alloc_fail_after(0);
    }
    for (uint64_t n = 1; n <= xml_count; n++) {
        xml.fail_after(n);
        // libxml2 reports its own memory errors on standard error; capturing them keeps the test
        // output readable.
        qel_test::capture_stderr([&] { check("libxml2", n); });
        xml.fail_after(0);
    }
}

}  // namespace
