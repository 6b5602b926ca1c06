// The tool's conversions over the library's text-returning functions: each
// hands back the document as text with a status and the lines that did not
// convert.
#include <cstdlib>
#include <string>
#include <string_view>

#include "qel.h"
#include "tool.h"

namespace qel_tool {
namespace {

// Takes over a text of the library.
void take_text(char *text, conversion &result) {
    // A null text leaves the result as the caller made it, and there is nothing to free.
    if (!text) return;
    result.text = text;
    // An empty text counts as no text, so callers can tell a document from an empty answer by
    // has_text alone.
    result.has_text = !result.text.empty();
    // The string above holds its own copy, so the library's buffer goes back here and the caller's
    // pointer must not be used again.
    qel_free(text);
}

// Runs as the library's callback during convert_config, whose result comes back through arg. The
// null checks matter because a std::string cannot be built from a null pointer.
void collect_line(uint32_t line, const char *text, const char *reason, void *arg) {
    static_cast<conversion *>(arg)->problems.push_back(
        {line, text ? text : "", reason ? reason : "does not convert"});
}

}  // namespace

// There is no default case, so a compiler that checks switches can point out a format added
// without one. The return after the switch serves a value outside the enumerators.
qel_format library_format(format f) {
    switch (f) {
    case format::xml: return QEL_XML;
    case format::rpc: return QEL_RPC;
    case format::json: return QEL_JSON;
    case format::compact: return QEL_JSON_COMPACT;
    case format::xpath: return QEL_XPATHS;
    }
    return QEL_XML;
}

// The setters take no document, so they hold for the conversions that follow and have to run
// before them. The two options are switches that turn something off, hence the inverted 0 and 1.
void apply_data_form(const options &opts) {
    set_yang_standard(opts.classic ? 0 : 1);
    set_yang_key_targets(opts.no_key_targets ? 0 : 1);
    set_edit_target(opts.running ? QEL_TARGET_RUNNING : QEL_TARGET_CANDIDATE);
}

// A parse error gets no message, because the lines that collect_line gathered already say what
// failed. Text may come back beside such an error, so it is taken whatever the code is.
conversion convert_config(const options &opts, const std::string &config) {
    conversion result;
    char *text = nullptr;
    uint32_t rc = qel_convert_config(config.c_str(), library_format(opts.output), &text,
                                     collect_line, &result);
    take_text(text, result);
    result.ok = rc == 0;
    if (rc != 0 && rc != QEL_ERR_PARSE) result.message = qel_strerror(rc);
    return result;
}

conversion convert_show(const options &opts, const std::string &command) {
    conversion result;
    char *text = nullptr;
    char *paths = nullptr;
    uint32_t rc = qel_convert_show_paths(command.c_str(), library_format(opts.output), &text,
                                         opts.verbose ? &paths : nullptr);
    // Splits the paths at line ends: "a\nb\n" gives "a" and "b", with no empty entry after the
    // last newline. A null list is read as an empty one.
    for (std::string_view rest = paths ? paths : ""; !rest.empty();) {
        size_t end = rest.find('\n');
        result.echo.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    qel_free(paths);
    if (rc == QEL_ERR_SHOW_FAILED) {
        // The command's own words, which it printed instead of data.
        if (text) result.message = text;
        // This way out skips take_text, so the buffer is freed here, after the message has copied
        // it.
        qel_free(text);
        result.failed_command = true;
        return result;
    }
    take_text(text, result);
    // Success with an empty document still counts as a failure, and the message below then says
    // that no data was read.
    result.ok = rc == 0 && result.has_text;
    if (rc == QEL_ERR_PARSE) result.message = "not an operational command";
    else if (rc == QEL_ERR_NO_DATA || (rc == 0 && !result.has_text))
        result.message = "it read no data that the model maps";
    else if (rc != 0) result.message = qel_strerror(rc);
    return result;
}

conversion convert_xpaths(const options &, const std::string &command) {
    conversion result;
    char **xpaths = nullptr;
    uint32_t count = 0;
    uint32_t rc = qel_cli_to_yang(command.c_str(), &xpaths, &count);
    if (rc == QEL_ERR_PARSE) result.message = "not an operational command";
    else if (rc != 0) result.message = qel_strerror(rc);
    // The array and its strings are separate allocations, so the strings are freed in the loop and
    // the array after it. Null entries add no line.
    for (uint32_t i = 0; xpaths && i < count; ++i) {
        if (xpaths[i]) {
            result.text += xpaths[i];
            result.text += '\n';
        }
        qel_free(xpaths[i]);
    }
    qel_free(xpaths);
    result.has_text = !result.text.empty();
    result.ok = rc == 0 && result.has_text;
    if (rc == 0 && !result.has_text) result.message = "it read no data that the model maps";
    return result;
}

conversion schema_query(const std::string &query) {
    conversion result;
    char *text = nullptr;
    uint32_t rc = qel_schema_path(query.c_str(), &text);
    take_text(text, result);
    // A text that comes with an error code is kept in the result while ok stays false, so the
    // caller can still show it.
    result.ok = rc == 0 && result.has_text;
    if (rc != 0 && rc != QEL_ERR_PARSE) result.message = qel_strerror(rc);
    return result;
}

}  // namespace qel_tool
