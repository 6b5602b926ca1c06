#include "cli/parse.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <shell_parser.h>
#include <sysutil.h>

#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/settings.h"
#include "frame/trace.h"
#include "qel.h"

namespace qel {

namespace {

static_assert(offsetof(shell_parser_context_t, non_interactive) == 60);

// Where a SysDB value object keeps its type code and its value area.
constexpr size_t object_type_offset = 12;
constexpr size_t object_value_offset = 40;

// The stand-in parser says why it refused a command; a platform parser without
// that extension leaves the name unresolved, and the result code tells.
#pragma weak shell_parser_last_failure
// So do its numbered and resumed parses; without them every command is read whole.
#pragma weak shell_parser_last_serial
#pragma weak shell_parse_cmd_resumed

const char *refusal_reason(int rc) {
    if (rc == SHELL_PARSE_OK) return "";
    if (shell_parser_last_failure) {
        const char *why = shell_parser_last_failure();
        if (why && *why) return why;
    }
    switch (rc) {
    case SHELL_PARSE_AMBIGUOUS: return "ambiguous command";
    case SHELL_PARSE_INCOMPLETE: return "incomplete command";
    case SHELL_PARSE_INVALID: return "no command matches";
    default: return "the parser could not run";
    }
}

// SysDB value type codes, named by the rendering of their value area. The
// platform header names one code of each group; the others render alike.
enum sysdb_type : uint32_t {
    sysdb_number = SHELL_SYSDB_UINT32,
    sysdb_number_9 = 9,
    sysdb_number_15 = 15,
    sysdb_text = SHELL_SYSDB_STRING,
    sysdb_text_3 = 3,
    sysdb_text_12 = 12,
    sysdb_text_55 = 55,
    sysdb_ipv4 = SHELL_SYSDB_IPV4,
    sysdb_tuple = SHELL_SYSDB_TUPLE,
    sysdb_ifname = SHELL_SYSDB_IFNAME,
};

// Handed to the parser by address on every parse; the library never touches it.
void *task_map_variable = nullptr;

// Writes into a fixed buffer, dropping what does not fit; always terminated.
struct bounded_writer {
    char *out;
    size_t size;
    size_t length = 0;
    bool cut = false;

    void put(char c) {
        if (length + 1 < size)
            out[length++] = c;
        else
            cut = true;
    }
    void put(std::string_view text) {
        size_t room = length + 1 < size ? size - 1 - length : 0;
        size_t n = text.size() < room ? text.size() : room;
        std::memcpy(out + length, text.data(), n);
        length += n;
        if (n < text.size()) cut = true;
    }
    // Terminates the text; cut (when not null) tells whether anything was dropped.
    size_t finish(bool *cut = nullptr) {
        out[length] = '\0';
        if (cut) *cut = this->cut;
        return length;
    }
};

// A copy of text, or null when it is empty (or no memory).
char *copy_or_null(const char *text) { return text[0] ? strdup(text) : nullptr; }

uint32_t read_u32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The tuple of a type-16 value as "<member>" groups, at most 4095 characters;
// cut is set when a longer rendering was cut.
void render_tuple(void *parse_result, const unsigned char *area, char *text, bool &cut) {
    uint64_t slots[tuple_max] = {};
    uint16_t count = 0;
    uint64_t ignored_word = 0;
    uint32_t ignored_int = 0;
    extract_tuple(static_cast<const shell_parse_result_t *>(parse_result), area, text, &ignored_word,
                  slots, &count, &ignored_int);
    text[0] = '\0';
    size_t elements = count < tuple_max ? count : tuple_max;
    for (size_t i = 0; i < elements; ++i) {
        // The format text holds one two-character item per element; it may
        // be shorter than the count claims.
        if (area[2 * i] == '\0' || area[2 * i + 1] == '\0') break;
        char piece[value_size];
        piece[0] = '\0';
        uint32_t low = static_cast<uint32_t>(slots[i]);
        int wanted = 0;  // the length of the whole piece
        switch (area[2 * i + 1]) {
        case 'S':
        case 's': {
            const char *member = reinterpret_cast<const char *>(static_cast<uintptr_t>(slots[i]));
            wanted = std::snprintf(piece, sizeof piece, "<%s>", member ? member : "");
            break;
        }
        case 'N':
            wanted = std::snprintf(piece, sizeof piece, "<%s>", inet_ntoa_r(htonl(low)));
            break;
        case 'd':
            wanted = std::snprintf(piece, sizeof piece, "<%u>", low);
            break;
        default:
            continue;
        }
        if (__strcat_s_to_buf(value_size + 1, text, value_size, piece) != 0 ||
            wanted >= static_cast<int>(sizeof piece))
            cut = true;
    }
}

}  // namespace

size_t merge_sysdb_text(std::string_view config, std::string_view expanded, const char *value,
                        char *out, size_t size, bool *cut, std::string_view typed) {
    bounded_writer w{out, size};
    size_t c = 0;
    size_t e = 0;
    // Phase A: both texts in step, placeholders filled from the expansion.
    while (c < config.size()) {
        if (config[c] == '<') {
            w.put('<');
            size_t end = expanded.find_first_of("/,", e);
            if (end == std::string_view::npos) end = expanded.size();
            w.put((typed.empty() ? expanded : typed).substr(e, end - e));
            e = end;
            c = std::min(config.find('>', c), config.size());
            if (c < config.size() && e < expanded.size()) {
                w.put('>');
                ++c;
            }
            continue;
        }
        if (e == expanded.size()) break;
        // Up to the next placeholder, or as far as the expansion goes.
        size_t run = std::min(config.find('<', c), config.size()) - c;
        run = std::min(run, expanded.size() - e);
        w.put(config.substr(c, run));
        c += run;
        e += run;
    }
    if (c == config.size()) return w.finish(cut);
    // Phase B: the expansion is used up; placeholders left become "<>".
    while (c < config.size() && config[c] != '=') {
        if (config[c] == '<') {
            w.put('<');
            ++c;
            while (c < config.size() && config[c] != '>' && config[c] != ',' && config[c] != '/') ++c;
            if (c < config.size() && config[c] == '>') {
                w.put('>');
                ++c;
            }
            continue;
        }
        w.put(config[c++]);
    }
    if (c < config.size()) {
        w.put('=');
        if (value) w.put(std::string_view(value));
    }
    return w.finish(cut);
}

char *sysdb_text_of(const char *config, const char *expanded, const char *value, bool *cut) {
    if (cut) *cut = false;
    if (expanded[0] == '\0') return copy_or_null(config);
    char merged[merged_size];
    merge_sysdb_text(config, expanded, value, merged, sizeof merged, cut);
    char *result = copy_or_null(merged);
    QEL_TRC("parse_execute_api", "Expanded: %s\n", merged);
    return result;
}

namespace {

enum class step_walk { apart,
                       same,
                       slashes };

// How the parser's expanded string walks beside the expansion the SysDB text
// was merged from: with the same characters, with the same but for the "/"
// of interface names that the merged one writes as "_", or apart.
step_walk walk_of(std::string_view expanded, std::string_view typed) {
    if (typed.size() < expanded.size()) return step_walk::apart;
    if (std::memcmp(expanded.data(), typed.data(), expanded.size()) == 0) return step_walk::same;
    step_walk walk = step_walk::same;
    for (size_t i = 0; i < expanded.size(); i++) {
        if (expanded[i] == typed[i]) continue;
        if (expanded[i] != '_' || typed[i] != '/') return step_walk::apart;
        walk = step_walk::slashes;
    }
    return walk;
}

}  // namespace

uint64_t last_parse_serial() { return shell_parser_last_serial ? shell_parser_last_serial() : 0; }

char *parse_execute_api(const char *command, int32_t mode, const char **why, typed_keys *typed) {
    if (!command) {
        if (typed) *typed = typed_keys{};
        if (why) *why = "no command";
        return nullptr;
    }
    return parse_execute_api(command_text{command, std::strlen(command)}, mode, why, typed);
}

char *parse_execute_api(const command_text &input, int32_t mode, const char **why, typed_keys *typed) {
    const char *command = input.text;
    if (typed) *typed = typed_keys{};
    if (why) *why = "no command";
    if (!command || (mode != parse_mode_config && mode != parse_mode_exec)) return nullptr;
    // The parser takes a 16-bit length: a longer command is refused rather
    // than parsed from a wrapped length.
    size_t length = input.length;
    if (why) *why = "command longer than 65535 characters";
    if (length > UINT16_MAX) return nullptr;
    if (why) *why = "out of memory";

    shell_parser_context_t *context = nullptr;
    if (shell_parser_init(&context, mode == parse_mode_config ? "config" : "exec", 0, 0) != 0 ||
        !context)
        return nullptr;
    shell_parser_set_taskmap(&task_map_variable, 0);
    shell_parser_priv(context, 31);
    context->non_interactive = 1;

    shell_parser_io_t io = {stdin, stdout, stderr};
    shell_parse_result_t *parse_result = nullptr;
    uint32_t aux = 0;
    char *result = nullptr;
    int rc = input.serial && input.kept && shell_parse_cmd_resumed
                 ? shell_parse_cmd_resumed(3, &io, context, command, static_cast<uint16_t>(length),
                                           input.serial, static_cast<uint16_t>(std::min(input.kept, length)),
                                           1, &aux, &parse_result, settings.prompt_len, 0)
                 : shell_parse_cmd(3, &io, context, command, static_cast<uint16_t>(length), 1, &aux,
                                   &parse_result, settings.prompt_len, 0);
    if (why) *why = rc == -ENOMEM ? "out of memory" : refusal_reason(rc);
    if (rc == SHELL_PARSE_OK && parse_result) {
        if (mode == parse_mode_exec) {
            if (const char *line = parser_get_exec_string(parse_result, SHELL_PARSER_EXEC_STRING, 0))
                result = strdup(line);
        } else {
            const char *config = parser_get_config_string(parse_result, SHELL_PARSER_CONFIG_STRING, 0);
            const char *as_typed = parser_get_expanded_string(parse_result);
            QEL_TRC("parse_execute_api", "  CLI: %s\n", command);
            QEL_TRC("parse_execute_api", "SysDB: %s\n", config ? config : "(null)");
            const char *too_long = nullptr;
            if (config) {
                char expanded[expanded_size];
                expanded[0] = '\0';
                char *position = shell_parser_expand_args(3, &io, parse_result, config, expanded,
                                                          sizeof expanded, 1, 1, 0);
                // A text that would not fit its buffer refuses the command:
                // a cut key or value would be converted as if it were whole.
                if (!position) too_long = "expanded text too long";
                char value_text[value_size];
                const char *value = nullptr;  // none, as for an empty rendering
                if (position && *position == '=') {
                    ++position;
                    if (const parser_sysdb_object_t *object =
                            parser_sysdb_object_get(parse_result, &position))
                        if (encode_value_into(parse_result, object, value_text, too_long) &&
                            value_text[0])
                            value = value_text;
                }
                bool cut = false;
                if (!too_long) result = sysdb_text_of(config, expanded, value, &cut);
                if (cut) {
                    std::free(result);
                    result = nullptr;
                    too_long = "SysDB text longer than 2063 characters";
                }
                step_walk walk = result && typed && expanded[0] && as_typed ? walk_of(expanded, as_typed)
                                                                            : step_walk::apart;
                if (walk == step_walk::same) {
                    typed->same = true;
                } else if (walk == step_walk::slashes) {
                    char merged[merged_size];
                    merge_sysdb_text(config, expanded, value, merged, sizeof merged, nullptr, as_typed);
                    typed->text = strdup(merged);
                }
            }
            if (!result && why) *why = too_long ? too_long : "no SysDB text";
        }
    }
    shell_parser_cleanup(context);
    if (parse_result) parser_objects_free(&parse_result);
    return result;
}

}  // namespace qel

using namespace qel;

namespace qel {

bool encode_value_into(void *parse_result, const void *object, char (&text)[value_size],
                       const char *&cut) {
    cut = nullptr;
    text[0] = '\0';
    const char *value_cut = "value longer than 4095 characters";
    bool tuple_cut = false;
    if (!object) return false;
    const auto *record = static_cast<const unsigned char *>(object);
    const unsigned char *area = record + object_value_offset;
    uint32_t type = read_u32(record + object_type_offset);
    switch (type) {
    case sysdb_number:
    case sysdb_number_9:
    case sysdb_number_15: {
        auto end = std::to_chars(text, text + sizeof text - 1, read_u32(area)).ptr;
        *end = '\0';
        break;
    }
    case sysdb_text:
    case sysdb_text_3:
    case sysdb_text_12:
    case sysdb_text_55: {
        size_t length = std::strlen(reinterpret_cast<const char *>(area));
        size_t kept = length < sizeof text ? length : sizeof text - 1;
        std::memcpy(text, area, kept);
        text[kept] = '\0';
        if (length >= sizeof text) cut = value_cut;
        break;
    }
    case sysdb_ipv4:
        std::snprintf(text, sizeof text, "%s", inet_ntoa_r(read_u32(area)));
        break;
    case sysdb_tuple:
        render_tuple(parse_result, area, text, tuple_cut);
        if (tuple_cut) cut = value_cut;
        break;
    case sysdb_ifname: {
        size_t n = 0;
        for (; n + 1 < ifname_size && area[n]; ++n) text[n] = area[n] == '/' ? '_' : static_cast<char>(area[n]);
        text[n] = '\0';
        if (area[n]) cut = "interface name longer than 63 characters";
        break;
    }
    default:
        return false;
    }
    return true;
}

}  // namespace qel

extern "C" char *encode_sysdb_type(void *parse_result, const void *object) {
    QEL_SERIALISED;
    char text[value_size];
    const char *cut = nullptr;
    if (!encode_value_into(parse_result, object, text, cut)) return nullptr;
    return copy_or_null(text);
}
