/*
 * Runs the caller's operation once to learn how many allocations it makes, then replays it with a
 * different one failing each time, arming the allocator before each replay and disarming it after.
 */
#include "support/alloc_sweep.h"

#include <memory>

#include <vem.h>

#include "support/xml_alloc.h"

namespace qel_test {

std::ostream &operator<<(std::ostream &out, const failing_allocation &failing) {
    if (failing.none()) return out << "no allocation";
    return out << failing.allocator << " allocation " << failing.n;
}

sweep_counts allocation_sweep(const std::function<void(const failing_allocation &)> &run,
                              unsigned over) {
    std::unique_ptr<xml_alloc_switch> xml;
    // Installed before the baselines are read; without it libxml2 is not counted and its figure
    // stays 0.
    if (over & sweep_libxml2) xml = std::make_unique<xml_alloc_switch>();
    sweep_counts counts;
    uint64_t vem_before = vem_alloc_count();
    uint64_t xml_before = xml ? xml->count() : 0;
    run({});
    counts.vem = vem_alloc_count() - vem_before;
    counts.libxml2 = xml ? xml->count() - xml_before : 0;
    if (over & sweep_vem) {
        // A first run with 3 allocations gives replays with n = 1, 2 and 3.
        for (uint64_t n = 1; n <= counts.vem; n++) {
            vem_alloc_fail_after(n);
            run({"vem", n});
            vem_alloc_fail_after(0);
        }
    }
    if (xml) {
        for (uint64_t n = 1; n <= counts.libxml2; n++) {
            xml->fail_after(n);
            run({"libxml2", n});
            xml->fail_after(0);
        }
    }
    return counts;
}

}  // namespace qel_test
