// The entry lock: readers on many threads at once, a writer alone, and a
// writer that gets in while readers keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "frame/serial.h"

namespace {

using namespace qel;
using namespace std::chrono_literals;

// Waits up to a few seconds for done; false when it never came.
template <typename F>
bool within_seconds(F done) {
    for (int i = 0; i < 5000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(EntryLock, ReadersShareAndAWriterIsAlone) {
    // Four readers are inside at the same time.
    std::atomic<int> inside{0}, most{0};
    std::atomic<bool> go_out{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; i++)
        readers.emplace_back([&] {
            entry_guard guard(entry_hold::shared);
            int now = ++inside;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            while (!go_out) std::this_thread::yield();
            --inside;
        });
    EXPECT_TRUE(within_seconds([&] { return most == 4; }));

    // A writer waits for them; a reader that comes after the writer waits
    // for the writer.
    std::atomic<bool> writing{false}, wrote{false}, late_reader_in{false};
    std::thread writer([&] {
        entry_guard guard(entry_hold::exclusive);
        writing = true;
        EXPECT_EQ(inside.load(), 0);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(late_reader_in.load());
        wrote = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writing.load());
    std::thread late_reader([&] {
        entry_guard guard(entry_hold::shared);
        late_reader_in = true;
        EXPECT_TRUE(wrote.load());
    });
    go_out = true;
    for (auto &t : readers) t.join();
    writer.join();
    late_reader.join();
    EXPECT_TRUE(late_reader_in.load());
}

TEST(EntryLock, AWriterGetsInWhileReadersKeepComing) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; i++)
        readers.emplace_back([&] {
            while (!stop) entry_guard guard(entry_hold::shared);
        });
    // Short-lived threads give their slots back for others to take.
    for (int round = 0; round < 200; round++) std::thread([] { entry_guard guard(entry_hold::shared); }).join();
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int i = 0; i < 100; i++) {
            entry_guard guard(entry_hold::exclusive);
            ++writes;
        }
    });
    EXPECT_TRUE(within_seconds([&] { return writes == 100; }));
    stop = true;
    writer.join();
    for (auto &t : readers) t.join();
}

TEST(EntryLock, AThreadHoldingItGoesOnInEitherForm) {
    // An entry point that calls another takes the lock once.
    entry_guard outer(entry_hold::shared);
    {
        entry_guard inner(entry_hold::exclusive);
        entry_guard innermost(entry_hold::shared);
    }
    outer.release();
    entry_guard alone(entry_hold::exclusive);
}

}  // namespace
