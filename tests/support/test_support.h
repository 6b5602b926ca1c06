// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qel_test {

// Runs fn with descriptor 1 redirected to a temporary file; returns the bytes
// fn wrote to the standard output (stdio buffers are flushed around it).
std::string capture_stdout(const std::function<void()> &fn);

// The same for descriptor 2.
std::string capture_stderr(const std::function<void()> &fn);

struct trace_record {
    uint64_t descriptor;
    std::string text;
    bool operator==(const trace_record &) const = default;
};
// Lets GoogleTest print records in failure messages.
void PrintTo(const trace_record &record, std::ostream *os);

// Records of a trace buffer, oldest first.
std::vector<trace_record> trace_records(const char *buffer);
// Only the texts.
std::vector<std::string> trace_texts(const char *buffer);

// A fresh folder below $TMPDIR, removed with its content on destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file below the folder and returns its path.
    std::string write(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);

// Path of a fixture below tests/data.
std::string data_path(const std::string &relative);

// Runs fn with every descriptor taken (the limit lowered to 64 and all free
// ones held open), so that no pipe or file can be opened; all is put back
// after it.
void without_descriptors(const std::function<void()> &fn);

}  // namespace qel_test
