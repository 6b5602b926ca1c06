// Help texts of the command line and the prompt, and the words of the
// command table that the prompt completes.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tool.h"

namespace qel_tool {
namespace {

// Prints the fixed help texts and reads from the command table the words that the prompt can
// complete. Topics are looked up by name in constant tables: the prompt's lookup tries its own
// small table first and then falls back to the one shared with the command line. The shared lookup
// can also run without a stream, which turns it into a test of whether a command exists. The
// reader of the command table stands apart from these: it opens the file anew on each call and
// returns rows of words without their leading mode word.
struct command_help {
    std::string_view name;
    std::string_view text;
};

// One row for each subcommand that has help, found by exact name. The command-line parser checks
// the topic of "qel help COMMAND" against these rows, so a new subcommand without a row here is
// refused there as unknown. The texts repeat options, forms and exit codes that are implemented
// elsewhere, and have to be changed along with them.
constexpr command_help command_helps[] = {
    {"cfg",
     "usage: qel [OPTIONS] cfg COMMAND...\n"
     "Converts configuration commands, one per argument, into one document, as the\n"
     "lines of a configuration file would be (an argument that starts with blanks\n"
     "folds under the one before it):\n"
     "  qel cfg 'hostname r1' 'interface GigabitEthernet0/0/0/0 mtu 9000'\n"
     "An argument that does not convert is reported as <arguments>:N: REASON: TEXT.\n"},
    {"file",
     "usage: qel [OPTIONS] file CONFIG...|-\n"
     "Converts configuration files with indented blocks and '!' lines (- reads the\n"
     "standard input). One file prints its document; several need -o DIR (one\n"
     "document each, DIR/NAME.xml or .json or .txt) or --merge (one document of\n"
     "them all). -j N converts in N processes. Every line that does not convert is\n"
     "reported as FILE:LINE: REASON: TEXT, and a summary line ends the run.\n"
     "A line that begins with 'no' removes what the rest of it names.\n"
     "--map prints instead one line per value a file sets, FILE:LINE: XPATH VALUE,\n"
     "in the order of the lines that set them last.\n"},
    {"diff",
     "usage: qel [OPTIONS] diff OLD NEW\n"
     "Prints the change that turns the configuration of file OLD into that of NEW\n"
     "(either may be - for the standard input), taken from their standard data:\n"
     "list entries match by their keys, leaf-list values by value. What OLD has\n"
     "and NEW lacks is removed, what NEW adds or changes is merged, nothing\n"
     "unchanged is sent. Forms (--format):\n"
     "  xml, rpc        an edit-config; removals carry nc:operation=\"remove\"\n"
     "                  (--data: the contents of <config> alone)\n"
     "  json, compact   an RFC 8072 YANG Patch, one merge or remove edit a change\n"
     "  xpath           - XPATH for what goes, + XPATH VALUE for what comes\n"
     "--map names the input line of each change (FILE:LINE, as an XML comment or\n"
     "after # on an XPath line); --target running|candidate chooses the\n"
     "edit-config's datastore; -o DIR writes DIR/NEW.EXT. Lines that do not\n"
     "convert are reported as FILE:LINE: REASON: TEXT. Exit 0 when both files\n"
     "converted fully, 1 when some line did not (the change of what converted is\n"
     "still printed); with --exit-code also 1 when the two differ.\n"},
    {"show",
     "usage: qel [OPTIONS] show COMMAND\n"
     "Runs a show command and converts the data it reads (get form):\n"
     "  qel show interface GigabitEthernet0/0/0/0\n"
     "-v prints the SysDB paths it read (SYSDB:, EDM: lines) on stderr, and\n"
     "--format xpath the XPaths of its document. Exit 1 when the command fails or\n"
     "reads nothing.\n"},
    {"xpaths",
     "usage: qel [OPTIONS] xpaths COMMAND\n"
     "Prints the XPaths of the data a show command reads, one a line.\n"},
    {"schema",
     "usage: qel [OPTIONS] schema PATH\n"
     "Answers a dotted path of the router's data schema with the namespace and the\n"
     "YANG path of its node:  qel schema RootCfg.OSPF\n"
     "Exit 1 unless the path matched to its last step.\n"},
    {"dump",
     "usage: qel [OPTIONS] dump modules|tree\n"
     "Prints the loaded module headers, or their schema trees.\n"},
    {"help",
     "usage: qel help [COMMAND]\n"
     "Prints the help of qel, or of one command.\n"},
};

}  // namespace

// The stream is the caller's choice; tool_main passes stdout, as the help was asked for. The write
// is not checked here: tool_main flushes the stream afterwards and turns a failure into an exit
// status. A new option belongs in this list as well as in parse_command_line.
void print_usage(FILE *out) {
    std::fputs(
        "usage: qel [OPTIONS] [COMMAND]\n"
        "Converts router CLI commands to YANG data.\n"
        "\n"
        "Commands:\n"
        "  cfg COMMAND...      convert configuration commands, one per argument, into\n"
        "                      one document:\n"
        "                        qel cfg 'interface GigabitEthernet0/0/0/0 mtu 9000'\n"
        "  file CONFIG...|-    convert configuration files (- reads the standard input)\n"
        "  diff OLD NEW        the change that turns OLD's configuration into NEW's\n"
        "  show COMMAND        run a show command and convert the data it reads:\n"
        "                        qel show interface GigabitEthernet0/0/0/0\n"
        "  xpaths COMMAND      the XPaths of the data a show command reads\n"
        "  schema PATH         the YANG node of a schema path: qel schema RootCfg.OSPF\n"
        "  dump modules|tree   the loaded module headers, or their schema trees\n"
        "  help [COMMAND]      this text, or the help of one command\n"
        "  (none)              an interactive prompt; type help there\n"
        "\n"
        "Options:\n"
        "  --meta DIR          metadata directory (default: the bundled examples/meta)\n"
        "  --commands FILE     command table (default: $QEL_CLI_COMMANDS, else the\n"
        "                      bundled examples/commands.txt)\n"
        "  --format FORMAT     xml (default), rpc, json, compact or xpath\n"
        "  --data              the instance data alone, without the edit-config or\n"
        "                      get skeleton (XML), as YANG tools read it\n"
        "  --classic           the library's own data form (list entries without key\n"
        "                      values, merged entries) instead of standard YANG data\n"
        "  --no-key-targets    standard data: no list entry holds the leaf that its\n"
        "                      leafref key refers to unless a line sets it\n"
        "  --yang DIR          check the data against the YANG modules of DIR\n"
        "  --config            the edit-config form (that of cfg and file)\n"
        "  --get               the get form (that of show and xpaths)\n"
        "  -o, --output DIR    file, diff: write each document to DIR/NAME.EXT\n"
        "  --merge             file: one document of all the files\n"
        "  --map               file, diff: the input line of each value or change\n"
        "  --exit-code         diff: exit 1 also when the configurations differ\n"
        "  --target DATASTORE  the edit-config's target: candidate (default) or running\n"
        "  -j, --jobs N        file: convert in N processes (default: one per core)\n"
        "  -q, --quiet         no report of unconverted lines, no summary\n"
        "  -v, --verbose       the SysDB paths a show command read, on stderr\n"
        "  --trace             print the library's trace buffers to stderr at exit\n"
        "  -h, --help          this text (qel COMMAND --help: that command's)\n"
        "  -V, --version       the version\n"
        "\n"
        "Lines that do not convert are reported on stderr as FILE:LINE: REASON: TEXT.\n"
        "Exit status: 0 when everything converted, 1 when some line or command did\n"
        "not (what converted is still printed), 2 for a bad command line.\n"
        "See qel(1).\n",
        out);
}

// Returns whether the command has a help text, and prints it if out is not null. With a null
// stream nothing is written, which is how parse_command_line tests a topic before the help is due.
bool print_command_help(FILE *out, std::string_view command) {
    for (const command_help &row : command_helps) {
        if (row.name == command) {
            // Written by length, because a string_view promises no closing NUL.
            if (out) std::fwrite(row.text.data(), 1, row.text.size(), out);
            return true;
        }
    }
    return false;
}

// Covers the words that exist just at the prompt, then the commands shared with the command line.
// Unlike print_command_help it needs a real stream, since its own rows are written without a null
// check.
bool print_prompt_command_help(FILE *out, std::string_view command) {
    // A static constant table, so it is not built again on each call. These rows stay out of the
    // shared table so that "qel help quit" on the command line does not find them.
    static constexpr command_help prompt_helps[] = {
        {"format",
         "usage: format [xml|rpc|json|compact|xpath]\n"
         "Shows the output format, or changes it for the commands that follow.\n"},
        {"quit",
         "usage: quit\n"
         "Leaves the prompt, as exit and Ctrl-D do.\n"},
        {"exit",
         "usage: exit\n"
         "Leaves the prompt, as quit and Ctrl-D do.\n"},
    };
    for (const command_help &row : prompt_helps) {
        if (row.name != command) continue;
        std::fwrite(row.text.data(), 1, row.text.size(), out);
        return true;
    }
    // A word that neither table knows gives false with nothing printed, which leaves the message
    // to the caller.
    return print_command_help(out, command);
}

// The examples come first because a plain router command needs no keyword at the prompt. The list
// has to follow the words the prompt accepts, and the longer help of a single word comes from
// print_prompt_command_help.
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
        "  help [COMMAND], quit\n"
        "Tab completes command words, then file names; Ctrl-C clears the line;\n"
        "Ctrl-D or quit leaves. History is kept in ~/.qel_history.\n",
        out);
}

// Returns one row of words for each usable line, in the order of the file and with duplicates
// kept. For "exec show clock => x # note" the row is "show", "clock". A table that cannot be
// opened gives no rows and no message, since the first getline then fails at once.
std::vector<std::vector<std::string>> command_table_words(const std::string &table_path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(table_path);
    std::string line;
    while (std::getline(in, line)) {
        // The comment is cut before the arrow is looked for, so an arrow inside a comment does not
        // make a row. A line that starts with # becomes empty and is skipped below.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        // The first arrow counts; a later one belongs to the right-hand side, which is not used
        // here.
        size_t arrow = line.find("=>");
        if (arrow == std::string::npos) continue;
        std::vector<std::string> words;
        size_t at = 0;
        // A view into line, valid until the next getline or change of line. The words are copied
        // out of it, so the rows do not depend on it.
        std::string_view head(line.data(), arrow);
        while (at < head.size()) {
            // Skips a run of blanks, so several spaces or tabs between words give no empty word.
            // If just blanks are left before the arrow, the loop ends.
            size_t start = head.find_first_not_of(" \t", at);
            if (start == std::string_view::npos) break;
            size_t end = head.find_first_of(" \t", start);
            // The last word may touch the arrow: in "exec show=> x" the head is "exec show", no
            // blank follows "show", and the word runs to the end of the head.
            if (end == std::string_view::npos) end = head.size();
            words.emplace_back(head.substr(start, end - start));
            at = end;
        }
        // A usable row needs its mode word and at least one more. This check comes before the
        // erase, so a row that is returned has one word or more.
        if (words.size() < 2 || (words[0] != "config" && words[0] != "exec")) continue;
        // The mode word belongs to the table and is not typed at the prompt, so it must not be
        // offered for completion.
        words.erase(words.begin());
        rows.push_back(std::move(words));
    }
    return rows;
}

}  // namespace qel_tool
