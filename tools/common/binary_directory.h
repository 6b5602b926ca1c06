// The folder that holds the running program, for the tools that find their
// data beside themselves.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

namespace qel_tools {

// The running binary's folder, or the empty text when it cannot be read.
inline std::string binary_directory() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace qel_tools
