// Library settings and the exported globals' start values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "frame/settings.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace {

// The settings and globals as the program found them, read before main and so
// before any test has called a setter, whatever order the tests run in.
struct start_state {
    int32_t type_print = get_type_print();
    int32_t qel_config = get_qel_config();
    int32_t console = is_console_mode();
    qel::settings_t settings = qel::settings;
    std::string meta_path = KP_YANG_META_PATH;
    ltrace_handle_t err = qel_ltrace_err, trc = qel_ltrace_trc;
    const void *roots = yang_roots, *modules = yang_modules, *table = kvTab, *path_root = qel::path_root;
    uint64_t calloc_size = qel_calloc_size, free_size = qel_free_size;
};
const start_state at_start;

TEST(Settings, DefaultsBeforeAnySetter) {
    EXPECT_EQ(at_start.type_print, 4);
    EXPECT_EQ(at_start.qel_config, 0);
    EXPECT_EQ(at_start.console, 0);
    EXPECT_EQ(at_start.settings.type_print, 4);
    EXPECT_EQ(at_start.settings.qel_config, 0);
    EXPECT_EQ(at_start.settings.rpc_tag, 1);
    EXPECT_EQ(at_start.settings.display_bag, 0);
    EXPECT_EQ(at_start.settings.prompt_len, 0);
    EXPECT_EQ(at_start.settings.yang_key_targets, 1);
    EXPECT_EQ(at_start.meta_path, "/pkg/yang/meta");
    EXPECT_EQ(at_start.err, 0u);
    EXPECT_EQ(at_start.trc, 0u);
    EXPECT_EQ(at_start.roots, nullptr);
    EXPECT_EQ(at_start.modules, nullptr);
    EXPECT_EQ(at_start.table, nullptr);
    EXPECT_EQ(at_start.calloc_size, 0u);
    EXPECT_EQ(at_start.free_size, 0u);
    EXPECT_EQ(at_start.path_root, nullptr);
}

TEST(Settings, SettersStoreTheValueUnchecked) {
    for (int32_t v : {0, 1, 3, -7, 1 << 30}) {
        set_type_print(v);
        EXPECT_EQ(get_type_print(), v);
        set_qel_config(v);
        EXPECT_EQ(get_qel_config(), v);
        set_console_mode(v);
        EXPECT_EQ(is_console_mode(), v);
        EXPECT_EQ(console_mode, v);
        set_rpc_tag(v);
        EXPECT_EQ(qel::settings.rpc_tag, v);
        set_display_bag(v);
        EXPECT_EQ(qel::settings.display_bag, v);
    }
    set_prompt_len(10);
    EXPECT_EQ(qel::settings.prompt_len, 16);
    set_prompt_len(-6);
    EXPECT_EQ(qel::settings.prompt_len, 0);
    qel::settings = {};
    console_mode = 0;
}

// The key-target switch is on or off: any value but 0 turns it on.
TEST(Settings, KeyTargetsAreOnOrOff) {
    for (auto [set, seen] : {std::pair{0, 0}, {1, 1}, {7, 1}, {-1, 1}, {0, 0}}) {
        set_yang_key_targets(set);
        EXPECT_EQ(get_yang_key_targets(), seen) << set;
    }
    qel::settings = {};
}

// The six characters the parser adds are added without overflow: the sum is
// held at the largest value instead.
TEST(Settings, PromptLengthSaturates) {
    struct {
        int32_t set;
        int32_t seen;
    } cases[] = {{INT32_MAX, INT32_MAX}, {INT32_MAX - 5, INT32_MAX}, {INT32_MAX - 6, INT32_MAX}, {INT32_MAX - 7, INT32_MAX - 1}, {INT32_MIN, INT32_MIN + 6}};
    for (auto &c : cases) {
        set_prompt_len(c.set);
        EXPECT_EQ(qel::settings.prompt_len, c.seen) << c.set;
    }
    qel::settings = {};
    console_mode = 0;
}

}  // namespace
