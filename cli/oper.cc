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
#include <functional>
#include <memory>
#include <unordered_set>

#include <libxml/tree.h>
#include <vem.h>

#include "cli/host_conversion.h"
#include "cli/kvtab.h"
#include "cli/parse.h"
#include "cli/child.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/settings.h"
#include "frame/text.h"
#include "frame/trace.h"
#include "gen/gen.h"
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

// What a show conversion keeps of a command's own output, for its message.
constexpr size_t show_message_max = 65536;

// What one show conversion keeps at most: distinct paths, and bytes of
// those paths and of their echo lines. Past either the command is stopped.
constexpr size_t default_paths_max = 1000000;
constexpr size_t kept_bytes_max = size_t(256) << 20;

// The command's standard error joins its output in the pipe.
constexpr const char *join_stderr = " 2>&1";

// The distinct paths a capture has kept, and their bytes.
class kept_paths {
public:
    kept_paths() : max_(show_paths_max()) {}
    // Whether path may be kept; false once the cap is reached (the path is
    // then not kept).
    bool keep(std::string_view path) {
        if (full_) return false;
        size_t h = std::hash<std::string_view>{}(path);
        if (seen_.count(h)) return true;
        if (seen_.size() >= max_ || bytes_ + path.size() > kept_bytes_max) {
            full_ = true;
            return false;
        }
        seen_.insert(h);
        bytes_ += path.size();
        return true;
    }
    // Counts bytes kept beside the paths (echo lines); false past the cap.
    bool add_bytes(size_t n) {
        bytes_ += n;
        if (bytes_ > kept_bytes_max) full_ = true;
        return !full_;
    }
    bool full() const { return full_; }
    size_t max() const { return max_; }

private:
    std::unordered_set<size_t> seen_;
    size_t bytes_ = 0;
    size_t max_;
    bool full_ = false;
};

// Where a capture stands: the lock on the EDM output file (none when that
// file was refused) and whether the capture may go on at all.
struct capture {
    capture_lock lock;
    bool parsed = true;            // false: the command does not parse, nothing ran
    bool gave_up = false;          // another capture held the files past the limit
    int start_error = 0;           // why the command could not be started (errno)
    kept_paths kept;               // what the capture holds; when full it was cut short
    show_capture *show = nullptr;  // when set, also the status and other output
};

// Runs the capture of command: takes the capture lock, empties both EDM
// files, runs the command's exec line with SYSDB_LIB_DEBUG_ACCESS=1 in its
// environment and hands every kept path of its access lines to sink. line
// (oper_line_size bytes) is the line buffer; it may be the command's own buffer, which is
// read before the first line. The lock stays held in c.lock for the caller.
template <typename Sink>
void run_capture(capture &c, const char *command, const char *caller, char *line, Sink &&sink) {
    if (c.lock.acquire(caller, capture_wait_seconds()) == capture_lock::timed_out) {
        c.gave_up = true;
        return;
    }
    reset_capture_file(edm_switch_file, caller);
    report_refusal(c.lock.refusal(), edm_output_file, caller);
    if (c.lock.fd() >= 0 && ftruncate(c.lock.fd(), 0) != 0)
        QEL_ERR(caller, "Cannot empty %s", edm_output_file);
    char *exec_line = parse_execute_api(command, parse_mode_exec);
    if (!exec_line) {
        c.parsed = false;
        return;
    }
    owned_text command_line(runnable_command_line(exec_line));

    // The exec line comes from the shell parser with every argument
    // shell-quoted, so running it through the shell runs only that command.
    // The access switch is set in the child's environment alone: the host's
    // later children must not inherit it.
    child_process child(caller);
    child.set_child_variable(sysdb_access_entry);
    if (!command_line || !child.start_shell(command_line.get())) {
        int error = command_line ? child.start_error() : ENOMEM;
        QEL_ERR(caller, "cannot start the show command: %s", std::strerror(error));
        c.start_error = error;
        if (c.show) c.show->exit_status = -1;
        return;
    }
    bool continued = false;
    bool other = false;  // the line being read is no access line
    while (child.read_line(line, oper_line_size, continued)) {
        if (!continued) other = !is_access_line(line);
        if (c.show && other && c.show->other_output.size() < show_message_max)
            c.show->other_output += line;
        // The rest of an over-long line is no line of its own.
        if (continued || !is_access_line(line)) continue;
        owned_text path(quoted_text(line));
        if (!path || !is_kept_path(path.get())) continue;
        if (!c.kept.keep(path.get()) || !sink(path.get())) break;
    }
    // Cut short, the command is stopped with all it started.
    child.finish(c.kept.full());
    if (c.show) {
        int status = child.wait_status();
        c.show->exit_status = child.timed_out() ? -1 : status;
        c.show->timed_out = child.timed_out();
    }
}

// A reading of the locked EDM output file from its start, through a
// descriptor of its own; null when there is none.
owned_file reopen_for_reading(int locked_fd) {
    if (locked_fd < 0 || lseek(locked_fd, 0, SEEK_SET) != 0) return nullptr;
    int fd = fcntl(locked_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return owned_file(f);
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

size_t show_paths_max() {
    const char *value = std::getenv("QEL_SHOW_PATHS_MAX");
    if (!value || !*value) return default_paths_max;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(value, &end, 10);
    if (*end || errno || n == 0 || value[0] == '-') return default_paths_max;
    return static_cast<size_t>(n);
}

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
    // A path whose bytes no document can carry would print ill-formed XML.
    return document_text(path);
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

namespace {

// The echo line of a kept path: printed, or kept for the caller (false
// when that would pass the cap of c, and nothing is kept).
bool echo_path(show_capture &show, capture &c, const char *kind, const char *path) {
    if (show.paths) {
        size_t n = std::strlen(kind) + std::strlen(path) + 1;
        if (!c.kept.add_bytes(n)) return false;
        show.paths->append(kind).append(path).push_back('\n');
    } else if (show.echo) {
        std::printf("%s%s\n", kind, path);
    }
    return true;
}

// Reports a capture cut short at its cap.
// The elements of one SysDB path read by a show command, as gen_yang adds
// them.
void generate_path(conversion_context &cx, const char *path, xmlDocPtr doc, xmlNodePtr insertion) {
    if (!insertion && cx.prints_document()) return;
    generate_reporting(cx, path, doc, insertion, nullptr);
}

void report_cut(const capture &c, const char *caller) {
    if (c.kept.full())
        QEL_ERR(caller, "the show command read more than %zu distinct paths or 256 MiB; stopped it",
                c.kept.max());
}

}  // namespace

show_run capture_show(conversion_context &cx, const char *command, char *line, xmlDocPtr doc,
                      xmlNodePtr insertion, show_capture &show) {
    indexed_document indexed(doc);
    cx.kv_table = fill_kvtab(command, &show.helper_failure);
    cx.kv_value = kvtab_value;
    capture c;
    if (show.keep_output) c.show = &show;
    run_capture(c, command, "handle_oper_command", line, [&](const char *path) {
        if (!echo_path(show, c, "SYSDB: ", path)) return false;
        generate_path(cx, path, doc, insertion);
        return true;
    });
    if (c.gave_up) return show_run::busy;

    if (owned_file edm = reopen_for_reading(c.lock.fd())) {
        bool continued = false;
        while (std::fgets(line, static_cast<int>(oper_line_size), edm.get())) {
            bool piece = continued;
            size_t n = std::strlen(line);
            continued = n > 0 && line[n - 1] != '\n';
            // The rest of an over-long line is no line of its own.
            if (piece) continue;
            char *path = edm_line_path(line);
            if (!path || !is_kept_path(path)) continue;
            if (!c.kept.keep(path) || !echo_path(show, c, "EDM: ", path)) break;
            generate_path(cx, path, doc, insertion);
        }
        edm.reset();
        unlink(edm_switch_file);
    } else {
        QEL_ERR("handle_oper_command", "Cannot open %s for read", edm_output_file);
    }
    c.lock.release();
    report_cut(c, "handle_oper_command");
    show.cut = c.kept.full();
    show.start_error = c.start_error;
    return c.parsed ? show_run::ran : show_run::not_parsed;
}

}  // namespace qel

extern "C" {

void handle_oper_command(char *command) {
    QEL_SERIALISED;
    using namespace qel;
    if (!command) return;
    host_conversion host;
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(host.cx, &insertion);
    if (!doc) return;
    show_capture capture;
    capture.echo = !host.cx.prints_compact();
    if (capture_show(host.cx, command, command, doc.get(), insertion, capture) != show_run::busy &&
        insertion->children)
        print_document(host.cx, doc.get());
    freekvTab();
}

uint32_t qel_cli_to_yang(const char *command, char ***xpaths, uint32_t *count) {
    QEL_SERIALISED;
    using namespace qel;
    host_conversion host;
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(host.cx, &insertion);
    if (!doc) return QEL_ERR_NOMEM;
    indexed_document indexed(doc.get());
    if (!command) return QEL_ERR_PARSE;

    char line[oper_line_size];
    capture c;
    run_capture(c, command, "qel_cli_to_yang", line, [&](const char *path) {
        generate_path(host.cx, path, doc.get(), insertion);
        return true;
    });
    c.lock.release();
    report_cut(c, "qel_cli_to_yang");
    if (c.gave_up) return QEL_ERR_BUSY;
    if (!c.parsed) return QEL_ERR_PARSE;
    if (c.start_error != 0) return static_cast<uint32_t>(c.start_error);
    if (c.kept.full()) return QEL_ERR_SHOW_FAILED;

    auto *queue = static_cast<vem_queue_t *>(vem_named_calloc_(1, sizeof(vem_queue_t), tag_forge, 0));
    if (!queue) return QEL_ERR_NOMEM;
    if (vem_queue_init(queue, 1) != 0) {
        vem_named_free(queue);
        return QEL_ERR_NOMEM;
    }
    queue_xpath(host.cx, xmlDocGetRootElement(doc.get()), queue);

    uint32_t n = vem_queue_size(queue);
    if (n == 0) {
        release_queue(queue, false);
        return 0;
    }
    // The array is released like its texts (qel_free), so it is a heap block
    // as they are, not a named one.
    auto *array = static_cast<char **>(std::calloc(n, sizeof(char *)));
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
        std::free(array);
    }
    return 0;
}

}  // extern "C"
