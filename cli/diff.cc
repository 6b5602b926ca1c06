// Change sets between two configurations, and the source map of one: both
// folded into standard documents, which the change is taken from.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "cli/embed.h"
#include "cli/host_conversion.h"
#include "cli/origami.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "meta/model.h"
#include "output/changes.h"
#include "output/writers.h"
#include "qel.h"

namespace qel {

namespace {

// One configuration folded into a standard document of its own.
struct folded_side {
    owned_doc doc;
    xmlNodePtr insertion = nullptr;
    fold_outcome outcome;

    // False without memory for the document or the fold.
    bool fold(conversion_context &cx, const char *config, const char *caller) {
        doc = new_document(cx, &insertion);
        return doc && fold_config_text(cx, config, caller, doc.get(), insertion, outcome);
    }
};

// The change below insertion in format.
std::string change_text(conversion_context &cx, xmlDocPtr doc, xmlNodePtr insertion,
                        const merge_points &merges, qel_format format, const source_names *sources) {
    std::string out;
    switch (format) {
    case QEL_XPATHS: change_lines(cx, insertion, merges, sources, out); break;
    case QEL_JSON:
    case QEL_JSON_COMPACT: yang_patch_text(cx, insertion, merges, out); break;
    case QEL_XML:
    case QEL_RPC: {
        // An empty change is written as its skeleton too.
        conversion_context written = cx;
        written.content_flag = 1;
        written.sources = sources;
        document_text(written, doc, out);
        break;
    }
    }
    return out;
}

void deliver(qel_side side, const fold_outcome &outcome, qel_side_report report, void *arg) {
    for (const unconverted_line &line : outcome.unconverted)
        report(side, line.line, line.text.c_str(), line.reason.c_str(), arg);
}

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

uint32_t qel_diff_config(const char *old_config, const char *new_config, qel_format format,
                         char **text, qel_side_report report, void *arg) {
    return qel_diff_named(old_config, nullptr, new_config, nullptr, format, text, nullptr, report,
                          arg);
}

uint32_t qel_diff_named(const char *old_config, const char *old_name, const char *new_config,
                        const char *new_name, qel_format format, char **text, uint32_t *changes,
                        qel_side_report report, void *arg) {
    // Runs beside other conversions; the settings are read once, below.
    entry_guard entry(entry_hold::shared);
    if (text) *text = nullptr;
    if (changes) *changes = 0;
    if (!old_config || !new_config || !text || !known_format(format)) return QEL_ERR_ARGUMENT;
    if (!loaded()) return QEL_ERR_NOT_LOADED;
    folded_side old_side;
    folded_side new_side;
    uint32_t rc = 0;
    try {
        // Each side is a conversion of its own, in standard data.
        conversion_context cx = call_conversion(format, true);
        cx.settings.yang_standard = 1;
        conversion_context old_cx = cx;
        conversion_context new_cx = cx;
        if (!old_side.fold(old_cx, old_config, "qel_diff_config") ||
            !new_side.fold(new_cx, new_config, "qel_diff_config"))
            return QEL_ERR_NOMEM;
        xmlNodePtr insertion = nullptr;
        owned_doc change = new_document(cx, &insertion);
        if (!change) return QEL_ERR_NOMEM;
        merge_points merges;
        size_t count = build_change(old_side.insertion, new_side.insertion, change.get(), insertion,
                                    merges);
        source_names names{old_name ? old_name : "", new_name ? new_name : ""};
        std::string out = change_text(cx, change.get(), insertion, merges, format,
                                      old_name || new_name ? &names : nullptr);
        *text = heap_text(out);
        if (changes) *changes = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
        rc = outcome_code(old_side.outcome, new_side.outcome);
    } catch (const std::bad_alloc &) {
        qel_free(*text);
        *text = nullptr;
        rc = QEL_ERR_NOMEM;
    }
    // The reports run after the work is done and the lock is let go, so
    // that they may call the library itself, setters included.
    old_side.doc.reset();
    new_side.doc.reset();
    entry.release();
    if (report) {
        try {
            deliver(QEL_SIDE_OLD, old_side.outcome, report, arg);
            deliver(QEL_SIDE_NEW, new_side.outcome, report, arg);
        } catch (...) {
            // A report that throws (from C++) ends the reporting, not the call.
        }
    }
    return rc;
}

uint32_t qel_map_config(const char *config, qel_map_entry entry, qel_line_report report,
                        void *arg) {
    // Runs beside other conversions; the settings are read once, below.
    entry_guard guard(entry_hold::shared);
    if (!config || !entry) return QEL_ERR_ARGUMENT;
    if (!loaded()) return QEL_ERR_NOT_LOADED;
    folded_side side;
    std::vector<mapped_value> values;
    uint32_t rc = 0;
    try {
        conversion_context cx = call_conversion(QEL_XML, true);
        cx.settings.yang_standard = 1;
        if (!side.fold(cx, config, "qel_map_config")) return QEL_ERR_NOMEM;
        values = source_map(cx, side.insertion);
        rc = outcome_code(side.outcome);
    } catch (const std::bad_alloc &) {
        rc = QEL_ERR_NOMEM;
    }
    // The callbacks run after the work is done and the lock is let go, so
    // that they may call the library themselves, setters included.
    side.doc.reset();
    guard.release();
    try {
        for (const mapped_value &v : values)
            entry(v.line, v.xpath.c_str(), v.has_value ? v.value.c_str() : nullptr, arg);
        if (report)
            for (const unconverted_line &line : side.outcome.unconverted)
                report(line.line, line.text.c_str(), line.reason.c_str(), arg);
    } catch (...) {
    }
    return rc;
}

}  // extern "C"
