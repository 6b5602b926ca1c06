// qel-meta: writes qel's metadata files and command table from YANG modules,
// or checks a hand-written metadata folder against them.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "meta_tool.h"

#ifndef QEL_VERSION
// Used only when the build does not define the version itself.
#define QEL_VERSION "0.1.0"
#endif

namespace qel_meta {
namespace {

constexpr const char *usage_text =
    "usage: qel-meta [-p YANGDIR]... -o OUTDIR [--sample] MODULE...\n"
    "       qel-meta --check META [-p YANGDIR]... MODULE...\n"
    "Writes qel's metadata and command table for YANG modules, or checks a\n"
    "metadata folder against them.\n"
    "\n"
    "  -p, --path YANGDIR   look for modules and their imports in YANGDIR (repeatable)\n"
    "  -o, --output OUTDIR  write OUTDIR/meta/MODULE.xml for each module with data\n"
    "                       nodes, augments or identities, and OUTDIR/commands.txt\n"
    "  --sample             also write OUTDIR/sample.cfg, one command per\n"
    "                       configuration leaf with a value its type takes\n"
    "  --check META         report, as FILE:LINE: REASON, every node of the\n"
    "                       metadata files in META that the modules do not have,\n"
    "                       and wrong keys, kp-path placeholders, kinds, config\n"
    "                       and types; exit 1 when there is any\n"
    "  -h, --help           print this help\n"
    "  --version            print the version\n"
    "\n"
    "A MODULE is a module name, found in the YANGDIRs, or the path of a .yang or\n"
    ".yin file. Then: qel --meta OUTDIR/meta --commands OUTDIR/commands.txt\n";

// After a successful parse without help or version, exactly one of output and check is set and
// modules is not empty.
struct command_line {
    std::vector<std::string> folders;
    std::vector<std::string> modules;
    std::string output;
    std::string check;
    bool sample = false;
    bool help = false;
    bool version = false;
};

// False with a message in error when the arguments make no run.
bool parse(int argc, char **argv, command_line &cl, std::string &error) {
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        // Takes the next argument whatever it looks like, even with a leading '-', and moves i
        // past it so that the loop does not read it again.
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            cl.help = true;
        } else if (arg == "--version") {
            cl.version = true;
        } else if (arg == "-p" || arg == "--path") {
            std::string folder;
            if (!value(folder)) return false;
            cl.folders.push_back(folder);
        } else if (arg == "-o" || arg == "--output") {
            if (!value(cl.output)) return false;
        } else if (arg == "--check") {
            if (!value(cl.check)) return false;
        } else if (arg == "--sample") {
            cl.sample = true;
        } else if (arg == "--") {
            // Everything after "--" is a module, even with a leading '-'. The inner loop takes i
            // to argc, which ends the outer one too.
            for (i++; i < argc; i++) cl.modules.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + std::string(arg);
            return false;
        } else {
            // A lone "-" also lands here, since the option test asks for more than one character.
            cl.modules.emplace_back(arg);
        }
    }
    // Help and version need no other arguments, so the checks below are skipped for them.
    if (cl.help || cl.version) return true;
    // Equal means both given or neither, and each is an error. An empty value counts as not given.
    if (cl.output.empty() == cl.check.empty()) {
        error = "give either -o OUTDIR or --check META";
        return false;
    }
    if (cl.sample && cl.output.empty()) {
        error = "--sample goes with -o OUTDIR";
        return false;
    }
    if (cl.modules.empty()) {
        error = "no MODULE given";
        return false;
    }
    return true;
}

// Creates only the last part of the path, so its parent must exist; generate() therefore makes
// OUTDIR before OUTDIR/meta.
bool make_folder(const std::string &path, std::string &error) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat info;
        // EEXIST also comes back for a plain file, so the kind is checked here.
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        error = path + ": not a folder";
        return false;
    }
    error = path + ": " + std::strerror(errno);
    return false;
}

bool write_file(const std::string &path, const std::string &text, std::string &error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file << text;
    // Closed by hand because buffered text may reach the disk only now; a full disk would go
    // unnoticed if the destructor did it.
    if (file) file.close();
    if (!file) {
        // A stream can fail without setting errno; EIO then avoids a message that reports success.
        error = path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// Status 2 stands for a run that failed, apart from the 1 that --check gives for findings.
int fail(const std::string &message) {
    std::fprintf(stderr, "qel-meta: %s\n", message.c_str());
    return 2;
}

// Writes the metadata, then the command table, then the sample. The first failure ends the run,
// leaves the files already written in place and drops the warnings gathered so far, which are
// printed only at the end.
int generate(const schema &model, const command_line &cl) {
    std::string error;
    std::string meta = cl.output + "/meta";
    if (!make_folder(cl.output, error) || !make_folder(meta, error)) return fail(error);
    std::set<std::string> written;
    for (const lys_module *module : model.written()) {
        std::string name = std::string(module->name) + ".xml";
        if (!write_file(meta + "/" + name, metadata_document(model, module), error)) return fail(error);
        // Serves both the search for left-over files and the count printed at the end.
        written.insert(name);
    }
    std::vector<std::string> warnings;
    std::vector<command_row> rows = command_rows(model, warnings);
    if (!write_file(cl.output + "/commands.txt", command_table(rows), error)) return fail(error);
    if (cl.sample && !write_file(cl.output + "/sample.cfg", sample_configuration(model, rows, warnings), error))
        return fail(error);
    // qel loads every file of the folder: one left from another run would
    // join this model.
    if (DIR *dir = opendir(meta.c_str())) {
        // Left-over files are only named, not removed. If the folder cannot be opened the search
        // is skipped, as the output is already written.
        while (const dirent *entry = readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name.size() > 4 && name.ends_with(".xml") && !written.count(std::string(name)))
                warnings.push_back(meta + "/" + std::string(name) + " was not written by this run, and qel will load it too");
        }
        closedir(dir);
    }
    // Warnings go to stderr and do not change the exit status.
    for (const std::string &warning : warnings) std::fprintf(stderr, "qel-meta: %s\n", warning.c_str());
    std::printf("%s: %zu metadata files; %s/commands.txt: %zu commands\n", meta.c_str(), written.size(),
                cl.output.c_str(), rows.size());
    return 0;
}

}  // namespace
}  // namespace qel_meta

// Exits with 0 on success, 1 when --check has findings, and 2 when the arguments, the modules or a
// file make the run fail.
int main(int argc, char **argv) {
    using namespace qel_meta;
    command_line cl;
    std::string error;
    if (!parse(argc, argv, cl, error)) {
        std::fprintf(stderr, "qel-meta: %s\n%s", error.c_str(), usage_text);
        return 2;
    }
    if (cl.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("qel-meta %s\n", QEL_VERSION);
        return 0;
    }
    schema model;
    if (!model.load(cl.folders, cl.modules, error)) return fail(error);
    if (!cl.check.empty()) {
        int found = check_metadata(model, cl.check, stdout, error);
        if (found < 0) return fail(error);
        // The count is not used as the status itself: only its low eight bits reach the shell, so
        // 256 findings would look like none.
        return found == 0 ? 0 : 1;
    }
    return generate(model, cl);
}
