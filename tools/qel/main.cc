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
#include <string>
#include <string_view>
#include <vector>

#include "../common/binary_directory.h"

#include "qel.h"
#include "tool.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.1.0"
#endif

namespace qel_tool {
namespace {

struct command_line {
    options opts;
    std::string meta;      // --meta
    std::string commands;  // --commands
    bool help = false;
    bool version = false;
    std::vector<std::string> args;  // subcommand and its arguments
};

struct subcommand {
    std::string_view name;
    size_t min_args;
    size_t max_args;  // SIZE_MAX: no limit
    std::string_view synopsis;
};

constexpr subcommand subcommands[] = {
    {"cfg", 1, SIZE_MAX, "cfg COMMAND..."},
    {"file", 1, 1, "file CONFIG|-"},
    {"show", 1, SIZE_MAX, "show COMMAND"},
    {"xpaths", 1, SIZE_MAX, "xpaths COMMAND"},
    {"schema", 1, 1, "schema PATH"},
    {"dump", 1, 1, "dump modules|tree"},
};

const subcommand *find_subcommand(std::string_view name) {
    for (const subcommand &row : subcommands)
        if (row.name == name) return &row;
    return nullptr;
}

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
    std::vector<std::string> candidates;
    if (!bindir.empty()) {
        candidates.push_back(bindir + "/../share/qel/examples");
        candidates.push_back(bindir + "/../../examples");
    }
#ifdef QEL_EXAMPLES_SOURCE_DIR
    candidates.push_back(QEL_EXAMPLES_SOURCE_DIR);
#endif
    for (const std::string &dir : candidates) {
        if (!is_directory(dir + "/meta")) continue;
        char resolved[PATH_MAX];
        return realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
    }
    return {};
}

// Returns 0, or the exit status of a bad command line (after its message).
int parse_command_line(int argc, char **argv, command_line &cl) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            cl.args.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        if (size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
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
        auto no_value = [&]() -> bool {
            if (!has_value) return true;
            std::fprintf(stderr, "qel: option %.*s takes no value\n", int(name.size()),
                         name.data());
            return false;
        };
        if (name == "--meta") {
            if (!take_value()) return exit_usage;
            cl.meta = value;
        } else if (name == "--commands") {
            if (!take_value()) return exit_usage;
            cl.commands = value;
        } else if (name == "--format") {
            if (!take_value()) return exit_usage;
            cl.opts.output_chosen = true;
            if (!parse_format(value, cl.opts.output)) {
                std::fprintf(stderr,
                             "qel: unknown format '%.*s' (xml, rpc, json, compact or xpath)\n",
                             int(value.size()), value.data());
                return exit_usage;
            }
        } else if (name == "--config" || name == "--get" || name == "--trace" ||
                   name == "--help" || name == "--version") {
            if (!no_value()) return exit_usage;
            if (name == "--config") cl.opts.document = form::config;
            if (name == "--get") cl.opts.document = form::get;
            if (name == "--trace") cl.opts.trace = true;
            if (name == "--help") cl.help = true;
            if (name == "--version") cl.version = true;
        } else if (name == "-h") {
            cl.help = true;
        } else if (name == "-V") {
            cl.version = true;
        } else {
            std::fprintf(stderr, "qel: unknown option '%.*s' (see qel --help)\n", int(arg.size()),
                         arg.data());
            return exit_usage;
        }
    }
    if (cl.help || cl.version || cl.args.empty()) return 0;
    const subcommand *sub = find_subcommand(cl.args[0]);
    if (!sub) {
        std::fprintf(stderr, "qel: unknown command '%s' (see qel --help)\n", cl.args[0].c_str());
        return exit_usage;
    }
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
    return 0;
}

// Points the library and the programs it starts at the model: the metadata
// directory, the command table, schema_helper's data and the demo commands.
// Returns 0, or an exit status after its message.
int set_up_environment(const command_line &cl, std::string &meta) {
    std::string bindir = qel_tools::binary_directory();
    std::string examples = examples_directory(bindir);

    meta = !cl.meta.empty() ? cl.meta : examples.empty() ? std::string() : examples + "/meta";
    if (meta.empty()) {
        std::fputs("qel: cannot find the bundled examples beside the binary; "
                   "give --meta DIR and --commands FILE\n",
                   stderr);
        return exit_failed;
    }
    if (!is_directory(meta)) {
        std::fprintf(stderr, "qel: metadata directory %s: %s\n", meta.c_str(),
                     access(meta.c_str(), F_OK) == 0 ? "not a directory" : std::strerror(errno));
        return exit_failed;
    }
    if (!cl.commands.empty()) {
        if (!is_file(cl.commands) || access(cl.commands.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "qel: cannot read command table %s\n", cl.commands.c_str());
            return exit_failed;
        }
        setenv("QEL_CLI_COMMANDS", cl.commands.c_str(), 1);
    } else if (!examples.empty()) {
        setenv("QEL_CLI_COMMANDS", (examples + "/commands.txt").c_str(), 0);
    }
    if (!examples.empty())
        setenv("QEL_SCHEMA_HELPER_DATA", (examples + "/schema_helper.data").c_str(), 0);

    // schema_helper lives beside this binary, the demo show commands in examples/bin.
    const char *old_path = std::getenv("PATH");
    std::string path;
    if (!bindir.empty()) path += bindir + ":";
    if (!examples.empty()) path += examples + "/bin:";
    path += old_path && *old_path ? old_path : "/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    return 0;
}

void print_trace_buffer(const char *name) {
    ltrace_visit(
        name,
        [](uint64_t, const char *text, void *arg) {
            const char *buffer = static_cast<const char *>(arg);
            size_t length = text ? std::strlen(text) : 0;
            std::fprintf(stderr, "%s: %s%s", buffer, text ? text : "",
                         length && text[length - 1] == '\n' ? "" : "\n");
        },
        const_cast<char *>(name));
}

int run(const command_line &cl) {
    const std::vector<std::string> &args = cl.args;
    const std::string &name = args[0];
    if (name == "cfg") return run_cfg(cl.opts, {args.begin() + 1, args.end()});
    if (name == "file") return run_file(cl.opts, args[1]);
    if (name == "show") return run_show(cl.opts, join_words(args, 1));
    if (name == "xpaths") return run_xpaths(cl.opts, join_words(args, 1));
    if (name == "schema") return run_schema(args[1]);
    return run_dump(args[1]);
}

}  // namespace

void print_usage(FILE *out) {
    std::fputs(
        "usage: qel [OPTIONS] [COMMAND]\n"
        "Converts router CLI commands to YANG data.\n"
        "\n"
        "Commands:\n"
        "  cfg COMMAND...      convert configuration commands, one per argument:\n"
        "                        qel cfg 'interface GigabitEthernet0/0/0/0 mtu 9000'\n"
        "  file CONFIG|-       convert a configuration file (- reads the standard input)\n"
        "  show COMMAND        run a show command and convert the data it reads:\n"
        "                        qel show interface GigabitEthernet0/0/0/0\n"
        "  xpaths COMMAND      the XPaths of the data a show command reads\n"
        "  schema PATH         the YANG node of a schema path: qel schema RootCfg.OSPF\n"
        "  dump modules|tree   the loaded module headers, or their schema trees\n"
        "  (none)              an interactive prompt; type help there\n"
        "\n"
        "Options:\n"
        "  --meta DIR          metadata directory (default: the bundled examples/meta)\n"
        "  --commands FILE     command table (default: $QEL_CLI_COMMANDS, else the\n"
        "                      bundled examples/commands.txt)\n"
        "  --format FORMAT     xml (default), rpc, json, compact or xpath\n"
        "  --config            edit-config form (the default for cfg and file)\n"
        "  --get               get form (the default for show and xpaths)\n"
        "  --trace             print the library's trace buffers to stderr at exit\n"
        "  -h, --help          this text\n"
        "  -V, --version       the version\n"
        "\n"
        "Exit status: 0 on success, 1 when a command fails or gives no data, 2 for\n"
        "a bad command line.\n",
        out);
}

}  // namespace qel_tool

int main(int argc, char **argv) {
    using namespace qel_tool;
    command_line cl;
    if (int status = parse_command_line(argc, argv, cl)) return status;
    if (cl.help) {
        print_usage(stdout);
        return exit_ok;
    }
    if (cl.version) {
        std::printf("qel %s\n", QEL_VERSION);
        return exit_ok;
    }

    std::string meta;
    if (int status = set_up_environment(cl, meta)) return status;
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
        qel_deinit();
        return exit_failed;
    }

    options opts = cl.opts;
    int status = cl.args.empty() ? run_prompt(opts) : run(cl);

    qel_deinit();
    if (cl.opts.trace) {
        print_trace_buffer("qel/err");
        print_trace_buffer("qel/trc");
    }
    return status;
}
