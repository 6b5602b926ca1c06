/*
 * Gives the tests captured output, copies of trace buffers, scratch folders, whole-file reads and
 * writes, and a run with no free descriptor. The capture and descriptor helpers change state of
 * the whole process: they save it, call the callback, then put it back. The callback must
 * therefore return normally, and no other thread should print or open files meanwhile. The file
 * helpers keep no state between calls.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <ltrace.h>

namespace qel_test {

namespace {

// The temporary file loses its name at once, so it lives only as long as its descriptor.
std::string capture_fd(int fd, FILE *stream, const std::function<void()> &fn) {
    char name[] = "/tmp/qel-capture-XXXXXX";
    int tmp = mkstemp(name);
    if (tmp < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    // Text buffered earlier must go to the old target, or it would show up in the capture.
    fflush(stream);
    int saved = dup(fd);
    dup2(tmp, fd);
    fn();
    fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string out;
    // After dup2 both descriptors share one file offset, which the writes left at the end.
    lseek(tmp, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(tmp);
    return out;
}

}  // namespace

std::string capture_stdout(const std::function<void()> &fn) { return capture_fd(1, stdout, fn); }
std::string capture_stderr(const std::function<void()> &fn) { return capture_fd(2, stderr, fn); }

std::vector<trace_record> trace_records(const char *buffer) {
    std::vector<trace_record> out;
    // The callback captures nothing, so the vector travels through arg.
    ltrace_visit(
        buffer,
        [](uint64_t descriptor, const char *text, void *arg) {
            static_cast<std::vector<trace_record> *>(arg)->push_back({descriptor, text});
        },
        &out);
    return out;
}

void PrintTo(const trace_record &record, std::ostream *os) {
    char descriptor[32];
    std::snprintf(descriptor, sizeof descriptor, "0x%llx", static_cast<unsigned long long>(record.descriptor));
    *os << "{" << descriptor << ", \"" << record.text << "\"}";
}

std::vector<std::string> trace_texts(const char *buffer) {
    std::vector<std::string> out;
    for (auto &r : trace_records(buffer)) out.push_back(r.text);
    return out;
}

temp_dir::temp_dir() {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/qel-test-XXXXXX";
    // mkdtemp fills in the X's in place and needs a writable, terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, const std::string &content) const {
    std::string p = path_ + "/" + name;
    // The name may hold folders, as in "sub/a.txt".
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_file(p, content);
    return p;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string data_path(const std::string &relative) { return std::string(QEL_TEST_DATA) + "/" + relative; }

void without_descriptors(const std::function<void()> &fn) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    // Descriptor 0 must be open, or dup fails at once and nothing is held.
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    fn();
    for (int fd : held) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

}  // namespace qel_test
