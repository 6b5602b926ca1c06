// The host tool `qel`: shared pieces of the command line and the prompt.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qel_tool {

// Output formats of --format.
enum class format { xml, rpc, json, compact, xpath };

// Which skeleton configuration documents use: chosen by the command (auto),
// or forced by --config / --get.
enum class form { automatic, config, get };

struct options {
    format output = format::xml;
    bool output_chosen = false;  // --format given (xpaths then keeps it)
    form document = form::automatic;
    bool trace = false;
};

// Exit statuses.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // a command failed or gave nothing
constexpr int exit_usage = 2;   // bad options or arguments

// Looks a format name up; false for an unknown one.
bool parse_format(std::string_view name, format &out);

// Subcommands; each returns an exit status and reports its errors on stderr.
// Command texts are CLI commands as a user types them.
int run_cfg(const options &opts, const std::vector<std::string> &commands);
int run_file(const options &opts, const std::string &path);
int run_show(const options &opts, const std::string &command);
int run_xpaths(const options &opts, const std::string &command);
int run_schema(const std::string &query);
int run_dump(const std::string &what);

// The interactive prompt (readline on a terminal; lines from stdin otherwise).
int run_prompt(options &opts);

// The words joined by single blanks.
std::string join_words(const std::vector<std::string> &words, size_t first = 0);

// "show" in front of an operational command that does not start with it.
std::string show_command(const std::string &words);

// Prints the help text of the command line, or of the prompt.
void print_usage(FILE *out);
void print_prompt_help(FILE *out);

}  // namespace qel_tool
