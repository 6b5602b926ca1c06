#include "cli_test_fixture.h"

#include <ltrace.h>

#include <cstdlib>

#include "gen/gen.h"

namespace cli_test {

namespace {

// The library loads the fixture metadata once for the whole program.
class cli_environment : public ::testing::Environment {
public:
    void SetUp() override {
        meta_dir = qel_test::data_path("cli/meta");
        KP_YANG_META_PATH = meta_dir.c_str();
        console_mode = 0;
        ASSERT_EQ(qel_init(), 0u);
    }
    void TearDown() override {
        qel_deinit();
        ltrace_delete("qel/err");
        ltrace_delete("qel/trc");
    }

private:
    // KP_YANG_META_PATH points into this string, so it has to outlive every use of that path.
    std::string meta_dir;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new cli_environment);

}  // namespace

void reset_traces() {
    ASSERT_EQ(qel_trace_reset("qel/err"), 0u);
    ASSERT_EQ(qel_trace_reset("qel/trc"), 0u);
}

std::string expected(const std::string &name) {
    std::string text = qel_test::read_file(qel_test::data_path("cli/expected/" + name));
    EXPECT_FALSE(text.empty()) << "no expected document " << name;
    return text;
}

void CliTest::SetUp() {
    unsetenv("QEL_CLI_COMMANDS");
    ASSERT_EQ(shell_parser_load_commands(qel_test::data_path("cli/commands.txt").c_str()), 0);
    saved_settings = qel::settings;
    saved_console = console_mode;
    // The printing front-ends start from the process-wide content flag: each
    // test starts from a fresh process's, whatever ran before it.
    saved_content = qel::content_flag;
    qel::content_flag = 0;
    reset_traces();
}

void CliTest::TearDown() {
    EXPECT_EQ(qel_test::trace_texts("qel/err"), expected_errors);
    qel::settings = saved_settings;
    console_mode = saved_console;
    qel::content_flag = saved_content;
}

}  // namespace cli_test
