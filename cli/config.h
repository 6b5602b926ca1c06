// Configuration commands on their way into a document, shared by the
// command and the file front-ends.
#pragma once

#include <cstddef>

#include "cli/parse.h"
#include "frame/owned.h"

namespace qel {

// Parses a configuration command and writes the path its data is looked up
// by, "/cfg/" and the normal form of its SysDB path, into path (path_size
// bytes). Returns the SysDB text, which carries the value, or null when the
// command does not parse or its path has no normal form. With echo the SysDB
// text is printed as "SYSDB: ..." once parsed. why, when not null, receives a
// short static reason for a null result ("no command matches", ...), valid
// until the next parse. typed, when not null, receives the key values as the
// command wrote them (parse_execute_api), which standard data reads its keys
// from; callers ask for them with standard data only.
struct typed_text {
    owned_text text;
    bool same = false;
    // The SysDB text raw with its keys as written: raw itself when it holds
    // them so; null when they are not known.
    const char *of(const char *raw) const { return text ? text.get() : same ? raw
                                                                            : nullptr; }
};
owned_text config_lookup_path(const char *command, char *path, size_t path_size, bool echo,
                              const char **why = nullptr, typed_text *typed = nullptr);
// The same for a command of known length, maybe resuming the last parse.
owned_text config_lookup_path(const command_text &command, char *path, size_t path_size, bool echo,
                              const char **why = nullptr, typed_text *typed = nullptr);

// With standard data on (standard), the length of line's front that makes it
// a removal: its blanks, the word "no" and the blanks after it. 0 for any
// other line.
size_t removal_prefix(std::string_view line, bool standard);

}  // namespace qel
