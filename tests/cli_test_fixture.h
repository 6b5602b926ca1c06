// Shared set-up of the CLI front-end tests: the test command table and fresh
// trace buffers for every test.
#pragma once

#include <gtest/gtest.h>
#include <shell_parser.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/settings.h"
#include "qel.h"
#include "support/test_support.h"

namespace cli_test {

// Descriptor of a progress record with the given number of text arguments
// after the format (all arguments texts).
constexpr uint64_t trc_texts(unsigned n) {
    uint64_t mask = (2ull << n) - 1;
    return (mask << 40) | (uint64_t{n + 1} << 32) | (2ull << 24);
}

// Empties "qel/err" and "qel/trc", opening them when they are not open.
void reset_traces();

// An expected document that several tests share: tests/data/cli/expected/name.
std::string expected(const std::string &name);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The progress records written since SetUp.
    std::vector<qel_test::trace_record> progress() const { return qel_test::trace_records("qel/trc"); }
    // Errors that a test expects; TearDown checks that no others were written.
    std::vector<std::string> expected_errors;

    qel::settings_t saved_settings{};
    int32_t saved_console = 0;
    int saved_content = 0;
};

}  // namespace cli_test
