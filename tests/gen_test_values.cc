// Leaf values: the piece of the SysDB text a leaf takes, rendered by its type.
#include <cstring>
#include <optional>
#include <string>

#include "gen/types.h"
#include "gen_test_util.h"
#include "meta/model.h"

namespace {

using gen_test::hand_model;
using gen_test::text_ptr;

using maybe = std::optional<std::string>;
// Stands for a null result, kept apart from an optional holding "". The tables need both:
// "gl/a/mtu=" for a uint32 expects "", while the type "empty" expects none.
const maybe none = std::nullopt;

// Takes over the result, so a caller must not use the raw pointer afterwards. The text is copied
// into the optional while `owned` still holds it.
maybe text_of(char *result) {
    text_ptr owned(result);
    return owned ? maybe(owned.get()) : none;
}

// The member initialisers build the model in the constructor, before SetUp runs, and TearDown
// takes it down by hand because the order matters there.
struct ValuesTest : gen_test::gen_fixture {
    // A leaf of the type under the module, each with a name of its own.
    yang_node *leaf_of(const char *type) {
        // add() expects its insertion into the name-ordered children tree to succeed, so the
        // counter gives each leaf a fresh name: v0, v1 and so on.
        return hand_model::leaf(mod, ("v" + std::to_string(count++)).c_str(), type);
    }
    void TearDown() override {
        // The model must go before the base TearDown releases the literal table, since its nodes
        // point to names, types and paths interned there. Left to the fixture's destructor, it
        // would be released only after those strings.
        model.reset();
        gen_fixture::TearDown();
    }
    // Must stay declared above `mod`: members are initialised in declaration order, and the next
    // initialiser calls into the model.
    std::unique_ptr<hand_model> model = std::make_unique<hand_model>();
    // Owned by the model as one of its roots, so it dangles once TearDown has reset the model.
    yang_node *mod = model->module("m", "urn:m");
    int count = 0;
};

struct item_case {
    const char *type;  // null: a leaf without type name
    // A path, "=" and the value. For a string the value starts after the first "=", so "gl/a=a=b"
    // gives "a=b"; the kp:Node-id and yang:hex-string rows expect a further "=" to be skipped too.
    const char *text;
    maybe expected;
};

// Every formatter, the fallback, brackets and the IPv4 forms.
const item_case item_cases[] = {
    {"uint32", "gl/a/mtu=1500", "1500"},
    {"uint32", "gl/a/mtu=<1500>", "1500"},
    {"uint32", "gl/a/mtu=<1500><9>", "1500"},
    // Only a run of whole groups is bracketed; any other value stands whole.
    {"uint32", "gl/a/mtu=<1500", "<1500"},
    {"string", "gl/d=<TBD", "<TBD"},
    {"string", "gl/d=<to core> uplink", "<to core> uplink"},
    {"string", "gl/d=<a><b", "<a><b"},
    {"string", "gl/d=<a>>", "<a>>"},
    {"string", "gl/d=<<a>>", "<<a>>"},
    {"string", "gl/d=<a><b>", "a"},
    {"string", "gl/d=<><b>", ""},
    {"uint32", "gl/a/mtu=15>0<0", "15>0<0"},  // not bracketed: the whole value
    {"uint32", "gl/a/mtu=15>00", "15>00"},    // no "<": copied as it is
    {"uint32", "mtu", "mtu"},                 // no "=": the whole text
    {"uint32", "gl/a/mtu=", ""},
    {"uint8", "x=7", "7"},
    {"uint16", "x=70", "70"},
    {"uint64", "x=18446744073709551615", "18446744073709551615"},
    {"int8", "x=-7", "-7"},
    {"int16", "x=-70", "-70"},
    {"int32", "x=-700", "-700"},
    {"string", "gl/a=a=b", "a=b"},
    {"string", "gl/a=<a b>", "a b"},
    {"kp:Orvex-tam-kp-string", "gl/a=x=y", "x=y"},
    {"inet:port-number", "gl/p=8080", "8080"},
    {"kp:Node-id", "gl/a=a=b", "b"},
    {"kp:Node-id", "gl/a=0_RP0", "0_RP0"},
    {"kp:Interface-name", "gl/if=<n=Gi0_0_0_0>", "Gi0_0_0_0"},
    {"kp:Interface-name", "gl/if=Gi0_0_0_0", "Gi0_0_0_0"},
    {"empty", "gl/a/shutdown=1", none},
    {"boolean", "gl/a=42", "true"},
    {"boolean", "gl/a= -3", "true"},
    {"boolean", "gl/a=0", "false"},
    {"boolean", "gl/a=abc", "false"},
    {"boolean", "gl/a=<1>", "true"},
    {"boolean", "gl/a=4294967296", "false"},  // cut to 32 bits: 0
    {"boolean", "gl/a=true", "true"},         // the words stand for themselves
    {"boolean", "gl/a=TRUE", "true"},
    {"boolean", "gl/a=False", "false"},
    {"boolean", "gl/a=<true>", "true"},
    {"boolean", "gl/a=truer", "false"},  // not the word: a number, none here
    {"string", "gl/d=a<b>c", "a<b>c"},   // "<" inside a value keeps it whole
    {"string", "gl/d=x<", "x<"},
    {"int64", "gl/d=1<2>", "1<2>"},
    {"int64", "gl/d=<7>x", "<7>x"},
    {"boolean", "gl/a=<1>x", "false"},  // whole: not the word, nor a number
    {"yang:hex-string", "gl/h=255", "ff"},
    {"yang:hex-string", "gl/h=x=255", "ff"},
    {"yang:hex-string", "gl/h=<4096>", "1000"},
    {"yang:hex-string", "gl/h=-1", "ffffffff"},
    {"yang:hex-string", "gl/h=zz", "0"},
    {"inet:ipv4-address", "gl/a=258", "2.1.0.0"},
    {"inet:ipv4-address", "gl/a=1", "1.0.0.0"},
    {"inet:ipv4-address", "gl/a=4294967295", "255.255.255.255"},
    {"inet:ipv4-address", "gl/a=<258>", "2.1.0.0"},
    // A dotted quad, as the CLI gives IPv4 values, is kept unchanged.
    {"inet:ipv4-address", "gl/a=10.0.0.1", "10.0.0.1"},
    {"inet:ipv4-address", "gl/a=<10.0.0.1><255.255.255.0>", "10.0.0.1"},
    {"inet:ipv4-address", "gl/a=255.255.255.255", "255.255.255.255"},
    // Not a dotted quad: read as the decimal word.
    {"inet:ipv4-address", "gl/a=256.0.0.1", "0.1.0.0"},
    {"inet:ipv4-address", "gl/a=10.0.0", "10.0.0.0"},
    {"inet:ipv4-address", "gl/a=10.0.0.1x", "10.0.0.0"},
    // Types without a formatter take the text, or its first group.
    {"int64", "gl/a=-5", "-5"},
    {"enumeration", "gl/a=<up><x>", "up"},
    {"decimal64", "gl/a=1.5", "1.5"},
    {"inet:ipv6-address", "gl/a=<::1", "<::1"},
    {"yang:mac-address", "gl/a=<1><2>", "1"},
    {nullptr, "gl/a=b=c", "b=c"},
};

TEST_F(ValuesTest, ItemValuesByType) {
    for (const item_case &c : item_cases) {
        // A std::string cannot be built from a null pointer, so the row without a type needs a
        // label of its own.
        SCOPED_TRACE(std::string(c.type ? c.type : "(no type)") + " " + c.text);
        yang_node *node = leaf_of(c.type);
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
        // failing row.
        EXPECT_EQ(text_of(find_item_value(node, c.text)), c.expected);
    }
}

// Null text gives a null result, not an empty string. A null node still yields the value, as a
// leaf without a type name does.
TEST_F(ValuesTest, NoTextGivesNoValue) {
    EXPECT_EQ(text_of(find_item_value(leaf_of("string"), nullptr)), none);
    EXPECT_EQ(text_of(find_item_value(nullptr, "a=b")), "b");  // no node: no type
}

struct tuple_case {
    const char *name;
    const char *path;  // holds the member index behind its last backquote
    const char *type;
    // Goes into pack_elem_size. Sizes 0 and 1 pick a single group; for yang:mac-address a larger
    // size is the number of consecutive groups joined into one address, two bytes from each. The
    // string row of size 3 expects no value.
    uint32_t size;
    const char *text;
    maybe expected;
};

// In the mac rows each group gives its low 16 bits, high byte first: 258 is 0x0102 and prints as
// 01:02, and 65537 is 0x10001 and prints as 00:01. "mac from index" starts at member 1, so it
// skips <9> and joins <1> and <2>. An index past the last group gives "" for uint32 and int64, but
// none for "empty".
const tuple_case tuple_cases[] = {
    {"index 2", "/cfg/p`2", "uint32", 0, "p=<1><2><3>", "3"},
    {"index 0", "/cfg/p`0", "uint32", 0, "p=<1><2><3>", "1"},
    {"last backquote counts", "/cfg/`9/p`1", "uint32", 0, "p=<1><2><3>", "2"},
    {"size 1 as 0", "/cfg/p`1", "uint32", 1, "p=<1><2><3>", "2"},
    {"past the last", "/cfg/p`5", "uint32", 0, "p=<1><2><3>", ""},
    {"past, no formatter", "/cfg/p`5", "int64", 0, "p=<1>", ""},
    {"past, empty type", "/cfg/p`5", "empty", 0, "p=<1>", none},
    {"member by type", "/cfg/a`0", "kp:Interface-name", 0, "a=<eth0><10>", "eth0"},
    {"ipv4 member", "/cfg/a`1", "inet:ipv4-address", 0, "a=<eth0><10.0.0.1>", "10.0.0.1"},
    {"ipv4 word member", "/cfg/a`0", "inet:ipv4-address", 0, "a=<258>", "2.1.0.0"},
    {"no equals", "/cfg/p`0", "uint32", 0, "<1><2>", ""},
    {"no backquote", "/cfg/p", "uint32", 0, "p=<1>", none},
    {"no type", "/cfg/p`0", nullptr, 0, "p=<1>", none},
    {"mac", "/cfg/m`0", "yang:mac-address", 3, "m=<1><2><258>", "00:01:00:02:01:02"},
    {"mac low 16 bits", "/cfg/m`0", "yang:mac-address", 2, "m=<65535><65537>",
     "ff:ff:00:01"},
    {"mac from index", "/cfg/m`1", "yang:mac-address", 2, "m=<9><1><2>", "00:01:00:02"},
    {"mac too few groups", "/cfg/m`0", "yang:mac-address", 3, "m=<1><2>", none},
    {"mac open group", "/cfg/m`0", "yang:mac-address", 2, "m=<1><2", none},
    {"size 3 other type", "/cfg/m`0", "string", 3, "m=<1><2><3>", none},
};

TEST_F(ValuesTest, TupleMembers) {
    for (const tuple_case &c : tuple_cases) {
        SCOPED_TRACE(c.name);
        yang_node *node = leaf_of(c.type);
        // leaf_of() sets only the name and the type, so the path and the size must be filled in
        // before the call: the member index is read from the path.
        node->path = find_literal(c.path);
        node->flags.pack_elem_size = c.size;
        EXPECT_EQ(text_of(find_tuple_value(node, c.text)), c.expected);
    }
}

// Each check lacks just one input, so a none can be traced to it. The path is set after the first
// check; from then on "p=<1>" with index 0 would have a member to give.
TEST_F(ValuesTest, TupleWithoutTextOrPath) {
    yang_node *node = leaf_of("uint32");
    EXPECT_EQ(text_of(find_tuple_value(node, "p=<1>")), none);  // no path
    node->path = find_literal("/cfg/p`0");
    EXPECT_EQ(text_of(find_tuple_value(node, nullptr)), none);
    // Unlike find_item_value(), which falls back to the plain text without a node, a tuple lookup
    // has no index to work with here and gives nothing.
    EXPECT_EQ(text_of(find_tuple_value(nullptr, "p=<1>")), none);
}

// The last argument is the number of groups to read. With 1, the second group is ignored and <1>
// becomes 00:01; an empty group counts as 0 and still gives its two bytes, while a count of 0
// gives null rather than an empty string.
TEST_F(ValuesTest, MacOfZeroGroupsIsNothing) {
    EXPECT_EQ(text_of(qel::format_mac(nullptr, "<1><2>", 0)), none);
    EXPECT_EQ(text_of(qel::format_mac(nullptr, "<1><2>", 1)), "00:01");
    EXPECT_EQ(text_of(qel::format_mac(nullptr, "<>", 1)), "00:00");
}

TEST_F(ValuesTest, AfterEqualsAndAngleContent) {
    const char *text = "a=b=c";
    // Compares addresses, not characters: the result must point into the given text, just behind
    // the first "=", and is no allocation to be freed. It is therefore not wrapped in text_of().
    EXPECT_EQ(qel::value_after_equals(text), text + 2);
    // The std::string on the right makes this a comparison of contents, as two equal literals need
    // not share an address.
    EXPECT_EQ(qel::value_after_equals("abc"), std::string("abc"));
    EXPECT_EQ(qel::value_after_equals(nullptr), nullptr);

    // The content runs from the first "<" to the ">" after it, so "<a<b>" gives "a<b". A ">" ahead
    // of the first "<" gives none, even though "x>a<b>" holds a complete pair later on.
    struct {
        const char *text;
        maybe expected;
    } cases[] = {
        {"x<ab>y", "ab"},
        {"<a<b>", "a<b"},
        {"<>", ""},
        {"x>a<b>", none},
        {"<a", none},
        {"a", none},
        {"", none},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The copy lets the check after the call show that the text was left as it was, with no
        // terminator written over the ">".
        std::string before = c.text;
        EXPECT_EQ(text_of(qel::angle_content(c.text)), c.expected);
        EXPECT_EQ(before, c.text);
    }
    EXPECT_EQ(text_of(qel::angle_content(nullptr)), none);
}

}  // namespace

// What standard data accepts of a typed value, and the reason it gives for
// what it refuses. primitive: the node's kp-primitive-type, if any.
TEST_F(ValuesTest, ValuesCheckedByType) {
    // Refusals come in two kinds: "not a ..." when the text has the wrong form for the type ("-1"
    // for uint16), and "out of range" when it is well formed but too large or too small ("256" for
    // uint8). The decimal64 limit is that of the digits taken as a signed 64-bit integer:
    // 922337203685477580.7 gives 9223372036854775807, the maximum, and .8 is one more.
    struct {
        const char *type;
        const char *primitive;
        const char *text;
        const char *refusal;  // null: accepted
    } cases[] = {
        {"boolean", nullptr, "true", nullptr},
        {"boolean", nullptr, "FALSE", nullptr},
        {"boolean", nullptr, "1", nullptr},
        {"boolean", nullptr, "0", nullptr},
        {"boolean", nullptr, "maybe", "not a boolean: 'maybe'"},
        {"boolean", nullptr, "2", "not a boolean: '2'"},
        {"boolean", nullptr, "", "not a boolean: ''"},
        {"uint8", nullptr, "255", nullptr},
        {"uint8", nullptr, "256", "out of range for uint8: '256'"},
        {"uint16", nullptr, "70000", "out of range for uint16: '70000'"},
        {"uint32", nullptr, "4294967295", nullptr},
        {"uint32", nullptr, "4294967296", "out of range for uint32: '4294967296'"},
        {"uint64", nullptr, "18446744073709551615", nullptr},
        {"uint64", nullptr, "18446744073709551616", "out of range for uint64: '18446744073709551616'"},
        {"uint16", nullptr, "-1", "not a uint16: '-1'"},
        {"uint16", nullptr, "12x", "not a uint16: '12x'"},
        {"uint16", nullptr, "+12", nullptr},
        {"int8", nullptr, "-128", nullptr},
        {"int8", nullptr, "-129", "out of range for int8: '-129'"},
        {"int8", nullptr, "128", "out of range for int8: '128'"},
        {"int64", nullptr, "-9223372036854775808", nullptr},
        {"int64", nullptr, "9223372036854775808", "out of range for int64: '9223372036854775808'"},
        {"int32", nullptr, "", "not an int32: ''"},
        {"int32", nullptr, "1.5", "not an int32: '1.5'"},
        {"kp:Vlan-id", "uint16", "70000", "out of range for uint16: '70000'"},
        {"kp:Vlan-id", "uint16", "4094", nullptr},
        {"decimal64", nullptr, "-12.750", nullptr},
        {"decimal64", nullptr, "7", nullptr},
        {"decimal64", nullptr, "922337203685477580.7", nullptr},
        {"decimal64", nullptr, "922337203685477580.8", "out of range for decimal64: '922337203685477580.8'"},
        {"decimal64", nullptr, "1.5e3", "not a decimal64: '1.5e3'"},
        {"decimal64", nullptr, ".5", "not a decimal64: '.5'"},
        {"decimal64", nullptr, "1.", "not a decimal64: '1.'"},
        {"inet:ipv4-address", nullptr, "10.0.0.1", nullptr},
        {"inet:ipv4-address", nullptr, "10.0.0.1%eth0", nullptr},
        {"inet:ipv4-address", nullptr, "167772161", nullptr},  // the stored word, as SysDB gives it
        {"inet:ipv4-address", nullptr, "10.0.0.300", "not an IPv4 address: '10.0.0.300'"},
        {"inet:ipv4-address", nullptr, "10.0.0", "not an IPv4 address: '10.0.0'"},
        {"oc-inet:ipv4-address-no-zone", "string", "10.0.0.1%eth0", "not an IPv4 address: '10.0.0.1%eth0'"},
        {"inet:ipv6-address", nullptr, "10.0.0.300", nullptr},
        {"string", nullptr, "maybe", nullptr},
        {"enumeration", nullptr, "anything", nullptr},
    };
    // Longer than the 64 characters a refusal quotes, and far out of range for uint8.
    const std::string long_word = std::string(70, '7');
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        yang_node *node = leaf_of(c.type);
        // Must be set before rule_of() reads the node. With "uint16" here, kp:Vlan-id is checked
        // as a uint16 and the refusal names uint16, not the derived type.
        if (c.primitive) node->primitive_type = find_literal(c.primitive);
        // The marker shows that the reason is written only on refusal: for an accepted value it
        // must still be there after the call.
        std::string why = "untouched";
        bool fits = qel::value_fits(qel::rule_of(node), c.text, &why);
        EXPECT_EQ(fits, c.refusal == nullptr);
        EXPECT_EQ(why, c.refusal ? c.refusal : "untouched");
    }
    // A long value is named by its beginning.
    std::string why;
    EXPECT_FALSE(qel::value_fits(qel::rule_of(leaf_of("uint8")), long_word, &why));
    // The closing quote follows the 64th character and the dots stand outside it, which tells a
    // cut value from one that really ends in dots.
    EXPECT_EQ(why, "out of range for uint8: '" + long_word.substr(0, 64) + "'...");
}

// Every built-in type of the model has its rules in the one table, and the
// table knows no other name: a type left out would be written and checked
// as a plain string.
TEST(TypeRules, EveryBuiltInTypeHasItsRules) {
    // The table has no count; a row with a null name ends it.
    for (const qel::name_code *row = qel::base_type_table; row->name; row++) {
        SCOPED_TRACE(row->name);
        const qel::type_rules *rules = qel::builtin_rules(row->name);
        // ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(rules, nullptr);
        EXPECT_STREQ(rules->name, row->name);
    }
    // Derived names have no row of their own, even those whose values are checked, such as this
    // one. "int" shows that the beginning of a built-in name does not match.
    EXPECT_EQ(qel::builtin_rules("inet:ipv4-address"), nullptr);
    EXPECT_EQ(qel::builtin_rules("int"), nullptr);
    // The 64-bit integers and decimal64 go out as JSON strings, as RFC 7951 has it, because many
    // JSON readers keep numbers as doubles, which are exact for integers only up to 2^53. The
    // 32-bit types fit and stay numbers.
    struct {
        const char *type;
        qel::json_kind json;
    } const kinds[] = {
        {"int32", qel::json_kind::number},
        {"uint32", qel::json_kind::number},
        {"int64", qel::json_kind::string},
        {"uint64", qel::json_kind::string},
        {"decimal64", qel::json_kind::string},
        {"boolean", qel::json_kind::boolean},
        {"empty", qel::json_kind::empty},
        {"identityref", qel::json_kind::identity},
    };
    for (const auto &k : kinds) EXPECT_EQ(qel::builtin_rules(k.type)->json, k.json) << k.type;
}
