// The shell parser stand-in, driven through its calls in the order the
// library makes them for every parse.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <shell_parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Local helpers: the platform stand-ins are tested without the trace buffers
// that the shared test support reads.
std::string data_path(const std::string &relative) { return std::string(QEL_TEST_DATA) + "/" + relative; }

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete before the next call reads it. An existing file is truncated, which lets a test rewrite
// a table in place. Binary mode and the string's own length keep NUL and other odd bytes as given.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct temp_dir {
    std::string dir;
    temp_dir() {
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a string literal.
        char templ[] = "/tmp/qel-shell-XXXXXX";
        dir = mkdtemp(templ) ? templ : "/tmp";
    }
    ~temp_dir() { std::filesystem::remove_all(dir); }
    const std::string &path() const { return dir; }
    // Returns the full path, which callers pass to the loader and also use as the prefix of the
    // messages they expect from it.
    std::string write(const std::string &name, const std::string &content) const {
        write_file(dir + "/" + name, content);
        return dir + "/" + name;
    }
};

// The bytes fn writes on descriptor 2.
std::string capture_stderr(const std::function<void()> &fn) {
    FILE *tmp = tmpfile();
    // Anything already buffered belongs to the real stderr and has to leave before descriptor 2 is
    // redirected. The second flush, after fn, pushes what fn buffered into the temporary file
    // before the descriptor is put back.
    fflush(stderr);
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // After dup2, descriptor 2 and tmp share one file offset, which fn's output has left at the
    // end of the file. Without the rewind the reads below would find nothing.
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}

// Reads four bytes in host byte order. memcpy is used because the offset points into an opaque
// object, where a cast to uint32_t would bring alignment and aliasing rules into play.
uint32_t u32_at(const void *p, size_t offset) {
    uint32_t v;
    memcpy(&v, static_cast<const char *>(p) + offset, 4);
    return v;
}

// Being at namespace scope it starts as null, and CallsRefuseBadArguments relies on that when it
// checks that it is still null after the parser has been given its address.
void *task_map;  // the caller's task-map variable, as the library keeps one

// One parse: context, parse and result, released as the library does.
struct parse_run {
    shell_parser_context_t *ctx = nullptr;
    shell_parse_result_t *result = nullptr;
    // The parser's own answers seen in these tests are 0 for a refused command, 1 for an accepted
    // one, 2 for an ambiguous one and 3 for an incomplete one, with a negative errno for bad
    // arguments. The initial -1 therefore shows that no parse was made.
    int rc = -1;
    uint32_t error_offset = 0;

    // interactive: leave the flag byte at offset 60 clear, so the reason of a
    // refused command goes to err.
    parse_run(const char *mode, const std::string &command, bool interactive = false,
              FILE *err = stderr, int32_t prompt_len = 0) {
        // A failed init leaves rc at -1 and result null, so a test that expects any real parse
        // code fails rather than seeing a stale answer.
        if (shell_parser_init(&ctx, mode, 0, 0) != 0) return;
        shell_parser_set_taskmap(&task_map, 0);
        shell_parser_priv(ctx, 31);
        reinterpret_cast<unsigned char *>(ctx)[60] = interactive ? 0 : 1;
        shell_parser_io_t io = {stdin, stdout, err};
        // The length parameter is 16 bits wide, so command may hold at most 65535 bytes. A string
        // of 65536 would be passed as length 0.
        rc = shell_parse_cmd(3, &io, ctx, command.c_str(), static_cast<uint16_t>(command.size()), 1,
                             &error_offset, &result, prompt_len, 0);
    }
    // The context is released before the result, so a result must not need its context in order to
    // be freed. Cleanup is called without a check because it accepts a null context.
    ~parse_run() {
        shell_parser_cleanup(ctx);
        if (result) parser_objects_free(&result);
    }
    // Both pointers are owned, so a copy would release the same context and result a second time.
    parse_run(const parse_run &) = delete;
    parse_run &operator=(const parse_run &) = delete;
};

// What a config parse yields for the library: the configuration string, the
// expanded text, the rest of the configuration string at the returned
// position, the value object and the SysDB text the library merges from them.
struct config_view {
    // A field stays empty, or 0 for type, when the parse did not get as far as producing it. A
    // command with no value part, such as "lldp", keeps type 0 and an empty rest.
    int rc = -1;
    std::string config, expanded, rest, value, merged;
    uint32_t type = 0;
};

std::string dotted(uint32_t s_addr) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{s_addr};
    return inet_ntop(AF_INET, &a, buf, sizeof buf);
}

// Renders a value object as the library does, for the merged text.
std::string render(shell_parse_result_t *result, const parser_sysdb_object_t *obj) {
    const void *area = parser_sysdb_object_value(obj);
    // The object's type number sits at offset 12 and decides how the value area is read: 1 is a
    // 32-bit number, 2 is text, 13 is an IPv4 address, 19 is an interface name and 16 is a tuple.
    // Another type falls out of the switch and renders as an empty string.
    switch (u32_at(obj, 12)) {
    case 1:
        return std::to_string(u32_at(area, 0));
    case 2:
        return static_cast<const char *>(area);
    case 13:
        return dotted(u32_at(area, 0));
    // The value area keeps the slashes of an interface name, but the merged text must not, because
    // there "/" separates path elements. "Gi0/0/1" is rendered as "Gi0_0_1".
    case 19: {
        std::string s = static_cast<const char *>(area);
        for (char &c : s) c = c == '/' ? '_' : c;
        return s;
    }
    case 16: {
        char text[4096];
        // The array has 32 slots because that is the largest tuple the command table accepts;
        // TupleLimitIs32Elements checks the bound.
        uint64_t slots[32], word;
        uint16_t count = 0;
        uint32_t n;
        // A tuple that cannot be unpacked renders as "?", so the failure shows up in the compared
        // text instead of passing for an empty tuple.
        if (extract_tuple(result, area, text, &word, slots, &count, &n) != 0) return "?";
        std::string out;
        for (uint16_t i = 0; i < count; ++i) {
            // The value area of a tuple starts with its format, two characters for each element,
            // so the letter of element i is at 2 * i + 1. In "%S%d%N%S" element 2 has its letter
            // at index 5, which is "N".
            char letter = static_cast<const char *>(area)[2 * i + 1];
            if (letter == 'S') out += "<" + std::string(reinterpret_cast<const char *>(slots[i])) + ">";
            if (letter == 'd') out += "<" + std::to_string(static_cast<uint32_t>(slots[i])) + ">";
            if (letter == 'N') out += "<" + dotted(htonl(static_cast<uint32_t>(slots[i]))) + ">";
        }
        return out;
    }
    }
    return "";
}

// The library's merge of the configuration string with the expanded text.
std::string merge(const std::string &cfg, const std::string &exp, const std::string &value) {
    std::string out;
    size_t c = 0, e = 0;
    while (c < cfg.size()) {
        if (cfg[c] == '<') {
            out += '<';
            while (e < exp.size() && exp[e] != '/' && exp[e] != ',') out += exp[e++];
            while (c < cfg.size() && cfg[c] != '>') ++c;
            // When the expanded text ends within the placeholder, the closing bracket is not
            // written here. c still points at ">", and the loop after this one copies it, so it
            // comes out once in either case.
            if (c < cfg.size() && e < exp.size()) {
                out += '>';
                ++c;
            }
            continue;
        }
        // The expanded text stops before "=", so running out of it marks the end of the part that
        // can be matched up.
        if (e == exp.size()) break;
        out += cfg[c++];
        ++e;
    }
    // Copies what the expanded text did not cover, up to "=". A placeholder found here has no
    // value to show, so "<name>" is reduced to "<>".
    while (c < cfg.size() && cfg[c] != '=') {
        if (cfg[c] == '<') {
            out += '<';
            while (c < cfg.size() && cfg[c] != '>' && cfg[c] != ',' && cfg[c] != '/') ++c;
            if (c < cfg.size() && cfg[c] == '>') {
                out += '>';
                ++c;
            }
            continue;
        }
        out += cfg[c++];
    }
    // Everything after "=" in the configuration string is a reference or a literal, and the
    // rendered value takes its place. A string without "=" gets no value at all, as with
    // "gl/lldp".
    if (c < cfg.size()) out += "=" + value;
    return out;
}

// Makes one config parse and follows it through to the merged text. It returns early with only rc
// filled in when the command is not accepted, since there is then no result to query.
config_view config(const std::string &command) {
    config_view v;
    parse_run p("config", command);
    v.rc = p.rc;
    if (p.rc != 1) return v;
    const char *cfg = parser_get_config_string(p.result, 0xFFFFF200, 0);
    if (!cfg) return v;
    v.config = cfg;
    parser_get_expanded_string(p.result);
    char expanded[1025] = "";
    // With both flags set to 1 the expansion stops at "=" and returns a pointer to it inside cfg,
    // or to the end if there is none. The buffer of 1025 bytes holds the longest expanded text,
    // 1024 characters, and the terminator.
    char *pos = shell_parser_expand_args(3, nullptr, p.result, cfg, expanded, 1025, 1, 1, 0);
    v.expanded = expanded;
    if (pos) v.rest = pos;
    if (pos && *pos == '=') {
        // parser_sysdb_object_get expects the position just after "=", and moves it past the
        // reference it reads. rest was saved before this, so it still begins with "=".
        ++pos;
        const parser_sysdb_object_t *obj = parser_sysdb_object_get(p.result, &pos);
        if (obj) {
            v.type = u32_at(obj, 12);
            v.value = render(p.result, obj);
        }
    }
    // merge lines its two strings up character by character, which means nothing without an
    // expanded text, so the configuration string then stands as it is.
    v.merged = v.expanded.empty() ? v.config : merge(v.config, v.expanded, v.value);
    return v;
}

// Gives "(none)" both when the command is not accepted and when it has no exec line; a caller that
// has to tell these apart passes rc. The line is copied into the returned string before p releases
// the result that holds it.
std::string exec(const std::string &command, int *rc = nullptr) {
    parse_run p("exec", command);
    if (rc) *rc = p.rc;
    const char *line = p.rc == 1 ? parser_get_exec_string(p.result, 0xFFFFF100, 0) : nullptr;
    return line ? line : "(none)";
}

// Runs line with /bin/sh in folder dir; *status gets pclose's status (-1
// when the shell did not start). Returns what the line printed.
std::string run_shell_in(const std::string &dir, const std::string &line, int *status) {
    *status = -1;
    // The "&&" keeps line from running at all if the folder cannot be entered, so whatever it
    // creates under a relative name lands in dir, where the tests look for it.
    FILE *out = popen(("cd '" + dir + "' && " + line).c_str(), "r");
    if (!out) return {};
    std::string printed;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) printed.append(buf, n);
    *status = pclose(out);
    return printed;
}

// Gives each test the same starting point whatever table the one before it loaded. The variable is
// cleared before the load, because a parse that finds it naming another table would read that
// table and replace this one.
class ShellParser : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("QEL_CLI_COMMANDS");
        ASSERT_EQ(shell_parser_load_commands(data_path("shell/commands.txt").c_str()), 0);
    }
};

TEST_F(ShellParser, ConfigCommandsGiveWhatTheMergeNeeds) {
    struct row {
        const char *command, *config, *expanded, *rest, *merged;
        uint32_t type;
    };
    // The rows mix spellings with what they must turn into: "shut" is completed to shutdown,
    // keywords match in any case, and 09000 is stored as a number and so comes back as 9000. A
    // literal after "=" is typed by its text, so "1" gives type 1 and "default" gives type 2.
    const row rows[] = {
        {"interface eth0 mtu 1500", "gl/if/<ifname>/mtu=<mtu>", "gl/if/eth0/mtu", "=<mtu>",
         "gl/if/<eth0>/mtu=1500", 1},
        {"InterFACE GigabitEthernet0/0/0/1 MTU 09000", "gl/if/<ifname>/mtu=<mtu>",
         "gl/if/GigabitEthernet0_0_0_1/mtu", "=<mtu>", "gl/if/<GigabitEthernet0_0_0_1>/mtu=9000", 1},
        {"int eth0 shut", "gl/if/<ifname>/shutdown=1", "gl/if/eth0/shutdown", "=1",
         "gl/if/<eth0>/shutdown=1", 1},
        {"interface eth0 vrf", "gl/if/<ifname>/vrf=default", "gl/if/eth0/vrf", "=default",
         "gl/if/<eth0>/vrf=default", 2},
        {"interface eth0 description \"uplink to core; 'a' & b\"", "gl/if/<ifname>/desc=<d>",
         "gl/if/eth0/desc", "=<d>", "gl/if/<eth0>/desc=uplink to core; 'a' & b", 2},
        {"hostname \"core router 1\"", "gl/host/name=<name>", "gl/host/name", "=<name>",
         "gl/host/name=core router 1", 2},
        {"router ospf 7 area 10.0.0.0 metric 20", "gl/ospf/<p>/area/<a>/metric=<m>",
         "gl/ospf/7/area/10.0.0.0/metric", "=<m>", "gl/ospf/<7>/area/<10.0.0.0>/metric=20", 1},
        {"logging host 192.0.2.9", "gl/log/host=<h>", "gl/log/host", "=<h>", "gl/log/host=192.0.2.9",
         13},
        {"interface Gi0/1 ipv4 address 10.0.0.1 255.255.255.0", "gl/if/<ifname>/ipv4/addr=<a,m>",
         "gl/if/Gi0_1/ipv4/addr", "=<a,m>", "gl/if/<Gi0_1>/ipv4/addr=<10.0.0.1><255.255.255.0>", 16},
        {"ntp server pool1", "gl/ntp/<s>/enable", "gl/ntp/pool1/enable", "", "gl/ntp/<pool1>/enable", 0},
        {"bundle member Gi0/0/1", "gl/bundle/member=<m>", "gl/bundle/member", "=<m>",
         "gl/bundle/member=Gi0_0_1", 19},
        {"lldp", "gl/lldp", "gl/lldp", "", "gl/lldp", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        config_view v = config(r.command);
        EXPECT_EQ(v.rc, 1);
        EXPECT_EQ(v.config, r.config);
        EXPECT_EQ(v.expanded, r.expanded);
        EXPECT_EQ(v.rest, r.rest);
        EXPECT_EQ(v.merged, r.merged);
        EXPECT_EQ(v.type, r.type);
    }
}

TEST_F(ShellParser, ValueObjectsCarryTypeAndValueArea) {
    struct row {
        const char *command;
        uint32_t type;
        // The expected strings are built with an explicit length because they contain NUL bytes,
        // at which the plain constructor would stop. 1500 is 0x05DC, stored low byte first as dc
        // 05 00 00, while an address is stored first octet first.
        std::string area;  // the value area's leading bytes
        const char *name;
    };
    const row rows[] = {
        {"interface eth0 mtu 1500", 1, std::string("\xdc\x05\x00\x00", 4), "mtu"},
        {"hostname r1", 2, std::string("r1\0", 3), "name"},
        {"logging host 10.1.2.3", 13, std::string("\x0a\x01\x02\x03", 4), "h"},
        {"interface Gi0/0/1 shutdown", 1, std::string("\x01\x00\x00\x00", 4), nullptr},
        {"interface eth0 vrf", 2, std::string("default\0", 8), nullptr},
        {"bundle member Gi0/0/1", 19, std::string("Gi0/0/1\0", 8), "m"},  // "/" kept
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        parse_run p("config", r.command);
        ASSERT_EQ(p.rc, 1);
        const char *cfg = parser_get_config_string(p.result, 0xFFFFF200, 0);
        char expanded[1025];
        char *pos = shell_parser_expand_args(3, nullptr, p.result, cfg, expanded, 1025, 1, 1, 0);
        ASSERT_TRUE(pos && *pos == '=');
        ++pos;
        const parser_sysdb_object_t *obj = parser_sysdb_object_get(p.result, &pos);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(*pos, '\0');  // the reference was consumed
        EXPECT_EQ(u32_at(obj, 12), r.type);
        // Reads the area at offset 40 directly and not through parser_sysdb_object_value, so the
        // layout itself is held to: a caller that uses the fixed offset must keep working.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(obj) + 40, r.area.size()), r.area);
        // The name is that of the argument the value came from. It is null for a value written
        // literally in the table, and EXPECT_STREQ gets a readable word in its place.
        EXPECT_STREQ(obj->name ? obj->name : "(literal)", r.name ? r.name : "(literal)");
    }
    // The value reference must name an argument of the command.
    parse_run p("config", "hostname r1");
    // The position is passed as a plain char pointer although the text is never written, hence the
    // cast. On failure the call must leave the position where it was, which the second check below
    // confirms.
    char *unknown = const_cast<char *>("<nope>");
    EXPECT_EQ(parser_sysdb_object_get(p.result, &unknown), nullptr);
    EXPECT_STREQ(unknown, "<nope>");
}

TEST_F(ShellParser, TuplesThroughExtractTuple) {
    parse_run p("config", "tag \"x y\" 42 192.168.1.2 Gi0/1");
    ASSERT_EQ(p.rc, 1);
    // Steps to the character after "=", where the tuple reference begins. The pointer stays inside
    // the string owned by p.result, so p has to outlive it.
    char *pos = strchr(const_cast<char *>(parser_get_config_string(p.result, 0xFFFFF200, 0)), '=') + 1;
    const parser_sysdb_object_t *obj = parser_sysdb_object_get(p.result, &pos);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(u32_at(obj, 12), 16u);
    const char *area = reinterpret_cast<const char *>(obj) + 40;
    // Nine characters are compared, not eight, so the terminator of the format is checked as well.
    EXPECT_EQ(std::string(area, 9), std::string("%S%d%N%S\0", 9));

    char text[4096];
    // One slot more than the 32 a tuple may fill. The last holds a marker value which must survive
    // the call, showing that nothing is written past the limit.
    uint64_t slots[33] = {};
    slots[32] = 0xfeedu;
    // Starts at a value the call cannot give for this tuple, so the check for 4 proves that count
    // was really set.
    uint16_t count = 99;
    uint64_t encoded = 0;
    uint32_t fmt_len = 0;
    ASSERT_EQ(extract_tuple(p.result, area, text, &encoded, slots, &count, &fmt_len), 0);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(slots[0]), "x y");
    EXPECT_EQ(slots[1], 42u);
    EXPECT_EQ(slots[2], 0xC0A80102u);  // first octet most significant
    EXPECT_STREQ(reinterpret_cast<const char *>(slots[3]), "Gi0/1");
    EXPECT_EQ(slots[32], 0xfeedu);
    EXPECT_STREQ(text, "%S%d%N%S");
    EXPECT_EQ(fmt_len, 8u);
    // The encoded size counts strings with their terminator and numbers and addresses as four
    // bytes each: "x y" is 4, 42 is 4, the address is 4 and "Gi0/1" is 6, which makes 18.
    EXPECT_EQ(encoded, 4u + 4 + 4 + 6);

    // Not a tuple of this result: nothing but a zero count.
    char *one = const_cast<char *>("<b>");
    const parser_sysdb_object_t *number = parser_sysdb_object_get(p.result, &one);
    ASSERT_NE(number, nullptr);
    count = 7;
    EXPECT_EQ(extract_tuple(p.result, parser_sysdb_object_value(number), text, nullptr, slots, &count,
                            nullptr),
              EINVAL);
    EXPECT_EQ(count, 0);
    // The text looks like a tuple format but does not belong to the result, so it has to be
    // refused: looks alone must not be enough.
    EXPECT_EQ(extract_tuple(p.result, "%S\0abc", text, nullptr, slots, &count, nullptr), EINVAL);
}

TEST_F(ShellParser, TupleLimitIs32Elements) {
    temp_dir dir;
    // Builds one table line with n number arguments and a tuple naming them all. For n = 2 it is
    // "config t <a0:uint32> <a1:uint32> => gl/t=<a0,a1>".
    auto table = [](int n) {
        std::string words, names;
        for (int i = 0; i < n; ++i) {
            words += " <a" + std::to_string(i) + ":uint32>";
            names += (i ? "," : "") + std::string("a") + std::to_string(i);
        }
        return "config t" + words + " => gl/t=<" + names + ">\n";
    };
    std::string path = dir.write("t.txt", table(32) + table(33));
    std::string err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(path.c_str()), 0); });
    EXPECT_EQ(err, path + ":2: tuple of more than 32 elements\n");
    std::string command = "t";
    // The values run from 1000 to 1031, all different, so a slot that is swapped or repeated shows
    // up in the final loop.
    for (int i = 0; i < 32; ++i) command += " " + std::to_string(1000 + i);
    parse_run p("config", command);
    ASSERT_EQ(p.rc, 1);
    char *pos = const_cast<char *>(strchr(parser_get_config_string(p.result, 0xFFFFF200, 0), '=')) + 1;
    const parser_sysdb_object_t *obj = parser_sysdb_object_get(p.result, &pos);
    ASSERT_NE(obj, nullptr);
    char text[4096];
    uint64_t slots[32];
    uint16_t count = 0;
    ASSERT_EQ(extract_tuple(p.result, parser_sysdb_object_value(obj), text, nullptr, slots, &count,
                            nullptr),
              0);
    ASSERT_EQ(count, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(slots[i], 1000u + i);
}

TEST_F(ShellParser, ExecLinesQuoteEveryArgument) {
    EXPECT_EQ(exec("show interface Gi0/0/0/1"), "show-demo interface 'Gi0/0/0/1'");
    EXPECT_EQ(exec("sh run"), "show-demo running");
    // Inside single quotes the shell gives no character a special meaning except the quote itself.
    // A quote in the value is therefore written by closing the string, adding an escaped quote and
    // opening it again: it's becomes 'it'\''s'.
    EXPECT_EQ(exec("say it's"), "printf '[%s]\\n' 'it'\\''s'");
    // Only placeholders outside the template's own quoting are arguments.
    EXPECT_EQ(exec("echo $x"), "printf '<%s>' \"<z>\" \\<a> '$x'");

    temp_dir dir;
    // Each value is shell syntax that would have a visible effect if it were not quoted: a file
    // made by touch, an expanded variable, a file name pattern or a sum. The last one checks that
    // a tab and a non-ASCII letter pass through unchanged.
    const std::string hostile[] = {
        "$(touch made1)",
        "`touch made2`",
        "a;touch made3",
        "a|touch made4",
        "it's';touch made5;'",
        "$HOME",
        "*",
        "a&&touch made6",
        "$((1+1))",
        "\t\xc3\xa9<>",
    };
    for (const auto &h : hostile) {
        SCOPED_TRACE(h);
        int rc = 0;
        // The value is used for two arguments, since the template places one as a word of its own
        // and the other after "--opt=". Both places need the quoting, and the printed text shows
        // both.
        std::string line = exec("say \"" + h + "\" \"" + h + "\"", &rc);
        ASSERT_EQ(rc, 1);
        int status;
        std::string printed = run_shell_in(dir.path(), line, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(printed, "[" + h + "]\n[--opt=" + h + "]\n");
    }
    // Counts every entry and not just the names made1 to made6, so a file of any other name would
    // be noticed too.
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0);  // nothing but printf ran
}

// Exec templates in which a value would run as a command are refused: a
// placeholder inside a command substitution, or one that the blanking of the
// line's first "" (done before it runs) puts inside quotes. Accepted
// templates run a hostile value as one plain word, in the form that runs.
TEST_F(ShellParser, ExecTemplatesNeverRunAValue) {
    // Blanking replaces the first two adjacent double quotes by spaces, wherever they stand. In
    // the target with "\"" the pair is the escaped quote and the closing one, so the string is
    // left open and a value after it would land inside quotes. In '""' the pair is ordinary text,
    // and the line prints two spaces instead.
    struct {
        const char *target;
        const char *refusal;  // null: accepted
        const char *printed;  // what the accepted line prints for the value $(touch made)
    } cases[] = {
        {"echo `<v>`", "argument \"v\" inside a command substitution in target", nullptr},
        {"echo $(<v>)", "argument \"v\" inside a command substitution in target", nullptr},
        {"printf '%s\\n' \"\\\"\" <v> \";#\"",
         "argument \"v\" inside quotes in target once its first \"\" is blanked", nullptr},
        {"echo \"$(printf %s <v>)\"", "argument \"v\" inside a command substitution in target", nullptr},
        {"echo \"`printf %s <v>`\"", "argument \"v\" inside a command substitution in target", nullptr},
        {"echo $(( <v> ))", "argument \"v\" inside a command substitution in target", nullptr},
        {"echo $(echo $(date) <v>)", "argument \"v\" inside a command substitution in target", nullptr},
        {"cat <(echo <v>)", "argument \"v\" inside a command substitution in target", nullptr},
        {"echo $(date", "unclosed command substitution in target", nullptr},
        {"echo \"\\\"\" x", "unbalanced quote in target once its first \"\" is blanked", nullptr},
        // Substitutions closed before the placeholder, and look-alikes that are none.
        {"printf '[%s]' $(echo a) `echo b` <v>", nullptr, "[a][b][$(touch made)]"},
        {"printf '[%s]' \"$( (echo a) )\" <v>", nullptr, "[a][$(touch made)]"},
        {"printf '[%s]' '$(' '`' \"\\`\" <v>", nullptr, "[$(][`][`][$(touch made)]"},
        {"printf '[%s]' \"\" <v> \";#\"", nullptr, "[$(touch made)][;#]"},
        {"printf '[%s]' '\"\"' <v>", nullptr, "[  ][$(touch made)]"},
    };
    temp_dir dir;
    const std::string value = "$(touch made)";
    for (auto &c : cases) {
        SCOPED_TRACE(c.target);
        std::string table = dir.write("table.txt", std::string("exec show esc <v:string> => ") + c.target + "\n");
        std::string err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(table.c_str()), 0); });
        int rc = 0;
        std::string line = exec("show esc \"" + value + "\"", &rc);
        if (c.refusal) {
            EXPECT_EQ(err, table + ":1: " + c.refusal + "\n");
            // The refused line was the table's only row, so the command has nothing left to match
            // and the parse gives 0.
            EXPECT_EQ(rc, 0);
            continue;
        }
        EXPECT_EQ(err, "");
        ASSERT_EQ(rc, 1);
        // As the host runs it: its first "" blanked, standard error joined.
        if (size_t q = line.find("\"\""); q != std::string::npos) line.replace(q, 2, "  ");
        int status;
        // With standard error joined, a complaint from the shell would become part of the printed
        // text and break the comparison below.
        std::string printed = run_shell_in(dir.path(), line + " 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(printed, c.printed);
        // The value is $(touch made), so this file exists only if the shell ran the value instead
        // of passing it on as a word.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/made"));
    }
}

TEST_F(ShellParser, KeywordAndArgumentMatching) {
    struct row {
        const char *command;
        // 1 is an accepted command, 2 one that fits more than one row equally well, 3 one that
        // ends before a row is complete, and 0 one that no row takes.
        int rc;
        const char *config;  // for accepted commands
    };
    const row rows[] = {
        {"router ospf 1 area 0.0.0.0 metric 5", 1, "gl/ospf/<p>/area/<a>/metric=<m>"},  // exact wins
        {"router ospf 1 area 0.0.0.0 METRIC-T 5", 1, "gl/ospf/<p>/area/<a>/mtype=<t>"},
        {"r o 1 a 0.0.0.0 metric-type 5", 1, "gl/ospf/<p>/area/<a>/mtype=<t>"},
        {"router ospf 1 area 0.0.0.0 met 5", 2, nullptr},  // metric or metric-type
        {"logging host 10.0.0.1", 1, "gl/log/host=<h>"},   // ipv4 before text
        {"logging host 10.0.0.256", 1, "gl/log/hostname=<h>"},
        {"alias x", 2, nullptr},  // string and ifname alike
        {"i eth0 mtu 1", 1, "gl/if/<ifname>/mtu=<mtu>"},
        {"interface eth0 mtu 4294967295", 1, "gl/if/<ifname>/mtu=<mtu>"},
        {"interface eth0 mtu 4294967296", 0, nullptr},
        {"interface eth0 mtu -1", 0, nullptr},
        {"interface eth0 mtu", 3, nullptr},
        {"interface eth0 mtu 1500 extra", 0, nullptr},
        {"interface \"eth0\" mtu 1500", 1, "gl/if/<ifname>/mtu=<mtu>"},
        {"\"interface\" eth0 mtu 1500", 0, nullptr},  // a quoted word is never a keyword
        {"interfaces eth0 mtu 1500", 0, nullptr},
        {"hostname \"unbalanced", 0, nullptr},
        {"hostname \"\"", 1, "gl/host/name=<name>"},
        {"show interface eth0", 0, nullptr},     // an exec command
        {"interface eth0,1 mtu 5", 0, nullptr},  // key values cannot hold SysDB delimiters
        {"interface eth<0> mtu 5", 0, nullptr},
        {"ntp server a/b", 0, nullptr},
        {"ntp server \"\"", 0, nullptr},
        {"tag a<b 1 1.1.1.1 e0", 0, nullptr},
        {"", 3, nullptr},
        {"   \t ", 3, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        parse_run p("config", r.command);
        EXPECT_EQ(p.rc, r.rc);
        // A result is handed out for an accepted command and for no other code, so callers may use
        // the pointer itself as the test.
        EXPECT_EQ(p.result != nullptr, r.rc == 1);
        if (r.config && p.result) {
            EXPECT_STREQ(parser_get_config_string(p.result, 0xFFFFF200, 0), r.config);
            // A result answers only for its own kind of command, and only when the selector fits
            // the call: the config selector with the exec call, or the other way round, gives
            // null. The exec parse after the loop checks the opposite direction.
            EXPECT_EQ(parser_get_exec_string(p.result, 0xFFFFF100, 0), nullptr);
            EXPECT_EQ(parser_get_config_string(p.result, 0xFFFFF100, 0), nullptr);
        }
    }
    parse_run e("exec", "show interface eth0");
    ASSERT_EQ(e.rc, 1);
    EXPECT_EQ(parser_get_config_string(e.result, 0xFFFFF200, 0), nullptr);
    EXPECT_EQ(parser_get_expanded_string(e.result), nullptr);
    EXPECT_EQ(parser_get_exec_string(e.result, 0xFFFFF200, 0), nullptr);
}

// A value is text that every output form can carry: UTF-8 without control
// characters other than tab. Any other value is a bad value for its argument,
// in config and exec commands alike.
TEST_F(ShellParser, ValuesMustBePrintableText) {
    struct {
        const char *name;
        // The overlong forms matter because a lenient decoder would read them as a different
        // character: the bytes c0 af carry the bits of "/", the path separator.
        std::string value;
        bool accepted;
    } cases[] = {
        {"tab", "a\tb", true},
        {"two-byte", "caf\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"last code point", "\xf4\x8f\xbf\xbf", true},
        {"C1 range", "\xc2\x80", true},
        {"SOH", "a\x01"
                "b",
         false},
        {"unit separator", "\x1f", false},
        {"line feed", "a\nb", false},
        {"carriage return", "a\rb", false},
        {"escape sequence", "\x1b[31mred", false},
        {"DEL", "\x7f", false},
        {"not UTF-8", "\xff", false},
        {"lone continuation", "\x80", false},
        {"cut short", "caf\xc3", false},
        {"bad continuation", "\xc3\x28", false},
        {"overlong two-byte", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"five-byte form", "\xf8\x88\x80\x80\x80", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            parse_run cfg("config", "hostname \"" + c.value + "\"");
            EXPECT_EQ(cfg.rc, c.accepted ? 1 : 0);
            // Twelve characters is the length of "bad string '", so the comparison stops before
            // the value, whose escaped form differs from case to case. After an accepted command
            // the reason must be empty, which shows that an earlier failure is not left behind.
            EXPECT_EQ(std::string(shell_parser_last_failure()).substr(0, 12), c.accepted ? "" : "bad string '");
            if (!c.accepted) {
                // "hostname " is nine characters long, so the offset points at the opening quote
                // of the value and not at the faulty byte inside it.
                EXPECT_EQ(cfg.error_offset, 9u);  // at the value's word
            }
        }
        if (c.accepted) {
            // Takes an accepted value all the way through the value object to the merged text,
            // where it must come out byte for byte.
            EXPECT_EQ(config("hostname \"" + c.value + "\"").merged, "gl/host/name=" + c.value);
        }
        parse_run ex("exec", "say \"" + c.value + "\"");
        EXPECT_EQ(ex.rc, c.accepted ? 1 : 0);
        EXPECT_EQ(std::string(shell_parser_last_failure()).substr(0, 12), c.accepted ? "" : "bad string '");
    }
}

// A refused value is named in the reason with the type it was to have,
// shown as printable text of one line.
TEST_F(ShellParser, ReasonsNameTheWordAndTheType) {
    struct {
        const char *name;
        std::string command;
        const char *reason;
    } cases[] = {
        {"IPv4 address", "router ospf 1 area 10.0.0.300 metric 5", "bad IPv4 address '10.0.0.300'"},
        {"uint32", "interface eth0 mtu 9k", "bad uint32 '9k'"},
        {"uint32 too large", "interface eth0 mtu 4294967296", "bad uint32 '4294967296'"},
        {"interface name", "interface a<b mtu 5", "bad interface name 'a<b'"},
        {"a key that would split the path", "ntp server a/b", "bad string 'a/b'"},
        {"control character", "hostname \"a\x1b[2Jb\"", "bad string 'a\\x1b[2Jb'"},
        {"not UTF-8", "hostname caf\xe9", "bad string 'caf\\xe9'"},
        {"long word", "hostname \"" + std::string(63, 'x') + "\xc3\xa9yz\x01\"",
         // Cut before the character that crosses the 64th byte.
         "bad string 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'..."},
        {"no argument", "interface eth0 bogus 5", "no command matches"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        parse_run p("config", c.command);
        EXPECT_EQ(p.rc, 0);
        // The reason is read directly after the parse, because the next parse replaces it. Bytes
        // that cannot be printed are expected as a backslash, "x" and two hex digits, so the
        // escape byte 0x1b shows up as four ordinary characters.
        EXPECT_STREQ(shell_parser_last_failure(), c.reason);
    }
}

// A table of many rows that share leading keywords, with the rows whose
// choice needs more than the first word that fits: an exact keyword whose
// rows do not fit the rest loses to a longer one it abbreviates, and the
// refusals point where the scan of every row pointed.
TEST_F(ShellParser, LargeTablesKeepTheMatchingRules) {
    std::string table;
    // Twenty thousand keywords under one shared first word. Many of them are prefixes of others:
    // m5 also begins m50 to m59, m500 to m599 and m5000 to m5999, so an exact match has to be told
    // from an abbreviation among many candidates.
    for (int i = 0; i < 20000; ++i)
        table += "config  big m" + std::to_string(i) + " leaf <v:uint32> => gl/big/" + std::to_string(i) + "=<v>\n";
    table += "config  big m5 other <v:string>  => gl/big/other=<v>\n"
             "config  Big M77 Leaf <v:string>  => gl/big/text=<v>\n"
             "config  big exact tail            => gl/exact/tail\n"
             "config  big exactly more          => gl/exactly/more\n"
             "config  big exactness more        => gl/exactness/more\n"
             "config  big pick <a:string> x     => gl/pick/x\n"
             "config  big pick <a:uint32> y     => gl/pick/y\n"
             "config  big pick <a:uint32> x     => gl/pick/ux\n"
             "config  big twin <a:string>       => gl/twin/a\n"
             "config  big twin <b:string>       => gl/twin/b\n"
             "config  big elevenchars x         => gl/eleven/x\n"
             "config  big twelve-chars x        => gl/twelve/x\n"
             "config  big twelve-chars-too x    => gl/twelve/too\n";
    temp_dir dir;
    std::string path = dir.write("large-table.txt", table);
    ASSERT_EQ(shell_parser_load_commands(path.c_str()), 0);
    struct {
        // In "big exact more" the row for exact wants tail next, so it drops out, and exact is
        // then read as short for exactly or exactness. Both continue with more, so the command is
        // ambiguous. "big exactl more" fits only exactly and is accepted.
        const char *command;
        int rc;
        const char *config;     // accepted commands
        uint32_t error_offset;  // refused commands
    } cases[] = {
        {"big m5 leaf 1", 1, "gl/big/5=<v>", 0},  // exact m5 beside m50..m5999
        {"BIG M19999 LEAF 7", 1, "gl/big/19999=<v>", 0},
        {"big m5 other x", 1, "gl/big/other=<v>", 0},
        {"big m77 leaf 3", 1, "gl/big/77=<v>", 0},  // uint32 before text
        {"big m77 leaf text", 1, "gl/big/text=<v>", 0},
        {"big m1999 l 1", 1, "gl/big/1999=<v>", 0},
        {"big exact more", 2, nullptr, 4},  // exact fits no row: exactly or exactness
        {"big exact tail", 1, "gl/exact/tail", 0},
        {"big exactl more", 1, "gl/exactly/more", 0},
        {"big pick 1 x", 1, "gl/pick/ux", 0},
        {"big pick a x", 1, "gl/pick/x", 0},
        {"big pick 1 y", 1, "gl/pick/y", 0},
        {"big pick a y", 0, nullptr, 11},
        {"big twin a", 2, nullptr, 0},  // two rows to the end
        {"big m5 leaf", 3, nullptr, 11},
        {"big m5 leaf 1 2", 0, nullptr, 14},
        {"big m5 nothing 1", 0, nullptr, 7},
        {"big m 1", 0, nullptr, 6},  // m abbreviates many; 1 fits none
        {"big m5", 3, nullptr, 6},
        {"big elevenchars x", 1, "gl/eleven/x", 0},  // keywords of 11 and 12 letters and more
        {"big elevenchar x", 1, "gl/eleven/x", 0},
        {"big elevencharsx x", 0, nullptr, 4},
        {"big twelve-chars x", 1, "gl/twelve/x", 0},
        {"big Twelve-Chars-Too x", 1, "gl/twelve/too", 0},
        {"big twelve-chars-to x", 1, "gl/twelve/too", 0},
        {"big twelve-chars-tooo x", 0, nullptr, 4},
        {"nothing", 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        parse_run p("config", c.command);
        EXPECT_EQ(p.rc, c.rc);
        if (c.rc == 1 && p.result) {
            EXPECT_STREQ(parser_get_config_string(p.result, 0xFFFFF200, 0), c.config);
        } else if (c.rc != 1) {
            // For an incomplete command the offset is the length of the command, as with "big m5
            // leaf" and 11. For a refused one it is the start of the first word that no remaining
            // row takes: 14 for the extra 2 in "big m5 leaf 1 2". Two rows that both match to the
            // end give 0.
            EXPECT_EQ(p.error_offset, c.error_offset);
        }
    }
    EXPECT_EQ(exec("show interface eth0"), "(none)");  // no exec rows in this table
}

TEST_F(ShellParser, InteractiveContextExplainsRefusals) {
    struct row {
        const char *command;
        int rc;
        uint32_t offset;
        std::string err;
    };
    const std::string invalid = "^\n% Invalid input detected at '^' marker.\n";
    // The marker line is indented by the prompt length, 7 here, plus the error offset, so that "^"
    // stands under the faulty word on a screen that shows the prompt and then the command. For
    // "interface eth0 mtoo 5" that is 7 + 15 = 22 blanks.
    const row rows[] = {
        {"interface eth0 mtoo 5", 0, 15, std::string(7 + 15, ' ') + invalid},
        {"router ospf 1 area 0.0.0.0 met 5", 2, 27,
         "% Ambiguous command: \"router ospf 1 area 0.0.0.0 met 5\"\n"},
        {"interface eth0", 3, 14, "% Incomplete command.\n"},
        {"hostname \"x", 0, 9, std::string(7 + 9, ' ') + invalid},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        FILE *err = tmpfile();
        ASSERT_NE(err, nullptr);
        {
            parse_run p("config", r.command, true, err, 7);
            EXPECT_EQ(p.rc, r.rc);
            EXPECT_EQ(p.error_offset, r.offset);
        }
        {
            // The same command with the flag set must return the same code but write nothing. It
            // shares err with the parse above, so any extra output would be appended and fail the
            // comparison of the whole text.
            parse_run quiet("config", r.command, false, err, 7);  // flag byte 60 set
            EXPECT_EQ(quiet.rc, r.rc);
        }
        std::string written(4096, '\0');
        // The stream was last written to, and C requires a repositioning call before it may be
        // read.
        rewind(err);
        written.resize(fread(written.data(), 1, written.size(), err));
        fclose(err);
        EXPECT_EQ(written, r.err);
    }
}

// Two command tables that give one command different SysDB texts, and the
// config string that the table in use gives it ("(none)" when it does not parse).
struct two_tables {
    // dir has to stay the first member. The initialisers of a and b write into it, and since
    // members are destroyed in reverse order the folder goes last.
    temp_dir dir;
    std::string a = dir.write("a.txt", "config hostname <n:string> => gl/a=<n>\n");
    std::string b = dir.write("b.txt", "config hostname <n:string> => gl/b=<n>\n");
    // Static because it asks about the table in force and not about either file, so the tests can
    // hold it as a plain function and call it after each change.
    static std::string cfg() {
        parse_run p("config", "hostname x");
        const char *s = p.rc == 1 ? parser_get_config_string(p.result, 0xFFFFF200, 0) : nullptr;
        return std::string(s ? s : "(none)");
    }
};

TEST_F(ShellParser, TableFollowsTheEnvironmentVariable) {
    two_tables t;
    const std::string &a = t.a, &b = t.b;
    auto cfg = two_tables::cfg;
    // Setting the variable reads nothing by itself. The next parse sees the new value and loads
    // the table then.
    setenv("QEL_CLI_COMMANDS", a.c_str(), 1);
    EXPECT_EQ(cfg(), "gl/a=<n>");
    // Changes the file behind an unchanged variable. The parser compares the variable's value and
    // not the file, so the new text appears only once the variable has moved to b and back to a.
    write_file(a, "config hostname <n:string> => gl/a2=<n>\n");
    EXPECT_EQ(cfg(), "gl/a=<n>");  // same value: not read again
    setenv("QEL_CLI_COMMANDS", b.c_str(), 1);
    EXPECT_EQ(cfg(), "gl/b=<n>");
    setenv("QEL_CLI_COMMANDS", a.c_str(), 1);
    EXPECT_EQ(cfg(), "gl/a2=<n>");

    // An explicit load holds until the variable changes; unsetting keeps it.
    ASSERT_EQ(shell_parser_load_commands(b.c_str()), 0);
    EXPECT_EQ(cfg(), "gl/b=<n>");
    unsetenv("QEL_CLI_COMMANDS");
    EXPECT_EQ(cfg(), "gl/b=<n>");
    // A load that fails returns the errno value and leaves the table loaded before it in use, so
    // the parse after both failures still answers from b.
    EXPECT_EQ(shell_parser_load_commands((t.dir.path() + "/missing").c_str()), ENOENT);
    EXPECT_EQ(shell_parser_load_commands(t.dir.path().c_str()), EISDIR);
    EXPECT_EQ(cfg(), "gl/b=<n>");

    std::string missing = t.dir.path() + "/missing";
    setenv("QEL_CLI_COMMANDS", missing.c_str(), 1);
    // A path that comes from the variable has no caller to return an error to, so the failure is
    // reported on stderr during the parse. Unlike after a failed explicit load, the command then
    // matches nothing.
    std::string err = capture_stderr([&] { EXPECT_EQ(cfg(), "(none)"); });
    EXPECT_EQ(err, missing + ": No such file or directory\n");
    unsetenv("QEL_CLI_COMMANDS");
}

// Only a regular file of at most 16 MiB is read as a table: a FIFO would block
// the caller forever and /dev/zero never ends. Each is refused at once, by
// either way of naming the table, and the table in force stays.
TEST_F(ShellParser, TableThatIsNoRegularFileOrTooLarge) {
    two_tables t;
    auto cfg = two_tables::cfg;
    std::string fifo = t.dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string large = t.dir.path() + "/large";
    // One good line goes at the start of the file, so that when the size is exactly at the limit
    // there is a command to show that it was read.
    write_file(large, "config hostname <n:string> => gl/large=<n>\n");
    // truncate extends the file with zero bytes to one byte past 16 MiB, which tests the limit
    // without writing that much data.
    ASSERT_EQ(truncate(large.c_str(), (16 << 20) + 1), 0);
    struct {
        std::string path;
        int rc;
        std::string message;
    } cases[] = {
        {fifo, EINVAL, "not a regular file"},
        {"/dev/zero", EINVAL, "not a regular file"},
        {large, EFBIG, "larger than 16 MiB"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The load is repeated for each case, because the failed read through the variable at the
        // end of the previous one left no usable table.
        ASSERT_EQ(shell_parser_load_commands(t.b.c_str()), 0);
        EXPECT_EQ(shell_parser_load_commands(c.path.c_str()), c.rc);
        EXPECT_EQ(cfg(), "gl/b=<n>");
        // The second way of naming the table. The message is the path followed by the reason, and
        // while the variable names such a file the command gives "(none)".
        setenv("QEL_CLI_COMMANDS", c.path.c_str(), 1);
        std::string err = capture_stderr([&] { EXPECT_EQ(cfg(), "(none)"); });
        EXPECT_EQ(err, c.path + ": " + c.message + "\n");
        unsetenv("QEL_CLI_COMMANDS");
    }
    // At the limit the file is still read.
    ASSERT_EQ(truncate(large.c_str(), 16 << 20), 0);
    // The padding after the good first line consists of NUL bytes, and the loader reports a line
    // that holds one. Capturing stderr keeps that out of the test's output, and the load still
    // returns 0 with the first line usable.
    std::string err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(large.c_str()), 0); });
    EXPECT_EQ(cfg(), "gl/large=<n>");
}

// The variable is found however the environment changed since the last
// parse: a putenv text edited in place, renamed, or removed with the entries
// after it moved down into its slot.
TEST_F(ShellParser, TableFollowsTheVariableThroughEnvironmentEdits) {
    two_tables t;
    const std::string &a = t.a, &b = t.b;
    auto cfg = two_tables::cfg;
    // putenv puts this very buffer into the environment instead of a copy, so it has to be static:
    // it must stay valid for as long as the entry is there.
    static char entry[4096];
    std::snprintf(entry, sizeof entry, "QEL_CLI_COMMANDS=%s", a.c_str());
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_EQ(cfg(), "gl/a=<n>");
    // Rewrites the value inside the environment without any library call. The entry's address is
    // unchanged, so only a comparison of its text can reveal the new table.
    std::snprintf(entry, sizeof entry, "QEL_CLI_COMMANDS=%s", b.c_str());
    EXPECT_EQ(cfg(), "gl/b=<n>");
    // The entry now reads XEL_CLI_COMMANDS=..., so a lookup by the old name finds nothing. setenv
    // then adds a further entry, so the variable is missing while the environment has grown.
    entry[0] = 'X';  // no such variable now: the table in force stays
    setenv("QEL_TEST_AFTER", "1", 1);
    EXPECT_EQ(cfg(), "gl/b=<n>");
    setenv("QEL_CLI_COMMANDS", a.c_str(), 1);
    EXPECT_EQ(cfg(), "gl/a=<n>");
    // Removes the renamed buffer entry. The entries that were added after it, among them the real
    // variable, may change their places, and the parser must still find the variable with its
    // value unchanged.
    unsetenv("XEL_CLI_COMMANDS");
    setenv("QEL_TEST_LATER", "1", 1);
    EXPECT_EQ(cfg(), "gl/a=<n>");
    // Removed and set again with no parse in between, so the parser never sees the variable
    // absent, only that its value is now b.
    unsetenv("QEL_CLI_COMMANDS");
    setenv("QEL_CLI_COMMANDS", b.c_str(), 1);
    EXPECT_EQ(cfg(), "gl/b=<n>");
    unsetenv("QEL_CLI_COMMANDS");
    unsetenv("QEL_TEST_AFTER");
    unsetenv("QEL_TEST_LATER");
}

TEST_F(ShellParser, MalformedLinesAreReportedAndSkipped) {
    std::string path = data_path("shell/malformed.txt");
    // Bad lines do not make the load fail: it returns 0, and the messages on stderr are the only
    // sign of them.
    std::string err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(path.c_str()), 0); });
    const char *expected[] = {
        ":2: missing \"=>\"",
        ":3: expected \"config\" or \"exec\", not \"configure\"",
        ":4: no command words",
        ":5: bad argument \"<ifname:ifname\"",
        ":6: unknown type \"number\"",
        ":7: argument \"a\" given twice",
        ":8: bad keyword \"bad<word\"",
        ":9: empty target",
        ":10: unknown argument \"name\" in target",
        ":11: unknown argument \"other\" in target",
        ":12: no value after \"=\"",
        ":13: unclosed \"<\" in target",
        ":14: stray \">\" in target",
        ":15: bad value \"x<n>\"",
        ":16: unknown argument \"y\" in target",
        ":17: argument \"x\" inside quotes in target",
        ":18: argument \"x\" inside quotes in target",
        ":19: argument \"x\" after \"$\" in target",
        ":20: argument \"x\" inside quotes in target",
    };
    std::string want;
    // Messages are expected in the order of the lines, one for each bad line, in the form path,
    // line number and reason. Comparing the whole text also catches a line reported twice.
    for (const char *e : expected) want += path + e + "\n";
    EXPECT_EQ(err, want);
    config_view v = config("hostname r1");
    EXPECT_EQ(v.merged, "gl/host/name=r1");  // the one good line

    // NUL and other bytes, and lines of a megabyte.
    temp_dir dir;
    std::string big(1 << 20, 'k');
    std::string table = std::string("config a\0b => gl/x\n", 19) + "config \x01\xfe => gl/bin\n" +
                        "config " + big + " <n:uint32> => gl/big=<n>\n" + big + "\n" +
                        "exec " + big + "\n";
    std::string bad = dir.write("bad.txt", table);
    err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(bad.c_str()), 0); });
    EXPECT_EQ(err, bad + ":1: line holds a NUL byte\n" + bad + ":4: missing \"=>\"\n" + bad +
                       ":5: missing \"=>\"\n");
    // A keyword may consist of bytes that would be refused in a value: the rule about printable
    // text applies to arguments and not to the words of the table.
    EXPECT_EQ(config("\x01\xfe").merged, "gl/bin");
    EXPECT_EQ(config("kkkk 7").rc, 1);  // a prefix of the megabyte keyword
}

TEST_F(ShellParser, LongAndBinaryCommands) {
    std::string name(4000, 'n');
    config_view v = config("hostname " + name);
    EXPECT_EQ(v.rc, 1);
    EXPECT_EQ(v.merged, "gl/host/name=" + name);

    // The expanded text has a limit of 1024 characters.
    std::string fits(1024 - strlen("gl/if//mtu"), 'e');
    // The fixed part "gl/if//mtu" has 10 characters, so the name gets 1014 and the expanded text
    // is exactly 1024 long. One more letter, in the parse below, makes the parser refuse the
    // command.
    EXPECT_EQ(config("interface " + fits + " mtu 1").merged, "gl/if/<" + fits + ">/mtu=1");
    FILE *err = tmpfile();
    {
        parse_run p("config", "interface " + fits + "e mtu 1", true, err);
        EXPECT_EQ(p.rc, 0);
    }
    std::string written(256, '\0');
    rewind(err);
    written.resize(fread(written.data(), 1, written.size(), err));
    fclose(err);
    EXPECT_EQ(written, "% Expanded text too long.\n");

    // expand_args never writes past the size it is given.
    parse_run p("config", "interface eth0 mtu 1500");
    ASSERT_EQ(p.rc, 1);
    const char *cfg = parser_get_config_string(p.result, 0xFFFFF200, 0);
    char small[16];
    // Fills the buffer with a known letter, so that any byte the call writes beyond what it should
    // can be seen.
    memset(small, 'z', sizeof small);
    // "gl/if/eth0/mtu" has 14 characters and needs 15 bytes with its terminator. A size of 14 is
    // one too small, so the call returns null, leaves an empty string and touches no byte after
    // the first. With 15 it fits.
    EXPECT_EQ(shell_parser_expand_args(3, nullptr, p.result, cfg, small, 14, 1, 1, 0), nullptr);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(std::string(small + 1, 15), std::string(15, 'z'));
    char *pos = shell_parser_expand_args(3, nullptr, p.result, cfg, small, 15, 1, 1, 0);
    EXPECT_STREQ(small, "gl/if/eth0/mtu");
    EXPECT_EQ(pos, strchr(cfg, '='));
    char whole[64];
    // With both flags 0 the expansion does not stop at "=" but goes on through the value, and the
    // returned position is the end of the configuration string.
    pos = shell_parser_expand_args(3, nullptr, p.result, cfg, whole, sizeof whole, 0, 0, 0);
    EXPECT_STREQ(whole, "gl/if/eth0/mtu=1500");
    EXPECT_EQ(pos, cfg + strlen(cfg));
    EXPECT_STREQ(parser_get_expanded_string(p.result), "gl/if/eth0/mtu=1500");

    // The length bounds the command; random bytes never crash.
    std::string lldp = "lldp extra";
    shell_parser_context_t *ctx = nullptr;
    ASSERT_EQ(shell_parser_init(&ctx, "config", 0, 0), 0);
    ctx->non_interactive = 1;
    shell_parse_result_t *result = nullptr;
    // Only the first four bytes of "lldp extra" are passed, so the command is "lldp" and the rest
    // must not be looked at. The null io and null error offset show that both may be left out.
    EXPECT_EQ(shell_parse_cmd(3, nullptr, ctx, lldp.c_str(), 4, 1, nullptr, &result, 0, 0), 1);
    parser_objects_free(&result);
    EXPECT_EQ(result, nullptr);
    // A fixed seed makes the sequence the same in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string junk(rng() % 300, '\0');
        // About three bytes in four come from 21 characters that occur in real commands, including
        // quotes and delimiters, so that many inputs get past the first word. The rest are
        // arbitrary bytes.
        for (char &c : junk) c = static_cast<char>(rng() % 4 ? "int eth0 mtu 1\"/ ,<>="[rng() % 21] : rng());
        int rc = shell_parse_cmd(3, nullptr, ctx, junk.data(), static_cast<uint16_t>(junk.size()), 1,
                                 nullptr, &result, 0, 0);
        EXPECT_TRUE(rc >= 0 && rc <= 3);
        EXPECT_EQ(result != nullptr, rc == 1);
        // Freeing also clears the pointer, and a null one is accepted, so the same variable serves
        // each round whether or not the parse gave a result.
        parser_objects_free(&result);
    }
    // 65535 is the largest length the 16-bit parameter can carry.
    std::string longest(65535, 'a');
    EXPECT_EQ(shell_parse_cmd(3, nullptr, ctx, longest.c_str(), 65535, 1, nullptr, &result, 0, 0), 0);
    shell_parser_cleanup(ctx);
}

TEST_F(ShellParser, CallsRefuseBadArguments) {
    // Starts with a non-null address that is no context, so the null check after the failed init
    // proves that the call cleared it.
    shell_parser_context_t *ctx = reinterpret_cast<shell_parser_context_t *>(&task_map);
    EXPECT_EQ(shell_parser_init(&ctx, "configure", 0, 0), EINVAL);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(shell_parser_init(nullptr, "exec", 0, 0), EINVAL);
    EXPECT_EQ(shell_parser_set_taskmap(nullptr, 0), EINVAL);
    ASSERT_EQ(shell_parser_init(&ctx, "exec", 0, 0), 0);
    EXPECT_EQ(ctx->mode, SHELL_PARSER_MODE_EXEC);
    EXPECT_STREQ(ctx->mode_name, "exec");
    // 31 is the highest privilege accepted, so 32 is the first value out of range.
    EXPECT_EQ(shell_parser_priv(ctx, 32), EINVAL);
    EXPECT_EQ(shell_parser_priv(ctx, 31), 0);
    EXPECT_EQ(ctx->privilege, 31u);
    shell_parse_result_t *result = nullptr;
    // shell_parse_cmd reports bad arguments as a negative number because 0 to 3 are its answers
    // about the command. The other calls, which have no such answers, return EINVAL itself.
    EXPECT_EQ(shell_parse_cmd(3, nullptr, ctx, nullptr, 0, 1, nullptr, &result, 0, 0), -EINVAL);
    EXPECT_EQ(shell_parse_cmd(3, nullptr, nullptr, "lldp", 4, 1, nullptr, &result, 0, 0), -EINVAL);
    shell_parser_cleanup(ctx);
    EXPECT_EQ(parser_get_config_string(nullptr, 0xFFFFF200, 0), nullptr);
    EXPECT_EQ(parser_get_exec_string(nullptr, 0xFFFFF100, 0), nullptr);
    char buf[8] = "zz";
    EXPECT_EQ(shell_parser_expand_args(3, nullptr, nullptr, "x", buf, sizeof buf, 1, 1, 0), nullptr);
    EXPECT_EQ(buf[0], '\0');
    char *pos = buf;
    EXPECT_EQ(parser_sysdb_object_get(nullptr, &pos), nullptr);
    parser_objects_free(&result);
    parser_objects_free(nullptr);
    shell_parser_cleanup(nullptr);
    EXPECT_EQ(task_map, nullptr);  // the parser never writes the task-map variable
}

// A line argument takes the rest of the command, blanks and quotes as typed;
// one word alone gives its text. The table allows it only as the last word
// and as a value.
TEST_F(ShellParser, LineArgumentsTakeTheRestOfTheCommand) {
    temp_dir dir;
    std::string path = dir.write("line.txt",
                                 "config  interface <i:ifname> description <d:line> => gl/if/<i>/desc=<d>\n"
                                 "config  interface <i:ifname> mtu <m:uint32>        => gl/if/<i>/mtu=<m>\n"
                                 "config  banner <t:line> motd                       => gl/banner=<t>\n"
                                 "config  banner <t:line>                            => gl/banner/<t>\n"
                                 "config  banner2 <a:string> <t:line>                => gl/b2=<a,t>\n"
                                 "exec    note <n:line>                              => printf '[%s]' <n>\n");
    std::string err = capture_stderr([&] { EXPECT_EQ(shell_parser_load_commands(path.c_str()), 0); });
    EXPECT_EQ(err, path + ":3: line argument \"t\" is not the last word\n" + path +
                       ":4: line argument \"t\" in a path or tuple\n" + path +
                       ":5: line argument \"t\" in a path or tuple\n");
    // Blanks around the text are dropped and those inside it are kept, so "  a   b\t c  " gives "a
    // b\t c". Quotes are removed only when a single quoted word makes up the whole argument; in
    // say "hi there" ok they stay. A null value means that the command is not accepted.
    struct {
        const char *command;
        int rc;
        const char *value;
    } cases[] = {
        {"interface eth0 description two words", 1, "two words"},
        {"interface eth0 description  a   b\t c  ", 1, "a   b\t c"},
        {"interface eth0 description \"quoted alone\"", 1, "quoted alone"},
        {"interface eth0 description say \"hi there\" ok", 1, "say \"hi there\" ok"},
        {"interface eth0 description mtu 5", 1, "mtu 5"},
        {"interface eth0 description one", 1, "one"},
        {"interface eth0 description", 3, nullptr},
        {"interface eth0 description a\x01 b", 0, nullptr},
        {"interface eth0 mtu 5", 1, "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        config_view v = config(c.command);
        EXPECT_EQ(v.rc, c.rc);
        if (c.value) {
            EXPECT_EQ(v.value, c.value);
        }
    }
    EXPECT_EQ(config("interface eth0 description two words").type, 2u);
    EXPECT_EQ(exec("note it's late"), "printf '[%s]' 'it'\\''s late'");
}

// Everything a parse tells its caller, for comparing two parses.
struct parse_outcome {
    int rc = -1;
    uint32_t error_offset = 0;
    std::string failure, config, expanded, path, value, exec;
    // The defaulted comparison covers every field, so one added later is compared without further
    // work.
    bool operator==(const parse_outcome &) const = default;
};

// googletest finds this function by the type of its argument, so it has to be in the same
// namespace as parse_outcome. Without it a mismatch would not be printed in readable form. The
// expanded text is cut at 80 characters because one case uses a name of 2002.
void PrintTo(const parse_outcome &o, std::ostream *os) {
    *os << "rc " << o.rc << " at " << o.error_offset << " (" << o.failure << ") config '" << o.config
        << "' expanded '" << o.expanded.substr(0, 80) << "' path '" << o.path << "' value '" << o.value
        << "' exec '" << o.exec << "'";
}

// Parses command in mode, resuming the parse numbered serial over its first
// kept bytes when serial is not 0.
parse_outcome outcome_of(const char *mode, const std::string &command, uint64_t serial = 0,
                         size_t kept = 0) {
    parse_outcome o;
    shell_parser_context_t *ctx = nullptr;
    if (shell_parser_init(&ctx, mode, 0, 0) != 0) return o;
    reinterpret_cast<unsigned char *>(ctx)[60] = 1;
    shell_parser_io_t io = {stdin, stdout, stderr};
    shell_parse_result_t *result = nullptr;
    auto length = static_cast<uint16_t>(command.size());
    o.rc = serial ? shell_parse_cmd_resumed(3, &io, ctx, command.c_str(), length, serial,
                                            static_cast<uint16_t>(kept), 1, &o.error_offset, &result, 0, 0)
                  : shell_parse_cmd(3, &io, ctx, command.c_str(), length, 1, &o.error_offset, &result, 0, 0);
    // Taken at once, since the reason belongs to the thread's latest parse and is replaced by the
    // next one.
    o.failure = shell_parser_last_failure();
    if (result) {
        // Both strings are asked for whatever the mode. The call that does not suit the result
        // returns null and leaves its fields empty, so a resumed parse that gave the wrong kind of
        // result would differ.
        if (const char *line = parser_get_exec_string(result, SHELL_PARSER_EXEC_STRING, 0)) o.exec = line;
        if (const char *cfg = parser_get_config_string(result, SHELL_PARSER_CONFIG_STRING, 0)) {
            o.config = cfg;
            // This text includes the value, as in "gl/if/Gi0/mtu=2", while path below stops before
            // "=". Keeping both means that a difference in either form of the expansion is
            // noticed.
            o.expanded = parser_get_expanded_string(result);
            char path[1025] = "";
            char *pos = shell_parser_expand_args(3, &io, result, cfg, path, sizeof path, 1, 1, 0);
            o.path = path;
            if (pos && *pos == '=') {
                ++pos;
                if (const parser_sysdb_object_t *obj = parser_sysdb_object_get(result, &pos))
                    o.value = std::to_string(u32_at(obj, 12)) + ":" + render(result, obj);
            }
        }
        parser_objects_free(&result);
    }
    shell_parser_cleanup(ctx);
    return o;
}

// A command that begins with the bytes of the command parsed before it
// parses, resumed over them, as it does when read whole, wherever the kept
// bytes end.
TEST_F(ShellParser, ResumedParsesMatchParsesReadWhole) {
    const std::string name = "Gi" + std::string(2000, 'x');
    struct {
        const char *before_mode;
        std::string before;
        const char *mode;
        std::string command;
        // The number of leading bytes that the two commands share and that the resumed parse may
        // take over. The cases place this boundary inside a word, at its end, after a blank,
        // inside quotes and at the end of the earlier command.
        size_t kept;
    } cases[] = {
        {"config", "interface Gi0/0/0/0 mtu 1", "config", "interface Gi0/0/0/0 mtu 1500", 20},
        {"config", "interface Gi0/0 mtu 1", "config", "interface Gi0/0/1 mtu 2", 14},  // inside a word
        {"config", "interface Gi0/0 mtu 1", "config", "interface Gi0/0", 15},          // at a word's end
        {"config", "interface Gi0 description \"a b", "config", "interface Gi0 description \"a b c\"", 30},
        {"config", "interface Gi0 description \"a b\" c", "config", "interface Gi0 description \"a b\"", 31},
        {"config", "router ospf 1 area 1.1.1.1 metric 5", "config", "router ospf 1 area 1.1.1.1 metric x", 34},
        {"config", "router ospf 1 area 1.1.1.1 metric 5", "config", "router ospf 1 area 1.1.1.1 metric", 33},
        {"config", "router ospf 1 area 1.1.1.1 metric-t", "config", "router ospf 1 area 1.1.1.1 metric-t 5", 35},
        {"config", "router ospf 1 area 1.1.1.1 met 5", "config", "router ospf 1 area 1.1.1.1 met 5", 32},
        {"config", "interface " + name + " mtu 1", "config", "interface " + name + " mtu 2", 2016},
        {"config", "interface " + name + " mtu 1", "config", "interface " + name + " shutdown", 2013},
        {"config", "interface eth0 mtu", "config", "interface eth0 mtu 5 6", 18},
        {"config", "hostname a", "config", "hostname a", 10},
        {"config", "   ", "config", "   hostname b", 3},
        {"config", "logging host 10.0.0.1 ", "config", "logging host 10.0.0.1 x", 22},
        {"config", "show interface Gi0 ", "exec", "show interface Gi0 ", 19},  // another mode
        {"exec", "show interface Gi0 ", "exec", "show interface Gi0/1", 18},
        {"exec", "say a ", "exec", "say a b", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command.substr(0, 60) + " after " + c.before.substr(0, 60));
        // Guards the case list itself: resuming is only meant for bytes that are equal, so a
        // miscounted kept would make the comparison below meaningless.
        ASSERT_EQ(c.before.compare(0, c.kept, c.command, 0, c.kept), 0) << "kept bytes differ";
        // The whole parse has to come first. Only the thread's last parse can be resumed, so
        // nothing may be parsed between the earlier command and the resumed one.
        parse_outcome whole = outcome_of(c.mode, c.command);
        outcome_of(c.before_mode, c.before);
        uint64_t serial = shell_parser_last_serial();
        ASSERT_NE(serial, 0u);
        EXPECT_EQ(outcome_of(c.mode, c.command, serial, c.kept), whole);
        // Each parse takes the next serial number, a resumed one included, so it can in turn be
        // the start of another.
        EXPECT_EQ(shell_parser_last_serial(), serial + 1);
    }

    // The words are taken as the parse named split them: a caller that says
    // so of bytes that differ gets the earlier words.
    outcome_of("config", "interface Gi0 mtu 1");
    uint64_t serial = shell_parser_last_serial();
    // The bytes passed say Gi1, but the first 14 are declared as kept, so Gi0 comes from the
    // earlier parse and only "mtu 2" is read from the new command. This shows that the words are
    // really reused and not just split again.
    EXPECT_EQ(outcome_of("config", "interface Gi1 mtu 2", serial, 14).expanded, "gl/if/Gi0/mtu=2");
    // Unless that is no longer the thread's last parse, or resuming is off.
    outcome_of("config", "interface Gi0 mtu 1");
    serial = shell_parser_last_serial();
    outcome_of("config", "hostname a");
    // The parse of "hostname a" came in between, so serial no longer names the last parse. The
    // command is then read whole, and Gi1 is found.
    EXPECT_EQ(outcome_of("config", "interface Gi1 mtu 2", serial, 14).expanded, "gl/if/Gi1/mtu=2");
    outcome_of("config", "interface Gi0 mtu 1");
    shell_parser_resume_enable(0);
    EXPECT_EQ(outcome_of("config", "interface Gi1 mtu 2", shell_parser_last_serial(), 14).expanded,
              "gl/if/Gi1/mtu=2");
    // The switch outlasts the parse it was turned off for, so it is put back before the next
    // check, which needs resuming.
    shell_parser_resume_enable(1);
    // Kept bytes beyond the earlier command's end say nothing of the rest.
    outcome_of("config", "interface Gi0");
    // The earlier command has 13 bytes and 15 are claimed as kept, so its last word cannot be
    // taken as finished: Gi0 has become Gi0/1. This form of the expanded text keeps the slash of
    // the name, where expand_args with its flags set writes "_".
    EXPECT_EQ(outcome_of("config", "interface Gi0/1 mtu 2", shell_parser_last_serial(), 15).expanded,
              "gl/if/Gi0/1/mtu=2");
}

// A table loaded between two parses gives the second the new table's match,
// though the words it resumes from led elsewhere in the old one.
TEST_F(ShellParser, ResumedParseFollowsANewTable) {
    temp_dir dir;
    std::string first = dir.write("first.txt", "config  a <x:string> b => one/<x>\n");
    // The new table has another row in front of the one that matches, so a place remembered from
    // the old table would lead to the wrong row.
    std::string second = dir.write("second.txt",
                                   "config  c <y:string> b => two/<y>\n"
                                   "config  a <x:string> b => three/<x>\n");
    ASSERT_EQ(shell_parser_load_commands(first.c_str()), 0);
    EXPECT_EQ(outcome_of("config", "a foo b").expanded, "one/foo");
    uint64_t serial = shell_parser_last_serial();
    ASSERT_EQ(shell_parser_load_commands(second.c_str()), 0);
    // Resumed before the same command is parsed whole for comparison, because that parse would
    // become the last one and make serial out of date.
    parse_outcome resumed = outcome_of("config", "a foo b", serial, 6);
    EXPECT_EQ(resumed, outcome_of("config", "a foo b"));
    EXPECT_EQ(resumed.expanded, "three/foo");
}

}  // namespace
