// Counts of the work an operation does, for tests of how that work grows with
// the input: counted, so the same run gives the same figures on any machine.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

namespace qel_test {

struct work_done {
    uint64_t new_blocks = 0;  // taken through operator new (std::string, vectors, ...)
    uint64_t new_bytes = 0;   // what those blocks hold: copying shows here
    uint64_t vem_blocks = 0;  // vem_named_calloc_ and friends
    uint64_t xml_blocks = 0;  // libxml2's allocations
};
std::ostream &operator<<(std::ostream &out, const work_done &work);

// Runs fn and returns the work it did. operator new is counted only in test
// programs that link tests/work/counting_new.cc; elsewhere its figures stay 0.
work_done measure_work(const std::function<void()> &fn);

// Running totals of the counting operator new (0 where it is not linked).
uint64_t new_blocks_so_far();
uint64_t new_bytes_so_far();

}  // namespace qel_test
