// The text builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/settings.h"
#include "frame/text.h"
#include "qel.h"

namespace {

// Every test starts in form 1, the one that writes indentation and line ends, and leaves form 4,
// the library's start value, for whatever test runs next.
struct TextTest : ::testing::Test {
    void SetUp() override { set_type_print(1); }
    void TearDown() override {
        std::free(buffer);
        set_type_print(4);
    }
    // Null means that nothing was appended yet. TearDown frees whatever it holds, so a test that
    // frees it early has to null it again.
    char *buffer = nullptr;
};

TEST_F(TextTest, AppendNullAndEmpty) {
    EXPECT_EQ(string_append(&buffer, nullptr, 0), nullptr);
    EXPECT_EQ(buffer, nullptr);
    // An empty text still creates the buffer, unlike the null text above, which leaves it null.
    ASSERT_NE(string_append(&buffer, "", 0), nullptr);
    EXPECT_STREQ(buffer, "");
    string_append(&buffer, "ab", 0);
    char *result = string_append(&buffer, "cd", 0);
    EXPECT_EQ(result, buffer);
    EXPECT_STREQ(buffer, "abcd");
}

TEST_F(TextTest, TakeReleasesTheTextAlsoIntoAnEmptyBuffer) {
    string_append(&buffer, strdup("first"), 1);
    string_append(&buffer, strdup("+second"), 1);
    EXPECT_STREQ(buffer, "first+second");  // the leak checker sees both copies go
}

// Without a buffer address there is nowhere to append: each call returns
// null and touches nothing; a text handed over is still released.
TEST_F(TextTest, NullBufferAddress) {
    EXPECT_EQ(string_append(nullptr, "text", 0), nullptr);
    EXPECT_EQ(string_append(nullptr, strdup("taken"), 1), nullptr);  // the leak checker sees it go
    EXPECT_EQ(string_append(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(_tabs(3, nullptr), nullptr);
    EXPECT_EQ(_bline(nullptr), nullptr);
    EXPECT_EQ(_line(2, nullptr, 1, "%s", "x"), nullptr);
    string_append(&buffer, "kept", 0);
    // With a buffer but a null format nothing is added, and the result is the buffer as it stands,
    // not null.
    EXPECT_EQ(_line(1, &buffer, 1, nullptr), buffer);
    EXPECT_STREQ(buffer, "kept");
}

TEST_F(TextTest, LinesIndentByTwoSpacesPerLevel) {
    // Level 3 gives six spaces. The third argument asks for a line end: 1 ends the x line, 0
    // leaves the 7 open until _bline closes it.
    _line(3, &buffer, 1, "%s", "x");
    _line(0, &buffer, 0, "%d", 7);
    _tabs(0, &buffer);
    _bline(&buffer);
    EXPECT_STREQ(buffer, "      x\n7\n");
}

TEST_F(TextTest, CompactFormHasNoIndentationOrLineEnds) {
    // In form 4 the level and the line end asked for below are both ignored.
    set_type_print(4);
    _line(3, &buffer, 1, "%s", "x");
    _line(1, &buffer, 1, "%s", "y");
    EXPECT_STREQ(buffer, "xy");
}

TEST_F(TextTest, LongLinesAndIndentationsAreCut) {
    std::string long_text(5000, 'q');
    _line(0, &buffer, 0, "%s", long_text.c_str());
    EXPECT_EQ(std::strlen(buffer), 4095u);
    std::free(buffer);
    buffer = nullptr;
    // Level 3000 would need 6000 spaces; the same limit of 4095 characters cuts it.
    _tabs(3000, &buffer);
    EXPECT_EQ(std::strlen(buffer), 4095u);
    EXPECT_EQ(std::string(buffer).find_first_not_of(' '), std::string::npos);
}

TEST(StripTrailingComma, OnlyTheLastTwoPositionsCount) {
    struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a,", "a"},
        {"a,\n", "a\n"},
        {",", ","},
        {"ab", "ab"},
        {"a,bc", "a,bc"},
        {",,", ","},
        {"", ""},
        {"}\n", "}\n"},
    };
    // In "a,\n" the comma is last but one and goes; in "a,bc" it is third from the end and stays.
    // A lone "," stays too, and ",," loses just one.
    for (auto &c : cases) {
        std::string text = c.in;
        qel::strip_trailing_comma(text);
        EXPECT_EQ(text, c.out) << "input \"" << c.in << "\"";
    }
}

}  // namespace
