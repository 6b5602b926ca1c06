/*
 * Resolves a test's metadata directory and clears old traces before starting the library, and
 * reads directory names unsorted.
 */
#include "support/meta_fixture.h"

#include <dirent.h>

#include <ltrace.h>

#include "qel.h"
#include "support/test_support.h"

namespace qel_test {

uint32_t start_with_meta(const std::string &dir) {
    // KP_YANG_META_PATH must outlive the call.
    static std::string meta_path;
    // A relative or empty dir goes through data_path.
    meta_path = !dir.empty() && dir[0] == '/' ? dir : data_path(dir);
    ltrace_delete("qel/err");
    ltrace_delete("qel/trc");
    KP_YANG_META_PATH = meta_path.c_str();
    return qel_init();
}

std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list.
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace qel_test
