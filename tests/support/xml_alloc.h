// A failure switch for libxml2's allocations, for sweeps over the paths that
// build documents: while a switch lives, libxml2 allocates through it.
#pragma once

#include <cstdint>

namespace qel_test {

class xml_alloc_switch {
public:
    xml_alloc_switch();   // installs the counting allocator
    ~xml_alloc_switch();  // restores the standard one
    xml_alloc_switch(const xml_alloc_switch &) = delete;
    xml_alloc_switch &operator=(const xml_alloc_switch &) = delete;

    // The n-th allocation from now fails, once (0 disarms).
    void fail_after(uint64_t n);
    // Allocations made since the switch was installed.
    uint64_t count() const;
};

}  // namespace qel_test
