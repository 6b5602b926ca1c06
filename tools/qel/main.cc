// qel: converts router CLI commands to YANG data on the command line.
//
// Finds its model beside itself (the bundled examples/ in the build tree, or
// share/qel/examples when installed), so that it runs without any setup.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "../common/binary_directory.h"

#include "qel.h"
#include "tool.h"

#ifndef QEL_VERSION
// Parses the command line, prepares the environment, starts the library and hands over to one
// subcommand or the prompt. Arguments are checked in full first, so a usage mistake costs no
// start-up and help works without a model. The metadata path, the command table and PATH are then
// settled, because the library and the programs it starts read them. After start-up, loader
// problems are reported, the data form is set and the command runs. A failure on the way becomes
// an exit status, and skipped metadata files or a failed write to stdout turn a success into a
// failure.
#define QEL_VERSION "0.1.0"
#endif

namespace qel_tool {
namespace {

// What parse_command_line fills in. The options go on to the commands, while the two paths serve
// set_up_environment and the two flags end the run early in tool_main.
struct command_line {
    options opts;
    std::string meta;      // --meta
    std::string commands;  // --commands
    bool help = false;
    bool version = false;
    // Empty means that the prompt is wanted; otherwise element 0 is the subcommand's name.
    std::vector<std::string> args;  // subcommand and its arguments
};

struct subcommand {
    std::string_view name;
    // Both limits count the arguments after the subcommand's name.
    size_t min_args;
    size_t max_args;  // SIZE_MAX: no limit
    std::string_view synopsis;
};

// The names are whole string literals, so their data() ends in a NUL, and the message about the
// document form prints one with a plain %s. A row added here also needs a branch in run, whose
// last line treats what is left as dump, and a help text.
constexpr subcommand subcommands[] = {
    {"cfg", 1, SIZE_MAX, "cfg COMMAND..."},
    {"file", 1, SIZE_MAX, "file CONFIG...|-"},
    {"diff", 2, 2, "diff OLD NEW"},
    {"show", 1, SIZE_MAX, "show COMMAND"},
    {"xpaths", 1, SIZE_MAX, "xpaths COMMAND"},
    {"schema", 1, 1, "schema PATH"},
    {"dump", 1, 1, "dump modules|tree"},
    {"help", 0, 1, "help [COMMAND]"},
};

// The pointer leads into the constant table and stays valid for the whole run. Null means that
// there is no such command.
const subcommand *find_subcommand(std::string_view name) {
    for (const subcommand &row : subcommands)
        if (row.name == name) return &row;
    return nullptr;
}

// Follows symbolic links, so a link to a directory passes. A path that cannot be examined counts
// as no directory.
bool is_directory(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The bundled examples: installed beside the binary, in the build tree
// (build/bin/../../examples), or the source tree the binary was built from.
std::string examples_directory(const std::string &bindir) {
    // Tried in order, and the first that fits wins: an installed copy comes before the build tree,
    // and the source directory is the last resort if the build defined one.
    std::vector<std::string> candidates;
    if (!bindir.empty()) {
        candidates.push_back(bindir + "/../share/qel/examples");
        candidates.push_back(bindir + "/../../examples");
    }
#ifdef QEL_EXAMPLES_SOURCE_DIR
    candidates.push_back(QEL_EXAMPLES_SOURCE_DIR);
#endif
    for (const std::string &dir : candidates) {
        // The meta subdirectory has to be there, so an unrelated folder that happens to be called
        // examples is passed over.
        if (!is_directory(dir + "/meta")) continue;
        char resolved[PATH_MAX];
        // Resolving removes the ".." parts: /w/build/bin/../../examples becomes /w/examples. If
        // that fails, the unresolved path is still usable.
        return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
    }
    return {};
}

// Reads a count from 1 to 999999. The limit of six characters keeps the sum within an unsigned,
// and signs, blanks and an empty text are refused. The output is changed on success alone, so a
// bad value leaves the previous count.
bool parse_count(std::string_view text, unsigned &out) {
    if (text.empty() || text.size() > 6) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // For "12" the value goes from 0 to 1 and then to 1 * 10 + 2 = 12.
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0) return false;
    out = value;
    return true;
}

// Returns 0, or the exit status of a bad command line (after its message).
int parse_command_line(int argc, char **argv, command_line &cl) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" is shorter than two characters and so counts as an argument, meaning the
        // standard input. Options may stand before or after the subcommand, since arguments are
        // just collected here.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            cl.args.emplace_back(arg);
            continue;
        }
        // Ends the options: what follows is kept as arguments even if it starts with a dash. The
        // marker itself is dropped.
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        // Splits --name=value at the first equals sign, so the value may hold others. "--meta=a=b"
        // gives the name --meta and the value "a=b".
        if (size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        } else if (!arg.starts_with("--") && arg.size() > 2 && (arg[1] == 'o' || arg[1] == 'j')) {
            // -oDIR, -j4
            name = arg.substr(0, 2);
            // For -j4 the name is "-j" and the value "4". Other short options are not split, so
            // "-qv" is looked up whole and refused as unknown.
            value = arg.substr(2);
            has_value = true;
        }
        // Uses the attached value if there is one, else moves on to the next argument and consumes
        // it, even if that starts with a dash. It advances the loop's own index, so it may be
        // called once per option.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qel: option %.*s needs a value\n", int(name.size()),
                             name.data());
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Catches a value attached to a flag, such as --quiet=1, which would otherwise be dropped
        // without a word.
        auto no_value = [&]() -> bool {
            if (!has_value) return true;
            std::fprintf(stderr, "qel: option %.*s takes no value\n", int(name.size()),
                         name.data());
            return false;
        };
        options &o = cl.opts;
        if (name == "--meta") {
            if (!take_value()) return exit_usage;
            cl.meta = value;
        } else if (name == "--commands") {
            if (!take_value()) return exit_usage;
            cl.commands = value;
        } else if (name == "--format") {
            if (!take_value()) return exit_usage;
            // Records that a format was named, which the output field cannot show when the named
            // format is the one it already held.
            o.output_chosen = true;
            if (!parse_format(value, o.output)) {
                std::fprintf(stderr,
                             "qel: unknown format '%.*s' (xml, rpc, json, compact or xpath)\n",
                             int(value.size()), value.data());
                return exit_usage;
            }
        } else if (name == "-o" || name == "--output") {
            if (!take_value()) return exit_usage;
            // An empty out_dir stands for "no -o given" in later checks, so "--output=" must not
            // get through as a folder name.
            if (value.empty()) {
                std::fputs("qel: option -o needs a folder\n", stderr);
                return exit_usage;
            }
            o.out_dir = value;
        } else if (name == "-j" || name == "--jobs") {
            if (!take_value()) return exit_usage;
            if (!parse_count(value, o.jobs)) {
                std::fprintf(stderr, "qel: option -j takes a number of processes, not '%.*s'\n",
                             int(value.size()), value.data());
                return exit_usage;
            }
        } else if (name == "--target") {
            if (!take_value()) return exit_usage;
            if (value != "running" && value != "candidate") {
                std::fprintf(stderr, "qel: unknown target '%.*s' (running or candidate)\n",
                             int(value.size()), value.data());
                return exit_usage;
            }
            o.running = value == "running";
        } else if (name == "--yang") {
            if (!take_value()) return exit_usage;
            // As with the output folder, an empty yang_dir means that no validation was asked for.
            if (value.empty()) {
                std::fputs("qel: option --yang needs a folder\n", stderr);
                return exit_usage;
            }
            o.yang_dir = value;
        } else if (name == "--config" || name == "--get" || name == "--trace" ||
                   name == "--help" || name == "--version" || name == "--quiet" ||
                   name == "--verbose" || name == "--data" || name == "--classic" ||
                   name == "--merge" || name == "--map" || name == "--exit-code" ||
                   name == "--no-key-targets") {
            // The flags in this long condition share one check. The list of names above and the
            // assignments below must agree: a name missing from the assignments would be accepted
            // and do nothing.
            if (!no_value()) return exit_usage;
            if (name == "--config") o.document = form::config;
            if (name == "--get") o.document = form::get;
            if (name == "--trace") o.trace = true;
            if (name == "--help") cl.help = true;
            if (name == "--version") cl.version = true;
            if (name == "--quiet") o.quiet = true;
            if (name == "--verbose") o.verbose = true;
            if (name == "--data") o.data = true;
            if (name == "--classic") o.classic = true;
            if (name == "--merge") o.merge = true;
            if (name == "--map") o.map = true;
            if (name == "--exit-code") o.exit_code = true;
            if (name == "--no-key-targets") o.no_key_targets = true;
        } else if (name == "-h") {
            cl.help = true;
        } else if (name == "-V") {
            cl.version = true;
        } else if (name == "-q") {
            o.quiet = true;
        } else if (name == "-v") {
            o.verbose = true;
        } else {
            std::fprintf(stderr, "qel: unknown option '%.*s' (see qel --help)\n", int(arg.size()),
                         arg.data());
            return exit_usage;
        }
    }
    // Help, version and the prompt need no subcommand, so the checks below are skipped. That is
    // also why an unknown command together with --help ends in the general usage text and not in
    // an error.
    if (cl.help || cl.version || cl.args.empty()) return 0;
    const subcommand *sub = find_subcommand(cl.args[0]);
    if (!sub) {
        std::fprintf(stderr, "qel: unknown command '%s' (see qel --help)\n", cl.args[0].c_str());
        return exit_usage;
    }
    // args[0] is the subcommand itself. From here on run can index args[1] and args[2] for the
    // commands whose minimum promises them.
    size_t count = cl.args.size() - 1;
    if (count < sub->min_args || count > sub->max_args) {
        std::fprintf(stderr, "qel: usage: qel [OPTIONS] %.*s\n", int(sub->synopsis.size()),
                     sub->synopsis.data());
        return exit_usage;
    }
    if (sub->name == "dump" && cl.args[1] != "modules" && cl.args[1] != "tree") {
        std::fprintf(stderr, "qel: dump what? 'modules' or 'tree', not '%s'\n", cl.args[1].c_str());
        return exit_usage;
    }
    // The null stream makes this a pure lookup; the text is printed later, in tool_main.
    if (sub->name == "help" && count == 1 && !print_command_help(nullptr, cl.args[1])) {
        std::fprintf(stderr, "qel: no command '%s' (see qel help)\n", cl.args[1].c_str());
        return exit_usage;
    }
    // Configuration comes in the edit-config form, show data in the get form;
    // --data gives either without its skeleton.
    bool configuration = sub->name == "cfg" || sub->name == "file" || sub->name == "diff";
    // The schema and dump commands are in neither group, so the form options are not refused for
    // them.
    bool operational = sub->name == "show" || sub->name == "xpaths";
    if ((configuration && cl.opts.document == form::get) ||
        (operational && cl.opts.document == form::config)) {
        std::fprintf(stderr, "qel: %s gives the %s form (--data gives the data alone)\n",
                     sub->name.data(), configuration ? "edit-config" : "get");
        return exit_usage;
    }
    // Merging belongs to file alone, while -o also suits diff. If both options are wrong for the
    // command, the message names --merge.
    if (sub->name != "file" && (cl.opts.merge || (!cl.opts.out_dir.empty() && sub->name != "diff"))) {
        std::fprintf(stderr, "qel: %s is for qel file\n", cl.opts.merge ? "--merge" : "-o");
        return exit_usage;
    }
    if (cl.opts.map && sub->name != "file" && sub->name != "diff") {
        std::fputs("qel: --map is for qel file and qel diff\n", stderr);
        return exit_usage;
    }
    // A map is lines of text on stdout, not a document, so there is nothing to put in a folder or
    // merge. For diff, --map may go with -o, as its references are part of the document.
    if (cl.opts.map && sub->name == "file" && (!cl.opts.out_dir.empty() || cl.opts.merge)) {
        std::fputs("qel: file --map prints the map of each file; it takes no -o or --merge\n",
                   stderr);
        return exit_usage;
    }
    if (cl.opts.exit_code && sub->name != "diff") {
        std::fputs("qel: --exit-code is for qel diff\n", stderr);
        return exit_usage;
    }
    if (sub->name == "diff" && !cl.opts.yang_dir.empty()) {
        std::fputs("qel: a change is no instance data; diff takes no --yang\n", stderr);
        return exit_usage;
    }
    if (sub->name == "diff" && cl.opts.classic) {
        std::fputs("qel: diff works on standard data; it takes no --classic\n", stderr);
        return exit_usage;
    }
    return 0;
}

// Points the library and the programs it starts at the model: the metadata
// directory, the command table, schema_helper's data and the demo commands.
// Returns 0, or an exit status after its message.
int set_up_environment(const command_line &cl, std::string &meta) {
    std::string bindir = qel_tools::binary_directory();
    std::string examples = examples_directory(bindir);

    // An explicit --meta wins over the bundled directory. Without either, the string stays empty
    // and the next check ends the run.
    meta = !cl.meta.empty() ? cl.meta : examples.empty() ? std::string()
                                                         : examples + "/meta";
    if (meta.empty()) {
        std::fputs("qel: cannot find the bundled examples beside the binary; "
                   "give --meta DIR and --commands FILE\n",
                   stderr);
        return exit_failed;
    }
    if (!is_directory(meta)) {
        // If access finds the path, it exists but is something else than a directory. Otherwise
        // access has just set errno, which the message then explains.
        std::fprintf(stderr, "qel: metadata directory %s: %s\n", meta.c_str(),
                     access(meta.c_str(), F_OK) == 0 ? "not a directory" : std::strerror(errno));
        return exit_failed;
    }
    // --commands, else a set QEL_CLI_COMMANDS (an empty one counts as unset),
    // else the bundled table. A table that cannot be read is named here, as
    // every command would fail to match without it.
    const char *from_environment = std::getenv("QEL_CLI_COMMANDS");
    // An empty variable is treated as unset, so one test of the pointer is enough below.
    if (from_environment && !*from_environment) from_environment = nullptr;
    if (!cl.commands.empty() || from_environment) {
        // A copy is made before setenv changes the environment, as the pointer from getenv may not
        // outlast that.
        std::string table = !cl.commands.empty() ? cl.commands : from_environment;
        if (!is_file(table) || access(table.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "qel: cannot read command table %s%s\n", table.c_str(),
                         cl.commands.empty() ? " (QEL_CLI_COMMANDS)" : "");
            return exit_failed;
        }
        // Exported, not kept in a variable here, so that child processes inherit the choice too.
        // The last argument, 1, replaces an earlier value, which lets --commands win over the
        // environment.
        setenv("QEL_CLI_COMMANDS", table.c_str(), 1);
    } else if (!examples.empty()) {
        setenv("QEL_CLI_COMMANDS", (examples + "/commands.txt").c_str(), 1);
    }
    // A value that the user has set is kept; the bundled data fills in just for an unset or empty
    // variable.
    const char *helper_data = std::getenv("QEL_SCHEMA_HELPER_DATA");
    if (!examples.empty() && (!helper_data || !*helper_data))
        setenv("QEL_SCHEMA_HELPER_DATA", (examples + "/schema_helper.data").c_str(), 1);

    // schema_helper lives beside this binary, the demo show commands in examples/bin.
    const char *old_path = std::getenv("PATH");
    // The directories are put in front of the old PATH, so the tool's own programs are found
    // before others of the same name. The order is the binary's directory, then the examples' bin
    // directory, then the old value.
    std::string path;
    if (!bindir.empty()) path += bindir + ":";
    if (!examples.empty()) path += examples + "/bin:";
    // An empty tail would leave an empty PATH entry, which POSIX shells read as the current
    // directory, so a standard pair of directories stands in for it.
    path += old_path && *old_path ? old_path : "/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    return 0;
}

// Prints the records of one trace buffer to stderr, each with the buffer's name in front. The
// callback captures nothing, so the name travels through arg.
void print_trace_buffer(const char *name) {
    ltrace_visit(
        name,
        [](uint64_t, const char *text, void *arg) {
            const char *buffer = static_cast<const char *>(arg);
            size_t length = text ? std::strlen(text) : 0;
            // A line end is added if the record has none, and an empty or null record still gives
            // a line of its own.
            std::fprintf(stderr, "%s: %s%s", buffer, text ? text : "",
                         length && text[length - 1] == '\n' ? "" : "\n");
        },
        const_cast<char *>(name));
}

// A quick look before qel_init, so that a wrong directory gets a clear message. It stops at the
// first name that ends in .xml and does not check what the entry holds; a directory that cannot be
// opened counts as having none.
bool has_metadata_file(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent *entry = readdir(d)) {
        std::string_view name = entry->d_name;
        if (name.size() >= 4 && name.ends_with(".xml")) {
            found = true;
            break;
        }
    }
    // The loop leaves by break, not by return, so the handle is closed whether or not a file was
    // found.
    closedir(d);
    return found;
}

// The loader's error records, as FILE:LINE: MESSAGE lines on stderr: a file
// that does not parse is named with libxml2's first message, which the
// library reads again for it, or alone when libxml2 gives none. Returns how
// many metadata files start-up skipped.
size_t report_metadata_problems() {
    // Gathers the lines and the count during the walk, as the callback can hand nothing back to
    // its caller directly.
    struct walk {
        std::vector<std::string> lines;
        size_t skipped = 0;
    } w;
    ltrace_visit(
        "qel/err",
        [](uint64_t, const char *text, void *arg) {
            auto &w = *static_cast<walk *>(arg);
            std::string_view record = text ? text : "";
            while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
            // These prefixes have to match the library's records letter for letter. A changed
            // wording there would still compile, but the records would be counted or worded
            // differently here.
            constexpr std::string_view load = "ERR:load_meta ";
            constexpr std::string_view unparsed = "error: could not parse file '";
            if (record.starts_with(load)) {
                // Counted before the record is taken apart, so a skipped file counts whatever its
                // message looks like.
                w.skipped++;
                record.remove_prefix(load.size());
                if (record.starts_with(unparsed) && record.ends_with("'")) {
                    // Cuts out the name between the quotes. The prefix has 29 characters, so for
                    // 'a.xml' the record has 35 and the length is 35 - 29 - 1 = 5.
                    std::string file(
                        record.substr(unparsed.size(), record.size() - unparsed.size() - 1));
                    // The explanation belongs to the library, so it is copied into the list and
                    // then freed. A null answer falls back to a general wording.
                    if (char *why = qel_metadata_error(file.c_str())) {
                        w.lines.emplace_back(why);
                        qel_free(why);
                    } else {
                        w.lines.push_back(file + ": not a readable XML file");
                    }
                    return;
                }
                w.lines.emplace_back(record);
                return;
            }
            // Other records of start-up: the operation name, then the message.
            if (record.starts_with("ERR:")) {
                // Drops the operation name up to the first blank. Without a blank, just the four
                // characters of "ERR:" go and the rest is shown. Such records are printed but not
                // counted as skipped files.
                size_t space = record.find(' ');
                w.lines.push_back("qel: metadata: " +
                                  std::string(space == std::string_view::npos
                                                  ? record.substr(4)
                                                  : record.substr(space + 1)));
            }
        },
        &w);
    // Printed after the walk has ended, so nothing is written from inside the callback.
    for (const std::string &line : w.lines) std::fprintf(stderr, "%s\n", line.c_str());
    return w.skipped;
}

// Flushes what went to stdout; a failed write is named, not passed over.
int flush_stdout() {
    // Output to stdout is buffered, so a full disk or a closed pipe may show up just here. The
    // help and version paths return its result as their exit status.
    if (std::fflush(stdout) == 0) return exit_ok;
    std::fprintf(stderr, "qel: cannot write the standard output: %s\n", std::strerror(errno));
    return exit_failed;
}

// Relies on parse_command_line having checked the name and the number of arguments, so it does no
// checks of its own. An empty args must not get here; tool_main starts the prompt in that case.
int run(options &opts, const command_line &cl) {
    const std::vector<std::string> &args = cl.args;
    const std::string &name = args[0];
    if (name == "cfg") return run_cfg(opts, {args.begin() + 1, args.end()});
    // Has to stand before the plain file branch, which would otherwise take --map runs as well.
    if (name == "file" && opts.map) return run_file_map(opts, {args.begin() + 1, args.end()});
    if (name == "file") return run_files(opts, {args.begin() + 1, args.end()});
    if (name == "diff") return run_diff(opts, args[1], args[2]);
    // A show command may come as several arguments; they are joined from index 1 on, so it need
    // not be quoted in the shell.
    if (name == "show") return run_show(opts, join_words(args, 1));
    if (name == "xpaths") return run_xpaths(opts, join_words(args, 1));
    if (name == "schema") return run_schema(args[1]);
    // What is left here is dump: help is answered in tool_main before the library starts, and
    // unknown names were refused by the parser.
    return run_dump(args[1]);
}

}  // namespace

}  // namespace qel_tool

namespace {

int tool_main(int argc, char **argv) {
    using namespace qel_tool;
    command_line cl;
    // Zero means go on; another value is the exit status, with its message already printed.
    if (int status = parse_command_line(argc, argv, cl)) return status;
    bool help_command = !cl.args.empty() && cl.args[0] == "help";
    if (cl.help || help_command) {
        // qel help COMMAND, qel COMMAND --help
        const std::string *topic = help_command      ? (cl.args.size() > 1 ? &cl.args[1] : nullptr)
                                   : cl.args.empty() ? nullptr
                                                     : &cl.args[0];
        // A topic without a help text falls back to the general usage. For "qel help X" the parser
        // has refused unknown names already, so this serves --help after an unknown command.
        if (!topic || !print_command_help(stdout, *topic)) print_usage(stdout);
        return flush_stdout();
    }
    // Tested after help, so --help wins if both are given.
    if (cl.version) {
        std::printf("qel %s\n", QEL_VERSION);
        return flush_stdout();
    }

    std::string meta;
    if (int status = set_up_environment(cl, meta)) return status;
    if (!has_metadata_file(meta)) {
        std::fprintf(stderr, "qel: no metadata file (*.xml) in %s\n", meta.c_str());
        return exit_failed;
    }
    if (!cl.opts.yang_dir.empty()) {
        // An empty string means success and anything else is the reason. It runs before qel_init,
        // so a bad YANG directory is reported without loading the metadata.
        if (std::string why = validation_setup(cl.opts.yang_dir); !why.empty()) {
            std::fprintf(stderr, "qel: --yang %s: %s\n", cl.opts.yang_dir.c_str(), why.c_str());
            return exit_failed;
        }
    }
    // The library gets a pointer into meta, not a copy made here. The string is declared in this
    // function and left unchanged from here on, so the pointer stays good until the return.
    KP_YANG_META_PATH = meta.c_str();
    if (uint32_t rc = qel_init()) {
        // Small codes are the errno of the metadata directory; the others come
        // from the trace library, whose message the library has already
        // written without a line end.
        if (rc < 512)
            std::fprintf(stderr, "qel: cannot load the metadata in %s: %s\n", meta.c_str(),
                         std::strerror(static_cast<int>(rc)));
        else
            std::fprintf(stderr, "\nqel: the library did not start: %s\n",
                         cerr_strerror(static_cast<int>(rc)));
        // Called after a failed start as well, to release what qel_init had set up by then.
        qel_deinit();
        return exit_failed;
    }
    // Reported before the command runs, so the reasons for missing data stand ahead of its output.
    // The count is kept for the exit status.
    size_t skipped_files = report_metadata_problems();
    // Some skipped files are tolerated, but without a single module nothing could be converted, so
    // the run ends here.
    if (module_count() == 0) {
        std::fprintf(stderr, "qel: no module could be loaded from %s\n", meta.c_str());
        qel_deinit();
        return exit_failed;
    }

    // The command or prompt works on a copy. The options as given stay in cl, where --trace is
    // looked up after the run.
    options opts = cl.opts;
    // Has to come after qel_init and before the first conversion, as it sets the form for those
    // that follow.
    apply_data_form(opts);
    int status = cl.args.empty() ? run_prompt(opts) : run(opts, cl);
    // What the skipped files describe is missing from the output.
    if (skipped_files && status == exit_ok) status = exit_failed;

    qel_deinit();
    if (cl.opts.trace) {
        print_trace_buffer("qel/err");
        print_trace_buffer("qel/trc");
    }
    // Closing flushes the last buffered output, so a write error that shows up just now still
    // changes the exit status. A status that is already a failure is kept, and no second message
    // is added.
    if (std::fclose(stdout) != 0 && status == exit_ok) {
        std::fprintf(stderr, "qel: cannot write the standard output: %s\n", std::strerror(errno));
        status = exit_failed;
    }
    return status;
}

}  // namespace

// The work is done in tool_main so that its strings and vectors are released on the way out before
// the out-of-memory message is written.
int main(int argc, char **argv) {
    // Memory running out anywhere else ends the command with a report, not
    // an abort; a file's own conversion reports it as that file's failure.
    try {
        return tool_main(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("qel: out of memory\n", stderr);
        return qel_tool::exit_failed;
    }
}
