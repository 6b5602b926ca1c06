// Start-up and shut-down: the trace buffers, the global trees, the path tree
// and the loading of every metadata file of KP_YANG_META_PATH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <shell_parser.h>

#include "frame/serial.h"
#include "frame/settings.h"
#include "frame/trace.h"
#include "load/lifecycle.h"
#include "load/loader.h"
#include "load/stream.h"
#include "meta/arena.h"
#include "meta/identities.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace qel {

namespace {

constexpr const char *err_buffer = "qel/err";
constexpr const char *trc_buffer = "qel/trc";

int open_trace(const char *name, ltrace_handle_t *handle) {
    return ltrace_init3(name, 0, 0, 128000, 32768000, 0, handle);
}

// Whether the file at name is still the one open as fd.
bool still_named(int fd, const char *name) {
    struct stat open_st {};
    struct stat named_st {};
    return fstat(fd, &open_st) == 0 && lstat(name, &named_st) == 0 && open_st.st_dev == named_st.st_dev &&
           open_st.st_ino == named_st.st_ino;
}

vem_avl_tree_t *new_tree_head(vem_avl_compare_fn cmp) {
    auto *head = static_cast<vem_avl_tree_t *>(new_record(sizeof(vem_avl_tree_t), tag_forge, "qel_init"));
    if (head) vem_avl_tree_init(head, cmp, 0);
    return head;
}

void destroy_tree(vem_avl_tree_t *&head, vem_avl_release_fn release) {
    if (!head) return;
    vem_avl_tree_destroy(head, release, nullptr);
    vem_named_free(head);
    head = nullptr;
}

// Everything start-up loaded: the two trees, the nodes it did not keep and
// the path tree below path_root, which stays.
void release_model() {
    destroy_tree(yang_modules, release_yang_module);
    destroy_tree(yang_roots, release_yang_node);
    release_dropped_nodes();
    release_identities();
    release_type_facts();
    release_path_tree();
    arena_release();  // the records of all of the above, at once
}

// The first module of a name is kept in both trees; any other root is
// dropped, and its nodes' paths with it: none of them converts.
void keep_root(yang_node *root) {
    if (yang_module *module = module_of(root)) {
        if (vem_avl_insert(yang_modules, module) == 0) {
            if (vem_avl_insert(yang_roots, root) == 0) return;
            vem_avl_remove(yang_modules, module);
        }
    }
    withdraw_root_registrations();
    drop_node(root);
}

bool is_meta_file(std::string_view name) { return name.size() >= 4 && name.ends_with(".xml"); }

// libxml2 would print its own diagnostics on stderr; a file that does not
// parse is reported in the error trace instead, with libxml2's first message
// and its line, which name the fault better than the later ones.
struct xml_first_error {
    bool seen = false;
    int line = 0;
    char message[512] = "";
};

void keep_first_xml_error(void *context, xmlErrorPtr error) {
    auto *first = static_cast<xml_first_error *>(context);
    if (first->seen || !error || error->level < XML_ERR_ERROR) return;
    first->seen = true;
    first->line = error->line;
    std::snprintf(first->message, sizeof first->message, "%s",
                  error->message ? error->message : "parse error");
    size_t length = std::strlen(first->message);
    while (length > 0 && (first->message[length - 1] == '\n' || first->message[length - 1] == ' '))
        first->message[--length] = '\0';
}

// Opens a metadata file for reading without blocking: a FIFO or device
// planted under a ".xml" name must not stall start-up. Returns -1 for
// anything that is not a regular file.
int open_meta_file(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool has_entities(xmlDtdPtr dtd) { return dtd && (dtd->entities || dtd->pentities); }

// Whether any text or attribute value below node is longer than the limit.
bool holds_oversized_text(xmlNodePtr node) {
    for (; node; node = node->next) {
        if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content &&
            std::strlen(reinterpret_cast<const char *>(node->content)) > meta_text_limit)
            return true;
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
            if (holds_oversized_text(attr->children)) return true;
        if (holds_oversized_text(node->children)) return true;
    }
    return false;
}

// Why a parsed metadata file is refused, or null when it is not: entities
// would let a small file expand into gigabytes of text when read.
const char *refusal_of(xmlDocPtr doc) {
    if (has_entities(doc->intSubset) || has_entities(doc->extSubset)) return "it declares entities";
    if (holds_oversized_text(doc->children)) return "it holds a text over 1 MB";
    return nullptr;
}

// Runs parse on the open file fd with libxml2's messages going to first
// instead of stderr, then closes fd; parse's result.
template <typename Parse>
auto parse_keeping_first_error(xml_first_error &first, int fd, Parse parse) {
    xmlStructuredErrorFunc saved_handler = xmlStructuredError;
    void *saved_context = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&first, keep_first_xml_error);
    auto result = parse();
    xmlSetStructuredErrorFunc(saved_context, saved_handler);
    close(fd);
    return result;
}

// Loads a file through a parsed document: what yang_load_meta is given.
void load_document(const char *path) {
    xmlDocPtr doc = nullptr;
    xml_first_error first;
    if (int fd = open_meta_file(path); fd >= 0)
        doc = parse_keeping_first_error(first, fd, [&] { return xmlReadFd(fd, path, nullptr, XML_PARSE_COMPACT); });
    if (doc) {
        if (const char *why = refusal_of(doc)) {
            QEL_ERR("load_meta", "skipped '%s': %s", path, why);
        } else {
            yang_node *root = nullptr;
            if (yang_load_meta(xmlDocGetRootElement(doc), &root) == 1) keep_root(root);
        }
        xmlFreeDoc(doc);
    } else {
        // One record, also for a folder, FIFO or device under a ".xml" name;
        // qel_metadata_error gives libxml2's reason on demand.
        QEL_ERR("load_meta", "error: could not parse file '%s'", path);
    }
}

bool streaming = true;
size_t streamed_files = 0;  // by the last start-up

// Parses a file without building its document, which is most of start-up's
// time; false when the file must go through load_document, which then also
// gives every message about it.
bool parse_streamed(meta_stream *stream, const char *path) {
    int fd = open_meta_file(path);
    if (fd < 0) return false;
    xml_first_error ignored;  // load_document reports a file that does not parse
    return parse_keeping_first_error(ignored, fd,
                                     [&] { return meta_stream_parse_fd(stream, fd, path, XML_PARSE_COMPACT); });
}

void load_parsed(meta_stream *stream) {
    streamed_files++;
    yang_node *root = nullptr;
    if (meta_stream_load(stream, &root) == 1) keep_root(root);
}

void show_progress() {
    if (console_mode) {
        std::fputs(".", stdout);
        std::fflush(stdout);
    }
}

// Loads the metadata files of an open directory in its order, each entry
// noted in the trace first.
void load_directory(DIR *dir, const char *directory) {
    meta_stream *stream = streaming ? meta_stream_open() : nullptr;
    while (const dirent *entry = readdir(dir)) {
        QEL_TRC("qel_init", "File=%s", entry->d_name);
        if (!is_meta_file(entry->d_name)) continue;
        char path[4097];
        std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        xmlCheckVersion(20901);
        if (stream && parse_streamed(stream, path)) load_parsed(stream);
        else load_document(path);
        show_progress();
    }
    meta_stream_close(stream);
}

}  // namespace

void use_meta_streaming(bool on) { streaming = on; }

size_t streamed_file_count() { return streamed_files; }

void remove_idle_capture_files() {
    for (int attempt = 0; attempt < 3; attempt++) {
        int fd = open(edm_output_file, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) break;  // a link or the like: no capture of ours uses it
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return;  // a capture is running: leave its files
        }
        if (!still_named(fd, edm_output_file)) {
            close(fd);
            continue;
        }
        unlink(edm_output_file);
        unlink(edm_switch_file);
        close(fd);
        return;
    }
    // unlink removes a symbolic link itself, never what it points at.
    unlink(edm_output_file);
    unlink(edm_switch_file);
}

}  // namespace qel

using namespace qel;

extern "C" {

const char *KP_YANG_META_PATH = "/pkg/yang/meta";

uint32_t qel_init(void) {
    QEL_SERIALISED;
    // libxml2 sets up its globals here, on one thread, before conversions
    // on several threads make documents.
    xmlInitParser();
    if (int rc = open_trace(err_buffer, &qel_ltrace_err)) {
        const char *why = cerr_strerror(rc);
        std::fprintf(stderr, "Could not initialize QEL error ltrace, error: %s", why ? why : "");
        return static_cast<uint32_t>(rc);
    }
    if (int rc = open_trace(trc_buffer, &qel_ltrace_trc)) {
        const char *why = cerr_strerror(rc);
        std::fprintf(stderr, "Could not initialize QEL log ltrace, error: %s", why ? why : "");
        return static_cast<uint32_t>(rc);
    }
    QEL_TRC("qel_init", "qel_init");

    // A second start-up without shut-down reloads from scratch.
    release_model();
    streamed_files = 0;
    release_literal_table();

    if (!path_root) {
        path_root = static_cast<tree_node *>(new_record(sizeof(tree_node), tag_forge, "qel_init"));
        if (!path_root) return QEL_ERR_NOMEM;
    }
    yang_modules = new_tree_head(name_cmp);
    yang_roots = yang_modules ? new_tree_head(yang_node_cmp) : nullptr;
    if (!yang_roots) {
        destroy_tree(yang_modules, release_yang_module);
        return QEL_ERR_NOMEM;
    }

    const char *directory = KP_YANG_META_PATH ? KP_YANG_META_PATH : "";
    DIR *dir = opendir(directory);
    if (!dir) {
        int masked = errno & 0x1FF;
        QEL_ERR("qel_init", "could not open directory %s", directory);
        QEL_TRC("qel_init", "qel_init, done loading metadata.");
        if (masked != 0) {
            // A failed start-up leaves the library as before any: not loaded.
            release_model();
            return static_cast<uint32_t>(masked);
        }
    } else {
        load_directory(dir, directory);
        closedir(dir);
        QEL_TRC("qel_init", "qel_init, done loading metadata.");
    }
    remove_idle_capture_files();
    fit_literal_table();
    // Once for the whole load: a call per file returns nothing more and makes
    // a reload after qel_deinit walk every chunk left free, file after file.
    malloc_trim(0);
    return 0;
}

char *qel_metadata_error(const char *path) {
    QEL_SERIALISED;
    if (!path) return nullptr;
    int fd = open_meta_file(path);
    if (fd < 0) return nullptr;
    xml_first_error first;
    xmlDocPtr doc = parse_keeping_first_error(
        first, fd, [&] { return xmlReadFd(fd, path, nullptr, XML_PARSE_COMPACT); });
    if (doc) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    if (!first.seen) return nullptr;
    char *text = nullptr;
    int length = first.line > 0 ? asprintf(&text, "%s:%d: %s", path, first.line, first.message)
                                : asprintf(&text, "%s: %s", path, first.message);
    return length < 0 ? nullptr : text;
}

uint32_t qel_init_dir(const char *meta_dir) {
    QEL_SERIALISED;
    if (!meta_dir) return QEL_ERR_ARGUMENT;
    const char *saved = KP_YANG_META_PATH;
    KP_YANG_META_PATH = meta_dir;
    uint32_t rc = qel_init();
    KP_YANG_META_PATH = saved;
    return rc;
}

uint32_t qel_init_paths(const char *meta_dir, const char *commands) {
    QEL_SERIALISED;
    // The table first: one that cannot be read leaves the model as it was.
    if (commands) {
        int rc = shell_parser_load_commands(commands);
        if (rc != 0) return static_cast<uint32_t>(rc);
    }
    return meta_dir ? qel_init_dir(meta_dir) : qel_init();
}

void qel_deinit(void) {
    QEL_SERIALISED;
    QEL_TRC("qel_deinit", "qel_deinit");
    release_model();
    QEL_TRC("qel_deinit", "qel_deinit, cleared yang_modules & yang_roots");
    release_literal_table();
    QEL_TRC("qel_deinit", "qel_deinit, cleared literal table");
    remove_idle_capture_files();
    malloc_trim(0);
    QEL_TRC("qel_deinit", "qel_deinit, done");
    qel_ltrace_trc = 0;
    qel_ltrace_err = 0;
}

uint32_t qel_trace_reset(const char *name) {
    QEL_SERIALISED;
    if (!name) return 0;
    if (std::strcmp(name, err_buffer) == 0) {
        ltrace_delete(err_buffer);
        return static_cast<uint32_t>(open_trace(err_buffer, &qel_ltrace_err));
    }
    if (std::strcmp(name, trc_buffer) == 0) {
        ltrace_delete(trc_buffer);
        return static_cast<uint32_t>(open_trace(trc_buffer, &qel_ltrace_trc));
    }
    return 0;
}

}  // extern "C"
