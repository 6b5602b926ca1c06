// Conversions on several threads at once, on the bundled model: every call
// gives the bytes that a lone run of the same call gives, whatever runs
// beside it. The thread build (make test TSAN=1) also checks that they share
// nothing unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qel.h"
#include "support/test_support.h"

namespace {

const std::string examples = std::string(QEL_SOURCE_DIR) + "/examples";

// What a call gave, as one text: its result code, its text and what it
// reported, so that two runs compare byte for byte.
std::string outcome(uint32_t rc, char *text, const std::string &reported) {
    std::string out = "rc " + std::to_string(rc) + "\n" + (text ? text : "(no text)\n") + reported;
    qel_free(text);
    return out;
}

void report_line(uint32_t line, const char *text, const char *reason, void *arg) {
    *static_cast<std::string *>(arg) += std::to_string(line) + ": " + reason + ": " + text + "\n";
}

std::string convert(const std::string &config, qel_format format) {
    char *text = nullptr;
    std::string reported;
    uint32_t rc = qel_convert_config(config.c_str(), format, &text, report_line, &reported);
    return outcome(rc, text, reported);
}

std::string diff(const std::string &old_config, const std::string &new_config, qel_format format) {
    char *text = nullptr;
    std::string reported;
    uint32_t changes = 0;
    uint32_t rc = qel_diff_named(
        old_config.c_str(), "old.cfg", new_config.c_str(), "new.cfg", format, &text, &changes,
        [](qel_side side, uint32_t line, const char *t, const char *reason, void *arg) {
            report_line(line, t, (std::string(side == QEL_SIDE_OLD ? "old " : "new ") + reason).c_str(), arg);
        },
        &reported);
    return outcome(rc, text, reported + "changes " + std::to_string(changes) + "\n");
}

std::string source_map(const std::string &config) {
    std::string entries;
    uint32_t rc = qel_map_config(
        config.c_str(),
        [](uint32_t line, const char *xpath, const char *value, void *arg) {
            *static_cast<std::string *>(arg) +=
                std::to_string(line) + " " + xpath + " " + (value ? value : "(none)") + "\n";
        },
        report_line, &entries);
    return outcome(rc, nullptr, entries);
}

// A configuration of n interfaces, each with its own values.
std::string interfaces(int n, int seed) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string name = "GigabitEthernet0/0/" + std::to_string(seed) + "/" + std::to_string(i);
        out += "interface " + name + "\n mtu " + std::to_string(1500 + seed * 100 + i) + "\n";
        out += " ipv4 address 10." + std::to_string(seed) + "." + std::to_string(i) + ".1 255.255.255.0\n";
        if (i % 3 == 0) out += " shutdown\n";
        out += "!\n";
    }
    return out;
}

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        router = qel_test::read_file(examples + "/router.cfg");
        ASSERT_FALSE(router.empty());
    }
    std::string router;
};

TEST_F(ThreadsTest, EightThreadsGiveWhatLoneRunsGive) {
    // Lines that do not convert, reported through the callback.
    const std::string broken = "interface GigabitEthernet0/0/0/7\n mtu 9000\n no such command\n!\n"
                               "hostname r1 r2\nrouter ospf 1\n area 0\n  bogus\n";
    const std::string changed = router + "hostname edge-router-2\n" + interfaces(3, 9);
    // Standard data is off for qel_convert_config (as set); the diff and the
    // source map always take it on.
    std::vector<std::function<std::string()>> calls = {
        [&] { return convert(router, QEL_XML); },
        [&] { return convert(router, QEL_JSON); },
        [&] { return convert(interfaces(40, 1), QEL_RPC); },
        [&] { return convert(interfaces(25, 2), QEL_JSON_COMPACT); },
        [&] { return convert(router, QEL_XPATHS); },
        [&] { return convert(broken, QEL_XML); },
        [&] { return diff(router, changed, QEL_XML) + diff(changed, router, QEL_JSON); },
        [&] { return source_map(router) + diff(router, changed, QEL_XPATHS); },
    };
    std::vector<std::string> lone;
    for (auto &call : calls) lone.push_back(call());
    // The lone runs did real work: every form has a document, the broken
    // configuration its reports.
    for (size_t i = 0; i < lone.size(); ++i) EXPECT_GT(lone[i].size(), 40u) << "call " << i << ": " << lone[i];
    EXPECT_NE(lone[5].find("rc 3\n"), std::string::npos) << lone[5];
    EXPECT_NE(lone[5].find("3: "), std::string::npos) << lone[5];
    EXPECT_NE(lone[6].find("<!-- new.cfg:"), std::string::npos) << lone[6];

    constexpr size_t threads = 8;
    constexpr int rounds = 16;
    std::atomic<size_t> ready{0};
    std::vector<std::vector<std::string>> wrong(threads);
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            // All threads start together, so that their calls overlap.
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                size_t which = (t + static_cast<size_t>(r)) % calls.size();
                std::string got = calls[which]();
                if (got != lone[which])
                    wrong[t].push_back("call " + std::to_string(which) + " gave:\n" + got);
            }
        });
    }
    for (auto &th : running) th.join();
    for (size_t t = 0; t < threads; ++t)
        EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ": " << wrong[t].front();
}

TEST_F(ThreadsTest, ACallTakesTheSettingsAsTheyStandAtItsStart) {
    // One thread switches the edit target while others convert: each
    // document is wholly the one or wholly the other.
    int32_t saved = get_edit_target();
    set_edit_target(QEL_TARGET_CANDIDATE);
    std::string candidate = convert(router, QEL_RPC);
    set_edit_target(QEL_TARGET_RUNNING);
    std::string running_form = convert(router, QEL_RPC);
    ASSERT_NE(candidate, running_form);

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) set_edit_target(i % 2 ? QEL_TARGET_RUNNING : QEL_TARGET_CANDIDATE);
    });
    std::vector<std::thread> converting;
    std::vector<int> odd(4, 0);
    for (size_t t = 0; t < odd.size(); ++t) {
        converting.emplace_back([&, t] {
            for (int r = 0; r < 12; ++r) {
                std::string got = convert(router, QEL_RPC);
                if (got != candidate && got != running_form) ++odd[t];
            }
        });
    }
    for (auto &th : converting) th.join();
    done = true;
    setter.join();
    set_edit_target(saved);
    for (size_t t = 0; t < odd.size(); ++t) EXPECT_EQ(odd[t], 0) << "thread " << t;
}

}  // namespace
