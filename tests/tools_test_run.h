// Running the programs of bin/ as a user runs them: with arguments, input,
// an environment, and their two output streams caught; or on a
// pseudo-terminal, typed at key by key.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace qel_tool_test {

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

using environment = std::vector<std::pair<std::string, std::string>>;

std::string program(const char *name);

// Runs a program with its arguments in folder dir, input on its standard
// input, the environment of the tests less the variables that point the tools
// at a model, plus env. stdout_path, when given, takes the standard output
// instead of a file of dir (out is then empty).
run_result run(const qel_test::temp_dir &dir, const std::string &path,
               const std::vector<std::string> &args, const environment &env = {},
               const std::string &input = "", const std::string &stdout_path = "");

// qel on the bundled model.
run_result qel(const qel_test::temp_dir &dir, const std::vector<std::string> &args,
               const std::string &input = "");

// A program on a pseudo-terminal of 80 columns.
class terminal {
public:
    terminal(const std::string &path, const std::vector<std::string> &args,
             const environment &env);
    ~terminal();
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;

    void type(const std::string &keys);
    // Reads until the screen text received since the last call ends with
    // (or, when anywhere is set, holds) what; returns all of it. Gives up
    // after a few seconds and returns what came.
    std::string read_until(const std::string &what, bool anywhere = false);
    // Waits for the program's end; its exit status, or -1.
    int wait();

private:
    int fd_ = -1;
    int pid_ = -1;
    std::string pending_;
};

}  // namespace qel_tool_test
