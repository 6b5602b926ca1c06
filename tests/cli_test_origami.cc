// Configuration files: folding of indented blocks into whole commands, the
// one document printed at the end, and files that are not well formed.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli_test_fixture.h"
#include "gen/gen.h"
#include "support/work_meter.h"

namespace {

constexpr const char *cli_prefix = "TRC:parse_execute_api   CLI: ";

struct folded {
    std::string out;
    std::vector<std::string> commands;  // the joined commands that parsed, in order
};

// The commands that parsed, from the trace lines of the parser.
std::vector<std::string> parsed_commands() {
    // A matching trace text is the prefix, the joined command and a line end; the final - 1 drops
    // that line end and keeps the blank that folding leaves before it. The parser's "SysDB:" and
    // "Expanded:" lines do not start with the prefix and are passed over.
    std::vector<std::string> commands;
    for (const auto &text : qel_test::trace_texts("qel/trc"))
        if (text.rfind(cli_prefix, 0) == 0)
            commands.push_back(text.substr(strlen(cli_prefix), text.size() - strlen(cli_prefix) - 1));
    return commands;
}

// Runs one file's content through cli_origami and gives back what it printed and which commands
// parsed. Traces are cleared before the run and not after it, so a test can still look in qel/err
// for the errors of this file alone. The stream has to be rewound, since writing leaves it at its
// end, and it stays the caller's to close.
folded fold(const std::string &content) {
    cli_test::reset_traces();
    FILE *file = tmpfile();
    fwrite(content.data(), 1, content.size(), file);
    rewind(file);
    folded f;
    f.out = qel_test::capture_stdout([&] { cli_origami(file); });
    EXPECT_EQ(fgetc(file), EOF);  // read to its end, not closed
    fclose(file);
    f.commands = parsed_commands();
    return f;
}

class Origami : public cli_test::CliTest {
protected:
    // The output forms seen in these tests are 1 for an XML edit-config, 2 for indented JSON and 4
    // for JSON on one line. Form 4 is the start value so that expected documents stay short; tests
    // that want another form set it themselves.
    void SetUp() override {
        CliTest::SetUp();
        set_type_print(4);
        set_qel_config(1);
        set_rpc_tag(0);
    }
};

// Compact documents of the fixture model.
const std::string ospf_area0_cost =
    "{\"Orvex-ospf-cfg:ospf\" : {\"process\" : [{\"process-id\" : [ null ]},{\"area\" : "
    "[{\"area-id\" : [ null ]},{\"interface\" : [{\"name\" : [ null ]},{\"cost\" : \"10\"}]}]}]}}";

TEST_F(Origami, NestedBlockClosedByBangs) {
    set_type_print(1);
    folded f = fold("router ospf 1\n"
                    " area 0\n"
                    "  interface Gi0/1 cost 10\n"
                    " !\n"
                    "!\n");
    // A line end becomes one blank and the indentation is kept, so "router ospf 1", " area 0" and
    // "  interface Gi0/1 cost 10" join with two and then three blanks between them. Neither "!"
    // adds a command, because the block has been converted by the time the outer one is read.
    EXPECT_EQ(f.commands, (std::vector<std::string>{"router ospf 1  area 0   interface Gi0/1 cost 10 "}));
    EXPECT_EQ(f.out,
              "<edit-config>\n"
              "  <target>\n"
              "    <candidate/>\n"
              "  </target>\n"
              "  <config>\n"
              "    <ospf xmlns=\"http://example.com/ns/yang/Orvex-ospf-cfg\">\n"
              "      <process>\n"
              "        <process-id/>\n"
              "        <area>\n"
              "          <area-id/>\n"
              "          <interface>\n"
              "            <name/>\n"
              "            <cost>\n"
              "              10\n"
              "            </cost>\n"
              "          </interface>\n"
              "        </area>\n"
              "      </process>\n"
              "    </ospf>\n"
              "  </config>\n"
              "</edit-config>\n");
}

TEST_F(Origami, FoldingCases) {
    using list = std::vector<std::string>;
    struct row {
        const char *name, *file;
        list commands;
    };
    const row rows[] = {
        {"flat lines, the last converted at the end of the file",
         "hostname a\ninterface eth0 mtu 1\nlldp\n",
         {"hostname a ", "interface eth0 mtu 1 ", "lldp "}},
        {"last line without a line end", "hostname a\nlldp", {"hostname a ", "lldp"}},
        {"a comment line inside a block is ignored",
         "router ospf 1\n area 0\n!! a comment\n  interface Gi0/1 cost 10\n",
         {"router ospf 1  area 0   interface Gi0/1 cost 10 "}},
        {"an indented !! closes like any \"!\"; the parent left open converts at the next line",
         "router ospf 1\n area 0\n  interface Gi0/1 cost 10\n !! x\nlldp\n",
         {"router ospf 1  area 0   interface Gi0/1 cost 10 ", "router ospf 1 ", "lldp "}},
        {"indentation 2 below 0 folds like 1",
         "router ospf 1\n  area 0\n    interface Gi0/1 cost 10\n  area 1\n",
         {"router ospf 1   area 0     interface Gi0/1 cost 10 ", "router ospf 1   area 1 "}},
        {"a \"!\" at a smaller indentation converts once and closes every deeper block",
         "router ospf 1\n area 0\n  interface Gi0/1 cost 10\n!\nhostname h\n",
         {"router ospf 1  area 0   interface Gi0/1 cost 10 ", "hostname h "}},
        {"siblings in one block", "router ospf 1\n area 0\n  metric 5\n  interface Gi0/1 cost 10\n !\n", {"router ospf 1  area 0   metric 5 ", "router ospf 1  area 0   interface Gi0/1 cost 10 "}},
        {"empty lines and lines of blanks inside a block close nothing",
         "router ospf 1\n area 0\n\n  \t \n  interface Gi0/1 cost 10\n\n area 1\n\nlldp\n",
         {"router ospf 1  area 0   interface Gi0/1 cost 10 ", "router ospf 1  area 1 ", "lldp "}},
        {"an empty CRLF line inside a block closes nothing",
         "router ospf 1\r\n area 0\r\n\r\n \r\n  interface Gi0/1 cost 10\r\n",
         {"router ospf 1\r  area 0\r   interface Gi0/1 cost 10\r "}},
        {"a byte-order mark at the start is not part of the first line",
         "\xEF\xBB\xBFrouter ospf 1\n area 0\n",
         {"router ospf 1  area 0 "}},
        {"a byte-order mark elsewhere is", "hostname a\n\xEF\xBB\xBFlldp\n", {"hostname a "}},
        {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"a parent converted already is not converted again at its own \"!\"",
         "router ospf 1\n area 0\n  metric 5\n !\n!\n",
         {"router ospf 1  area 0   metric 5 "}},
        {"a parent is converted again by a line at a smaller indentation",
         "router ospf 1\n area 0\n  metric 5\n  !\nlldp\n",
         {"router ospf 1  area 0   metric 5 ", "router ospf 1  area 0 ", "lldp "}},
        {"lines that do not parse are passed over",
         "frobnicate\n bad 1\nhostname ok\n",
         {"hostname ok "}},
        {"CRLF line ends", "router ospf 1\r\n area 0\r\n  interface Gi0/1 cost 10\r\n !\r\n!\r\n", {"router ospf 1\r  area 0\r   interface Gi0/1 cost 10\r "}},
        {"a tab is no indentation", "router ospf 1\n\tarea 0\n", {"router ospf 1 "}},
        {"only comments and bangs", "!! a\n!\n !\n!!\n", {}},
        {"empty file", "", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fold(r.file).commands, r.commands);
    }
}

// Lines that are never part of a conversion before a "!" at their own
// indentation, and the lines still open when the file ends.
TEST_F(Origami, OpenLinesAreConvertedBeforeTheyAreLost) {
    using list = std::vector<std::string>;
    struct row {
        const char *name, *file;
        list commands;
        std::string out;
    };
    const row rows[] = {
        {"sub-mode without sub-commands closed at its own indentation",
         "router ospf 1\n area 0\n !\n area 1\n  metric 5\n !\n!\n",
         {"router ospf 1  area 0 ", "router ospf 1  area 1   metric 5 "},
         "{\"Orvex-ospf-cfg:ospf\" : {\"process\" : [{\"process-id\" : [ null ]},{\"area\" : "
         "[{\"area-id\" : [ null ]},{\"enable\" : \"true\"},{\"metric\" : \"5\"}]}]}}"},
        {"top-level commands each followed by \"!\"", "hostname a\n!\nlogging host 10.0.0.9\n!\n", {"hostname a ", "logging host 10.0.0.9 "}, "{\"Orvex-shellutil-cfg:host-names\" : {\"host-name\" : \"a\"},"
                                                                                                                                              "\"Orvex-shellutil-cfg:logging\" : {\"host\" : \"10.0.0.9\"}}"},
        {"block left open at the end of the file", "router ospf 1\n area 0\n  interface Gi0/1 cost 10\n", {"router ospf 1  area 0   interface Gi0/1 cost 10 "}, ospf_area0_cost},
        {"block whose last line has no line end", "router ospf 1\n area 0\n  interface Gi0/1 cost 10", {"router ospf 1  area 0   interface Gi0/1 cost 10"}, ospf_area0_cost},
        {"parent left open after its block was converted",
         "router ospf 1\n area 0\n  interface Gi0/1 cost 10\n !\n",
         {"router ospf 1  area 0   interface Gi0/1 cost 10 "},
         ospf_area0_cost},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        folded f = fold(r.file);
        EXPECT_EQ(f.commands, r.commands);
        EXPECT_EQ(f.out, r.out);
    }
}

TEST_F(Origami, AllCommandsOfAFileInOneDocument) {
    set_type_print(2);
    folded f = fold("hostname edge-1\n"
                    "!\n"
                    "interface Gi0/0/0/1\n"
                    " mtu 9000\n"
                    " ipv4 address 192.168.1.1 255.255.255.0\n"
                    "!\n"
                    "router ospf 10\n"
                    " area 0\n"
                    "  metric 20\n");
    // The interface line is repeated in front of each of its two sub-commands, yet the document
    // holds one interface entry with both results. The last block has no "!" and is converted at
    // the end of the file.
    EXPECT_EQ(f.commands, (std::vector<std::string>{
                              "hostname edge-1 ", "interface Gi0/0/0/1  mtu 9000 ",
                              "interface Gi0/0/0/1  ipv4 address 192.168.1.1 255.255.255.0 ",
                              "router ospf 10  area 0   metric 20 "}));
    EXPECT_EQ(f.out,
              "{\n"
              "  \"Orvex-shellutil-cfg:host-names\" : {\n"
              "    \"host-name\" : \"edge-1\"\n"
              "  },\n"
              "  \"Orvex-ifmgr-cfg:interfaces\" : {\n"
              "    \"interface\" : [\n"
              "      {\n"
              "        \"name\" : [ null ]\n"
              "      },\n"
              "      {\n"
              "        \"mtu\" : \"9000\"\n"
              "      },\n"
              "      {\n"
              "        \"ipv4\" : {\n"
              "          \"address\" : \"192.168.1.1\",\n"
              "          \"netmask\" : \"255.255.255.0\"\n"
              "        }\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"Orvex-ospf-cfg:ospf\" : {\n"
              "    \"process\" : [\n"
              "      {\n"
              "        \"process-id\" : [ null ]\n"
              "      },\n"
              "      {\n"
              "        \"area\" : [\n"
              "          {\n"
              "            \"area-id\" : [ null ]\n"
              "          },\n"
              "          {\n"
              "            \"metric\" : \"20\"\n"
              "          }\n"
              "        ]\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}\n");
    // No echo and no trace line of the command front-end.
    for (const auto &text : qel_test::trace_texts("qel/trc"))
        EXPECT_EQ(text.find("handle_cfg_command"), std::string::npos);
}

TEST_F(Origami, EvalParseJoinsTheEntries) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "config");
    xmlDocSetRootElement(doc, root);
    char l0[] = "router ospf 1\n", l1[] = " !\n", l2[] = " area 0", l3[] = "  metric 5\n";
    open_line stack[] = {{0, l0}, {1, l1}, {1, l2}, {2, l3}};
    eval_parse(doc, root, -1, stack);
    EXPECT_TRUE(parsed_commands().empty());
    EXPECT_EQ(root->children, nullptr);
    // "!" entries are passed over; a piece without a line end runs on.
    eval_parse(doc, root, 3, stack);
    EXPECT_EQ(parsed_commands(), (std::vector<std::string>{"router ospf 1  area 0  metric 5 "}));
    ASSERT_NE(root->children, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(root->children->name),
                 "Orvex-ospf-cfg:ospf");     // compact form
    EXPECT_STREQ(stack[2].line, " area 0");  // the entries are only read
    cli_test::reset_traces();
    eval_parse(doc, root, 1, stack);  // "router ospf 1 "
    EXPECT_EQ(parsed_commands(), (std::vector<std::string>{"router ospf 1 "}));
    eval_parse(doc, nullptr, 3, stack);
    eval_parse(doc, root, 3, nullptr);
    xmlFreeDoc(doc);
}

TEST_F(Origami, NoMemoryForTheStack) {
    FILE *file = tmpfile();
    fputs("hostname a\n", file);
    rewind(file);
    // The setting 1 makes the stack's allocation fail, and 0 below turns failing off again before
    // anything else allocates. The stack is allocated before the first line is read, which is why
    // the file position is still 0 afterwards.
    vem_alloc_fail_after(1);
    std::string out = qel_test::capture_stdout([&] { cli_origami(file); });
    vem_alloc_fail_after(0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ftell(file), 0);  // nothing read
    fclose(file);
    EXPECT_EQ(qel_test::trace_records("qel/err"),
              (std::vector<qel_test::trace_record>{{0x30201000000ull, "ERR:cli_origami Out of memory."}}));
    qel_trace_reset("qel/err");
    cli_origami(nullptr);
}

TEST_F(Origami, NothingConvertsNothingPrinted) {
    // The flag is global and outlives a fold, so it is set to 0 here and put back at the end.
    // "lldp" does parse, as the folding rows show, but it adds nothing to the document; a parsed
    // command alone is therefore not enough to get a document printed.
    int saved = qel::content_flag;
    qel::content_flag = 0;
    EXPECT_EQ(fold("lldp\nfrobnicate\n").out, "");
    qel::content_flag = saved;
}

TEST_F(Origami, BadFiles) {
    // A line over 65,535 characters is skipped whole and traced; no piece of
    // it is read as a line of its own.
    std::string big = "hostname " + std::string(1 << 20, 'x') + "\nlldp\n";
    folded f = fold(big);
    EXPECT_EQ(f.commands, (std::vector<std::string>{"lldp "}));
    EXPECT_EQ(qel_test::trace_texts("qel/err"),
              (std::vector<std::string>{"ERR:cli_origami line 1 skipped: line longer than 65535 characters"}));
    qel_trace_reset("qel/err");

    // Blanks only: pieces of 1,023 blanks, each as deep as a line can be.
    EXPECT_EQ(fold(std::string(1 << 20, ' ') + "\nlldp\n").commands, (std::vector<std::string>{"lldp "}));
    qel_trace_reset("qel/err");

    // The deepest stack a file can build, converted at every line.
    std::string deep;
    for (int i = 0; i < 1023; ++i) deep += std::string(i, ' ') + "x\n";
    for (int i = 0; i < 200; ++i) deep += std::string(1022, ' ') + "\n";
    deep += "hostname d\n";
    EXPECT_EQ(fold(deep).commands, (std::vector<std::string>{"hostname d "}));

    // The stack grows with the file up to 4,097 open lines; a line deeper
    // than that is skipped, and the lines after it fold as before.
    std::string deepest;
    for (int i = 0; i < 4098; ++i) deepest += std::string(i, ' ') + "x\n";
    deepest += "hostname e\n";
    qel_trace_reset("qel/err");
    EXPECT_EQ(fold(deepest).commands, (std::vector<std::string>{"hostname e "}));
    EXPECT_EQ(qel_test::trace_texts("qel/err"),
              (std::vector<std::string>{"ERR:cli_origami line 4098 skipped: nested deeper than 4096 levels"}));
    qel_trace_reset("qel/err");

    // Binary bytes, NUL included, and random indentation.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::string junk(4096, '\0');
        for (char &c : junk) c = static_cast<char>(rng() % 3 ? " \n!x\t\r"[rng() % 6] : rng());
        fold(junk + "\nhostname r" + std::to_string(round) + "\n");
    }
    qel_trace_reset("qel/err");
    // A line holding a NUL byte is skipped whole, as if it were not there.
    std::string nul = std::string("host\0name a\n", 12) + "hostname b\n";
    EXPECT_EQ(fold(nul).commands, (std::vector<std::string>{"hostname b "}));
    EXPECT_EQ(qel_test::trace_texts("qel/err"),
              (std::vector<std::string>{"ERR:cli_origami line 1 skipped: NUL byte in line"}));
    std::string inside = "interface Gi0/0/0/0\n" + std::string(1, '\0') + " shutdown\n mtu 100\n!\n";
    EXPECT_EQ(fold(inside).commands, (std::vector<std::string>{"interface Gi0/0/0/0  mtu 100 "}));
    EXPECT_EQ(qel_test::trace_texts("qel/err"),
              (std::vector<std::string>{"ERR:cli_origami line 2 skipped: NUL byte in line"}));
    qel_trace_reset("qel/err");
}

TEST_F(Origami, LongLinesAreReadWhole) {
    // A line whose 1,024th character starts "hostname injected" is one line:
    // it does not parse as a whole, and no piece of it sets the host name.
    std::string line = " description " + std::string(1009, 'd') + " ";
    // Guards the sum the test rests on: 13 characters of " description ", 1,009 letters and one
    // blank put "hostname" at the 1,024th character.
    ASSERT_EQ(line.size(), 1023u);
    line += "hostname injected";
    folded f = fold("interface Gi0/0/0/0\n" + line + "\n!\n");
    EXPECT_TRUE(f.commands.empty());
    EXPECT_EQ(f.out.find("host-name"), std::string::npos);

    // 65,535 characters are read whole; one more and the line is skipped.
    const std::string head = "hostname ";
    // The head has 9 characters, so 65,526 letters follow it.
    std::string longest = head + std::string(65535 - head.size(), 'x');
    f = fold(longest + "\n");
    ASSERT_EQ(f.commands.size(), 1u);
    // With the blank the text would have 65,536 characters, one more than the parser's 16-bit
    // length can hold. Only the parse is checked here, not the output.
    EXPECT_EQ(f.commands[0], longest);  // the blank of its line end dropped
    f = fold(longest + "x\nhostname b\n");
    EXPECT_EQ(f.commands, (std::vector<std::string>{"hostname b "}));
    EXPECT_EQ(qel_test::trace_texts("qel/err"),
              (std::vector<std::string>{"ERR:cli_origami line 1 skipped: line longer than 65535 characters"}));
    qel_trace_reset("qel/err");
}

// Pairs of blocks of ten lines, every pair with new names of one width, so
// that every size has lines of the same length.
std::string blocks_file(int pairs) {
    std::string file;
    // A pair is four lines for the interface block and six for the router block. The number is
    // padded to six digits, so lines keep their length up to pair 999,999, and the size of the
    // file grows exactly with the number of pairs.
    for (int i = 0; i < pairs; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%06d", i);
        file += std::string("interface Gi0/0/0/") + n + "\n mtu " + n + "\n description port " + n + "\n!\n";
        file += std::string("router ospf ") + n + "\n area " + n + "\n  interface Gi0/" + n +
                " cost 1\n  metric 2\n !\n!\n";
    }
    return file;
}

// Folds a file and returns the work that took: the blocks it allocates (the
// capture of its output included) and the children that the element searches
// look at.
struct fold_work {
    qel_test::work_done allocations;
    uint64_t searched = 0;
};

// Traces are not cleared here, as fold would do, because the comparison needs the trace buffers to
// stay full from the warm-up.
fold_work work_to_fold(const std::string &content) {
    FILE *f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    rewind(f);
    fold_work work;
    // The search counter runs on for the whole process, so the work of one file is the difference
    // of two readings. The temporary file is written before either measurement starts.
    uint64_t before = qel::index_work();
    std::string out;
    work.allocations = qel_test::measure_work([&] { out = qel_test::capture_stdout([&] { cli_origami(f); }); });
    work.searched = qel::index_work() - before;
    // A fold that converted nothing would look cheap and pass the limits, so the output has to
    // show a converted command.
    EXPECT_NE(out.find("\"cost\" : \"1\""), std::string::npos);
    fclose(f);
    return work;
}

TEST_F(Origami, WorkGrowsLinearlyWithTheFile) {
    const std::string small = blocks_file(1000), large = blocks_file(10000);  // 10,000 and 100,000 lines
    // The warm-up fills the trace buffers to their bounds, so that both sizes
    // run in steady state.
    work_to_fold(large);
    fold_work s = work_to_fold(small), l = work_to_fold(large);
    // Linear cost gives ratios of about 10; a quadratic one would give 100.
    ASSERT_GT(s.allocations.new_blocks, 0u) << "operator new is not counted";
    // Without this a counter that never moved would pass, as 0 is not above 11 times 0, and the
    // recorded ratio would divide by zero.
    ASSERT_GT(s.searched, 0u);
    // Ten times the lines may cost at most eleven times the searches and blocks, which leaves a
    // tenth for fixed and stepwise costs. Bytes are allowed a factor of twelve.
    EXPECT_LE(l.searched, 11 * s.searched) << s.searched << " children looked at for 10,000 lines, " << l.searched << " for 100,000";
    EXPECT_LE(l.allocations.new_blocks, 11 * s.allocations.new_blocks) << s.allocations << "; " << l.allocations;
    EXPECT_LE(l.allocations.vem_blocks, 11 * s.allocations.vem_blocks) << s.allocations << "; " << l.allocations;
    EXPECT_LE(l.allocations.xml_blocks, 11 * s.allocations.xml_blocks) << s.allocations << "; " << l.allocations;
    EXPECT_LE(l.allocations.new_bytes, 12 * s.allocations.new_bytes) << s.allocations << "; " << l.allocations;
    RecordProperty("searched_ratio", std::to_string(static_cast<double>(l.searched) / static_cast<double>(s.searched)));
}

// What folding a file shows a user: the printed document and the trace
// records of cli_origami, and the text, result and report that
// qel_convert_config gives for the same lines.
struct fold_view {
    std::string printed;
    std::vector<qel_test::trace_record> trc, err;
    uint32_t rc = 0;
    std::string text;
    std::vector<std::string> report;
};

void note_line(uint32_t line, const char *text, const char *reason, void *arg) {
    static_cast<std::vector<std::string> *>(arg)->push_back(std::to_string(line) + ": " + reason + ": " + text);
}

fold_view view_of_fold(const std::string &content) {
    fold_view v;
    cli_test::reset_traces();
    v.printed = fold(content).out;
    v.trc = qel_test::trace_records("qel/trc");
    v.err = qel_test::trace_records("qel/err");
    char *text = nullptr;
    v.rc = qel_convert_config(content.c_str(), QEL_XML, &text, note_line, &v.report);
    if (text) v.text = text;
    qel_free(text);
    cli_test::reset_traces();
    return v;
}

// The children of a parent line are parsed after its words, which the parser
// keeps from the child before: the document, every trace record and the
// report are those of parses that read each joined command whole.
TEST_F(Origami, ChildrenOfALongParentFoldAsWhenReadWhole) {
    std::string file = "interface Gi" + std::string(65000, 'x') + "\n";  // too long to expand
    for (int i = 0; i < 20; ++i) file += " mtu 5\n shutdown\n description d" + std::to_string(i) + "\n";
    file += "interface" + std::string(60000, ' ') + "Gi0/1\n mtu 7\n description \"a b\n description c\n"
                                                    " ipv4 address 10.0.0.1 255.0.0.0\n shutdown\n";
    file += "router ospf 1\n area 0\n  interface Gi0/1 cost 10\n  metric 2\n  metric-type 3\n !\n"
            " area 1\n  metric 4\n!\n";
    file += "interface Gi0/2\r\n mtu 9\r\n no shutdown\r\n description e\r\n";
    file += "hostname " + std::string(65535 - 9, 'y') + "\n mtu 1\n";  // joined, too long
    file += "interface Gi0/3\n mtu 1";
    for (int standard : {0, 1}) {
        SCOPED_TRACE(standard ? "standard data" : "classic data");
        set_yang_standard(standard);
        fold_view resumed = view_of_fold(file);
        shell_parser_resume_enable(0);
        fold_view whole = view_of_fold(file);
        shell_parser_resume_enable(1);
        EXPECT_EQ(resumed.printed, whole.printed);
        EXPECT_EQ(resumed.trc, whole.trc);
        EXPECT_EQ(resumed.err, whole.err);
        EXPECT_EQ(resumed.rc, whole.rc);
        EXPECT_EQ(resumed.text, whole.text);
        EXPECT_EQ(resumed.report, whole.report);
        // The children that parse convert; the others are reported.
        // A parent that failed only above its children is reported at them.
        std::vector<std::string> expected;
        for (int i = 0; i < 20; ++i)
            for (const std::string &child : {std::string(" mtu 5"), std::string(" shutdown"), " description d" + std::to_string(i)})
                expected.push_back(std::to_string(expected.size() + 2) + ": expanded text too long: " + child);
        expected.push_back("64: unclosed quote:  description \"a b");
        expected.push_back("72: no YANG node for /cfg/gl/ospf/.*/area/.*/mtype:   metric-type 3");
        if (!standard) expected.push_back("79: no command matches:  no shutdown");
        expected.push_back("82: command longer than 65535 characters:  mtu 1");
        EXPECT_EQ(whole.report, expected);
        EXPECT_NE(whole.text.find("mtu"), std::string::npos) << whole.text;
    }
}

// Siblings below one parent, and parents replaced at each depth, join the
// lines that are open at the time.
TEST_F(Origami, JoinFollowsTheOpenLines) {
    folded f = fold("router ospf 1\n area 0\n  interface Gi0/1 cost 10\n  metric 2\n !\n area 1\n"
                    "  metric-type 3\n!\nrouter ospf 2\n area 5\n  metric 6\n  metric 7\n area 6\n  metric 8");
    EXPECT_EQ(f.commands, (std::vector<std::string>{
                              "router ospf 1  area 0   interface Gi0/1 cost 10 ",
                              "router ospf 1  area 0   metric 2 ",
                              "router ospf 1  area 1   metric-type 3 ",
                              "router ospf 2  area 5   metric 6 ",
                              "router ospf 2  area 5   metric 7 ",
                              "router ospf 2  area 6   metric 8",
                          }));
}

}  // namespace
