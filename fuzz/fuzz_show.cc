// Show conversion from fuzzed command output: the input holds the access
// lines the show command prints, then after a line "@@" the lines it adds to
// the EDM output file, then after another "@@" what schema_helper prints. Its
// first byte picks the format and the data form. The document must be
// well-formed in its format, and the echo lines must be "SYSDB: " or "EDM: "
// lines of /oper paths. The command also reads one leaf and one list entry the harness
// adds, whose values schema_helper gives first: when the fuzzed part of
// that output cannot form pairs of its own, both values must be in the document.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"
#include "qel.h"

namespace {

constexpr const char *serial = "fzsentinel9";
constexpr const char *port = "fzport7";

// The folder of the fake programs, first on PATH; made once.
const std::string &programs() {
    static std::string dir = [] {
        char name[] = "/tmp/qel-fuzz-show-XXXXXX";
        std::string made = mkdtemp(name) ? name : "/tmp";
        auto script = [&](const char *file, const std::string &body) {
            std::string path = made + "/" + file;
            std::ofstream(path) << "#!/bin/sh\nd='" << made << "'\n"
                                << body;
            chmod(path.c_str(), 0755);
        };
        script("fz-show",
               "cat \"$d/out\"\n"
               "if [ -f /tmp/sysdb_debug_edm_enable ]; then cat \"$d/edm\" >> /tmp/sysdb_debug_edm_print; fi\n");
        script("schema_helper", "cat \"$d/kv\"\n");
        std::string path = made + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        setenv("PATH", path.c_str(), 1);
        setenv("QEL_CHILD_TIMEOUT", "10", 1);
        return made;
    }();
    return dir;
}

void write(const std::string &name, std::string_view text) {
    std::ofstream(programs() + "/" + name, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The part of input before the next "\n@@\n" (taken off input), or all of it.
std::string_view take_part(std::string_view &input) {
    size_t end = input.find("\n@@\n");
    std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 4);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once("oper");
    programs();
    if (size == 0) return 0;
    const qel_format formats[] = {QEL_XML, QEL_RPC, QEL_JSON, QEL_JSON_COMPACT, QEL_XPATHS};
    qel_format format = formats[data[0] % 5];
    bool standard = data[0] & 0x80;
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string_view access = take_part(input);
    std::string_view edm = take_part(input);
    std::string_view kv = input;
    write("out", std::string("SYSDB LIB: GET '/oper/fz/box/serial'\n") + "SYSDB LIB: GET '/oper/fz/if/" + port +
                     "/rx'\n" + std::string(access));
    write("edm", edm);
    write("kv", std::string("{'Serial':'") + serial + "', 'Name':'" + port + "', 'Rx':'5', " + std::string(kv) + "}");

    set_yang_standard(standard ? 1 : 0);
    char *text = nullptr;
    char *paths = nullptr;
    uint32_t rc = qel_convert_show_paths("show fz case", format, &text, &paths);
    std::string out = text ? text : "";
    std::string echo = paths ? paths : "";
    qel_free(text);
    qel_free(paths);
    set_yang_standard(0);

    for (std::string_view rest = echo; !rest.empty();) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A path whose closing quote is missing runs to the end of its line,
        // line end included: an empty line follows its echo line.
        if (end == std::string_view::npos ||
            !(line.empty() || line.starts_with("SYSDB: /oper") || line.starts_with("EDM: /oper")))
            qel_fuzz::fail("an echo line that is no SYSDB or EDM line", echo);
        rest.remove_prefix(end + 1);
    }
    if (rc != 0) {
        if (rc == QEL_ERR_SHOW_FAILED || rc == QEL_ERR_NOMEM) return 0;
        qel_fuzz::fail("the show conversion failed", std::to_string(rc));
    }
    std::set<std::string> values;
    if (!qel_fuzz::document_values(format, out, values)) return 0;
    // Fuzzed output without quotes forms no pair that could stand in for the
    // harness's own.
    if (kv.find_first_of("'\"") == std::string_view::npos) {
        if (!values.count(serial)) qel_fuzz::fail("the serial schema_helper gave is not in the document", out);
        if (standard && !values.count(port)) qel_fuzz::fail("the key schema_helper gave is not in the document", out);
    }
    return 0;
}
