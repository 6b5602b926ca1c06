// qel_convert_config over a small model, with standard data on and off, in
// the format that the input's first byte picks. Each document must be well-formed in its format, and every
// value that a lone one-line command spelled out plainly must be in it: the
// host name, and with standard data an interface's name, MTU and addresses.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/fuzz_support.h"
#include "qel.h"

namespace {

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        size_t end = text.find(by);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

bool plain_word(std::string_view word) {
    if (word.empty() || word.size() > 64) return false;
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '/'))
            return false;
    return true;
}

bool interface_name(std::string_view word) {
    if (!plain_word(word) || !((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z')))
        return false;
    return word.find_first_of(".:-") == std::string_view::npos;
}

// The decimal text of a uint32 spelled with digits only; empty when it is none.
std::string uint32_text(std::string_view word) {
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    unsigned long long n = std::stoull(std::string(word));
    return n > 0xffffffffULL ? std::string() : std::to_string(n);
}

// Whether word is a dotted quad in its canonical form.
bool ipv4_text(std::string_view word) {
    std::vector<std::string_view> parts = split(word, '.');
    if (parts.size() != 4) return false;
    for (std::string_view p : parts) {
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos ||
            (p.size() > 1 && p[0] == '0') || std::stoi(std::string(p)) > 255)
            return false;
    }
    return true;
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// What the input's plain lone commands spelled out. A leaf is held to a
// value only when every converted line that may set it is such a command:
// the parser takes keywords in any case and abbreviated, and a block may
// join into one, so any other line that begins with (a prefix of) the
// keyword makes the leaf's value unknown here.
struct expected {
    std::vector<std::string> values;  // leaf and key texts
    std::vector<std::string> keys;    // interface names, for the XPaths
};

std::string first_word(std::string_view line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    size_t end = line.find_first_of(" \t\r", start);
    std::string word(line.substr(start, end == std::string_view::npos ? end : end - start));
    for (char &c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word;
}

bool may_be(std::string_view word, std::string_view keyword) {
    return !word.empty() && keyword.starts_with(word);
}

expected spelled_out(std::string_view config, const std::set<uint32_t> &unconverted, bool standard) {
    std::vector<std::string_view> lines = split(config, '\n');
    std::string hostname;
    bool have_hostname = false, hostname_known = true, interfaces_known = true;
    std::map<std::string, std::map<std::string, std::string>> interfaces;  // name -> leaf -> value
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (i == 0 && line.starts_with("\xef\xbb\xbf")) line.remove_prefix(3);  // a byte-order mark
        if (unconverted.count(static_cast<uint32_t>(i + 1))) continue;
        std::string word = first_word(line);
        bool hostname_line = may_be(word, "hostname");
        bool interface_line = may_be(word, "interface");
        if (!hostname_line && !interface_line) continue;
        // A lone command: the next line that is not blank starts a command of its own.
        size_t next = i + 1;
        while (next < lines.size() && blank(lines[next])) ++next;
        bool lone = !indented(line) && !(next < lines.size() && indented(lines[next]));
        std::vector<std::string_view> words = split(line, ' ');
        bool plain = lone;
        for (std::string_view w : words) plain = plain && plain_word(w);
        if (hostname_line) {
            if (!plain || words.size() != 2 || words[0] != "hostname") {
                hostname_known = false;
            } else if (standard || !have_hostname) {
                // The first value stays in the classic form, the last in standard data.
                hostname = words[1];
            }
            have_hostname = true;
            continue;
        }
        std::string mtu = words.size() == 4 ? uint32_text(words[3]) : std::string();
        if (plain && words.size() == 4 && words[0] == "interface" && interface_name(words[1]) &&
            words[2] == "mtu" && !mtu.empty()) {
            interfaces[std::string(words[1])]["mtu"] = mtu;
        } else if (plain && words.size() == 6 && words[0] == "interface" && interface_name(words[1]) &&
                   words[2] == "ipv4" && words[3] == "address" && ipv4_text(words[4]) &&
                   ipv4_text(words[5])) {
            auto &leaves = interfaces[std::string(words[1])];
            leaves["address"] = words[4];
            leaves["mask"] = words[5];
        } else {
            interfaces_known = false;
        }
    }
    expected out;
    if (have_hostname && hostname_known) out.values.push_back(hostname);
    // Classic data merges the entries of a list into one: only standard data
    // keeps each interface's name and values.
    if (standard && interfaces_known)
        for (auto &[name, leaves] : interfaces) {
            out.keys.push_back(name);
            out.values.push_back(name);
            for (auto &[leaf, value] : leaves) out.values.push_back(value);
        }
    return out;
}

void report_line(uint32_t line, const char *, const char *, void *arg) {
    static_cast<std::set<uint32_t> *>(arg)->insert(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qel_fuzz::start_once("model");
    if (size == 0) return 0;
    const qel_format formats[] = {QEL_XML, QEL_RPC, QEL_JSON, QEL_JSON_COMPACT, QEL_XPATHS};
    // The library reads the text up to its first NUL.
    std::string config(reinterpret_cast<const char *>(data) + 1, size - 1);
    config.resize(config.find('\0') == std::string::npos ? config.size() : config.find('\0'));
    for (int standard : {0, 1}) {
        set_yang_standard(standard);
        for (qel_format format : {formats[data[0] % 5]}) {
            char *text = nullptr;
            std::set<uint32_t> unconverted;
            uint32_t rc = qel_convert_config(config.c_str(), format, &text, report_line, &unconverted);
            std::string out = text ? text : "";
            qel_free(text);
            if (rc != 0 && rc != QEL_ERR_PARSE) continue;  // out of memory: nothing to hold it to
            expected want = spelled_out(config, unconverted, standard == 1);
            if (!text) {
                if (!want.values.empty()) qel_fuzz::fail("values spelled out, no document", config);
                continue;
            }
            std::set<std::string> values;
            if (!qel_fuzz::document_values(format, out, values)) {
                for (const std::string &key : want.keys)
                    if (out.find("[name='" + key + "']") == std::string::npos)
                        qel_fuzz::fail(("key not in the XPaths: " + key).c_str(), out);
                continue;
            }
            for (const std::string &value : want.values)
                if (!values.count(value)) qel_fuzz::fail(("value not in the document: " + value).c_str(), out);
        }
    }
    set_yang_standard(0);
    return 0;
}
