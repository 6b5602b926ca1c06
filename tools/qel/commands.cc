// The one-shot subcommands: configuration commands, show commands, XPaths,
// schema queries and model dumps.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"
#include "tool.h"

namespace qel_tool {
namespace {

struct format_entry {
    std::string_view name;
    format value;
};

// Read in both directions, by parse_format and format_name. The names are string literals, so each
// view is followed by a NUL byte, which format_name relies on when it returns data().
constexpr format_entry format_names[] = {
    {"xml", format::xml},
    {"rpc", format::rpc},
    {"json", format::json},
    {"compact", format::compact},
    {"xpath", format::xpath},
};

bool is_show_word(std::string_view word) {
    constexpr std::string_view show = "show";
    // A single "s" is too short to count as "show"; "sh", "sho" and "show" pass.
    if (word.size() < 2 || word.size() > show.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((word[i] | 0x20) != show[i]) return false;
    return true;
}

// Checks a document when --yang asks, then prints it; returns the status.
int emit(const options &opts, std::string text, bool configuration, const std::string &source,
         std::string_view input) {
    int status = exit_ok;
    if (!opts.yang_dir.empty()) {
        std::string messages;
        // A document that fails the check is still printed below; just the returned status tells
        // of it. The check must come first because finish_document takes the text by move.
        if (!validate_document(opts, text, configuration, source, input, messages))
            status = exit_failed;
        std::fputs(messages.c_str(), stderr);
    }
    if (!write_stdout(finish_document(opts, std::move(text), take_message_ids(1))))
        status = exit_failed;
    return status;
}

}  // namespace

bool parse_format(std::string_view name, format &out) {
    // The comparison is exact, capitals included; for an unknown name out is left as it was.
    for (const format_entry &row : format_names) {
        if (row.name == name) {
            out = row.value;
            return true;
        }
    }
    return false;
}

const char *format_name(format f) {
    for (const format_entry &row : format_names)
        if (row.value == f) return row.name.data();
    return "xml";
}

size_t module_count() {
    size_t count = 0;
    // Walks all nodes of the tree, so the cost grows with the number of modules; an empty tree
    // gives 0.
    for (void *node = vem_avl_get_first(yang_roots); node;
         node = vem_avl_get_next_from_node(yang_roots, node))
        ++count;
    return count;
}

std::string join_words(const std::vector<std::string> &words, size_t first) {
    std::string text;
    // No words from first onwards gives an empty string.
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

std::string show_command(const std::string &words) {
    size_t start = words.find_first_not_of(' ');
    // A blank command gives an empty string instead of a bare "show ".
    if (start == std::string::npos) return {};
    size_t end = words.find(' ', start);
    std::string_view first(words.data() + start,
                           (end == std::string::npos ? words.size() : end) - start);
    // "sh version" is passed on as typed, while "version" becomes "show version".
    return is_show_word(first) ? words : "show " + words;
}

// The commands become the lines of one configuration, so that they land in
// one document (and an indented argument folds under the one before it).
int run_cfg(const options &opts, const std::vector<std::string> &commands,
            const std::string &source, uint32_t first_line) {
    std::string config;
    std::vector<uint32_t> argument_of_line;  // line number - 1 -> argument number
    for (size_t i = 0; i < commands.size(); ++i) {
        config += commands[i];
        config += '\n';
        size_t lines = 1 + std::count(commands[i].begin(), commands[i].end(), '\n');
        argument_of_line.insert(argument_of_line.end(), lines, uint32_t(first_line + i));
    }
    conversion result = convert_config(opts, config);
    int status = result.ok ? exit_ok : exit_failed;
    if (!result.problems.empty()) status = exit_failed;
    if (!opts.quiet) {
        std::vector<line_problem> problems = result.problems;
        for (line_problem &p : problems)
            if (p.line >= 1 && p.line <= argument_of_line.size())
                p.line = argument_of_line[p.line - 1];
        std::string report;
        append_report(report, source, problems);
        std::fputs(report.c_str(), stderr);
    }
    if (!result.has_text) {
        // When problems exist they already explain the empty result, so this line is left out.
        if (result.problems.empty())
            std::fprintf(stderr, "qel: nothing converted%s%s\n", result.message.empty() ? "" : ": ",
                         result.message.c_str());
        return exit_failed;
    }
    int shown = emit(opts, std::move(result.text), true, source, config);
    // A failure while checking or printing takes precedence; otherwise the conversion's status
    // stands, so a printed document can still come with a failed exit.
    return shown != exit_ok ? shown : status;
}

// Why a show conversion gave nothing, on stderr: the command's own message
// when it failed, else what the library says.
void report_show_failure(const std::string &cli, const conversion &result) {
    if (result.failed_command) {
        if (!result.message.empty()) {
            std::fputs(result.message.c_str(), stderr);
            if (result.message.back() != '\n') std::fputc('\n', stderr);
        } else {
            std::fprintf(stderr, "qel: %s failed\n", cli.c_str());
        }
    } else if (result.message == "not an operational command") {
        // Chosen by comparing the whole message text, so a change of its wording at the source
        // would send this case to the general line below.
        std::fprintf(stderr, "qel: not an operational command: %s\n", cli.c_str());
    } else {
        std::fprintf(stderr, "qel: %s: %s\n", cli.c_str(),
                     result.message.empty() ? "no data" : result.message.c_str());
    }
}

int run_show(const options &opts, const std::string &command) {
    std::string cli = show_command(command);
    conversion result = convert_show(opts, cli);
    if (opts.verbose)
        for (const std::string &line : result.echo) std::fprintf(stderr, "%s\n", line.c_str());
    if (!result.ok || !result.has_text) {
        report_show_failure(cli, result);
        return exit_failed;
    }
    // The document holds operational data, hence false for configuration, and there is no input
    // text whose lines a finding could name.
    return emit(opts, std::move(result.text), false, "", {});
}

int run_xpaths(const options &opts, const std::string &command) {
    std::string cli = show_command(command);
    conversion result = convert_xpaths(opts, cli);
    if (!result.ok || !result.has_text) {
        report_show_failure(cli, result);
        return exit_failed;
    }
    // The paths go out as they are, without emit: they are no document to validate or to finish,
    // and no message id is used up.
    return write_stdout(result.text) ? exit_ok : exit_failed;
}

int run_schema(const std::string &query) {
    conversion result = schema_query(query);
    // Text is printed even when ok is false, because a query that matches in part still has an
    // answer for its known beginning; the status is a failure all the same.
    if (result.has_text && !write_stdout(finish_document({}, result.text, 0))) return exit_failed;
    if (!result.ok) {
        // The order matters: a message of the query's own comes first, then the partial match, and
        // last the case with neither text nor message.
        if (!result.message.empty())
            std::fprintf(stderr, "qel: schema %s: %s\n", query.c_str(), result.message.c_str());
        else if (result.has_text)
            std::fprintf(stderr, "qel: '%s' matches only in part: the answer above is for its "
                                 "longest known beginning\n",
                         query.c_str());
        else
            std::fprintf(stderr, "qel: no schema node matches '%s'\n", query.c_str());
        return exit_failed;
    }
    return exit_ok;
}

int run_dump(const std::string &what) {
    if (what == "modules") {
        dump_module();
    } else if (what == "tree") {
        // The outline needs line ends, which the compact form leaves out.
        int32_t saved = get_type_print();
        // The print type is kept outside this function, so it is saved first and put back after
        // the dump, or later output would change its form.
        set_type_print(QEL_PRINT_XML);
        dump_yang();
        set_type_print(saved);
    } else {
        std::fprintf(stderr, "qel: dump what? 'modules' or 'tree', not '%s'\n", what.c_str());
        return exit_usage;
    }
    // Flushing here brings out a write error, such as a full disk, while it can still change the
    // exit status.
    if (std::fflush(stdout) != 0) {
        std::perror("qel: cannot write the standard output");
        return exit_failed;
    }
    return exit_ok;
}

}  // namespace qel_tool
