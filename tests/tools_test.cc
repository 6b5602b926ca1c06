// The programs in bin/: the schema_helper stand-in and the host tool qel,
// run as a user runs them, on their own data and on the bundled model.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::temp_dir;
using namespace qel_tool_test;

// ---- schema_helper ---------------------------------------------------------

constexpr const char *helper_data =
    "# test data\n"
    "[show interface Gi0/0/0/0]\n"
    "Interface-Name = Gi0/0/0/0\n"
    "  Mtu =   1500  \n"
    "[show interface Gi0/0/0/1]\n"
    "Mtu = 9000\n"
    "[show ospf neighbor]\n"
    "[show ospf database]\n"
    "Count=3\n";

// One call of the helper. The words are passed as separate arguments. Exit status and error output
// have no field because the loop expects 0 and nothing for each case, even where no command
// matches.
struct helper_case {
    const char *name;
    std::vector<std::string> words;
    const char *out;
};

// Words match as prefixes without regard to case, and the word counts must be equal. "SH int
// Gi0/0/0/1" finds one command, while "Gi0/0/0/" begins two interface names and so finds none. A
// match without pairs prints "{}", which keeps it apart from no match, where nothing is printed.
TEST(SchemaHelper, AnswersTheCommandItIsGiven) {
    const helper_case cases[] = {
        {"exact words", {"show", "interface", "Gi0/0/0/0"}, "{'Interface-Name': 'Gi0/0/0/0', 'Mtu': '1500'}\n"},
        {"case and unique abbreviation", {"SH", "int", "Gi0/0/0/1"}, "{'Mtu': '9000'}\n"},
        {"words given as one argument", {"show ospf database"}, "{'Count': '3'}\n"},
        {"command without pairs", {"show", "ospf", "neighbor"}, "{}\n"},
        {"ambiguous abbreviation", {"show", "interface", "Gi0/0/0/"}, ""},
        {"unknown command", {"show", "version"}, ""},
        {"fewer words than any command", {"show", "ospf"}, ""},
        {"more words than any command", {"show", "ospf", "neighbor", "detail"}, ""},
    };
    temp_dir dir;
    std::string data = dir.write("helper.data", helper_data);
    for (const helper_case &c : cases) {
        // The data file reaches the helper through its environment, so the bundled data plays no
        // part in these answers.
        run_result r = run(dir, program("schema_helper"), c.words, {{"QEL_SCHEMA_HELPER_DATA", data}});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(SchemaHelper, ReportsBadDataLinesAndKeepsTheGoodOnes) {
    temp_dir dir;
    std::string data = dir.write("helper.data",
                                 "Early = pair\n"
                                 "[show x]\n"
                                 "no equals sign\n"
                                 "It's = quoted\n"
                                 " = no key\n"
                                 "Good = one\n"
                                 "[show y\n");
    run_result r = run(dir, program("schema_helper"), {"show", "x"}, {{"QEL_SCHEMA_HELPER_DATA", data}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{'Good': 'one'}\n");
    EXPECT_EQ(r.err, "schema_helper: " + data + ":1: pair before the first command\n" +
                         "schema_helper: " + data + ":3: expected 'Key = value'\n" +
                         "schema_helper: " + data + ":4: a single quote cannot be reported\n" +
                         "schema_helper: " + data + ":5: expected 'Key = value'\n" +
                         "schema_helper: " + data + ":7: command line without ']'\n");
}

// The two failures have different exit statuses: 1 when the data file cannot be opened, 2 when the
// command line itself is wrong.
TEST(SchemaHelper, MissingDataFileOrWordsFail) {
    temp_dir dir;
    run_result missing = run(dir, program("schema_helper"), {"show", "x"},
                             {{"QEL_SCHEMA_HELPER_DATA", dir.path() + "/none.data"}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "schema_helper: cannot open data file '" + dir.path() + "/none.data': No such file or directory\n");

    run_result no_words = run(dir, program("schema_helper"), {});
    EXPECT_EQ(no_words.status, 2);
    EXPECT_EQ(no_words.out, "");
    EXPECT_EQ(no_words.err, "usage: schema_helper COMMAND-WORD...\n");
}

TEST(SchemaHelper, FindsTheBundledDataBesideTheBuildTree) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // slash added to the source path keeps a sibling such as "src-build" from counting as a folder
    // below "src". Outside the source tree the helper has no bundled data to find by position, and
    // the test is skipped.
    if (std::string(QEL_BINARY_DIR).rfind(std::string(QEL_SOURCE_DIR) + "/", 0) != 0)
        GTEST_SKIP() << "build folder outside the source tree";
    temp_dir dir;
    // No data file is named here, so the helper has to find the bundled one itself.
    run_result r =
        run(dir, program("schema_helper"), {"show", "interface", "GigabitEthernet0/0/0/1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{'Interface-Name': 'GigabitEthernet0/0/0/1', 'State': 'admin-down', "
              "'MTU': '1514', 'Speed': '1000000'}\n");
    EXPECT_EQ(r.err, "");
}

// ---- qel: the command line -------------------------------------------------

struct tool_case {
    // One run of qel. Both streams are compared whole, so an empty out or err means that nothing
    // may be printed there. The name appears in failure messages only.
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// Runs qel for every case and checks its exit status and both streams.
template <size_t N>
void expect_tool_cases(const tool_case (&cases)[N]) {
    // The cases share one folder and run in order, so a case must not leave files there that
    // change a later one. The checks are EXPECT, so a failing case does not hide those after it.
    temp_dir dir;
    for (const tool_case &c : cases) {
        run_result r = run(dir, program("qel"), c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// Usage errors are found before the library starts, so none of these loads
// a model.
TEST(QelCommandLine, RefusesWhatItCannotRun) {
    // Status 2 stands for a command line that is wrong in itself, and status 1 for a well-formed
    // one whose metadata folder or command table cannot be read. The files "a" and "b" do not
    // exist, yet the message is about the missing -o or --merge: that check comes before the files
    // are opened. Options are also taken after the subcommand, as "cfg x --format" shows.
    const tool_case cases[] = {
        {"unknown option", {"--bogus", "cfg", "x"}, 2, "", "qel: unknown option '--bogus' (see qel --help)\n"},
        {"unknown short option", {"-x"}, 2, "", "qel: unknown option '-x' (see qel --help)\n"},
        {"unknown subcommand", {"frob"}, 2, "", "qel: unknown command 'frob' (see qel --help)\n"},
        {"missing file", {"file"}, 2, "", "qel: usage: qel [OPTIONS] file CONFIG...|-\n"},
        {"two files without -o or --merge", {"file", "a", "b"}, 2, "", "qel: several files make several documents: give -o DIR for one file each, or --merge "
                                                                       "for one document of them all\n"},
        {"cfg without command", {"cfg"}, 2, "", "qel: usage: qel [OPTIONS] cfg COMMAND...\n"},
        {"bad dump", {"dump", "paths"}, 2, "", "qel: dump what? 'modules' or 'tree', not 'paths'\n"},
        {"bad format", {"--format", "yaml", "cfg", "x"}, 2, "", "qel: unknown format 'yaml' (xml, rpc, json, compact or xpath)\n"},
        {"format without value", {"cfg", "x", "--format"}, 2, "", "qel: option --format needs a value\n"},
        {"flag with a value", {"--trace=1", "cfg", "x"}, 2, "", "qel: option --trace takes no value\n"},
        {"missing metadata", {"--meta", "/nonexistent/meta", "cfg", "x"}, 1, "", "qel: metadata directory /nonexistent/meta: No such file or directory\n"},
        {"missing command table", {"--commands=/nonexistent/c.txt", "cfg", "x"}, 1, "", "qel: cannot read command table /nonexistent/c.txt\n"},
    };
    expect_tool_cases(cases);
}

TEST(QelCommandLine, HelpAndVersionGoToStdout) {
    temp_dir dir;
    for (const char *option : {"--help", "-h"}) {
        // "frob" alone would be refused with status 2. With a help option before it, the help is
        // printed and the status is 0.
        run_result r = run(dir, program("qel"), {option, "frob"});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out.rfind("usage: qel [OPTIONS] [COMMAND]\n", 0), 0u) << option;
        EXPECT_NE(r.out.find("  --format FORMAT     xml (default), rpc, json, compact or xpath\n"),
                  std::string::npos);
        EXPECT_EQ(r.err, "") << option;
    }
    run_result v = run(dir, program("qel"), {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("qel ", 0), 0u);
    // The first line end is also the last character, so the version is exactly one line, whatever
    // its text.
    EXPECT_EQ(v.out.find('\n'), v.out.size() - 1);
    EXPECT_EQ(v.err, "");
}

// ---- qel on the bundled model ----------------------------------------------

TEST(QelBundledModel, ConfigurationCommandsInEachFormat) {
    // Commands are numbered from 1 in the messages, by argument: in "hostname r1", "no such
    // command" the second one is reported as "<arguments>:2". The document of the commands that
    // did parse is still printed, but the status becomes 1. The static route shows what key
    // targets do: one command yields config/prefix and config/index beside config/next-hop, and
    // with --no-key-targets only config/next-hop is left below config.
    const tool_case cases[] = {
        {"top-level leaf as XML",
         {"cfg", "hostname edge-router-1"},
         0,
         "<edit-config>\n"
         "  <target>\n"
         "    <candidate/>\n"
         "  </target>\n"
         "  <config>\n"
         "    <host-name xmlns=\"http://orvex.net/ns/yang/Orvex-shellutil-cfg\">edge-router-1</host-name>\n"
         "  </config>\n"
         "</edit-config>\n",
         ""},
        {"list entry as JSON",
         {"--format", "json", "cfg", "interface GigabitEthernet0/0/0/0 mtu 9000"},
         0,
         "{\n"
         "  \"Orvex-ifmgr-cfg:interface-configurations\" : {\n"
         "    \"interface-configuration\" : [\n"
         "      {\n"
         "        \"interface-name\" : \"GigabitEthernet0/0/0/0\",\n"
         "        \"mtu\" : 9000\n"
         "      }\n"
         "    ]\n"
         "  }\n"
         "}\n",
         ""},
        {"compact form, ended by a line end",
         {"--format=compact", "cfg", "hostname r1"},
         0,
         "{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}\n",
         ""},
        {"XPaths of the matched nodes",
         {"--format", "xpath", "cfg", "interface GigabitEthernet0/0/0/0 mtu 9000"},
         0,
         "/Orvex-ifmgr-cfg:interface-configurations/interface-configuration"
         "[interface-name='GigabitEthernet0/0/0/0']/mtu\n",
         ""},
        {"several commands make one document; a blank-led one folds under the one before",
         {"--format", "compact", "cfg", "hostname r1", "interface GigabitEthernet0/0/0/0",
          " mtu 9000", "interface GigabitEthernet0/0/0/1 mtu 1500"},
         0,
         "{\"Orvex-shellutil-cfg:host-name\" : \"r1\","
         "\"Orvex-ifmgr-cfg:interface-configurations\" : {\"interface-configuration\" : ["
         "{\"interface-name\" : \"GigabitEthernet0/0/0/0\",\"mtu\" : 9000},"
         "{\"interface-name\" : \"GigabitEthernet0/0/0/1\",\"mtu\" : 1500}]}}\n",
         ""},
        {"a command that does not parse",
         {"cfg", "hostname r1", "no such command"},
         1,
         "<edit-config>\n"
         "  <target>\n"
         "    <candidate/>\n"
         "  </target>\n"
         "  <config>\n"
         "    <host-name xmlns=\"http://orvex.net/ns/yang/Orvex-shellutil-cfg\">r1</host-name>\n"
         "  </config>\n"
         "</edit-config>\n",
         "<arguments>:2: no command matches: no such command\n"},
        {"a description takes the rest of the line",
         {"--format", "compact", "cfg", "interface GigabitEthernet0/0/0/0 description two  words"},
         0,
         "{\"Orvex-ifmgr-cfg:interface-configurations\" : {\"interface-configuration\" : ["
         "{\"interface-name\" : \"GigabitEthernet0/0/0/0\",\"description\" : \"two  words\"}]}}\n",
         ""},
        {"a long value, kept whole",
         {"--format", "compact", "cfg", "hostname " + std::string(2000, 'x')},
         0,
         "{\"Orvex-shellutil-cfg:host-name\" : \"" + std::string(2000, 'x') + "\"}\n",
         ""},
        {"entries hold the leaves their leafref keys refer to",
         {"--format", "xpath", "cfg", "router static 10.1.0.0/16 next-hop 1 10.0.0.1"},
         0,
         "/Orvex-static-cfg:static-routes/static[prefix='10.1.0.0/16']/config/prefix\n"
         "/Orvex-static-cfg:static-routes/static[prefix='10.1.0.0/16']/next-hops/next-hop[index='1']/config/index\n"
         "/Orvex-static-cfg:static-routes/static[prefix='10.1.0.0/16']/next-hops/next-hop[index='1']/config/next-hop\n",
         ""},
        {"--no-key-targets leaves them out",
         {"--no-key-targets", "--format", "compact", "cfg", "router static 10.1.0.0/16 next-hop 1 10.0.0.1"},
         0,
         "{\"Orvex-static-cfg:static-routes\" : {\"static\" : [{\"prefix\" : \"10.1.0.0/16\",\"next-hops\" : "
         "{\"next-hop\" : [{\"index\" : 1,\"config\" : {\"next-hop\" : \"10.0.0.1\"}}]}}]}}\n",
         ""},
    };
    expect_tool_cases(cases);
}

TEST(QelBundledModel, OptionsPointAtAnotherModel) {
    temp_dir dir;
    std::string meta = dir.path() + "/meta";
    ASSERT_EQ(mkdir(meta.c_str(), 0700), 0);
    // The metadata folder gets just the host module. A command that maps to a node of another
    // module can then match the table and still find no node.
    qel_test::write_file(meta + "/host.xml",
                         qel_test::read_file(std::string(QEL_SOURCE_DIR) +
                                             "/examples/meta/Orvex-shellutil-cfg.xml"));
    // This table replaces the bundled one and does not add to it. "banner" exists only here, and
    // "hostname", which the bundled table knows, is missing, so each of the three commands below
    // ends differently.
    std::string table = dir.write("commands.txt",
                                  "config  banner <text:string>  => gl/host/name=<text>\n"
                                  "config  mtu <n:uint32>        => gl/if/<n>/mtu=<n>\n");
    run_result r = run(dir, program("qel"),
                       {"--meta", meta, "--commands", table, "--format", "compact", "cfg",
                        "banner hello", "mtu 9000", "hostname r1"});
    // Three outcomes in one run: "banner hello" converts, "mtu 9000" matches the table but has no
    // node in this model, and "hostname r1" matches no line of the table. One failure is enough
    // for status 1, and the converted part is still printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"Orvex-shellutil-cfg:host-name\" : \"hello\"}\n");
    EXPECT_EQ(r.err,
              "<arguments>:2: no YANG node for /cfg/gl/if/.*/mtu: mtu 9000\n"
              "<arguments>:3: no command matches: hostname r1\n");

    // QEL_CLI_COMMANDS chooses the table when --commands does not; a table
    // it names that is not there is refused, and an empty one means unset.
    const std::vector<std::string> hostname = {"--format", "compact", "cfg", "hostname r1"};
    // No --meta is given, so the node for "banner" comes from the bundled metadata. Only the table
    // is exchanged, and "banner" converting at all proves that the variable was used.
    run_result chosen = run(dir, program("qel"), {"--format", "compact", "cfg", "banner hi"},
                            {{"QEL_CLI_COMMANDS", table}});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "{\"Orvex-shellutil-cfg:host-name\" : \"hi\"}\n");
    run_result unreadable =
        run(dir, program("qel"), hostname, {{"QEL_CLI_COMMANDS", dir.path() + "/none.txt"}});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out, "");
    // The message names the variable as well as the path, since the user typed neither on this
    // command line. With --commands the same failure is reported without that addition.
    EXPECT_EQ(unreadable.err,
              "qel: cannot read command table " + dir.path() + "/none.txt (QEL_CLI_COMMANDS)\n");
    run_result empty = run(dir, program("qel"), hostname, {{"QEL_CLI_COMMANDS", ""}});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}\n");

    // A file that cannot be opened still counts as a file in the summary, with no lines or
    // commands, and is counted again as not read.
    run_result missing = run(dir, program("qel"), {"file", dir.path() + "/none.cfg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "qel: " + dir.path() + "/none.cfg: No such file or directory\n"
                                     "qel: 1 file, 0 lines, 0 commands, 0 unconverted lines, 1 file not read\n");
}

TEST(QelBundledModel, ConfigurationFileFromStandardInput) {
    temp_dir dir;
    // A "-" in place of a file name reads the standard input, which is the last argument of this
    // call.
    run_result r = run(dir, program("qel"), {"--format", "compact", "file", "-"}, {},
                       "hostname r1\n"
                       "!\n"
                       "interface GigabitEthernet0/0/0/0\n"
                       " mtu 9000\n"
                       "!\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"Orvex-shellutil-cfg:host-name\" : \"r1\","
              "\"Orvex-ifmgr-cfg:interface-configurations\" : {\"interface-configuration\" : "
              "[{\"interface-name\" : \"GigabitEthernet0/0/0/0\",\"mtu\" : 9000}]}}\n");
    // Five lines make two commands. The "!" lines only close blocks, and "interface ..." is no
    // command of its own: it is put before its child, giving "interface GigabitEthernet0/0/0/0 mtu
    // 9000".
    EXPECT_EQ(r.err, "qel: 1 file, 5 lines, 2 commands, 0 unconverted lines\n");
}

TEST(QelBundledModel, ShowCommandWithSchemaHelperValues) {
    temp_dir dir;
    // Kept in a variable because the plain run and the -v run must print the very same document.
    // The empty "statistics" object is expected: its node is present, but no values are shown
    // below it.
    const std::string document =
        "{\n"
        "  \"Orvex-ifmgr-oper:interfaces\" : {\n"
        "    \"interface\" : [\n"
        "      {\n"
        "        \"interface-name\" : \"GigabitEthernet0/0/0/0\",\n"
        "        \"state\" : \"up\",\n"
        "        \"mtu\" : 9000,\n"
        "        \"description\" : \"uplink to core\",\n"
        "        \"speed\" : \"10000000\",\n"
        "        \"statistics\" : {\n"
        "        }\n"
        "      }\n"
        "    ]\n"
        "  }\n"
        "}\n";
    // The standard output holds the document alone; the values are schema_helper's.
    run_result r = run(dir, program("qel"),
                       {"--format", "json", "show", "interface", "GigabitEthernet0/0/0/0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, document);
    EXPECT_EQ(r.err, "");

    // -v echoes the paths read, access lines and EDM file, on the standard error.
    run_result v = run(dir, program("qel"),
                       {"-v", "--format", "json", "show", "interface", "GigabitEthernet0/0/0/0"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, document);
    // The slashes of the interface name become underscores in these paths, since a slash separates
    // path steps there: "GigabitEthernet0/0/0/0" is read as "GigabitEthernet0_0_0_0". The document
    // keeps the name with its slashes.
    EXPECT_EQ(v.err,
              "SYSDB: /oper/ifmgr/gl/if/\n"
              "SYSDB: /oper/ifmgr/gl/if/GigabitEthernet0_0_0_0/info\n"
              "EDM: /oper/ifmgr/gl/if/GigabitEthernet0_0_0_0/stats\n");

    // A show command that fails gives its own message and no document.
    run_result missing = run(dir, program("qel"), {"show", "interface", "Bogus0/1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // The command's own message passes through unchanged, without the "qel: " that the tool puts
    // before its own errors.
    EXPECT_EQ(missing.err, "% Interface Bogus0/1 not found\n");

    // The XPaths come from the access lines alone (the EDM file is not read).
    run_result x = run(dir, program("qel"), {"xpaths", "show interface GigabitEthernet0/0/0/0"});
    EXPECT_EQ(x.status, 0);
    const std::string entry =
        "/Orvex-ifmgr-oper:interfaces/interface[interface-name='GigabitEthernet0/0/0/0']";
    // Four leaves, in the order of the document. The key leaf has no line of its own, since it
    // already stands in the predicate of each path, and "statistics" is missing because it comes
    // from the EDM file.
    EXPECT_EQ(x.out, entry + "/state\n" + entry + "/mtu\n" + entry + "/description\n" + entry +
                         "/speed\n");
    EXPECT_EQ(x.err, "");

    // show in the xpath form: the XPaths of its document, EDM data included,
    // and a failing command fails there too.
    run_result sx = run(dir, program("qel"),
                        {"--format", "xpath", "show", "interface", "GigabitEthernet0/0/0/0"});
    EXPECT_EQ(sx.status, 0);
    // Built on the output of the xpaths run above, so the one difference between the two commands
    // is the extra "statistics" line.
    EXPECT_EQ(sx.out, x.out + entry + "/statistics\n");
    EXPECT_EQ(sx.err, "");
    run_result sx_missing =
        run(dir, program("qel"), {"--format", "xpath", "show", "interface", "Bogus0/1"});
    EXPECT_EQ(sx_missing.status, 1);
    EXPECT_EQ(sx_missing.out, "");
    EXPECT_EQ(sx_missing.err, "% Interface Bogus0/1 not found\n");

    run_result bad = run(dir, program("qel"), {"xpaths", "frobnicate"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // "show" is put before words that do not begin with it, so "frobnicate" is reported as "show
    // frobnicate". The earlier call gave "show interface ..." in full and worked as well.
    EXPECT_EQ(bad.err, "qel: not an operational command: show frobnicate\n");
}

TEST(QelBundledModel, SchemaQueries) {
    temp_dir dir;
    // The query gives a key value in parentheses, but the answer describes the schema and not an
    // entry: the key comes back as "[interface-name=?]" and the value is dropped.
    run_result r = run(dir, program("qel"),
                       {"schema", "RootCfg.InterfaceConfigurations.InterfaceConfiguration("
                                  "GigabitEthernet0/0/0/0).MTU"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ns: http://orvex.net/ns/yang/Orvex-ifmgr-cfg\n"
              "Orvex-ifmgr-cfg:interface-configurations/interface-configuration"
              "[interface-name=?]/mtu\n");
    EXPECT_EQ(r.err, "");

    run_result none = run(dir, program("qel"), {"schema", "RootCfg.NoSuchThing"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    // Nothing of this query is known beyond its root, so the standard output stays empty. The
    // partly known query below prints an answer and an error together.
    EXPECT_EQ(none.err, "qel: no schema node matches 'RootCfg.NoSuchThing'\n");

    // A query known only in part shows how far it got, and fails.
    run_result part = run(dir, program("qel"), {"schema", "RootCfg.OSPF.Bogus"});
    EXPECT_EQ(part.status, 1);
    // "OSPF" is known and "Bogus" is not. The path therefore stops after "ospf", and the slash at
    // its end shows that it is incomplete.
    EXPECT_EQ(part.out, "ns: http://orvex.net/ns/yang/Orvex-ospf-cfg\nOrvex-ospf-cfg:ospf/\n");
    EXPECT_EQ(part.err,
              "qel: 'RootCfg.OSPF.Bogus' matches only in part: the answer above is for its "
              "longest known beginning\n");
}

TEST(QelBundledModel, PromptReadsCommandsFromStandardInput) {
    temp_dir dir;
    // Without a subcommand, qel reads commands from its standard input. "format compact" applies
    // to the commands after it, and nothing after "quit" is run, so the second hostname leaves no
    // document.
    run_result r = run(dir, program("qel"), {}, {},
                       "# a script\n"
                       "format compact\n"
                       "hostname r1\n"
                       "\n"
                       "bogus words\n"
                       "quit\n"
                       "hostname never-read\n");
    // A failed command does not stop the script, but its failure is remembered: the run ends
    // through "quit" and still returns 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}\n");
    EXPECT_EQ(r.err, "<stdin>:5: no command matches: bogus words\n");

    // The prompt's own words have their help too.
    run_result help = run(dir, program("qel"), {}, {}, "help format\nhelp quit\nhelp frob\n");
    // The unknown word "frob" makes the status 1, although the two help texts before it were
    // printed. At the prompt the hint is "type help", since options cannot be given there.
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.out,
              "usage: format [xml|rpc|json|compact|xpath]\n"
              "Shows the output format, or changes it for the commands that follow.\n"
              "usage: quit\n"
              "Leaves the prompt, as exit and Ctrl-D do.\n");
    EXPECT_EQ(help.err, "qel: no command 'frob' (type help)\n");
}

TEST(QelBundledModel, TracePrintsBothBuffersAtExit) {
    temp_dir dir;
    run_result r = run(dir, program("qel"), {"--trace", "--format", "compact", "cfg", "hostname r1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}\n");
    // Searched for and not compared whole, because the trace holds other records too. The trace
    // goes to the standard error, which leaves the document on the standard output unchanged.
    EXPECT_NE(r.err.find("qel/trc: TRC:qel_init qel_init\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("qel/trc: TRC:gen_yang Generating YANG, using key '/cfg/gl/host/name'\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
