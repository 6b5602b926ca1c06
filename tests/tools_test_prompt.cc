// The interactive prompt on a pseudo-terminal: completion, Ctrl-C, help and
// history, typed key by key as a user types them.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "tools_test_run.h"

namespace {

using qel_test::read_file;
using qel_test::temp_dir;
using namespace qel_tool_test;

constexpr const char *prompt = "qel> ";

TEST(QelPrompt, CompletionCtrlCHelpAndHistory) {
    temp_dir home;
    terminal t(program("qel"), {"--format", "compact"}, {{"HOME", home.path()}});
    std::string banner = t.read_until(prompt);
    ASSERT_NE(banner.find("modules loaded from"), std::string::npos) << banner;

    // A command word of the table, completed from its first letters.
    t.type("hostn\t");
    EXPECT_EQ(t.read_until("hostname "), "hostname ");
    t.type("r1\r");
    std::string out = t.read_until(prompt);
    EXPECT_NE(out.find("{\"Orvex-shellutil-cfg:host-name\" : \"r1\"}"), std::string::npos) << out;

    // Deeper words follow the table: "router ospf 1 ar" offers area.
    t.type("router ospf 1 ar\t");
    EXPECT_EQ(t.read_until("router ospf 1 area "), "router ospf 1 area ");
    // Ctrl-C clears the line, and the prompt goes on.
    t.type("\x03");
    out = t.read_until(prompt);
    EXPECT_NE(out.find("^C"), std::string::npos) << out;
    t.type("hostname r2\r");
    out = t.read_until(prompt);
    EXPECT_NE(out.find("\"r2\""), std::string::npos) << out;
    EXPECT_EQ(out.find("area"), std::string::npos) << out;

    // A file is due after "file": names of the folder complete.
    std::string config = home.write("router-one.cfg", "hostname r3\n!\n");
    t.type("file " + home.path() + "/router-o\t");
    EXPECT_EQ(t.read_until("router-one.cfg "), "file " + home.path() + "/router-one.cfg ");
    t.type("\r");
    out = t.read_until(prompt);
    EXPECT_NE(out.find("\"r3\""), std::string::npos) << out;

    t.type("help show\r");
    out = t.read_until(prompt);
    EXPECT_NE(out.find("usage: qel [OPTIONS] show COMMAND"), std::string::npos) << out;
    t.type("help\r");
    out = t.read_until(prompt);
    EXPECT_NE(out.find("Ctrl-C clears the line"), std::string::npos) << out;

    // A line that does not convert is named by its number in the session.
    t.type("bogus words\r");
    out = t.read_until(prompt);
    EXPECT_EQ(out, "bogus words\r\n<prompt>:6: no command matches: bogus words\r\n" + std::string(prompt));

    t.type("quit\r");
    EXPECT_EQ(t.wait(), 0);
    EXPECT_EQ(read_file(home.path() + "/.qel_history"),
              "hostname r1\nhostname r2\nfile " + config + " \nhelp show\nhelp\nbogus words\nquit\n");
}

}  // namespace
