// Hostile metadata: any bytes as one more metadata file, loaded beside the
// bundled model; the bundled configuration then converts in every document
// form and both settings, and each document must stay well-formed: XML that
// parses with its namespaces, JSON that is valid (members unique in
// standard data).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"
#include "qel.h"

#ifndef QEL_FUZZ_EXAMPLES
#define QEL_FUZZ_EXAMPLES "examples"
#endif

namespace {

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_all(const std::string &path, const uint8_t *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

// A private metadata folder holding the bundled files and the fuzzed one,
// removed at exit.
struct folder {
    std::string path;
    std::vector<std::string> files;
    std::string fuzzed;

    folder() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel-fuzz-meta-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) std::abort();
        path = name.data();
        std::string bundled = std::string(QEL_FUZZ_EXAMPLES) + "/meta";
        DIR *dir = opendir(bundled.c_str());
        if (!dir) std::abort();
        while (const dirent *e = readdir(dir)) {
            std::string file = e->d_name;
            if (file.size() < 4 || file.substr(file.size() - 4) != ".xml") continue;
            std::string text = read_all(bundled + "/" + file);
            files.push_back(path + "/" + file);
            if (!write_all(files.back(), reinterpret_cast<const uint8_t *>(text.data()), text.size()))
                std::abort();
        }
        closedir(dir);
        fuzzed = path + "/fuzzed.xml";
        files.push_back(fuzzed);
    }
    ~folder() {
        for (const std::string &file : files) unlink(file.c_str());
        rmdir(path.c_str());
    }
};

folder &meta() {
    static folder f;
    return f;
}

// Every configuration command of the bundled table once, and keys that
// look like paths or patterns.
const char *const configuration = "hostname r1\n"
                                  "interface Gi0/0/0/0\n"
                                  " description \"<a> & 'b'\"\n"
                                  " mtu 9000\n"
                                  " shutdown\n"
                                  " ipv4 address 10.0.0.1 255.255.255.0\n"
                                  "!\n"
                                  "interface Foo_Bar mtu 5\n"
                                  "vlan Gi0/1 100\n"
                                  " enabled true\n"
                                  " encapsulation dot1q\n"
                                  " label a\n"
                                  " label b\n"
                                  "!\n"
                                  "router ospf .*\n"
                                  " router-id 1.2.3.4\n"
                                  " area 0\n"
                                  "  interface Gi0/1 cost 10\n"
                                  "  interface Gi0/2 passive\n";

void ignore_message(void *, const char *, ...) {}

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    static const std::string commands = std::string(QEL_FUZZ_EXAMPLES) + "/commands.txt";
    setenv("QEL_CLI_COMMANDS", commands.c_str(), 1);
    // libxml2 prints some faults of a fuzzed file (encoding errors) on its own.
    xmlSetGenericErrorFunc(nullptr, ignore_message);
    meta();
    std::atexit([] { qel_deinit(); });
}

void check(qel_format format, bool standard) {
    char *text = nullptr;
    uint32_t rc = qel_convert_config(configuration, format, &text, nullptr, nullptr);
    if (rc == QEL_ERR_NOMEM) {
        qel_free(text);
        return;
    }
    if (text) {
        std::string out(text);
        std::set<std::string> values;
        if (format == QEL_XML) {
            if (!qel_fuzz::xml_values(out, values)) qel_fuzz::fail("ill-formed XML", out);
        } else if (!qel_fuzz::json_reader(out, values, standard).document()) {
            qel_fuzz::fail(standard ? "invalid JSON (standard data)" : "invalid JSON", out);
        }
    }
    qel_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    start();
    // A file that does not parse adds nothing to the model, whose output
    // is known: only one that parses is worth the conversions. (The RPC form
    // is the XML one inside an element.)
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(size), "fuzzed.xml",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return 0;
    xmlFreeDoc(doc);
    if (!write_all(meta().fuzzed, data, size)) return 0;
    if (qel_init_dir(meta().path.c_str()) != 0) return 0;
    for (int standard : {0, 1}) {
        set_yang_standard(standard);
        for (qel_format format : {QEL_XML, QEL_JSON, QEL_JSON_COMPACT}) check(format, standard == 1);
    }
    set_yang_standard(0);
    return 0;
}
