// Fixture of the operational conversion tests: the library started on the
// metadata of tests/data/oper/meta, the command table of tests/data/oper, and
// a fresh folder first on PATH holding fake show commands and a fake
// schema_helper that the tests feed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/trace.h"
#include "support/test_support.h"

namespace oper_test {

inline constexpr const char *switch_file = "/tmp/sysdb_debug_edm_enable";
inline constexpr const char *output_file = "/tmp/sysdb_debug_edm_print";
inline constexpr const char *access_variable = "SYSDB_LIB_DEBUG_ACCESS";

// Descriptors of the error records of the conversion.
inline constexpr uint64_t err_two_texts =
    qel::trace_descriptor<const char *, const char *>(qel::level_err);

// The record of an EDM output file that handle_oper_command could not read.
inline qel_test::trace_record cannot_read() {
    return {err_two_texts, "ERR:handle_oper_command Cannot open /tmp/sysdb_debug_edm_print for read"};
}

// Sets (or, for null, unsets) an environment variable for the guard's life.
class env_guard {
public:
    env_guard(const char *name, const char *value);
    ~env_guard();
    env_guard(const env_guard &) = delete;
    env_guard &operator=(const env_guard &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// What qel_cli_to_yang gave: its result, and the XPaths when it stored any.
struct to_yang_result {
    uint32_t rc;
    bool stored;  // whether xpaths and count were written
    std::vector<std::string> xpaths;
};

// Whether name exists (a link counts, dangling or not).
bool exists(const char *name);
// The value of an environment variable, or "(unset)".
std::string env_value(const char *name);

class OperTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What "show fake <name>" prints: out on its standard output, then err on
    // its standard error; when the EDM switch file exists it then appends
    // edm to the EDM output file. It records SYSDB_LIB_DEBUG_ACCESS as it
    // saw it (env_seen).
    void fake_show(const std::string &name, const std::string &out, const std::string &err = "",
                   const std::string &edm = "");
    std::string env_seen(const std::string &name) const;
    // Shell text that "show fake <name>" runs after all of the above.
    void fake_show_then(const std::string &name, const std::string &script) const;
    // What the fake schema_helper prints, and the calls it logged ("words|
    // SYSDB_LIB_DEBUG_ACCESS" a line).
    void schema_output(const std::string &text) const;
    // Shell text that the fake schema_helper runs after printing.
    void schema_then(const std::string &script) const;
    std::string schema_calls() const;
    // The arguments fake-args received, one "[arg]" a line.
    std::string args_seen() const;

    // handle_oper_command on a 4096-byte copy of command; its standard output.
    std::string show(const std::string &command);
    // qel_cli_to_yang on command.
    to_yang_result to_yang(const std::string &command);

    std::vector<qel_test::trace_record> expected_errors;
    qel_test::temp_dir bin;

private:
    std::optional<env_guard> path_guard;
    const char *saved_meta = nullptr;
    bool was_loaded = false;
};

}  // namespace oper_test
