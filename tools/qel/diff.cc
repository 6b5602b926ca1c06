// qel diff OLD NEW: the change between two configuration files; and the
// source map of one file (qel file --map).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qel.h"
#include "tool.h"

namespace qel_tool {
namespace {

// One input: its text with NUL lines taken out, and what did not convert.
struct input {
    std::string path;
    // For "-" it is <stdin>, while path keeps the argument as given.
    std::string source;  // as reports name it
    std::string text;
    std::vector<line_problem> problems;
};

// Reads one file or the standard input into in. On failure it has already printed the reason, so
// callers only set their exit status.
bool read_side(const std::string &path, input &in) {
    in.path = path;
    in.source = path == "-" ? "<stdin>" : path;
    std::string error;
    if (!read_input(path, in.text, error)) {
        std::fprintf(stderr, "qel: %s: %s\n", in.source.c_str(), error.c_str());
        return false;
    }
    // The text is later handed to the library as a C string, which ends at its first NUL byte. A
    // NUL left in place would cut off the lines after it.
    take_out_nul_lines(in.text, in.problems);
    return true;
}

// The arg is the first element of run_diff's array of two inputs: index 0 is the old side, index 1
// the new one.
void collect_side(qel_side side, uint32_t line, const char *text, const char *reason, void *arg) {
    auto *sides = static_cast<input *>(arg);
    sides[side == QEL_SIDE_OLD ? 0 : 1].problems.push_back(
        {line, text ? text : "", reason ? reason : "does not convert"});
}

void report(const options &opts, input &in) {
    // Lines with NUL bytes were recorded before the conversion and the others during it, so the
    // list needs sorting before it is printed. It is sorted under --quiet too, which stops just
    // the printing.
    sort_problems(in.problems);
    if (opts.quiet) return;
    std::string out;
    append_report(out, in.source, in.problems);
    std::fputs(out.c_str(), stderr);
}

// The input that path names, under whatever name (a link, "./"), or null.
const std::string *input_named(const std::string &path, const std::string &old_path,
                               const std::string &new_path) {
    struct stat out;
    // An output path that cannot be looked up, such as a file that does not exist yet, is taken to
    // match no input.
    if (stat(path.c_str(), &out) != 0) return nullptr;
    for (const std::string *in : {&old_path, &new_path}) {
        struct stat info;
        // Device and inode number together identify a file, so two spellings of one path or a link
        // to it compare equal. The standard input has no path to look up and is passed over.
        if (*in != "-" && stat(in->c_str(), &info) == 0 && info.st_dev == out.st_dev && info.st_ino == out.st_ino)
            return in;
    }
    return nullptr;
}

}  // namespace

// Usage mistakes are found before any input is read. Then both sides are read, compared and
// reported, and the document is written last, so a partial conversion still produces output along
// with a failing status.
int run_diff(const options &opts, const std::string &old_path, const std::string &new_path) {
    if (old_path == "-" && new_path == "-") {
        std::fputs("qel: the standard input (-) can be read once only\n", stderr);
        return exit_usage;
    }
    // -o DIR puts the change in DIR/NAME.EXT after the new file's name,
    // which must not be one of the inputs.
    std::string out_path;
    if (!opts.out_dir.empty()) {
        out_path = opts.out_dir + "/" + stem_of(new_path) + "." + extension_of(opts.output);
        if (const std::string *in = input_named(out_path, old_path, new_path)) {
            std::fprintf(stderr, "qel: the document of %s would replace the input %s\n", new_path.c_str(),
                         in->c_str());
            return exit_usage;
        }
    }
    input sides[2];
    // The || stops at the first input that cannot be read, so the second is then not read at all.
    if (!read_side(old_path, sides[0]) || !read_side(new_path, sides[1])) return exit_failed;
    char *text = nullptr;
    uint32_t changes = 0;
    // The source names are passed just for --map; a null name asks for no line references. The
    // callback gets the whole sides array, since it serves both inputs.
    uint32_t rc = qel_diff_named(sides[0].text.c_str(), opts.map ? sides[0].source.c_str() : nullptr,
                                 sides[1].text.c_str(), opts.map ? sides[1].source.c_str() : nullptr,
                                 library_format(opts.output), &text, &changes, collect_side, sides);
    // Copied before the free; a null text becomes an empty document.
    std::string document = text ? text : "";
    qel_free(text);
    report(opts, sides[0]);
    report(opts, sides[1]);
    // A parse error is let through, because the change between the lines that did convert is still
    // worth printing. Other codes end the command without a document.
    if (rc != 0 && rc != QEL_ERR_PARSE) {
        std::fprintf(stderr, "qel: diff: %s\n", qel_strerror(rc));
        return exit_failed;
    }
    // Lines taken out for NUL bytes make the status a failure even when the library itself
    // returned 0.
    int status = rc == 0 && sides[0].problems.empty() && sides[1].problems.empty() ? exit_ok
                                                                                   : exit_failed;
    // With --exit-code, two inputs that converted fully but differ by one change give exit_failed,
    // not exit_ok.
    if (opts.exit_code && changes != 0) status = exit_failed;
    document = finish_document(opts, std::move(document), take_message_ids(1));
    if (opts.out_dir.empty()) {
        if (!write_stdout(document)) return exit_failed;
        return status;
    }
    if (!make_output_folder(opts.out_dir)) return exit_failed;
    if (std::string why = write_file_atomically(out_path, document); !why.empty()) {
        std::fprintf(stderr, "qel: cannot write %s: %s\n", out_path.c_str(), why.c_str());
        return exit_failed;
    }
    return status;
}

// Handles the files one by one; a file that fails sets the status and the loop goes on to the
// next, so one bad file does not hide the maps of the others.
int run_file_map(const options &opts, const std::vector<std::string> &paths) {
    int status = exit_ok;
    for (const std::string &path : paths) {
        input in;
        if (!read_side(path, in)) {
            status = exit_failed;
            continue;
        }
        // Carries the state for both callbacks, as a captureless lambda can reach it just through
        // arg. The pointers refer to in, which outlives the qel_map_config call.
        struct sink {
            std::string out;
            const std::string *source;
            std::vector<line_problem> *problems;
        } s{{}, &in.source, &in.problems};
        uint32_t rc = qel_map_config(
            in.text.c_str(),
            [](uint32_t line, const char *xpath, const char *value, void *arg) {
                auto *s = static_cast<sink *>(arg);
                s->out += *s->source + ":" + std::to_string(line) + ": " + xpath;
                // A null value leaves the line at FILE:LINE: XPATH, with no blank after it.
                if (value) {
                    s->out += ' ';
                    s->out += value;
                }
                s->out += '\n';
            },
            [](uint32_t line, const char *text, const char *reason, void *arg) {
                static_cast<sink *>(arg)->problems->push_back({line, text, reason});
            },
            &s);
        report(opts, in);
        if (rc != 0 && rc != QEL_ERR_PARSE) {
            std::fprintf(stderr, "qel: %s: %s\n", in.source.c_str(), qel_strerror(rc));
            status = exit_failed;
            continue;
        }
        if (rc != 0 || !in.problems.empty()) status = exit_failed;
        // The map of the lines that did convert is printed even after a parse error. It is
        // gathered whole first, so the report on stderr comes before it.
        if (!write_stdout(s.out)) status = exit_failed;
    }
    return status;
}

}  // namespace qel_tool
