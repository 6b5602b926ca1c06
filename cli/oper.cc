// Operational command conversion: the SysDB access capture and its two
// front-ends, handle_oper_command (prints the document) and qel_cli_to_yang
// (returns the document's XPaths).
#include "cli/oper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libxml/tree.h>
#include <vem.h>

#include "cli/parse.h"
#include "frame/owned.h"
#include "frame/settings.h"
#include "frame/trace.h"
#include "meta/model.h"
#include "output/writers.h"
#include "output/xpaths.h"
#include "qel.h"

namespace qel {

namespace {

constexpr std::string_view access_prefixes[] = {
    "SYSDB LIB: DATALIST",
    "SYSDB LIB: GET",
    "SYSDB LIB: CHUNK",
    "SYSDB LIB: LIST",
};
constexpr std::string_view kept_prefix = "/oper";
constexpr std::string_view dropped_prefixes[] = {"/oper/tty/gl/", "/ipc/"};

constexpr std::string_view edm_prefix = "(Req Id:";
constexpr const char *edm_forwarded = "Forwarded";
constexpr const char *edm_oper_quote = "'/oper/";

// The command's standard error joins its output in the pipe.
constexpr const char *join_stderr = " 2>&1";

// Reports what was found at a capture file's name instead of a regular file.
void report_refused(const char *name, const char *caller) {
    struct stat st{};
    if (lstat(name, &st) != 0) return;
    if (S_ISLNK(st.st_mode))
        QEL_ERR(caller, "Refusing %s: a symbolic link", name);
    else if (!S_ISREG(st.st_mode))
        QEL_ERR(caller, "Refusing %s: not a regular file", name);
}

// Opens the EDM output file for reading, refusing a link and anything but a
// regular file (O_NONBLOCK keeps a planted FIFO from blocking the open).
owned_file open_edm_output() {
    int fd = open(edm_output_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return owned_file(f);
}

// Runs the capture of command: empties both EDM files, runs the command's
// exec line with SYSDB_LIB_DEBUG_ACCESS set and hands every kept path of its
// access lines to sink. line (oper_line_size bytes) is the line buffer; it
// may be the command's own buffer, which is read before the first line.
// Returns false when the command does not parse (nothing is run).
template <typename Sink>
bool run_capture(const char *command, const char *caller, char *line, Sink &&sink) {
    reset_capture_file(edm_switch_file, caller);
    reset_capture_file(edm_output_file, caller);
    char *exec_line = parse_execute_api(command, parse_mode_exec);
    if (!exec_line) return false;
    owned_text command_line(runnable_command_line(exec_line));

    setenv(sysdb_access_variable, "1", 1);
    // The exec line comes from the shell parser with every argument
    // shell-quoted, so running it through the shell runs only that command.
    FILE *output = command_line ? popen(command_line.get(), "r") : nullptr;
    if (!output) return true;
    while (std::fgets(line, static_cast<int>(oper_line_size), output)) {
        if (!is_access_line(line)) continue;
        owned_text path(quoted_text(line));
        if (path && is_kept_path(path.get())) sink(path.get());
    }
    pclose(output);
    return true;
}

// A new document with the skeleton of the current settings; null when none
// could be made.
owned_doc new_document(xmlNodePtr *insertion) {
    owned_doc doc(xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0")));
    if (!doc) return nullptr;
    *insertion = nullptr;
    build_skeleton(doc.get(), insertion);
    if (!*insertion) return nullptr;
    return doc;
}

// Releases every entry of queue and the XPath texts they hold when
// with_texts, then the queue head.
void release_queue(vem_queue_t *queue, bool with_texts) {
    while (auto *ref = static_cast<str_ref *>(vem_queue_dequeue(queue))) {
        if (with_texts) std::free(ref->str1);
        vem_named_free(ref);
    }
    vem_named_free(queue);
}

}  // namespace

char *quoted_text(const char *line) {
    if (!line) return nullptr;
    const char *open = std::strchr(line, '\'');
    if (!open) return nullptr;
    const char *start = open + 1;
    const char *close = std::strchr(start, '\'');
    return close ? strndup(start, static_cast<size_t>(close - start)) : strdup(start);
}

bool is_access_line(std::string_view line) {
    for (std::string_view prefix : access_prefixes)
        if (line.starts_with(prefix)) return true;
    return false;
}

bool is_kept_path(std::string_view path) {
    if (!path.starts_with(kept_prefix)) return false;
    for (std::string_view prefix : dropped_prefixes)
        if (path.starts_with(prefix)) return false;
    return true;
}

char *edm_line_path(char *line) {
    if (!line || !std::string_view(line).starts_with(edm_prefix)) return nullptr;
    if (!std::strstr(line, edm_forwarded)) return nullptr;
    char *quote = std::strstr(line, edm_oper_quote);
    if (!quote) return nullptr;
    char *path = quote + 1;
    char *close = std::strchr(path, '\'');
    if (!close) return nullptr;
    *close = '\0';
    return path;
}

char *runnable_command_line(char *exec_line) {
    if (!exec_line) return nullptr;
    if (char *quotes = std::strstr(exec_line, "\"\"")) quotes[0] = quotes[1] = ' ';
    size_t length = std::strlen(exec_line);
    char *line = string_append(&exec_line, join_stderr, 0);
    // string_append keeps the old text when it cannot grow: run nothing then.
    if (std::strlen(line) == length) {
        std::free(line);
        return nullptr;
    }
    return line;
}

bool reset_capture_file(const char *name, const char *caller) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        report_refused(name, caller);
        return false;
    }
    struct stat st{};
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) report_refused(name, caller);
    return regular;
}

}  // namespace qel

extern "C" {

void handle_oper_command(char *command) {
    using namespace qel;
    if (!command) return;
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(&insertion);
    if (!doc) return;
    getkvTab(command);

    bool echo = settings.type_print != 4;
    run_capture(command, "handle_oper_command", command, [&](const char *path) {
        if (echo) std::printf("SYSDB: %s\n", path);
        gen_yang(path, doc.get(), insertion, nullptr);
    });
    unsetenv(sysdb_access_variable);

    if (owned_file edm = open_edm_output()) {
        while (std::fgets(command, static_cast<int>(oper_line_size), edm.get())) {
            char *path = edm_line_path(command);
            if (!path || !is_kept_path(path)) continue;
            if (echo) std::printf("EDM: %s\n", path);
            gen_yang(path, doc.get(), insertion, nullptr);
        }
        edm.reset();
        unlink(edm_switch_file);
    } else {
        QEL_ERR("handle_oper_command", "Cannot open %s for read", edm_output_file);
    }

    if (insertion->children) print_document(doc.get());
    freekvTab();
}

uint32_t qel_cli_to_yang(const char *command, char ***xpaths, uint32_t *count) {
    using namespace qel;
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(&insertion);
    if (!doc) return QEL_ERR_NOMEM;
    if (!command) return QEL_ERR_PARSE;

    char line[oper_line_size];
    bool parsed = run_capture(command, "qel_cli_to_yang", line, [&](const char *path) {
        gen_yang(path, doc.get(), insertion, nullptr);
    });
    if (!parsed) return QEL_ERR_PARSE;

    auto *queue = static_cast<vem_queue_t *>(vem_named_calloc_(1, sizeof(vem_queue_t), tag_forge, 0));
    if (!queue) return QEL_ERR_NOMEM;
    if (vem_queue_init(queue, 1) != 0) {
        vem_named_free(queue);
        return QEL_ERR_NOMEM;
    }
    queue_xpath(xmlDocGetRootElement(doc.get()), queue);

    uint32_t n = vem_queue_size(queue);
    if (n == 0) {
        release_queue(queue, false);
        return 0;
    }
    auto *array = static_cast<char **>(vem_named_calloc_(n, sizeof(char *), tag_forge, 0));
    if (!array) {
        release_queue(queue, true);
        return QEL_ERR_NOMEM;
    }
    uint32_t copied = 0;
    for (void *e = vem_queue_peek_head(queue); e && copied < n; e = vem_queue_get_next(e))
        array[copied++] = static_cast<str_ref *>(e)->str1;
    if (xpaths && count) {
        release_queue(queue, false);
        *xpaths = array;
        *count = copied;
    } else {
        // Nowhere to hand the XPaths to: release them here.
        release_queue(queue, true);
        vem_named_free(array);
    }
    return 0;
}

}  // extern "C"
