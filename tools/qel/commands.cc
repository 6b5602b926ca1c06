// The subcommands of the host tool: each sets the library's output settings,
// runs one front-end and prints what it produced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"
#include "tool.h"

namespace qel_tool {
namespace {

// The front-ends take a writable buffer of this size.
constexpr size_t command_buffer_size = QEL_COMMAND_BUFFER_SIZE;

// The driver's trace records of a path that has registered nodes, and of an
// XPath written instead of a document.
constexpr std::string_view key_record = "TRC:gen_yang   key: ";
constexpr std::string_view xpath_record = "TRC:gen_yang XPATH: ";

struct format_name {
    std::string_view name;
    format value;
};

constexpr format_name format_names[] = {
    {"xml", format::xml},         {"rpc", format::rpc},     {"json", format::json},
    {"compact", format::compact}, {"xpath", format::xpath},
};

struct file_closer {
    void operator()(FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// type_print of a document format; xpath asks the driver for XPath traces.
int32_t type_print_of(format output) {
    switch (output) {
    case format::xml:
    case format::rpc: return QEL_PRINT_XML;
    case format::json: return QEL_PRINT_JSON;
    case format::compact: return QEL_PRINT_COMPACT_JSON;
    case format::xpath: return QEL_PRINT_XPATHS;
    }
    return QEL_PRINT_XML;
}

// Output settings for a conversion; configuration commands use the
// edit-config form unless told otherwise (or unless XPaths are asked for,
// which the driver traces only outside that form for keyed paths).
void apply_settings(const options &opts, format output, bool configuration) {
    set_type_print(type_print_of(output));
    set_rpc_tag(output == format::rpc ? 1 : 0);
    bool config_form = opts.document == form::config ||
                       (opts.document == form::automatic && configuration &&
                        output != format::xpath);
    set_qel_config(config_form ? 1 : 0);
}

// Runs fn with descriptor 1 going to a temporary file and stores in out what
// was written there. When no temporary file can be made fn runs uncaptured,
// its output going straight through, and false is returned.
template <typename Fn>
bool capture_stdout(Fn fn, std::string &out) {
    std::fflush(stdout);
    file_ptr temp(std::tmpfile());
    // Neither descriptor is for the commands the library starts.
    int saved = temp ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (temp) fcntl(fileno(temp.get()), F_SETFD, FD_CLOEXEC);
    if (saved < 0) {
        fn();
        std::fflush(stdout);
        return false;
    }
    dup2(fileno(temp.get()), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(temp.get());
    std::array<char, 8192> chunk;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), temp.get())) > 0)
        out.append(chunk.data(), got);
    return true;
}

// Prints a document as the library wrote it, ended by a line end (the
// compact form has none of its own).
void print_output(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
}

size_t trace_size(const char *name) {
    return ltrace_visit(name, [](uint64_t, const char *, void *) {}, nullptr);
}

// What the generation driver traced for one conversion: how many looked-up
// paths led to registered YANG nodes, and the XPaths it wrote.
struct driver_trace {
    size_t skip;   // records that were there before the conversion
    size_t index;
    size_t matches;
    std::vector<std::string> xpaths;
};

driver_trace traced_since(size_t skip) {
    driver_trace walk{skip, 0, 0, {}};
    ltrace_visit(
        "qel/trc",
        [](uint64_t, const char *text, void *arg) {
            auto *w = static_cast<driver_trace *>(arg);
            std::string_view record = text ? text : "";
            if (w->index++ < w->skip) return;
            if (record.starts_with(key_record)) ++w->matches;
            if (record.starts_with(xpath_record))
                w->xpaths.emplace_back(record.substr(xpath_record.size()));
        },
        &walk);
    return walk;
}

// Whether a command can go to the front-ends, which take it in a writable
// buffer of command_buffer_size bytes; says why not.
bool command_fits(const std::string &command) {
    if (command.size() >= command_buffer_size) {
        std::fprintf(stderr, "qel: command too long (%zu characters, at most %zu)\n",
                     command.size(), command_buffer_size - 1);
        return false;
    }
    if (command.find('\0') != std::string::npos) {
        std::fputs("qel: a command cannot hold a NUL byte\n", stderr);
        return false;
    }
    return true;
}

// Copies a command into the front-ends' buffer; false (with the message)
// when it does not fit.
bool fill_buffer(const std::string &command, std::array<char, command_buffer_size> &buffer) {
    if (!command_fits(command)) return false;
    std::memcpy(buffer.data(), command.c_str(), command.size() + 1);
    return true;
}

enum class outcome { printed, empty, uncaptured };

// Runs one front-end call that converts configuration and prints its result:
// the document, or under the xpath format the XPaths the driver traced. When
// no path reached a YANG node nothing is printed (the library would print an
// empty skeleton once any document has had content).
template <typename Fn>
outcome convert_configuration(const options &opts, Fn fn) {
    // The progress buffer keeps a bounded number of records; unless they are
    // wanted at exit, start each conversion with an empty one.
    if (!opts.trace) qel_trace_reset("qel/trc");
    size_t before = trace_size("qel/trc");
    std::string out;
    bool captured = capture_stdout(fn, out);
    driver_trace trace = traced_since(before);
    if (opts.output == format::xpath) {
        for (const std::string &xpath : trace.xpaths) std::printf("%s\n", xpath.c_str());
        std::fflush(stdout);
        return trace.xpaths.empty() ? outcome::empty : outcome::printed;
    }
    if (!captured) return outcome::uncaptured;
    if (trace.matches == 0 || out.empty()) return outcome::empty;
    print_output(out);
    return outcome::printed;
}

bool is_show_word(std::string_view word) {
    constexpr std::string_view show = "show";
    if (word.size() < 2 || word.size() > show.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((word[i] | 0x20) != show[i]) return false;
    return true;
}

}  // namespace

bool parse_format(std::string_view name, format &out) {
    for (const format_name &row : format_names) {
        if (row.name == name) {
            out = row.value;
            return true;
        }
    }
    return false;
}

std::string join_words(const std::vector<std::string> &words, size_t first) {
    std::string text;
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

std::string show_command(const std::string &words) {
    size_t start = words.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    size_t end = words.find(' ', start);
    std::string_view first(words.data() + start,
                           (end == std::string::npos ? words.size() : end) - start);
    return is_show_word(first) ? words : "show " + words;
}

int run_cfg(const options &opts, const std::vector<std::string> &commands) {
    apply_settings(opts, opts.output, true);
    int status = exit_ok;
    for (const std::string &command : commands) {
        std::array<char, command_buffer_size> buffer{};
        if (!fill_buffer(command, buffer)) {
            status = exit_failed;
            continue;
        }
        outcome result = convert_configuration(opts, [&] { handle_cfg_command(buffer.data()); });
        // A command that parses leaves the looked-up path in the buffer.
        if (command == buffer.data()) {
            std::fprintf(stderr, "qel: not a configuration command: %s\n", command.c_str());
            status = exit_failed;
        } else if (result == outcome::empty) {
            std::fprintf(stderr, "qel: no YANG node for %s (%s)\n", buffer.data(), command.c_str());
            status = exit_failed;
        }
    }
    return status;
}

int run_file(const options &opts, const std::string &path) {
    file_ptr owned;
    FILE *in = stdin;
    if (path != "-") {
        owned.reset(std::fopen(path.c_str(), "r"));
        if (!owned) {
            std::fprintf(stderr, "qel: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
            return exit_failed;
        }
        struct stat info;
        if (fstat(fileno(owned.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fprintf(stderr, "qel: %s is a directory\n", path.c_str());
            return exit_failed;
        }
        in = owned.get();
    }
    apply_settings(opts, opts.output, true);
    if (convert_configuration(opts, [&] { cli_origami(in); }) == outcome::empty) {
        std::fprintf(stderr, "qel: nothing in %s converted\n",
                     path == "-" ? "the standard input" : path.c_str());
        return exit_failed;
    }
    return exit_ok;
}

int run_show(const options &opts, const std::string &command) {
    if (opts.output == format::xpath) return run_xpaths(opts, command);
    std::string cli = show_command(command);
    std::array<char, command_buffer_size> buffer{};
    if (!fill_buffer(cli, buffer)) return exit_failed;
    apply_settings(opts, opts.output, false);
    std::string out;
    if (!capture_stdout([&] { handle_oper_command(buffer.data()); }, out)) return exit_ok;
    if (out.empty()) {
        std::fprintf(stderr, "qel: no YANG data for '%s'\n", cli.c_str());
        return exit_failed;
    }
    print_output(out);
    return exit_ok;
}

int run_xpaths(const options &opts, const std::string &command) {
    std::string cli = show_command(command);
    if (!command_fits(cli)) return exit_failed;
    // The compact skeleton gives XPaths that start at the module; a document
    // format asked for by name gives the XPaths of that document instead.
    format output = !opts.output_chosen || opts.output == format::xpath ? format::compact
                                                                         : opts.output;
    apply_settings(opts, output, false);
    char **xpaths = nullptr;
    uint32_t count = 0;
    uint32_t rc = qel_cli_to_yang(cli.c_str(), &xpaths, &count);
    // The library leaves the capture switch set for the platform; the tool's
    // own later commands must not inherit it.
    unsetenv("SYSDB_LIB_DEBUG_ACCESS");
    if (rc == QEL_ERR_PARSE) {
        std::fprintf(stderr, "qel: not an operational command: %s\n", cli.c_str());
        return exit_failed;
    }
    if (rc == QEL_ERR_NOMEM) {
        std::fprintf(stderr, "qel: out of memory converting '%s'\n", cli.c_str());
        return exit_failed;
    }
    if (!xpaths || count == 0) {
        std::fprintf(stderr, "qel: no YANG data for '%s'\n", cli.c_str());
        return exit_failed;
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%s\n", xpaths[i]);
        qel_free(xpaths[i]);
    }
    qel_free(xpaths);
    std::fflush(stdout);
    return exit_ok;
}

int run_schema(const std::string &query) {
    std::string out;
    if (!capture_stdout([&] { handle_schema_yang(query.c_str()); }, out)) return exit_ok;
    if (out.empty()) {
        std::fprintf(stderr, "qel: no schema node matches '%s'\n", query.c_str());
        return exit_failed;
    }
    print_output(out);
    return exit_ok;
}

int run_dump(const std::string &what) {
    if (what == "modules") {
        dump_module();
    } else if (what == "tree") {
        // The outline needs line ends, which the compact form leaves out.
        int32_t saved = get_type_print();
        set_type_print(QEL_PRINT_XML);
        dump_yang();
        set_type_print(saved);
    } else {
        std::fprintf(stderr, "qel: dump what? 'modules' or 'tree', not '%s'\n", what.c_str());
        return exit_usage;
    }
    std::fflush(stdout);
    return exit_ok;
}

}  // namespace qel_tool
