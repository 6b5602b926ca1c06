// CLI command parsing through the test command table: SysDB texts, command
// lines, the merge walk, the rendering of value objects and the limits.
#include <shell_parser.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/parse.h"
#include "cli_test_fixture.h"
#include "frame/owned.h"

namespace {

using cli_test::trc_texts;
using qel_test::trace_record;

// Runs command lines through qel::parse_execute_api, then calls the merge and encoding functions
// directly. These calls hand back an allocated text or null; or_none takes ownership and maps null
// to "(none)", so that a refusal differs from an empty text. Trace checks see what has gathered
// since the last reset, so their place among the calls matters. The tuple cases need a real parse
// result, which parsed_value builds and frees.
std::string or_none(char *text) {
    qel::owned_text owned(text);
    return owned ? std::string(owned.get()) : "(none)";
}

// Mode 1 reads the command as configuration, mode 2 as an exec command; 0 and 3 are expected to be
// refused.
std::string parse(const std::string &command, int32_t mode = 1) {
    return or_none(qel::parse_execute_api(command.c_str(), mode));
}

class Parse : public cli_test::CliTest {};

TEST_F(Parse, ConfigCommandsGiveSysdbTextAndThreeTraceLines) {
    struct row {
        const char *command, *config, *result;
    };
    // Keywords may be shortened and in capitals. An interface name has "/" turned into "_" as a
    // key or a single value (Gi0/0/1 becomes Gi0_0_1) but keeps it as a tuple member, as "tag"
    // shows. Keys and tuple members stand in angle brackets, a single value does not.
    const row rows[] = {
        {"interface eth0 mtu 1500", "gl/if/<ifname>/mtu=<mtu>", "gl/if/<eth0>/mtu=1500"},
        {"INT Gi0/0/0/1 mt 9000", "gl/if/<ifname>/mtu=<mtu>", "gl/if/<Gi0_0_0_1>/mtu=9000"},
        {"interface eth0 ipv4 address 10.0.0.1 255.255.255.0", "gl/if/<ifname>/ipv4/addr=<a,m>",
         "gl/if/<eth0>/ipv4/addr=<10.0.0.1><255.255.255.0>"},
        {"interface eth0 shutdown", "gl/if/<ifname>/shutdown=1", "gl/if/<eth0>/shutdown=1"},
        {"interface eth0 description \"to core; `rm -rf` $(x) & 'y'\"", "gl/if/<ifname>/desc=<d>",
         "gl/if/<eth0>/desc=to core; `rm -rf` $(x) & 'y'"},
        {"hostname \"core router\"", "gl/host/name=<name>", "gl/host/name=core router"},
        {"logging host 192.0.2.9", "gl/log/host=<h>", "gl/log/host=192.0.2.9"},
        {"ntp server pool1", "gl/ntp/<s>/enable", "gl/ntp/<pool1>/enable"},
        {"bundle member Gi0/0/1", "gl/bundle/member=<m>", "gl/bundle/member=Gi0_0_1"},
        {"lldp", "gl/lldp", "gl/lldp"},
        {"tag \"a b\" 42 10.1.2.3 Gi0/1", "gl/tag=<a,b,c,d>", "gl/tag=<a b><42><10.1.2.3><Gi0/1>"},
        {"router ospf 7 area 0 interface Gi0/1 cost 10", "gl/ospf/<p>/area/<a>/if/<i>/cost=<c>",
         "gl/ospf/<7>/area/<0>/if/<Gi0_1>/cost=10"},
        {"router ospf 7 area 0 metric 3", "gl/ospf/<p>/area/<a>/metric=<m>",
         "gl/ospf/<7>/area/<0>/metric=3"},
        {"router ospf 7", "gl/ospf/<p>/enable=1", "gl/ospf/<7>/enable=1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        // Without this the second row would find six records where it expects three.
        cli_test::reset_traces();
        EXPECT_EQ(parse(r.command), r.result);
        std::vector<trace_record> want = {
            {trc_texts(2), std::string("TRC:parse_execute_api   CLI: ") + r.command + "\n"},
            {trc_texts(2), std::string("TRC:parse_execute_api SysDB: ") + r.config + "\n"},
            {trc_texts(2), std::string("TRC:parse_execute_api Expanded: ") + r.result + "\n"},
        };
        EXPECT_EQ(progress(), want);
    }
}

TEST_F(Parse, RefusedCommandsGiveNothingAndNoTrace) {
    const char *rows[] = {
        "interfaces eth0 mtu 1",          // unknown keyword
        "router ospf 1 area 0 met 5",     // metric or metric-type
        "interface eth0",                 // incomplete
        "hostname \"unbalanced",          // quote not closed
        "interface eth0 mtu 4294967296",  // out of range
        "show interface eth0",            // an exec command in config mode
        "",
        "\x01\x02\xff\xfe",
    };
    for (const char *command : rows) {
        SCOPED_TRACE(command);
        std::string out = qel_test::capture_stderr([&] { EXPECT_EQ(parse(command), "(none)"); });
        EXPECT_EQ(out, "");  // the parse runs non-interactively: no "^" marker
    }
    // "say" is an exec command. "lldp" parses in mode 1, so the two calls after this one fail for
    // their mode alone.
    EXPECT_EQ(parse("say x", 1), "(none)");
    EXPECT_EQ(parse("lldp", 0), "(none)");
    EXPECT_EQ(parse("lldp", 3), "(none)");
    EXPECT_EQ(or_none(qel::parse_execute_api(nullptr, 1)), "(none)");
    EXPECT_TRUE(progress().empty());
}

TEST_F(Parse, ExecCommandsGiveQuotedCommandLinesWithoutTrace) {
    EXPECT_EQ(parse("show interface Gi0/0/0/1", 2), "show-demo interface 'Gi0/0/0/1'");
    EXPECT_EQ(parse("sh int eth0", 2), "show-demo interface 'eth0'");
    // A single quote inside the argument becomes '\'': close the quotes, an escaped quote, open
    // them again. The other characters stay as they are, since a shell expands nothing between
    // single quotes.
    EXPECT_EQ(parse("say \"$(touch x); `id` | a && b's\"", 2),
              "printf '[%s]\\n' '$(touch x); `id` | a && b'\\''s'");
    EXPECT_EQ(parse("interface eth0 mtu 1", 2), "(none)");
    EXPECT_TRUE(progress().empty());
}

// The walk copies the literal text of the template, fills a key placeholder from the matching part
// of the expansion, and puts the value text after "=". In the first row "eth0" goes between the
// brackets of <ifname>, while 1500 replaces <mtu> together with its brackets.
TEST_F(Parse, MergeWalkCases) {
    struct row {
        const char *name, *config, *expanded, *value, *merged;
    };
    // The template decides the shape of the result. When the expansion runs out, literal text
    // still comes whole from the template (gl/a against gl/abc/def gives gl/abc/def=1) and <y> is
    // left as <>. A null value leaves the text ending in "=", and a value for a template without
    // "=" is ignored.
    const row rows[] = {
        {"one key and value", "gl/if/<ifname>/mtu=<mtu>", "gl/if/eth0/mtu", "1500", "gl/if/<eth0>/mtu=1500"},
        {"two keys, one argument", "gl/a/<x>/b/<y>/c=<v>", "gl/a/k1", "9", "gl/a/<k1>/b/<>/c=9"},
        {"key at the end of the expansion", "gl/a/<x>/b", "gl/a/k1", nullptr, "gl/a/<k1>/b"},
        {"value without \"=\"", "gl/a/<x>/b", "gl/a/k1/b", "5", "gl/a/<k1>/b"},
        {"no value text", "gl/a/<x>=<v>", "gl/a/k1", nullptr, "gl/a/<k1>="},
        {"expansion shorter than the path", "gl/abc/def=<v>", "gl/a", "1", "gl/abc/def=1"},
        {"placeholder running to the end", "gl/<x", "gl/k", nullptr, "gl/<k"},
        {"placeholder beyond, cut at \",\"", "gl/a/<x,y>/z=<v>", "gl", "1", "gl/a/<,y>/z=1"},
        {"rest after the value dropped", "gl/x=<v>/more", "gl/x", "7", "gl/x=7"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        char out[qel::merged_size];
        size_t n = qel::merge_sysdb_text(r.config, r.expanded, r.value, out, sizeof out);
        EXPECT_STREQ(out, r.merged);
        EXPECT_EQ(n, strlen(r.merged));
    }
    // Never written past the buffer it is given.
    char small[8];
    // The filler makes a write past the limit visible: bytes 6 and 7 have to stay 'z'.
    memset(small, 'z', sizeof small);
    // A limit of 6 leaves five characters and the terminator. The return is the length written, 5,
    // not the 21 characters of the full text.
    EXPECT_EQ(qel::merge_sysdb_text("gl/if/<ifname>/mtu=<mtu>", "gl/if/eth0/mtu", "1500", small, 6), 5u);
    EXPECT_EQ(std::string(small, 8), std::string("gl/if\0zz", 8));
}

// With an empty expansion the template comes back with its placeholders and the value 1500 goes
// unused; an empty template gives no text at all.
TEST_F(Parse, EmptyExpansionKeepsTheConfigurationStringUnmerged) {
    EXPECT_EQ(or_none(qel::sysdb_text_of("gl/if/<ifname>/mtu=<mtu>", "", "1500")),
              "gl/if/<ifname>/mtu=<mtu>");
    EXPECT_EQ(or_none(qel::sysdb_text_of("", "", nullptr)), "(none)");
    EXPECT_TRUE(progress().empty());  // no "Expanded" line
    EXPECT_EQ(or_none(qel::sysdb_text_of("gl/<x>", "gl/k", nullptr)), "gl/<k>");
    EXPECT_EQ(progress(), (std::vector<trace_record>{
                              {trc_texts(2), "TRC:parse_execute_api Expanded: gl/<k>\n"}}));
}

TEST_F(Parse, TextsThatWouldBeCutRefuseTheCommand) {
    // A value fills the merged text's 2,063 characters exactly and is kept
    // whole; one more character, or a longer value, refuses the command
    // with its reason, never converting a cut value as if it were whole.
    std::string fits(2063 - std::strlen("gl/host/name="), 'n');
    // "gl/host/name=" takes 13 characters, so the value has 2,050 and the merged text 2,063.
    EXPECT_EQ(parse("hostname " + fits), "gl/host/name=" + fits);
    ASSERT_EQ(progress().size(), 3u);
    EXPECT_EQ(progress()[2].text, "TRC:parse_execute_api Expanded: gl/host/name=" + fits + "\n");

    struct row {
        std::string command;
        const char *why;
    };
    // 4,000 characters pass the value limit of 4,095 and fail in the merge, while 5,000 fail at
    // the value itself. The ntp server name is a key in the path, so there it is the expanded text
    // that grows too long.
    const row rows[] = {
        {"hostname " + fits + "n", "SysDB text longer than 2063 characters"},
        {"hostname " + std::string(4000, 'n'), "SysDB text longer than 2063 characters"},
        {"hostname " + std::string(5000, 'n'), "value longer than 4095 characters"},
        {"bundle member " + std::string(64, 'g'), "interface name longer than 63 characters"},
        {"tag " + std::string(4100, 'a') + " 42 10.1.2.3 Gi0/1", "value longer than 4095 characters"},
        {"ntp server " + std::string(1100, 'p'), "expanded text too long"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command.substr(0, 20));
        // Null again for each row, so that a reason left by the row before cannot satisfy the
        // check.
        const char *why = nullptr;
        EXPECT_EQ(or_none(qel::parse_execute_api(r.command.c_str(), 1, &why)), "(none)");
        EXPECT_STREQ(why, r.why);
    }
    // The interface name fits its 63 characters.
    EXPECT_EQ(parse("bundle member " + std::string(63, 'g')), "gl/bundle/member=" + std::string(63, 'g'));

    // A command the parser's 16-bit length cannot hold is refused, not parsed
    // from a wrapped length ("lldp" would be the first four characters here).
    std::string huge = "lldp" + std::string(65536, ' ');
    // 4 + 65,536 is 65,540, which wraps to 4 in 16 bits. The next line has 65,535 characters, the
    // most that 16 bits can count.
    EXPECT_EQ(parse(huge), "(none)");
    EXPECT_EQ(parse("lldp" + std::string(65531, ' ')), "gl/lldp");
}

// A value object built by hand: type code at byte 12, value area from byte 40.
std::vector<unsigned char> object(uint32_t type, const void *value, size_t size) {
    std::vector<unsigned char> record(40 + size + 1, 0);
    memcpy(record.data() + 12, &type, 4);
    memcpy(record.data() + 40, value, size);
    return record;
}

std::string encode(uint32_t type, const std::string &value) {
    auto record = object(type, value.data(), value.size());
    return or_none(encode_sysdb_type(nullptr, record.data()));
}

std::string encode_number(uint32_t type, uint32_t value) {
    auto record = object(type, &value, sizeof value);
    return or_none(encode_sysdb_type(nullptr, record.data()));
}

TEST_F(Parse, EncodeEveryTypeCode) {
    for (uint32_t type : {1u, 9u, 15u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(encode_number(type, 0), "0");
        EXPECT_EQ(encode_number(type, 4294967295u), "4294967295");
    }
    for (uint32_t type : {2u, 3u, 12u, 55u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(encode(type, "a/b \"c\""), "a/b \"c\"");
        EXPECT_EQ(encode(type, ""), "(none)");
        // Called directly, the encoder cuts a long text at 4,095 characters; a whole command with
        // such a value is refused instead, as tested above.
        EXPECT_EQ(encode(type, std::string(5000, 'x')), std::string(4095, 'x'));
    }
    unsigned char quad[4] = {10, 0, 0, 1};  // network byte order
    auto ip = object(13, quad, 4);
    EXPECT_EQ(or_none(encode_sysdb_type(nullptr, ip.data())), "10.0.0.1");
    EXPECT_EQ(encode(19, "a/b/c"), "a_b_c");
    EXPECT_EQ(encode(19, ""), "(none)");
    EXPECT_EQ(encode(19, std::string(100, '/')), std::string(63, '_'));
    for (uint32_t type : {0u, 4u, 10u, 14u, 17u, 20u, 56u, 0xffffffffu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(encode(type, "text"), "(none)");
    }
    EXPECT_EQ(or_none(encode_sysdb_type(nullptr, nullptr)), "(none)");
    // A tuple that is not one of the parse result's gives no members.
    EXPECT_EQ(encode(16, std::string("%S\0x", 4)), "(none)");
}

// The value object of a parsed config command, for the tuple cases.
struct parsed_value {
    shell_parser_context_t *context = nullptr;
    shell_parse_result_t *result = nullptr;
    // Obtained from the result, so it is not freed by itself. It stays null when the command does
    // not parse, hence the assertions before its use.
    const parser_sysdb_object_t *object = nullptr;
    explicit parsed_value(const std::string &command) {
        shell_parser_init(&context, "config", 0, 0);
        context->non_interactive = 1;
        if (shell_parse_cmd(3, nullptr, context, command.c_str(), static_cast<uint16_t>(command.size()),
                            1, nullptr, &result, 0, 0) != 1)
            return;
        // Moves to the value part of the template, for "tag" from gl/tag=<a,b,c,d> to <a,b,c,d>.
        // The command must be one whose template contains "=".
        char *position = strchr(const_cast<char *>(parser_get_config_string(result, 0xFFFFF200, 0)), '=');
        ++position;
        object = parser_sysdb_object_get(result, &position);
    }
    ~parsed_value() {
        shell_parser_cleanup(context);
        parser_objects_free(&result);
    }
    // The value area of a tuple holds its format, with the letters at indexes 1, 3, 5 and 7 for
    // four members. The const is cast away so that a test can change a letter in place.
    char *letters() { return const_cast<char *>(reinterpret_cast<const char *>(object) + 40); }
};

TEST_F(Parse, EncodeTuples) {
    {
        parsed_value v("tag \"x y\" 42 10.0.0.1 Gi0/0/1");
        ASSERT_NE(v.object, nullptr);
        EXPECT_EQ(or_none(encode_sysdb_type(v.result, v.object)), "<x y><42><10.0.0.1><Gi0/0/1>");
        // Only S, s, N and d render; other letters give no piece.
        v.letters()[3] = 'x';
        // Index 3 is the letter of 42 and index 5 that of 10.0.0.1. The last member still renders
        // as Gi0/0/1, so a skipped letter uses up its member and the others do not shift.
        v.letters()[5] = 'q';
        EXPECT_EQ(or_none(encode_sysdb_type(v.result, v.object)), "<x y><Gi0/0/1>");
    }
    {
        parsed_value v("interface eth0 ipv4 address 192.168.1.2 255.255.0.0");
        ASSERT_NE(v.object, nullptr);
        EXPECT_EQ(or_none(encode_sysdb_type(v.result, v.object)), "<192.168.1.2><255.255.0.0>");
        v.letters()[1] = 'z';
        // Case counts: D is not d. With no piece left the result is null, not an empty text.
        v.letters()[3] = 'D';
        EXPECT_EQ(or_none(encode_sysdb_type(v.result, v.object)), "(none)");
    }
    {
        // Members of 4,000 characters: the tuple text keeps 4,095.
        std::string big(4000, 'b');
        parsed_value v("tag " + big + " 1 1.1.1.1 " + big);
        ASSERT_NE(v.object, nullptr);
        std::string want = "<" + big + "><1><1.1.1.1><" + big + ">";
        // The first three pieces take 4,002 + 3 + 9 = 4,014 characters, so the cut leaves "<" and
        // 80 characters of the last member, without a closing bracket.
        want.resize(4095);
        EXPECT_EQ(or_none(encode_sysdb_type(v.result, v.object)), want);
    }
}

}  // namespace
