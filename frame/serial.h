// The library's entry lock. After start-up a conversion only reads what is
// shared (the model, the path tree, the settings) and keeps its own state per
// call or per thread, so any number of conversions run at once, each holding
// the lock shared. Start-up, shut-down, the setters and the front-ends that
// print to standard output or fill the exported globals hold it alone, so a
// conversion never sees the model released or a setting change under it. A
// thread that already holds the lock in either form (an entry point that
// calls another) goes on without taking it again. While a thread holds it,
// its trace records are kept on the thread and reach their buffers many at
// a time (see ltrace_stage_begin).
#pragma once

namespace qel {

enum class entry_hold { shared,
                        exclusive };

// Holds the entry lock for its lifetime.
class entry_guard {
public:
    explicit entry_guard(entry_hold hold);
    ~entry_guard();
    entry_guard(const entry_guard &) = delete;
    entry_guard &operator=(const entry_guard &) = delete;
    // Lets the lock go before the guard ends (for work done after the call's
    // own, such as reports that may call the library again).
    void release();

private:
    bool held_;
    bool exclusive_;
};

}  // namespace qel

// The first statement of an exported function that changes or prints shared
// state: the call runs alone until it returns.
#define QEL_SERIALISED ::qel::entry_guard qel_serialised_(::qel::entry_hold::exclusive)
// The first statement of an exported function that only reads shared state:
// it runs beside other such calls, never beside a QEL_SERIALISED one.
#define QEL_SHARED ::qel::entry_guard qel_serialised_(::qel::entry_hold::shared)
