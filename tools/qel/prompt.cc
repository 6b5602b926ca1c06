// The interactive prompt of the host tool. On a terminal it reads with
// readline (with history kept in ~/.qel_history); otherwise it reads commands
// from the standard input, one a line, so that scripts can drive it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef QEL_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

#include "qel.h"
#include "tool.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0.1.0"
#endif

namespace qel_tool {
namespace {

constexpr const char *prompt_text = "qel> ";

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

size_t module_count() {
    size_t count = 0;
    for (void *node = vem_avl_get_first(yang_roots); node;
         node = vem_avl_get_next_from_node(yang_roots, node))
        ++count;
    return count;
}

// Reads the next line: readline on a terminal, stdio otherwise. False at the end.
class line_reader {
public:
    explicit line_reader(bool interactive) : interactive_(interactive) {
#ifdef QEL_HAVE_READLINE
        if (interactive_) {
            if (const char *home = std::getenv("HOME"); home && *home) {
                history_file_ = std::string(home) + "/.qel_history";
                read_history(history_file_.c_str());
            }
        }
#endif
    }
    ~line_reader() {
#ifdef QEL_HAVE_READLINE
        if (interactive_ && !history_file_.empty()) write_history(history_file_.c_str());
#endif
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    bool next(std::string &line) {
#ifdef QEL_HAVE_READLINE
        if (interactive_) {
            std::unique_ptr<char, free_deleter> text(readline(prompt_text));
            if (!text) return false;
            if (!trim(text.get()).empty()) add_history(text.get());
            line = text.get();
            return true;
        }
#endif
        if (interactive_) {
            std::fputs(prompt_text, stdout);
            std::fflush(stdout);
        }
        char *raw = nullptr;
        size_t capacity = 0;
        ssize_t length = getline(&raw, &capacity, stdin);
        std::unique_ptr<char, free_deleter> owned(raw);
        if (length < 0) return false;
        line.assign(raw, static_cast<size_t>(length));
        return true;
    }

private:
    bool interactive_;
    std::string history_file_;
};

// One prompt line; returns its exit status. quit is set by quit and exit.
int run_line(options &opts, std::string_view line, bool &quit) {
    size_t space = line.find_first_of(" \t");
    std::string_view word = line.substr(0, space);
    std::string rest(space == std::string_view::npos ? "" : trim(line.substr(space)));

    auto needs_rest = [&](const char *what) {
        if (!rest.empty()) return true;
        std::fprintf(stderr, "qel: usage: %.*s %s\n", int(word.size()), word.data(), what);
        return false;
    };
    if (word == "help" || word == "?") {
        print_prompt_help(stdout);
        return exit_ok;
    }
    if (word == "quit" || word == "exit") {
        quit = true;
        return exit_ok;
    }
    if (word == "format") {
        if (rest.empty()) {
            static constexpr const char *names[] = {"xml", "rpc", "json", "compact", "xpath"};
            std::printf("format %s\n", names[static_cast<int>(opts.output)]);
            return exit_ok;
        }
        if (parse_format(rest, opts.output)) {
            opts.output_chosen = true;
            return exit_ok;
        }
        std::fprintf(stderr, "qel: unknown format '%s' (xml, rpc, json, compact or xpath)\n",
                     rest.c_str());
        return exit_usage;
    }
    if (word == "form") {
        if (rest == "config") opts.document = form::config;
        else if (rest == "get") opts.document = form::get;
        else if (rest == "auto") opts.document = form::automatic;
        else {
            std::fputs("qel: usage: form config|get|auto\n", stderr);
            return exit_usage;
        }
        return exit_ok;
    }
    if (word == "cfg") return needs_rest("COMMAND") ? run_cfg(opts, {rest}) : exit_usage;
    if (word == "xpaths") return needs_rest("COMMAND") ? run_xpaths(opts, rest) : exit_usage;
    if (word == "schema") return needs_rest("PATH") ? run_schema(rest) : exit_usage;
    if (word == "dump") return needs_rest("modules|tree") ? run_dump(rest) : exit_usage;
    if (word == "file") {
        if (!needs_rest("CONFIG")) return exit_usage;
        if (rest == "-") {
            std::fputs("qel: the prompt reads the standard input itself; give a file name\n",
                       stderr);
            return exit_usage;
        }
        return run_file(opts, rest);
    }
    std::string text(line);
    if (show_command(text) == text) return run_show(opts, text);
    return run_cfg(opts, {text});
}

}  // namespace

void print_prompt_help(FILE *out) {
    std::fputs(
        "Type a configuration command or a show command as on the router:\n"
        "  interface GigabitEthernet0/0/0/0 mtu 9000\n"
        "  show interface GigabitEthernet0/0/0/0\n"
        "or one of:\n"
        "  cfg COMMAND                 convert a configuration command\n"
        "  xpaths COMMAND              the XPaths of the data a show command reads\n"
        "  schema PATH                 the YANG node of a schema path\n"
        "  file CONFIG                 convert a configuration file\n"
        "  dump modules|tree           the loaded modules, or their schema trees\n"
        "  format [xml|rpc|json|compact|xpath]   show or change the output format\n"
        "  form config|get|auto        edit-config or get form for configuration\n"
        "  help, quit\n",
        out);
}

int run_prompt(options &opts) {
    bool interactive = isatty(STDIN_FILENO);
    if (interactive) {
        std::printf("qel %s: %zu modules loaded from %s. Type help for help.\n", QEL_VERSION,
                    module_count(), KP_YANG_META_PATH);
        set_prompt_len(static_cast<int32_t>(std::strlen(prompt_text)));
    }
    line_reader reader(interactive);
    int status = exit_ok;
    std::string line;
    bool quit = false;
    while (!quit && reader.next(line)) {
        std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        int rc = run_line(opts, text, quit);
        // A script's status tells whether every line worked.
        if (rc != exit_ok && !interactive) status = exit_failed;
    }
    if (interactive && !quit) std::putchar('\n');
    return status;
}

}  // namespace qel_tool
