#include "cli_test_fixture.h"

#include <ltrace.h>

#include <cstdlib>

namespace cli_test {

void reset_traces() {
    ltrace_delete("qel/err");
    ltrace_delete("qel/trc");
    ASSERT_EQ(ltrace_init3("qel/err", 0, 0, 128000, 32768000, 0, &qel_ltrace_err), 0);
    ASSERT_EQ(ltrace_init3("qel/trc", 0, 0, 128000, 32768000, 0, &qel_ltrace_trc), 0);
}

void CliTest::SetUp() {
    unsetenv("QEL_CLI_COMMANDS");
    ASSERT_EQ(shell_parser_load_commands(qel_test::data_path("cli/commands.txt").c_str()), 0);
    saved_settings = qel::settings;
    saved_console = console_mode;
    reset_traces();
}

void CliTest::TearDown() {
    EXPECT_EQ(qel_test::trace_texts("qel/err"), expected_errors);
    qel::settings = saved_settings;
    console_mode = saved_console;
}

}  // namespace cli_test
