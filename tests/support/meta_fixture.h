// Starting the library on a metadata directory, for the test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel_test {

// Deletes both trace buffers (so that a test sees only its own records),
// points KP_YANG_META_PATH at dir and calls qel_init; returns its result.
// dir is a path, or a folder below tests/data when it is relative.
// qel_init and qel_deinit remove the SysDB debug files under /tmp, so a test
// program that uses this takes the sysdb_tmp_files lock (tests/CMakeLists.txt).
uint32_t start_with_meta(const std::string &dir);

// The entry names of a directory in the order the directory yields them,
// "." and ".." included: the order in which qel_init visits them.
std::vector<std::string> dir_entries(const std::string &dir);

}  // namespace qel_test
