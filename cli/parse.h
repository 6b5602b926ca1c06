// CLI command parsing: a command as a user types it, through the shell parser,
// to its SysDB text (configuration mode) or its command line (exec mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

// Parser modes of parse_execute_api.
inline constexpr int32_t parse_mode_config = 1;
inline constexpr int32_t parse_mode_exec = 2;

// Bounds of the texts of one parse, terminating NUL included.
inline constexpr size_t expanded_size = 1025;  // expanded argument text
inline constexpr size_t merged_size = 2064;    // merged SysDB text
inline constexpr size_t value_size = 4096;     // a rendered value
inline constexpr size_t ifname_size = 64;      // a slash-replaced interface name
inline constexpr size_t tuple_max = 32;        // elements of a tuple value

// Parses command in mode 1 (config: the SysDB text, path with key values and
// "=" value) or 2 (exec: the command line to run). Returns a new text that
// the caller frees, or null when the command does not parse or gives nothing.
// why, when not null, receives a short static reason for a null result
// ("no command matches", "bad value for <mtu>", ...).
// The key values of a configuration parse as the command wrote them (an
// interface name keeps its "/" and "_"), when the parser's expanded string
// walks in step with the SysDB text: same when the SysDB text holds them as
// written, else text, the SysDB text with them, a new text the caller frees.
// Neither when the parser gives no such string.
struct typed_keys {
    char *text = nullptr;
    bool same = false;
};

// typed, when not null, receives the typed_keys of a mode 1 parse.
char *parse_execute_api(const char *command, int32_t mode, const char **why = nullptr,
                        typed_keys *typed = nullptr);

// A command of known length (text NUL-terminated there) whose first kept
// bytes are those of the command of the thread's parse numbered serial (0:
// none, see last_parse_serial), so that the parser need not read them again.
struct command_text {
    const char *text;
    size_t length;
    uint64_t serial = 0;
    size_t kept = 0;
};

// parse_execute_api for a command_text: the same result, reason and traces.
char *parse_execute_api(const command_text &command, int32_t mode, const char **why = nullptr,
                        typed_keys *typed = nullptr);

// The serial number of the thread's last parse, for a command_text that
// follows it; 0 when the parser does not number its parses.
uint64_t last_parse_serial();

// Merges a configuration string with its expanded argument text, walking both
// in step: placeholders take the expanded text's values, placeholders beyond
// the expansion become "<>", and at "=" the value text (null: none) ends the
// result. Writes at most size - 1 characters and a NUL into out (size > 0);
// returns the length written. cut, when not null, tells whether anything was
// dropped for want of room. typed, when not empty, is a text in step with
// expanded (as long at least) whose characters the placeholders take instead.
size_t merge_sysdb_text(std::string_view config, std::string_view expanded, const char *value,
                        char *out, size_t size, bool *cut = nullptr, std::string_view typed = {});

// The SysDB text of a configuration parse: config unchanged when the
// expansion is empty, else the merge of both (traced as "Expanded"). A new
// text that the caller frees, or null when it is empty. cut as for
// merge_sysdb_text.
char *sysdb_text_of(const char *config, const char *expanded, const char *value,
                    bool *cut = nullptr);

// The rendering of a SysDB value object, as encode_sysdb_type gives it,
// written into text; false (text empty) for an object that has none. cut
// receives why it was cut to its buffer, or null when it is whole.
bool encode_value_into(void *parse_result, const void *object, char (&text)[value_size],
                       const char *&cut);

}  // namespace qel
