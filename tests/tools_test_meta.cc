// qel-meta: metadata and a command table written from YANG modules, which
// qel then converts a configuration with; and the check of metadata folders.
// What qel makes is read back by libyang, strictly, against the same modules.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <libyang/libyang.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/meta_fixture.h"
#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::temp_dir;
using namespace qel_tool_test;

const std::string examples_yang = std::string(QEL_SOURCE_DIR) + "/examples/yang";
const std::string acme_yang = qel_test::data_path("qel-meta/yang");
// Named one by one, unlike the bundled folder, because a test below expects exact counts for this
// set: 5 metadata files and 14 commands. Adding a module here changes those numbers and the
// expected files.
const std::vector<std::string> acme_modules = {"acme-types", "acme-interfaces", "acme-ethernet", "acme-vlan",
                                               "acme-switched"};

run_result qel_meta(const temp_dir &dir, const std::vector<std::string> &args) {
    return run(dir, program("qel-meta"), args);
}

// Every module of a folder, by name: the folder may grow.
std::vector<std::string> modules_in(const std::string &folder) {
    std::vector<std::string> names;
    // The length test drops a file called just ".yang", which would give an empty module name. For
    // "acme-vlan.yang" the last five characters are cut and "acme-vlan" remains.
    for (const std::string &name : qel_test::dir_entries(folder))
        if (name.size() > 5 && name.ends_with(".yang")) names.push_back(name.substr(0, name.size() - 5));
    // Sorting makes the order of the modules, and with it the command line, independent of the
    // order in which the folder is read.
    std::sort(names.begin(), names.end());
    return names;
}

// Splits text at line feeds. A final line feed adds no empty line, while empty lines in between
// are kept: "a\n\nb\n" gives "a", "" and "b". A last line without a line feed is still returned.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A reading of the YANG modules by libyang alone, against which the files qel-meta writes and the
// data qel prints are measured. It owns the libyang context. The module pointers belong to that
// context, so neither they nor data parsed with it may be used after it is destroyed.
class yang_context {
public:
    yang_context(const std::string &folder, const std::vector<std::string> &modules) {
        // Messages are stored instead of printed, which lets a failed parse be explained later
        // through ly_errmsg. The option applies to the library as a whole, not to this context.
        ly_log_options(LY_LOSTORE);
        // The current directory is left out of the search, so an import resolves from the given
        // folder and not from wherever the test happens to run.
        EXPECT_EQ(ly_ctx_new(folder.c_str(), LY_CTX_DISABLE_SEARCHDIR_CWD, &ctx_), LY_SUCCESS);
        // Enables every feature. Nodes under a disabled if-feature are missing from the compiled
        // schema, which would make the leaf count too small. The list must end in a null pointer.
        static const char *all_features[] = {"*", nullptr};
        for (const std::string &name : modules) {
            const lys_module *module = ly_ctx_load_module(ctx_, name.c_str(), nullptr, all_features);
            EXPECT_NE(module, nullptr) << name;
            // A module that failed to load has already failed the test; leaving it out keeps null
            // pointers from the loops over modules_.
            if (module) modules_.push_back(module);
        }
    }
    ~yang_context() { ly_ctx_destroy(ctx_); }
    // A copy would hold the same context pointer and destroy it a second time.
    yang_context(const yang_context &) = delete;
    yang_context &operator=(const yang_context &) = delete;

    ly_ctx *get() const { return ctx_; }

    // The configuration leaves that are no list keys: each needs a command.
    size_t configuration_leaves() const {
        // Walks the compiled tree of each module from its top nodes. Nodes augmented in from
        // another module hang below their target there, so they are counted with the tree they
        // extend. The sum is the number of commands expected in the table.
        size_t count = 0;
        for (const lys_module *module : modules_)
            if (module->implemented)
                for (const lysc_node *top = lys_getnext(nullptr, nullptr, module->compiled, 0); top;
                     top = lys_getnext(top, nullptr, module->compiled, 0))
                    count += leaves_below(top, module);
        return count;
    }

    // The XPath of the leaf a command of the generated grammar sets, and its
    // value: node names from the top down, a list's keys after its name, the
    // value last. Read against the schema alone, apart from qel-meta's table.
    bool read(const std::string &line, std::string &xpath, std::string &value) const {
        // Words are split at single spaces, so two spaces in a row would yield an empty word,
        // which matches no node.
        std::vector<std::string> words;
        for (size_t at = 0; at < line.size();) {
            size_t end = line.find(' ', at);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        // Walks down the schema one word at a time. With a list interface keyed by name,
        // "interfaces interface eth0 config mtu 1500" becomes
        // /acme-interfaces:interfaces/interface[name='eth0']/config/mtu with the value 1500. On
        // false, xpath may hold a partial path and must not be used.
        const lysc_node *node = nullptr;
        const lys_module *previous = nullptr;
        size_t w = 0;
        xpath.clear();
        while (w < words.size()) {
            const lysc_node *next = nullptr;
            if (node) {
                next = child(node, nullptr, words[w]);
            } else {
                // At the top there is no parent to search below, so the modules are tried in the
                // order they were loaded and the first with a node of that name is taken.
                for (const lys_module *module : modules_)
                    if (module->implemented && (next = child(nullptr, module->compiled, words[w]))) break;
            }
            if (!next) return false;
            node = next;
            w++;
            xpath += "/";
            // The module name is written only where it differs from that of the node above, so a
            // node augmented in from another module gets its own prefix and its neighbours stay
            // bare. Without it, lyd_find_path would look for the node in the parent's module.
            if (node->module != previous) xpath += std::string(node->module->name) + ":";
            previous = node->module;
            xpath += node->name;
            if (node->nodetype == LYS_LIST) {
                // A compiled list has its keys first among its children and in key order, so the
                // loop can stop at the first child that is no key, and each key takes the next
                // word. A line that ends before all keys are given is refused.
                for (const lysc_node *key = lysc_node_child(node); key && lysc_is_key(key); key = key->next) {
                    if (w >= words.size()) return false;
                    (((xpath += '[') += key->name) += "='") += words[w++] + "']";
                }
            } else if (node->nodetype & (LYS_LEAF | LYS_LEAFLIST)) {
                value.clear();
                // A value may hold spaces, so all words left are joined again. A leaf of the type
                // empty has no words left, gives an empty value and still counts as read.
                for (; w < words.size(); w++) value += (value.empty() ? "" : " ") + words[w];
                // A leaf-list can hold several entries under one name, so the path must pick out
                // the entry by its value.
                if (node->nodetype == LYS_LEAFLIST) xpath += "[.='" + value + "']";
                return true;
            }
        }
        // The words ran out on a container or a list, so the line sets no leaf.
        return false;
    }

private:
    static const lysc_node *child(const lysc_node *parent, const lysc_module *module, const std::string &name) {
        // With no flags, lys_getnext steps through choices and cases to the data nodes inside
        // them. These names appear in neither commands nor data paths, so a leaf inside a case is
        // found directly below the parent. Only the name is compared, not the module.
        for (const lysc_node *c = lys_getnext(nullptr, parent, module, 0); c; c = lys_getnext(c, parent, module, 0))
            if (name == c->name) return c;
        return nullptr;
    }

    static size_t leaves_below(const lysc_node *node, const lys_module *module) {
        // State data cannot contain configuration, so the whole subtree can be dropped here at its
        // top.
        if (!(node->flags & LYS_CONFIG_W)) return 0;
        // A key counts as 0 because it gets no command of its own: its value is given after the
        // list's name in the commands for the other leaves.
        if (node->nodetype & (LYS_LEAF | LYS_LEAFLIST)) return lysc_is_key(node) ? 0 : 1;
        size_t count = 0;
        for (const lysc_node *c = lys_getnext(nullptr, node, nullptr, 0); c; c = lys_getnext(c, node, nullptr, 0))
            count += leaves_below(c, module);
        return count;
    }

    ly_ctx *ctx_ = nullptr;
    std::vector<const lys_module *> modules_;
};

// Writes the model of the modules, converts its sample configuration in XML
// and JSON, and checks that libyang reads both as edit-config content with
// every sample value at its keyed path.
void converts_every_leaf(const std::string &folder, const std::vector<std::string> &modules,
                         const std::vector<const char *> &formats = {"xml", "json"}) {
    temp_dir dir;
    std::vector<std::string> args = {"-p", folder, "-o", dir.path() + "/model", "--sample"};
    args.insert(args.end(), modules.begin(), modules.end());
    run_result made = qel_meta(dir, args);
    // ASSERT macros return from this function only, not from the calling test, and need it to
    // return void. A caller that went on after the call would run even after a failure here.
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");

    yang_context yang(folder, modules);
    std::vector<std::string> sample;
    // Lines starting with '!' are comments. Each line that is left sets one leaf and is later
    // looked up in the converted data.
    for (const std::string &line : lines_of(qel_test::read_file(dir.path() + "/model/sample.cfg")))
        if (!line.empty() && line[0] != '!') sample.push_back(line);
    size_t commands = 0;
    // Only rows starting with "config " are commands; the table holds other lines as well.
    for (const std::string &line : lines_of(qel_test::read_file(dir.path() + "/model/commands.txt")))
        if (line.starts_with("config ")) commands++;
    // Three counts must agree: the leaves libyang sees, the rows of the table and the lines of the
    // sample. A leaf that qel-meta passed over would otherwise go unnoticed, since the loop below
    // checks only leaves that have a sample line.
    EXPECT_EQ(commands, yang.configuration_leaves());
    EXPECT_EQ(sample.size(), commands);

    for (const char *format : formats) {
        SCOPED_TRACE(format);
        // qel runs on the metadata and command table just written, not on its bundled model, so a
        // fault in either file shows up here.
        run_result converted = run(dir, program("qel"),
                                   {"--meta", dir.path() + "/model/meta", "--commands",
                                    dir.path() + "/model/commands.txt", "--format", format, "--data", "-q",
                                    "file", dir.path() + "/model/sample.cfg"});
        ASSERT_EQ(converted.status, 0) << converted.err;
        lyd_node *tree = nullptr;
        // The parse is strict, so an unknown node is an error instead of being skipped, and state
        // data is refused. Validation is left out: a sample that sets every leaf also fills more
        // than one case of a choice, which is no valid datastore but is enough to check names,
        // types and paths.
        LY_ERR rc = lyd_parse_data_mem(yang.get(), converted.out.c_str(),
                                       std::string_view(format) == "xml" ? LYD_XML : LYD_JSON,
                                       LYD_PARSE_ONLY | LYD_PARSE_STRICT | LYD_PARSE_NO_STATE, 0, &tree);
        // The stored message can be null, hence the check before it is streamed.
        const char *why = ly_errmsg(yang.get());
        ASSERT_EQ(rc, LY_SUCCESS) << (why ? why : "") << "\n"
                                  << converted.out;
        for (const std::string &line : sample) {
            std::string xpath, value;
            // The path comes from the schema and the command line alone, so a wrong path in the
            // metadata cannot also slip into the expectation.
            ASSERT_TRUE(yang.read(line, xpath, value)) << line;
            lyd_node *found = nullptr;
            EXPECT_EQ(lyd_find_path(tree, xpath.c_str(), 0, &found), LY_SUCCESS) << line << "\n"
                                                                                 << xpath;
            // A missing node was reported just above, and an empty value leaves nothing to compare
            // once the node is found.
            if (!found || value.empty()) continue;
            std::string held = lyd_get_value(found);
            // An identity is held with its module.
            EXPECT_TRUE(held == value || held.ends_with(":" + value)) << line << ": " << held;
        }
        // The tree points into the schema of the context, so it must be freed before yang goes out
        // of scope; each format parses a tree of its own.
        lyd_free_all(tree);
    }
}

TEST(QelMeta, BundledModelConvertsEveryConfigurationLeaf) {
    // The module list is read from the folder, so a module added to the bundled examples is
    // covered without a change here.
    converts_every_leaf(examples_yang, modules_in(examples_yang));
}

TEST(QelMeta, AugmentsChoicesUnionsAndLeafrefsConvert) { converts_every_leaf(acme_yang, acme_modules); }

// The files written for the fixture, byte for byte: augments of augments,
// a leafref key, union members, a choice, defaults, state data.
TEST(QelMeta, WritesMetadataAndCommandTable) {
    temp_dir dir;
    std::vector<std::string> args = {"-p", acme_yang, "-o", dir.path()};
    args.insert(args.end(), acme_modules.begin(), acme_modules.end());
    run_result made = qel_meta(dir, args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, dir.path() + "/meta: 5 metadata files; " + dir.path() + "/commands.txt: 14 commands\n");
    // One metadata file is expected for each module given, acme-types included, besides the
    // command table. Any change in layout or order of the output means updating the files under
    // qel-meta/expected.
    for (const char *name : {"commands.txt", "meta/acme-interfaces.xml", "meta/acme-ethernet.xml",
                             "meta/acme-vlan.xml", "meta/acme-switched.xml", "meta/acme-types.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qel_test::read_file(dir.path() + "/" + name),
                  qel_test::read_file(qel_test::data_path(std::string("qel-meta/expected/") + name)));
    }
}

// What cannot be made as asked is told on stderr, and the rest is written.
TEST(QelMeta, WarnsOfClashesMissingSamplesAndStrayFiles) {
    temp_dir dir;
    std::string folder = qel_test::data_path("qel-meta/clash");
    // The meta folder is made beforehand so that old.xml is already there when qel-meta writes
    // into it. The run must leave that file alone and only warn, because qel loads every metadata
    // file of the folder.
    ASSERT_EQ(mkdir((dir.path() + "/meta").c_str(), 0700), 0);
    qel_test::write_file(dir.path() + "/meta/old.xml", "<old/>");
    // The module is given as a file path here instead of by name, and no -p folder is named.
    // Warnings alone leave the status at 0.
    run_result made = qel_meta(dir, {"-o", dir.path(), "--sample", folder + "/acme-clash.yang"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err,
              "qel-meta: the leaves /limits/mtu and /limits/MTU make the same command; the second is left out\n"
              "qel-meta: no sample value for /limits/note; its command is left out of the sample\n"
              "qel-meta: " +
                  dir.path() + "/meta/old.xml was not written by this run, and qel will load it too\n");
    std::vector<std::string> rows;
    for (const std::string &line : lines_of(qel_test::read_file(dir.path() + "/commands.txt")))
        if (line.starts_with("config ")) rows.push_back(line);
    // Of the two clashing leaves only mtu has a row. The note leaf keeps its row, since a missing
    // sample value affects the sample alone, which therefore sets just the mtu.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "config  limits mtu <mtu:uint32>                                    => gl/limits/mtu=<mtu>",
                        "config  limits note <note:string>                                  => gl/limits/note=<note>"}));
    EXPECT_EQ(qel_test::read_file(dir.path() + "/sample.cfg"),
              "!! Sample configuration written by qel-meta: every configuration leaf set once.\nlimits mtu 1\n");
}

TEST(QelMeta, CheckFindsWhatDisagreesWithTheModules) {
    temp_dir dir;
    std::vector<std::string> args = {"--check", qel_test::data_path("qel-meta/broken"), "-p", acme_yang};
    args.insert(args.end(), acme_modules.begin(), acme_modules.end());
    run_result checked = qel_meta(dir, args);
    std::string file = qel_test::data_path("qel-meta/broken") + "/";
    // Status 1 means the check ran and found disagreements. These are its result and go to the
    // standard output, ordered by file and then by line.
    EXPECT_EQ(checked.status, 1) << checked.err;
    // Where two things are set against each other, what the module says comes first and what the
    // metadata says second: "uint16, not uint32" means that the YANG leaf is a uint16.
    EXPECT_EQ(checked.out,
              file + "acme-interfaces.xml:5: /interfaces/interface has the keys 'name', not 'name mtu'\n" +
                  file + "acme-interfaces.xml:6: /interfaces/interface/name is a key of its list: is-key=\"true\" is missing\n" +
                  file + "acme-interfaces.xml:10: /interfaces/interface/config/mtu is of the type uint16, not uint32\n" +
                  file + "acme-interfaces.xml:11: the kp-path of /interfaces/interface/config/mtu has 0 placeholders for the 1 list keys above it\n" +
                  file + "acme-interfaces.xml:14: /interfaces/interface/config/enabled is a leaf, not a container\n" +
                  file + "acme-interfaces.xml:16: counters is not a data node of acme-interfaces below /interfaces/interface/config\n" +
                  file + "acme-interfaces.xml:20: /interfaces/interface/state is state data, not configuration\n" +
                  file + "acme-interfaces.xml:25: /interfaces/interface/address is of the type at:ipv4-address, not string\n" +
                  file + "acme-switched.xml:4: the augment target /aif:interfaces/aif:interface/aif:ethernet is not a node of the modules given\n" +
                  file + "nobody.xml:2: module nobody is not among the YANG modules given\n");

    // What qel-meta writes agrees with the modules.
    args = {"-p", acme_yang, "-o", dir.path() + "/model"};
    args.insert(args.end(), acme_modules.begin(), acme_modules.end());
    ASSERT_EQ(qel_meta(dir, args).status, 0);
    // The folder just written is checked against the modules it came from. Silence and status 0
    // show that the writer and the checker agree, so a change to one of them alone is likely to
    // fail here.
    args = {"--check", dir.path() + "/model/meta", "-p", acme_yang};
    args.insert(args.end(), acme_modules.begin(), acme_modules.end());
    checked = qel_meta(dir, args);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out, "");
}

TEST(QelMeta, BadCommandLinesAndModulesAreReported) {
    temp_dir dir;
    // Only the start of the error text is compared, because a usage text or a detailed reason may
    // follow it.
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err_begins;
    };
    // All of these give status 2, also the check of a folder that does not exist: status 1 is kept
    // for a check that ran and found something.
    const row rows[] = {
        {{"acme-types"}, 2, "qel-meta: give either -o OUTDIR or --check META\nusage: qel-meta"},
        {{"-o", "out"}, 2, "qel-meta: no MODULE given\n"},
        {{"-o", "out", "--frobnicate", "x"}, 2, "qel-meta: unknown option --frobnicate\n"},
        {{"-p", acme_yang, "-o", "out", "no-such-module"}, 2, "qel-meta: no-such-module: "},
        {{"--check", dir.path() + "/none", "-p", acme_yang, "acme-types"}, 2, "qel-meta: " + dir.path() + "/none: No such file or directory\n"},
    };
    for (const row &r : rows) {
        // The rows have no names, so the first and last arguments identify them in a failure; a
        // row therefore needs at least one argument.
        SCOPED_TRACE(r.args.front() + " " + r.args.back());
        run_result result = qel_meta(dir, r.args);
        EXPECT_EQ(result.status, r.status);
        EXPECT_TRUE(result.err.starts_with(r.err_begins)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Help that was asked for goes to the standard output with status 0, whereas the usage text
    // after a wrong command line goes to the standard error.
    run_result help = qel_meta(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: qel-meta [-p YANGDIR]... -o OUTDIR")) << help.out;
}

}  // namespace
