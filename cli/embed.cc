// The text-returning front-ends: a configuration or a show command converted
// into a document handed back as text with a result code, for hosts that
// embed the library instead of reading its standard output.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <vem.h>

#include "cli/embed.h"
#include "cli/host_conversion.h"
#include "cli/oper.h"
#include "cli/origami.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "meta/model.h"
#include "output/changes.h"
#include "output/writers.h"
#include "output/xpaths.h"
#include "qel.h"

namespace qel {

namespace {

// The XPaths of the elements below insertion, one a line, each without the
// steps of insertion itself (an edit-config skeleton's "/config").
void xpath_lines(const conversion_context &cx, xmlNodePtr insertion, std::string &out) {
    owned_text prefix(element_xpath(cx, insertion));
    size_t skip = prefix ? std::strlen(prefix.get()) : 0;
    auto *queue = static_cast<vem_queue_t *>(vem_named_calloc_(1, sizeof(vem_queue_t), tag_forge, 0));
    if (!queue) throw std::bad_alloc();
    vem_queue_init(queue, 1);
    bool lost = false;
    if (insertion == xmlDocGetRootElement(insertion->doc)) {
        queue_xpath(cx, insertion, queue);
    } else {
        for (xmlNodePtr c = xmlFirstElementChild(insertion); c; c = xmlNextElementSibling(c))
            queue_xpath(cx, c, queue);
    }
    while (auto *ref = static_cast<str_ref *>(vem_queue_dequeue(queue))) {
        owned_text xpath(ref->str1);
        vem_named_free(ref);
        if (lost || !xpath) continue;
        try {
            out.append(xpath.get() + std::min(skip, std::strlen(xpath.get())));
            out.push_back('\n');
        } catch (const std::bad_alloc &) {
            lost = true;  // the queue is still emptied and released
        }
    }
    vem_named_free(queue);
    if (lost) throw std::bad_alloc();
}

// The text of a converted document in format: what print_document prints,
// or its XPaths. Empty when the document holds nothing to print.
std::string document_or_xpaths(const conversion_context &cx, xmlDocPtr doc, xmlNodePtr insertion,
                               qel_format format) {
    std::string out;
    if (format == QEL_XPATHS && cx.standard() && holds_removals(insertion))
        change_lines(cx, insertion, conversion_merges(insertion), nullptr, out);
    else if (format == QEL_XPATHS)
        xpath_lines(cx, insertion, out);
    else
        document_text(cx, doc, out);
    return out;
}

void deliver(const fold_outcome &outcome, qel_line_report report, void *arg) {
    if (!report) return;
    for (const unconverted_line &line : outcome.unconverted)
        report(line.line, line.text.c_str(), line.reason.c_str(), arg);
}

}  // namespace

bool fold_config_text(conversion_context &cx, const char *config, const char *caller, xmlDocPtr doc,
                      xmlNodePtr insertion, fold_outcome &outcome) {
    open_line_stack stack;
    if (!stack.make(caller)) return false;
    indexed_document indexed(doc);
    text_lines lines(config);
    fold_lines(cx, lines, stack, doc, insertion, &outcome);
    return true;
}

}  // namespace qel

using namespace qel;

namespace {

// Whether options can be read: large enough for the fields this build knows,
// naming a datastore.
bool usable(const qel_options &options) {
    return options.size >= sizeof(qel_options) &&
           (options.edit_target == QEL_TARGET_CANDIDATE || options.edit_target == QEL_TARGET_RUNNING);
}

// qel_convert_config, with options (when not null) in place of the
// process-wide settings that they name.
uint32_t convert_config(const char *config, qel_format format, const qel_options *options, char **text,
                        qel_line_report report, void *arg) {
    // Runs beside other conversions; the settings are read once, below.
    entry_guard entry(entry_hold::shared);
    if (text) *text = nullptr;
    if (!config || !text || !known_format(format) || (options && !usable(*options))) return QEL_ERR_ARGUMENT;
    if (!loaded()) return QEL_ERR_NOT_LOADED;
    fold_outcome outcome;
    uint32_t rc = 0;
    try {
        conversion_context cx = call_conversion(format, true);
        if (options) {
            cx.settings.yang_standard = options->yang_standard;
            cx.settings.edit_target = options->edit_target;
            cx.settings.yang_key_targets = options->yang_key_targets != 0;
        }
        std::string out;
        {
            xmlNodePtr insertion = nullptr;
            owned_doc doc = new_document(cx, &insertion);
            if (!doc ||
                !fold_config_text(cx, config, "qel_convert_config", doc.get(), insertion, outcome))
                return QEL_ERR_NOMEM;
            if (outcome.commands != 0) out = document_or_xpaths(cx, doc.get(), insertion, format);
        }
        // The document is freed before its text is copied for the caller,
        // so that the two are never held beside the copy.
        if (!out.empty()) *text = heap_text(out);
        rc = outcome_code(outcome);
    } catch (const std::bad_alloc &) {
        rc = QEL_ERR_NOMEM;
    }
    // The report runs after the work is done and the lock is let go, so
    // that it may call the library itself, setters included.
    entry.release();
    try {
        deliver(outcome, report, arg);
    } catch (...) {
        // A report that throws (from C++) ends the reporting, not the call.
    }
    return rc;
}

}  // namespace

extern "C" {

uint32_t qel_convert_config(const char *config, qel_format format, char **text,
                            qel_line_report report, void *arg) {
    return convert_config(config, format, nullptr, text, report, arg);
}

uint32_t qel_convert_config_with(const char *config, qel_format format, const qel_options *options,
                                 char **text, qel_line_report report, void *arg) {
    return convert_config(config, format, options, text, report, arg);
}

void qel_options_current(qel_options *options) {
    if (!options) return;
    entry_guard entry(entry_hold::shared);
    *options = {sizeof(qel_options), settings.yang_standard, settings.edit_target, settings.yang_key_targets};
}

uint32_t qel_convert_show(const char *command, qel_format format, char **text) {
    return qel_convert_show_paths(command, format, text, nullptr);
}

uint32_t qel_convert_show_paths(const char *command, qel_format format, char **text,
                                char **paths) {
    QEL_SERIALISED;
    if (paths) *paths = nullptr;
    if (text) *text = nullptr;
    if (!command || !text || !known_format(format)) return QEL_ERR_ARGUMENT;
    if (!loaded()) return QEL_ERR_NOT_LOADED;
    try {
        conversion_context cx = call_conversion(format, false);
        xmlNodePtr insertion = nullptr;
        owned_doc doc = new_document(cx, &insertion);
        if (!doc) return QEL_ERR_NOMEM;
        show_capture capture;
        capture.keep_output = true;
        std::string read_paths;
        if (paths) capture.paths = &read_paths;
        char line[oper_line_size];
        // kvTab holds the command's values until the document is written.
        struct kvtab_release {
            ~kvtab_release() { freekvTab(); }
        } release;
        show_run run = capture_show(cx, command, line, doc.get(), insertion, capture);
        if (paths && !read_paths.empty()) *paths = heap_text(read_paths);
        switch (run) {
        case show_run::not_parsed: return QEL_ERR_PARSE;
        case show_run::busy: return QEL_ERR_BUSY;
        case show_run::ran: break;
        }
        if (capture.start_error != 0) {
            *text = heap_text(std::string("cannot start the show command: ") +
                              std::strerror(capture.start_error));
            return QEL_ERR_SHOW_FAILED;
        }
        if (capture.cut) {
            *text = heap_text("the show command read more than " +
                              std::to_string(show_paths_max()) +
                              " distinct paths or 256 MiB; stopped it");
            return QEL_ERR_SHOW_FAILED;
        }
        if (capture.exit_status != 0) {
            if (!capture.other_output.empty()) *text = heap_text(capture.other_output);
            return QEL_ERR_SHOW_FAILED;
        }
        // Without the helper's values every leaf would be empty.
        if (!capture.helper_failure.empty()) {
            *text = heap_text(capture.helper_failure);
            return QEL_ERR_SHOW_FAILED;
        }
        if (!insertion->children) return QEL_ERR_NO_DATA;
        std::string out = document_or_xpaths(cx, doc.get(), insertion, format);
        if (out.empty()) return QEL_ERR_NO_DATA;
        *text = heap_text(out);
        return 0;
    } catch (const std::bad_alloc &) {
        std::free(*text);
        *text = nullptr;
        if (paths) {
            std::free(*paths);
            *paths = nullptr;
        }
        return QEL_ERR_NOMEM;
    }
}

}  // extern "C"
