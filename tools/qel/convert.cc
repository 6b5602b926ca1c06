// The tool's conversions over the library: each sets the output settings,
// runs one front-end and hands back its text with a status.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "qel.h"
#include "tool.h"

namespace qel_tool {
namespace {

constexpr size_t command_buffer_size = QEL_COMMAND_BUFFER_SIZE;

struct file_closer {
    void operator()(FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

int32_t type_print_of(format output) {
    switch (output) {
    case format::xml:
    case format::rpc: return QEL_PRINT_XML;
    case format::json: return QEL_PRINT_JSON;
    case format::compact: return QEL_PRINT_COMPACT_JSON;
    case format::xpath: return QEL_PRINT_XPATHS;
    }
    return QEL_PRINT_XML;
}

void apply_settings(const options &opts, format output, bool configuration) {
    set_type_print(type_print_of(output));
    set_rpc_tag(output == format::rpc ? 1 : 0);
    bool config_form = opts.document == form::config ||
                       (opts.document == form::automatic && configuration &&
                        output != format::xpath);
    set_qel_config(config_form ? 1 : 0);
}

// Runs fn with descriptor 1 going to a temporary file and returns what was
// written there.
template <typename Fn>
bool capture_stdout(Fn fn, std::string &out) {
    std::fflush(stdout);
    file_ptr temp(std::tmpfile());
    int saved = temp ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (saved < 0) return false;
    fcntl(fileno(temp.get()), F_SETFD, FD_CLOEXEC);
    dup2(fileno(temp.get()), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(temp.get());
    std::array<char, 8192> chunk;
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), temp.get())) > 0)
        out.append(chunk.data(), got);
    return true;
}

}  // namespace

void apply_data_form(const options &opts) { set_yang_standard(opts.classic ? 0 : 1); }

conversion convert_config(const options &opts, const std::string &config) {
    conversion result;
    apply_settings(opts, opts.output, true);
    file_ptr in(std::tmpfile());
    if (!in) {
        result.message = "no temporary file";
        return result;
    }
    std::fwrite(config.data(), 1, config.size(), in.get());
    std::fputs("\n!\n", in.get());
    std::rewind(in.get());
    if (!capture_stdout([&] { cli_origami(in.get()); }, result.text)) {
        result.message = "no temporary file";
        return result;
    }
    result.has_text = !result.text.empty();
    result.ok = result.has_text;
    return result;
}

conversion convert_show(const options &opts, const std::string &command) {
    conversion result;
    if (command.size() >= command_buffer_size) {
        result.message = "command too long";
        return result;
    }
    std::array<char, command_buffer_size> buffer{};
    std::memcpy(buffer.data(), command.c_str(), command.size() + 1);
    apply_settings(opts, opts.output, false);
    std::string out;
    if (!capture_stdout([&] { handle_oper_command(buffer.data()); }, out)) return result;
    // The echo lines come first.
    size_t at = 0;
    while (at < out.size() &&
           (out.compare(at, 7, "SYSDB: ") == 0 || out.compare(at, 5, "EDM: ") == 0)) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        result.echo.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    result.text = out.substr(std::min(at, out.size()));
    result.has_text = !result.text.empty();
    result.ok = result.has_text;
    return result;
}

conversion convert_xpaths(const options &opts, const std::string &command) {
    conversion result;
    format output = !opts.output_chosen || opts.output == format::xpath ? format::compact
                                                                         : opts.output;
    apply_settings(opts, output, false);
    char **xpaths = nullptr;
    uint32_t count = 0;
    uint32_t rc = qel_cli_to_yang(command.c_str(), &xpaths, &count);
    unsetenv("SYSDB_LIB_DEBUG_ACCESS");
    if (rc == QEL_ERR_PARSE) result.message = "not an operational command";
    if (rc == QEL_ERR_NOMEM) result.message = "out of memory";
    if (rc == 0 && !xpaths) result.message = "it read no data that the model maps";
    for (uint32_t i = 0; xpaths && i < count; ++i) {
        result.text += xpaths[i];
        result.text += '\n';
        std::free(xpaths[i]);
    }
    std::free(xpaths);
    result.has_text = !result.text.empty();
    result.ok = rc == 0 && result.has_text;
    return result;
}

conversion schema_query(const std::string &query) {
    conversion result;
    capture_stdout([&] { handle_schema_yang(query.c_str()); }, result.text);
    result.has_text = !result.text.empty();
    result.ok = result.has_text;
    return result;
}

}  // namespace qel_tool
