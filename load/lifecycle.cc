// Start-up and shut-down: the trace buffers, the global trees, the path tree
// and the loading of every metadata file of KP_YANG_META_PATH.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libxml/globals.h>
#include <libxml/parser.h>

#include "frame/capture.h"
#include "frame/serial.h"
#include "frame/settings.h"
#include "frame/trace.h"
#include "load/loader.h"
#include "load/stream.h"
#include "meta/arena.h"
#include "meta/model.h"
#include "pathtree/tree.h"

namespace qel {

namespace {

constexpr const char *err_buffer = "qel/err";
constexpr const char *trc_buffer = "qel/trc";

int open_trace(const char *name, ltrace_handle_t *handle) {
    return ltrace_init3(name, 0, 0, 128000, 32768000, 0, handle);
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
    release_path_tree();
    arena_release();  // the records of all of the above, at once
}

// The first module of a name is kept in both trees; any other root is
// dropped, yet lives on as long as the path tree may refer to it.
void keep_root(yang_node *root) {
    if (yang_module *module = module_of(root)) {
        if (vem_avl_insert(yang_modules, module) == 0) {
            if (vem_avl_insert(yang_roots, root) == 0) return;
            vem_avl_remove(yang_modules, module);
        }
    }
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
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Longest text a metadata file may hold in one text node or attribute.
constexpr size_t meta_text_limit = 1 << 20;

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

// Loads a file through a parsed document: what yang_load_meta is given.
void load_document(const char *path) {
    xmlDocPtr doc = nullptr;
    xml_first_error first;
    if (int fd = open_meta_file(path); fd >= 0) {
        xmlStructuredErrorFunc saved_handler = xmlStructuredError;
        void *saved_context = xmlStructuredErrorContext;
        xmlSetStructuredErrorFunc(&first, keep_first_xml_error);
        doc = xmlReadFd(fd, path, nullptr, XML_PARSE_COMPACT);
        xmlSetStructuredErrorFunc(saved_context, saved_handler);
        close(fd);
    }
    if (doc) {
        if (const char *why = refusal_of(doc)) {
            QEL_ERR("load_meta", "skipped '%s': %s", path, why);
        } else {
            yang_node *root = nullptr;
            if (yang_load_meta(xmlDocGetRootElement(doc), &root) == 1) keep_root(root);
        }
        xmlFreeDoc(doc);
    } else {
        if (first.seen && first.line > 0)
            QEL_ERR("load_meta", "%s:%d: %s", path, first.line, first.message);
        else if (first.seen)
            QEL_ERR("load_meta", "%s: %s", path, first.message);
        // Also what a folder, FIFO or device under a ".xml" name gives.
        QEL_ERR("load_meta", "error: could not parse file '%s'", path);
    }
}

bool streaming = true;
size_t streamed_files = 0;  // by the last start-up

// Parses a file without building its document, which is most of start-up's
// time; false when the file must go through load_document, which then also
// gives every message about it. Safe on any thread.
bool parse_streamed(meta_stream *stream, const char *path) {
    int fd = open_meta_file(path);
    if (fd < 0) return false;
    xml_first_error ignored;  // load_document reports a file that does not parse
    xmlStructuredErrorFunc saved_handler = xmlStructuredError;  // libxml2 keeps these per thread
    void *saved_context = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&ignored, keep_first_xml_error);
    bool parsed = meta_stream_parse_fd(stream, fd, path, XML_PARSE_COMPACT);
    xmlSetStructuredErrorFunc(saved_context, saved_handler);
    close(fd);
    return parsed;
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

// Metadata files parsed ahead of the loader by worker threads. The model is
// still built on the loading thread, file by file in directory order, so
// its records, registrations and messages come in the same order as when
// one thread does everything.
class parse_ahead {
public:
    explicit parse_ahead(const std::vector<std::string> &paths) : paths_(paths) {}

    parse_ahead(const parse_ahead &) = delete;
    parse_ahead &operator=(const parse_ahead &) = delete;

    ~parse_ahead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread &t : threads_) t.join();
        for (meta_stream *s : streams_) meta_stream_close(s);
    }

    // Opens the streams and starts up to workers threads; false when not
    // even the streams could be made. Fewer threads only slow it down: the
    // loading thread parses what no worker has taken.
    bool start(size_t window, unsigned workers) {
        try {
            results_.assign(paths_.size(), pending);
            streams_.reserve(window);
            for (size_t i = 0; i < window; i++) {
                meta_stream *s = meta_stream_open();
                if (!s) return false;
                streams_.push_back(s);
            }
            for (unsigned w = 0; w < workers; w++) threads_.emplace_back([this] { work(); });
        } catch (const std::exception &) {
            return !streams_.empty() && streams_.size() == window;
        }
        return true;
    }

    // The stream of file i once parsed, or null when the file must go
    // through a document.
    meta_stream *wait(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (next_ == i) {  // no worker has taken it: parse it here
            next_++;
            lock.unlock();
            bool parsed = parse_streamed(stream_of(i), paths_[i].c_str());
            lock.lock();
            results_[i] = parsed ? parsed_file : refused;
        }
        if (results_[i] == pending) {
            awaited_ = i;
            ready_.wait(lock, [&] { return results_[i] != pending; });
            awaited_ = none;
        }
        return results_[i] == parsed_file ? stream_of(i) : nullptr;
    }

    // File i is loaded: its stream may take another file. Idle workers are
    // woken once half the streams are free, not after every file: each
    // wake-up costs far more than the wait saves.
    void done(size_t i) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            walked_ = i + 1;
            wake = idle_ > 0 && next_ < paths_.size() && walked_ + streams_.size() >= next_ + streams_.size() / 2;
        }
        if (wake) work_.notify_all();
    }

private:
    enum result : uint8_t { pending, parsed_file, refused };

    meta_stream *stream_of(size_t i) { return streams_[i % streams_.size()]; }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!stop_ && !(next_ < paths_.size() && next_ < walked_ + streams_.size())) {
                idle_++;
                work_.wait(lock, [&] { return stop_ || (next_ < paths_.size() && next_ < walked_ + streams_.size()); });
                idle_--;
            }
            if (stop_) return;
            size_t i = next_++;
            lock.unlock();
            bool parsed = parse_streamed(stream_of(i), paths_[i].c_str());
            lock.lock();
            results_[i] = parsed ? parsed_file : refused;
            if (awaited_ == i) ready_.notify_one();
        }
    }

    const std::vector<std::string> &paths_;
    std::vector<result> results_;
    std::vector<meta_stream *> streams_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_, ready_;
    static constexpr size_t none = SIZE_MAX;
    size_t next_ = 0;        // the next file to parse
    size_t walked_ = 0;      // files loaded
    size_t awaited_ = none;  // the file the loading thread waits for
    unsigned idle_ = 0;      // workers waiting for a free stream
    bool stop_ = false;
};

// Worker threads for parsing: a few, leaving a processor to the loader.
unsigned parse_workers() {
    unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min(processors - 1, 3u) : 0u;
}

// Loads the metadata files of an open directory in its order, each entry
// noted in the trace first.
void load_directory(DIR *dir, const char *directory) {
    std::vector<std::string> entries, paths;
    std::vector<bool> is_meta;
    try {
        while (const dirent *entry = readdir(dir)) {
            entries.emplace_back(entry->d_name);
            is_meta.push_back(is_meta_file(entry->d_name));
            if (!is_meta.back()) continue;
            char path[4097];
            std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
            paths.emplace_back(path);
        }
    } catch (const std::bad_alloc &) {
        // Without room for the list, the files load one by one as read.
        rewinddir(dir);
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
        return;
    }
    xmlCheckVersion(20901);  // also sets libxml2 up before any worker uses it
    parse_ahead ahead(paths);
    unsigned workers = paths.size() > 1 ? parse_workers() : 0;
    bool ahead_ready = streaming && ahead.start(workers ? 16 : 1, workers);
    for (size_t e = 0, file = 0; e < entries.size(); e++) {
        QEL_TRC("qel_init", "File=%s", entries[e].c_str());
        if (!is_meta[e]) continue;
        const char *path = paths[file].c_str();
        xmlCheckVersion(20901);
        if (meta_stream *stream = ahead_ready ? ahead.wait(file) : nullptr) load_parsed(stream);
        else load_document(path);
        if (ahead_ready) ahead.done(file);
        file++;
        show_progress();
    }
}

}  // namespace

void use_meta_streaming(bool on) { streaming = on; }

size_t streamed_file_count() { return streamed_files; }

}  // namespace qel

using namespace qel;

extern "C" {

const char *KP_YANG_META_PATH = "/pkg/yang/meta";

uint32_t qel_init(void) {
    QEL_SERIALISED;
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
        if (masked != 0) return static_cast<uint32_t>(masked);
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

uint32_t qel_init_dir(const char *meta_dir) {
    QEL_SERIALISED;
    if (!meta_dir) return QEL_ERR_ARGUMENT;
    const char *saved = KP_YANG_META_PATH;
    KP_YANG_META_PATH = meta_dir;
    uint32_t rc = qel_init();
    KP_YANG_META_PATH = saved;
    return rc;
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
