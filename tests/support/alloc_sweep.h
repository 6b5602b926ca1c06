// Allocation-failure sweeps: an operation run once as it is, then once for
// each allocation it makes, with exactly that allocation failing, so that
// every out-of-memory path is driven.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

namespace qel_test {

// The allocators a sweep makes fail.
enum sweep_over : unsigned { sweep_vem = 1,
                             sweep_libxml2 = 2,
                             sweep_all = 3 };

// The allocation that fails in one run of a sweep; none in the first run.
struct failing_allocation {
    const char *allocator = nullptr;  // "vem" or "libxml2"; null: nothing fails
    uint64_t n = 0;                   // 1 for the run's first allocation
    bool none() const { return allocator == nullptr; }
};
// "vem allocation 3", or "no allocation", for failure messages.
std::ostream &operator<<(std::ostream &out, const failing_allocation &failing);

struct sweep_counts {
    uint64_t vem = 0;
    uint64_t libxml2 = 0;
};

// Runs run once with nothing failing and counts the allocations it makes,
// then once for each of them with that one failing: the vem_named_calloc_
// allocations first, then libxml2's. run is told which allocation fails and
// checks the outcome itself. Returns the counts of the first run, for the
// caller to check that the sweep covered something.
sweep_counts allocation_sweep(const std::function<void(const failing_allocation &)> &run,
                              unsigned over = sweep_all);

}  // namespace qel_test
