// What the tool writes: documents in their final form, report lines, and
// files that are either whole or absent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tool.h"

namespace qel_tool {
namespace {

// Brings generated documents into the form the user asked for and writes them out. finish_document
// either cuts the surrounding skeleton away or puts in the message id, and its result suits both
// write_stdout and write_file_atomically. Message ids come from one shared counter, from which
// callers reserve ranges. Failures come back to the caller as false or as an error text.
// append_report is separate from this path and adds problem lines to a string the caller owns.
std::string_view trimmed(std::string_view line) {
    size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

// A line of nothing but spaces gives its full length, so cutting that many characters stays within
// the line.
size_t indent_of(std::string_view line) {
    size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? line.size() : first;
}

// The tag must stand alone on its line and without attributes; anything behind it, even a space,
// prevents the match.
bool is_insertion_open(std::string_view line) {
    std::string_view t = trimmed(line);
    return t == "<config>" || t == "<filter>";
}

bool is_insertion_close(std::string_view line) {
    std::string_view t = trimmed(line);
    return t == "</config>" || t == "</filter>";
}

// The elements below the skeleton's config or filter element, moved left to
// the first column; the text unchanged when it has no such element.
std::string strip_skeleton(const std::string &text) {
    // The views point into text, which must stay unchanged while they are in use.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        // A final line end yields no extra empty line: "a\n" gives the single line "a".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    size_t open = 0;
    while (open < lines.size() && !is_insertion_open(lines[open])) ++open;
    if (open == lines.size()) {
        // An empty skeleton element holds no data.
        for (std::string_view line : lines)
            if (trimmed(line) == "<config/>" || trimmed(line) == "<filter/>") return {};
        return text;
    }
    size_t level = indent_of(lines[open]);
    // Searches from the end for a closing tag at the opening tag's own indent, so that tags of the
    // same name deeper in the data do not count. close ends up one past that line.
    size_t close = lines.size();
    while (close > open + 1 &&
           !(is_insertion_close(lines[close - 1]) && indent_of(lines[close - 1]) == level))
        --close;
    // No matching close was found, so the text is left whole. An open tag directly followed by its
    // close passes this test and gives an empty result.
    if (close <= open + 1) return text;
    std::string out;
    // Children stand two spaces deeper than their parent. With the tag at 4 the shift is 6, so a
    // line indented by 8 keeps 2.
    size_t shift = level + 2;
    for (size_t i = open + 1; i + 1 < close; ++i) {
        std::string_view line = lines[i];
        line.remove_prefix(std::min(shift, indent_of(line)));
        out.append(line);
        out += '\n';
    }
    return out;
}

// Starts at the number finish_document searches for, so a document given the first id reads the
// same after the replacement.
std::atomic<uint64_t> message_ids{101};

// umask can be read only by setting it, so the old mask is put back at once.
mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

// Returns the first id of the reserved range: a request for 3 at 101 gets 101 to 103, and the next
// caller starts at 104.
uint64_t take_message_ids(uint64_t count) { return message_ids.fetch_add(count); }

std::string finish_document(const options &opts, std::string text, uint64_t message_id) {
    bool xml = opts.output == format::xml || opts.output == format::rpc;
    // --data acts on the two XML forms here. It goes before the rpc case, as the id would sit in
    // the skeleton being removed.
    if (opts.data && xml) {
        text = strip_skeleton(text);
    } else if (opts.output == format::rpc) {
        constexpr std::string_view fixed = "message-id=\"101\"";
        size_t at = text.find(fixed);
        size_t line_end = text.find('\n');
        // Limits the change to the first line, so equal text inside the data stays. Without a line
        // end, line_end is the largest value and the test still holds.
        if (at != std::string::npos && at < line_end)
            text.replace(at, fixed.size(), "message-id=\"" + std::to_string(message_id) + "\"");
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

bool write_stdout(const std::string &text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        int error = errno;
        std::fprintf(stderr, "qel: cannot write the standard output: %s\n", std::strerror(error));
        return false;
    }
    return true;
}

// Returns an empty string on success, else the system's error text. A reader of path sees the old
// file or the complete new one.
std::string write_file_atomically(const std::string &path, const std::string &text) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits in the target's folder because rename cannot cross file systems:
    // "out/a.xml" goes through "out/.a.xml.XXXXXX".
    std::string temp = dir + "/." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    const char *at = text.data();
    size_t left = text.size();
    int error = 0;
    // write may take less than asked, so the loop moves on by what was taken; a call cut short by
    // a signal is repeated.
    while (left > 0) {
        ssize_t wrote = write(fd, at, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        at += wrote;
        left -= static_cast<size_t>(wrote);
    }
    // mkostemp makes the file 0600; a document is as readable as any new file.
    if (!error && fchmod(fd, 0666 & ~current_umask()) != 0) error = errno;
    // close may report a delayed write error, so it is checked before the rename; the first error
    // is the one kept.
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(temp.c_str());
        return std::strerror(error);
    }
    return {};
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 1 for a
// single byte (ASCII, or one that starts no well-formed sequence).
size_t utf8_length(const std::string &text, size_t at) {
    auto b = static_cast<unsigned char>(text[at]);
    size_t n = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3
                                        : b >= 0xf0 && b <= 0xf4   ? 4
                                                                   : 1;
    if (n == 1 || at + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 1;
    auto second = static_cast<unsigned char>(text[at + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((b == 0xe0 && second < 0xa0) || (b == 0xed && second > 0x9f) ||
        (b == 0xf0 && second < 0x90) || (b == 0xf4 && second > 0x8f))
        return 1;
    return n;
}

// Appends text as a report shows it. Its control characters would act on
// the terminal that shows the report: each C0 control and DEL is shown as
// \xHH instead (tab stays), a C1 control (U+0080 to U+009F, such as CSI) as
// \u00HH, and a lone byte of that range, which some terminals take as C1, as
// \xHH.
void append_shown(std::string &out, const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        char escaped[8];
        if (n == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += escaped;
        } else if (n > 1) {
            out.append(text, i, n);
        } else if ((b < 0x20 && b != '\t') || b == 0x7f || (b >= 0x80 && b <= 0x9f)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out += escaped;
        } else {
            out += text[i];
        }
        i += n;
    }
}

}  // namespace

void append_report(std::string &out, const std::string &source,
                   const std::vector<line_problem> &problems) {
    for (const line_problem &p : problems) {
        out += source;
        out += ':';
        out += std::to_string(p.line);
        out += ": ";
        // A reason may quote what the line holds.
        append_shown(out, p.reason);
        out += ": ";
        append_shown(out, p.text);
        out += '\n';
    }
}

}  // namespace qel_tool
