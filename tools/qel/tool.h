// The host tool `qel`: shared pieces of the command line, the conversions,
// the batch runner and the prompt.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

namespace qel_tool {

// Output formats of --format.
enum class format { xml,
                    rpc,
                    json,
                    compact,
                    xpath };

// The skeleton asked for by --config / --get; each command gives its own
// (edit-config for configuration, get for show data), and a request for the
// other one is refused.
enum class form { automatic,
                  config,
                  get };

struct options {
    format output = format::xml;
    bool output_chosen = false;  // --format given (xpaths then keeps it)
    form document = form::automatic;
    bool trace = false;
    bool quiet = false;           // -q: no report of unconverted lines
    bool verbose = false;         // -v: the echo lines of show commands on stderr
    bool data = false;            // --data: instance data without the rpc skeleton
    bool classic = false;         // --classic: the library's own data form
    bool no_key_targets = false;  // --no-key-targets: entries hold only what lines set
    bool merge = false;           // --merge: the files of a batch into one document
    std::string out_dir;          // -o DIR
    unsigned jobs = 0;            // -j N; 0: the number of cores
    std::string yang_dir;         // --yang DIR
    bool running = false;         // --target running: edit-configs name <running/>
    bool map = false;             // --map: the input line of each value or change
    bool exit_code = false;       // --exit-code: diff exits 1 when the two differ
};

// Exit statuses.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // some line or command did not convert
constexpr int exit_usage = 2;   // bad options or arguments

// Looks a format name up; false for an unknown one.
bool parse_format(std::string_view name, format &out);
const char *format_name(format f);

// ---- conversions (convert.cc) ----------------------------------------------

// A line of the input that did not become part of a converted command.
struct line_problem {
    uint32_t line;
    std::string text;
    std::string reason;
};

struct conversion {
    bool ok = false;              // everything converted
    bool has_text = false;        // text holds a document
    std::string text;             // the document, or the XPaths one a line
    std::string message;          // why nothing came, when the library says
    bool failed_command = false;  // a show command failed; message holds its words
    std::vector<line_problem> problems;
    std::vector<std::string> echo;  // SYSDB:/EDM: lines of a show command
};

// The library's form of a format.
qel_format library_format(format f);

// Sets the library's data form for the run (standard unless --classic).
void apply_data_form(const options &opts);

// Converts a configuration (one command or a whole indented file) into one
// document in the edit-config form.
conversion convert_config(const options &opts, const std::string &config);
// Runs a show command and converts what it read (get form).
conversion convert_show(const options &opts, const std::string &command);
// The XPaths of the data a show command reads.
conversion convert_xpaths(const options &opts, const std::string &command);
// Answers a dotted schema path; ok only when it matched to its last step.
conversion schema_query(const std::string &query);

// ---- output (output.cc) ----------------------------------------------------

// The document as it is to be printed: --data drops the skeleton of XML,
// the rpc form takes message-id, and a line end closes the text.
std::string finish_document(const options &opts, std::string text, uint64_t message_id);

// The first of count new message-ids of this run (101, 102, ...).
uint64_t take_message_ids(uint64_t count);

// Writes text to stdout; false (with the message) when that fails.
bool write_stdout(const std::string &text);

// Writes a file whole, through a temporary file beside it renamed into place,
// so that a failed write leaves no cut file behind. Returns "" or the error.
std::string write_file_atomically(const std::string &path, const std::string &text);

// The "FILE:LINE: REASON: TEXT" report of the problems of one input.
void append_report(std::string &out, const std::string &source,
                   const std::vector<line_problem> &problems);

// ---- inputs and outputs of files (batch.cc) -------------------------------

// The extension of a document's file in format f: xml, json or txt.
std::string extension_of(format f);
// The file's name without its folder and its last extension ("stdin" for -).
std::string stem_of(const std::string &path);
// Reads a whole file (- the standard input); error says why it failed.
bool read_input(const std::string &path, std::string &text, std::string &error);
// Reports each line holding a NUL byte, which cannot reach the library, and
// makes it a comment line, so that the other lines keep their numbers.
void take_out_nul_lines(std::string &text, std::vector<line_problem> &problems);
void sort_problems(std::vector<line_problem> &problems);
// Makes path and the folders above it; false with errno set.
bool make_folders(const std::string &path);
// Makes the -o folder when it is missing; false with the message on stderr
// when it cannot be made or is no folder.
bool make_output_folder(const std::string &dir);

// ---- folding (fold.cc) -----------------------------------------------------

// A command as a configuration file's folding makes it: the joined text of
// its open lines and the number of its last line.
struct folded_command {
    uint32_t line = 0;  // its last line
    std::string text;
    std::vector<uint32_t> lines;  // every line folded into it, in order
};
// The longest joined command the library converts.
constexpr size_t command_length_max = 65535;
// How many commands config folds into.
uint64_t count_commands(std::string_view config);
// Hands take each folded command in turn, but none longer than
// command_length_max (the library refuses those); the command is reused.
void for_each_command(std::string_view config,
                      const std::function<void(const folded_command &)> &take);

// ---- validation (validate.cc) ----------------------------------------------

// Checks a document as the library made it against the YANG modules of a
// folder. Returns true when it is valid; messages gets libyang's messages,
// one a line, each with the input line that made the node when one is known.
std::string validation_setup(const std::string &yang_dir);  // "" or the error
bool validate_document(const options &opts, const std::string &document, bool configuration,
                       const std::string &source, std::string_view input, std::string &messages);

// ---- subcommands (commands.cc, batch.cc) -----------------------------------

// Each returns an exit status and reports its errors on stderr.
// run_cfg reports its lines as SOURCE:N, N counted from first_line.
int run_cfg(const options &opts, const std::vector<std::string> &commands,
            const std::string &source = "<arguments>", uint32_t first_line = 1);
int run_files(const options &opts, const std::vector<std::string> &paths);
int run_show(const options &opts, const std::string &command);
int run_xpaths(const options &opts, const std::string &command);
int run_schema(const std::string &query);
int run_dump(const std::string &what);
// qel diff OLD NEW (diff.cc), and qel file --map.
int run_diff(const options &opts, const std::string &old_path, const std::string &new_path);
int run_file_map(const options &opts, const std::vector<std::string> &paths);

// The interactive prompt (readline on a terminal; lines from stdin otherwise).
int run_prompt(options &opts);

// How many modules the loaded model holds.
size_t module_count();

// The words joined by single blanks.
std::string join_words(const std::vector<std::string> &words, size_t first = 0);

// "show" in front of an operational command that does not start with it.
std::string show_command(const std::string &words);

// ---- help (help.cc) --------------------------------------------------------

// Prints the help text of the command line, of one subcommand (false when
// there is no such command; out may be null to ask only), or of the prompt.
void print_usage(FILE *out);
bool print_command_help(FILE *out, std::string_view command);
void print_prompt_help(FILE *out);
// The help of a command typed at the prompt, its own words (format, quit)
// included; false when there is no such command.
bool print_prompt_command_help(FILE *out, std::string_view command);

// Words of the command table for completion: every CLI command as its words,
// with "<name:type>" arguments kept as they are written.
std::vector<std::vector<std::string>> command_table_words(const std::string &table_path);

}  // namespace qel_tool
