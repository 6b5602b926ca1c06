// The interactive prompt of the host tool. On a terminal it reads with
// readline: history kept in ~/.qel_history, Tab completing the words of the
// command table (then file names where a file is due), Ctrl-C clearing the
// line. Otherwise it reads commands from the standard input, one a line, so
// that scripts can drive it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
// Used only when the build does not define QEL_VERSION itself.
#define QEL_VERSION "0.1.0"
#endif

namespace qel_tool {
namespace {

constexpr const char *prompt_text = "qel> ";

// The prompt's own words, completed first on a line.
constexpr const char *prompt_words[] = {"cfg", "file", "show", "xpaths", "schema",
                                        "dump", "format", "help", "quit", "exit"};
constexpr const char *help_topics[] = {"cfg", "file", "show", "xpaths", "schema", "dump"};

// Lets unique_ptr hold memory that came from malloc, such as the lines readline hands over, which
// plain delete must not release.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

// The result is a view into text, so it lives no longer than the caller's buffer. Stripping \r as
// well as \n lets scripts with CRLF line ends work. Text that is all blanks gives an empty view.
std::string_view trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Runs of blanks count as one separator and blanks at either end add no empty word, so "  show
// ip " gives "show" and "ip". The words are copies and outlive text.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be. An
// empty prefix matches everything.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A table word in angle brackets stands for a value the user supplies: it matches whatever was
// typed in its place and is not offered as a completion.
bool is_argument(std::string_view word) { return word.starts_with("<") && word.ends_with(">"); }

// One prompt line; returns its exit status. quit is set by quit and exit.
int run_line(options &opts, std::string_view line, const std::string &source, uint32_t number,
             bool &quit) {
    // Expects a trimmed, non-empty line, since a leading blank would make the first word empty.
    // "file  a.xml" splits into word "file" and rest "a.xml"; without a blank, word is the whole
    // line and rest is empty.
    size_t space = line.find_first_of(" \t");
    std::string_view word = line.substr(0, space);
    std::string rest(space == std::string_view::npos ? "" : trim(line.substr(space)));

    // Prints the usage text when the word came without its argument. The word is a view into the
    // line with no terminating null, hence the explicit length in %.*s.
    auto needs_rest = [&](const char *what) {
        if (!rest.empty()) return true;
        std::fprintf(stderr, "qel: usage: %.*s %s\n", int(word.size()), word.data(), what);
        return false;
    };
    if (word == "help" || word == "?") {
        if (rest.empty()) {
            print_prompt_help(stdout);
        } else if (!print_prompt_command_help(stdout, rest)) {
            std::fprintf(stderr, "qel: no command '%s' (type help)\n", rest.c_str());
            return exit_usage;
        }
        std::fflush(stdout);
        return exit_ok;
    }
    if (word == "quit" || word == "exit") {
        quit = true;
        return exit_ok;
    }
    if (word == "format") {
        if (rest.empty()) {
            std::printf("format %s\n", format_name(opts.output));
            std::fflush(stdout);
            return exit_ok;
        }
        // opts is the caller's object, so the chosen format stays in force for the lines that
        // follow.
        if (parse_format(rest, opts.output)) {
            opts.output_chosen = true;
            return exit_ok;
        }
        std::fprintf(stderr, "qel: unknown format '%s' (xml, rpc, json, compact or xpath)\n",
                     rest.c_str());
        return exit_usage;
    }
    if (word == "cfg") return needs_rest("COMMAND") ? run_cfg(opts, {rest}, source, number) : exit_usage;
    if (word == "xpaths") return needs_rest("COMMAND") ? run_xpaths(opts, rest) : exit_usage;
    if (word == "schema") return needs_rest("PATH") ? run_schema(rest) : exit_usage;
    if (word == "dump") return needs_rest("modules|tree") ? run_dump(rest) : exit_usage;
    if (word == "file") {
        if (!needs_rest("CONFIG")) return exit_usage;
        // A "-" is refused because the commands themselves arrive on standard input, and run_files
        // would compete with the prompt for them.
        if (rest == "-") {
            std::fputs("qel: the prompt reads the standard input itself; give a file name\n",
                       stderr);
            return exit_usage;
        }
        // Works on a copy, so clearing the output directory and the merge flag affects this one
        // call and leaves the session's options alone.
        options one = opts;
        one.out_dir.clear();
        one.merge = false;
        return run_files(one, {rest});
    }
    // No prompt word matched, so the whole line is the command, first word included. When
    // show_command gives the line back unchanged it goes to run_show; any other line is handled as
    // if it had been typed after cfg.
    std::string text(line);
    if (show_command(text) == text) return run_show(opts, text);
    return run_cfg(opts, {text}, source, number);
}

#ifdef QEL_HAVE_READLINE

// ---- completion ------------------------------------------------------------

std::vector<std::vector<std::string>> table_rows;
// Filled by complete and then read by next_candidate through candidate_index; readline's generator
// callback has no parameter for passing such state.
std::vector<std::string> candidates;
size_t candidate_index = 0;

// The next words the command table allows after the typed words.
void table_candidates(const std::vector<std::string> &typed, std::string_view text) {
    // With the row "interface <name> mtu", typed words "int" and "eth0" and text "m", "int" fits
    // as an abbreviation, <name> accepts "eth0", and "mtu" is offered. Rows no longer than the
    // typed words are skipped first, which keeps row[typed.size()] in bounds.
    for (const std::vector<std::string> &row : table_rows) {
        if (row.size() <= typed.size()) continue;
        bool fits = true;
        for (size_t i = 0; i < typed.size() && fits; ++i)
            fits = is_argument(row[i]) || starts_with_nocase(row[i], typed[i]);
        const std::string &next = row[typed.size()];
        if (fits && !is_argument(next) && starts_with_nocase(next, text))
            candidates.push_back(next);
    }
}

// Readline calls this with state 0 for the first match and nonzero afterwards, until it returns
// null. It frees each string it receives, so every word must be a fresh malloc copy.
char *next_candidate(const char *, int state) {
    if (state == 0) candidate_index = 0;
    while (candidate_index < candidates.size()) {
        const std::string &word = candidates[candidate_index++];
        return strdup(word.c_str());
    }
    return nullptr;
}

// start is the offset of the word under completion, so typed holds only the finished words before
// it. The first of them picks the source of candidates.
char **complete(const char *text, int start, int) {
    std::vector<std::string> typed = split_words(std::string_view(rl_line_buffer, size_t(start)));
    candidates.clear();
    // Stops readline from falling back to file names when no candidate is found. The file branch
    // sets it back to 0 to get that fallback.
    rl_attempted_completion_over = 1;
    std::string_view partial = text;
    auto add_words = [&](auto &words) {
        for (const char *w : words)
            if (std::string_view(w).starts_with(partial)) candidates.emplace_back(w);
    };
    if (typed.empty()) {
        add_words(prompt_words);
        table_candidates(typed, partial);
    } else if (typed[0] == "file") {
        // A file is due: readline's own file name completion.
        rl_attempted_completion_over = 0;
        return nullptr;
    } else if (typed[0] == "help" && typed.size() == 1) {
        add_words(help_topics);
    } else if (typed[0] == "format" && typed.size() == 1) {
        static constexpr const char *names[] = {"xml", "rpc", "json", "compact", "xpath"};
        add_words(names);
    } else if (typed[0] == "dump" && typed.size() == 1) {
        static constexpr const char *names[] = {"modules", "tree"};
        add_words(names);
    } else if (typed[0] == "cfg" || typed[0] == "xpaths") {
        // The table knows only the commands themselves, so the leading prompt word must go before
        // the rows are compared.
        typed.erase(typed.begin());
        if (typed.empty() && std::string_view("show").starts_with(partial) &&
            rl_line_buffer[0] == 'x')
            candidates.emplace_back("show");
        table_candidates(typed, partial);
    } else {
        table_candidates(typed, partial);
    }
    // A word can come from both prompt_words and the table, or from many rows that share a
    // beginning. unique drops only neighbouring duplicates, so the sort must come first.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.empty()) return nullptr;
    return rl_completion_matches(text, next_candidate);
}

// ---- the readline loop -----------------------------------------------------

volatile sig_atomic_t interrupted = 0;
// Ctrl-C also writes a byte here, which wakes the wait for input even when
// the signal came just before it began.
int interrupt_pipe[2] = {-1, -1};
// Does only what is allowed in a signal handler: sets a flag and calls write. errno is restored
// because the signal may land between a failed call and the code that reads its error. The pipe
// does not block, so a full one cannot hang the handler.
void on_interrupt(int) {
    interrupted = 1;
    if (interrupt_pipe[1] >= 0) {
        int saved = errno;
        ssize_t ignored = write(interrupt_pipe[1], "", 1);
        (void)ignored;
        errno = saved;
    }
}

std::unique_ptr<char, free_deleter> pending_line;
// Needed beside pending_line, because a null line is itself a result: it means end of input.
bool line_ready = false;

// Called by readline with a whole line (null at Ctrl-D). The handler goes at
// once, so that readline shows no prompt before the line's output.
void on_line(char *line) {
    rl_callback_handler_remove();
    pending_line.reset(line);
    line_ready = true;
}

// Reads and runs lines until quit or Ctrl-D; returns when done.
void readline_loop(options &opts) {
    std::string history_file;
    // Without a usable HOME, history_file stays empty and history is neither read nor written.
    if (const char *home = std::getenv("HOME"); home && *home) {
        history_file = std::string(home) + "/.qel_history";
        read_history(history_file.c_str());
    }
    if (const char *table = std::getenv("QEL_CLI_COMMANDS")) table_rows = command_table_words(table);
    rl_readline_name = "qel";
    rl_attempted_completion_function = complete;
    // Keeps readline from installing its own signal handlers, so that SIGINT reaches on_interrupt.
    // It must be set before the callback handler is installed.
    rl_catch_signals = 0;

    // O_NONBLOCK also lets the drain loop below end once the pipe is empty. If no pipe can be
    // made, both ends are -1, poll watches the terminal alone, and Ctrl-C is noticed through
    // EINTR.
    if (pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) interrupt_pipe[0] = interrupt_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction saved;
    sigaction(SIGINT, &action, &saved);

    uint32_t number = 0;
    bool quit = false;
    rl_callback_handler_install(prompt_text, on_line);
    while (!quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
        int ready = poll(fds, interrupt_pipe[0] >= 0 ? 2 : 1, -1);
        // The pipe is emptied before the flag is tested. A signal that arrives after this leaves
        // its byte behind, so the next poll returns at once instead of sleeping.
        if (interrupt_pipe[0] >= 0) {
            char drained[64];
            while (read(interrupt_pipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (interrupted) {
            // Ctrl-C: the line typed so far goes, a fresh prompt comes.
            interrupted = 0;
            // Drops readline's partial state, such as a numeric argument or a search under way,
            // before the buffer is emptied and the prompt redrawn. Input already waiting is picked
            // up by the next poll.
            rl_free_line_state();
            rl_callback_sigcleanup();
            rl_replace_line("", 0);
            rl_point = rl_end = 0;
            std::fputs("^C", stdout);
            rl_crlf();
            rl_on_new_line();
            rl_redisplay();
            continue;
        }
        // Tested after the flag, since Ctrl-C normally shows up as EINTR too. Other signals just
        // repeat the wait.
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLNVAL) break;
        // A hangup or error also goes on to readline, which then finds the end of input; a wake-up
        // from the pipe alone has nothing to read.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        rl_callback_read_char();
        if (!line_ready) continue;
        line_ready = false;
        if (!pending_line) {
            std::putchar('\n');
            break;
        }
        // Blank and comment lines are counted as well, so reported numbers match the lines
        // entered.
        ++number;
        // text is a view into this copy, so line must live until run_line returns.
        std::string line = pending_line.get();
        pending_line.reset();
        std::string_view text = trim(line);
        if (!text.empty()) add_history(line.c_str());
        if (!text.empty() && text.front() != '#')
            run_line(opts, text, "<prompt>", number, quit);
        std::fflush(stdout);
        // Forgets a Ctrl-C pressed while the command ran, so it does not clear the next prompt.
        interrupted = 0;
        if (!quit) rl_callback_handler_install(prompt_text, on_line);
    }
    // Leaving through a poll error or a bad descriptor finds the handler still installed; removing
    // it gives the terminal its normal settings back.
    rl_callback_handler_remove();
    sigaction(SIGINT, &saved, nullptr);
    // Closed only after the old SIGINT action is back, so on_interrupt cannot write to a
    // descriptor that is gone.
    for (int &fd : interrupt_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (!history_file.empty()) write_history(history_file.c_str());
}

#endif

}  // namespace

// At a terminal with readline the status is exit_ok whatever the commands returned. Otherwise the
// plain loop below reads the lines, with a prompt only at a terminal.
int run_prompt(options &opts) {
    bool interactive = isatty(STDIN_FILENO);
    if (interactive) {
        std::printf("qel %s: %zu modules loaded from %s. Type help for help.\n", QEL_VERSION,
                    module_count(), KP_YANG_META_PATH);
        std::fflush(stdout);
        set_prompt_len(static_cast<int32_t>(std::strlen(prompt_text)));
#ifdef QEL_HAVE_READLINE
        readline_loop(opts);
        return exit_ok;
#endif
    }
    int status = exit_ok;
    bool quit = false;
    char *raw = nullptr;
    size_t capacity = 0;
    uint32_t number = 0;
    while (!quit) {
        if (interactive) {
            std::fputs(prompt_text, stdout);
            std::fflush(stdout);
        }
        // getline allocates raw and enlarges it as needed, reusing it for each line, so one free
        // after the loop is enough. End of input and a read error both end the loop.
        ssize_t length = getline(&raw, &capacity, stdin);
        if (length < 0) break;
        ++number;
        std::string_view text = trim(std::string_view(raw, size_t(length)));
        if (text.empty() || text.front() == '#') continue;
        int rc = run_line(opts, text, interactive ? "<prompt>" : "<stdin>", number, quit);
        // A script's status tells whether every line worked.
        if (rc != exit_ok && !interactive) status = exit_failed;
    }
    std::free(raw);
    // Ctrl-D leaves the cursor behind the prompt; the newline puts the shell's own prompt on a
    // fresh line.
    if (interactive && !quit) std::putchar('\n');
    return status;
}

}  // namespace qel_tool
