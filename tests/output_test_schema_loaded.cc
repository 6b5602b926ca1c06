// Schema queries over a model loaded from metadata files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel.h"
#include "support/meta_fixture.h"
#include "support/test_support.h"

using qel_test::capture_stdout;

namespace {

class LoadedSchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs, so qel_deinit is
        // called in that case too.
        ASSERT_EQ(qel_test::start_with_meta("schema/worked"), 0u);
        // The queries need both modules, so a model that loaded only in part stops the test here.
        ASSERT_EQ(vem_avl_count(yang_roots), 2u);
    }
    void TearDown() override {
        // Holds for queries without an answer as well: finding nothing must not write an error
        // record. The records are read before qel_deinit.
        EXPECT_EQ(qel_test::trace_texts("qel/err"), std::vector<std::string>{});
        qel_deinit();
    }
};

// The model comes from files here, and the answers must follow the same rules as for a model built
// in code. RootShow, for instance, searches the oper module.
TEST_F(LoadedSchemaTest, WorkedExamples) {
    const std::string cfg = "ns: urn:example:mod-cfg\n";
    const std::string oper = "ns: urn:example:mod-oper\n";
    struct {
        const char *query;
        std::string expected;
    } const cases[] = {
        {"RootCfg.System.Mtu", cfg + "mod-cfg:system/mtu\n"},
        {"RootCfg.System", cfg + "mod-cfg:system/\n"},
        {"RootCfg.System.Interface(x).Mtu", cfg + "mod-cfg:system/interface[name=?][unit=?]/mtu\n"},
        {"RootCfg.System.Inter", cfg + "mod-cfg:system/interface[name=?][unit=?]\n"},
        {"RootCfg.System.Bogus", cfg + "mod-cfg:system/\n"},
        {"RootCfg.System.Mtu\n", cfg + "mod-cfg:system/mtu\n"},
        {"RootAction.System.Mtu", ""},
        {"RootCfg.Nothing", ""},
        {"RootOper.System.Mtu", oper + "mod-oper:state/mtu\n"},
        {"RootShow.System", oper + "mod-oper:state/\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(capture_stdout([&] { handle_schema_yang(c.query); }), c.expected) << c.query;
}

// The return code and the text are independent. Bogus gives QEL_ERR_PARSE and still a text that
// reaches as far as system, so a caller must look at both and free the text even after an error.
TEST_F(LoadedSchemaTest, SchemaPathReturnsThePrintedAnswer) {
    const std::string cfg = "ns: urn:example:mod-cfg\n";
    struct {
        const char *query;
        uint32_t rc;
        const char *answer;  // null: none
    } const cases[] = {
        {"RootCfg.System.Mtu", 0, "mod-cfg:system/mtu\n"},
        {"RootCfg.System.Interface(x).Mtu", 0, "mod-cfg:system/interface[name=?][unit=?]/mtu\n"},
        // The answer to print stops above a step that matched nothing.
        {"RootCfg.System.Bogus", QEL_ERR_PARSE, "mod-cfg:system/\n"},
        {"RootCfg.System.Bogus.Mtu", QEL_ERR_PARSE, "mod-cfg:system/\n"},
        {"RootCfg.Nothing", QEL_ERR_PARSE, nullptr},
        {"RootAction.System.Mtu", QEL_ERR_PARSE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        // Starts as a non-null pointer, its own address, so the null check below passes only if
        // qel_schema_path really wrote null.
        char *text = reinterpret_cast<char *>(&text);
        EXPECT_EQ(qel_schema_path(c.query, &text), c.rc);
        if (c.answer) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text, cfg + c.answer);
            // The returned text must equal the printed answer in full, ns line and line end
            // included.
            EXPECT_EQ(capture_stdout([&] { handle_schema_yang(c.query); }), text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
        // Runs for the null results too.
        qel_free(text);
    }
}

}  // namespace
