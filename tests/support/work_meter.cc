/*
 * Measures fn by differences: running totals are read before and after it, while a temporary
 * libxml2 allocator switch counts from zero.
 */
#include "support/work_meter.h"

#include <vem.h>

#include "support/xml_alloc.h"

namespace qel_test {

// Weak, so that tests/work/counting_new.cc takes their place where it is linked.
__attribute__((weak)) uint64_t new_blocks_so_far() { return 0; }
__attribute__((weak)) uint64_t new_bytes_so_far() { return 0; }

std::ostream &operator<<(std::ostream &out, const work_done &work) {
    return out << work.new_blocks << " new blocks of " << work.new_bytes << " bytes, " << work.vem_blocks
               << " vem blocks, " << work.xml_blocks << " libxml2 blocks";
}

work_done measure_work(const std::function<void()> &fn) {
    // Its constructor zeroes the count that all switches share, so xml.count() below needs no
    // baseline; a switch already in use loses its count.
    xml_alloc_switch xml;
    uint64_t blocks = new_blocks_so_far(), bytes = new_bytes_so_far(), vem = vem_alloc_count();
    fn();
    work_done work;
    work.new_blocks = new_blocks_so_far() - blocks;
    work.new_bytes = new_bytes_so_far() - bytes;
    work.vem_blocks = vem_alloc_count() - vem;
    work.xml_blocks = xml.count();
    return work;
}

}  // namespace qel_test
