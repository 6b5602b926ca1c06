/* shell_parser: the CLI shell parser, driven by a command table.
   Stand-in for the platform parser; same names and call shapes.

   The command table is a text file, one command a line, "#" at the start of a
   word beginning a comment:

     config  interface <ifname:ifname> mtu <mtu:uint32>  => gl/if/<ifname>/mtu=<mtu>
     exec    show interface <ifname:ifname>             => show-demo interface <ifname>

   A command is the mode ("config" or "exec"), its words and, after "=>", its
   target. A word is a keyword, matched case-insensitively and by unique prefix
   (a word equal to a keyword chooses it over longer keywords it begins), or an
   argument <name:type> that takes one word of the command; a double-quoted word
   may hold blanks and fills arguments only. Types: uint32, string, ipv4, ifname,
   and line, which takes the rest of the command as typed (a description) and
   stands only last, as the value.
   A config target is a SysDB path with <name> placeholders, optionally followed
   by "=" and the value: <name>, a tuple <a,b,...> (at most 32 elements) or a
   literal. An exec target is a command line whose <name> placeholders become
   shell-quoted arguments.

   The table is read from the file named by QEL_CLI_COMMANDS when a parse first
   needs it and again whenever the variable's value changes, or loaded with
   shell_parser_load_commands. Malformed lines are reported on stderr as
   "file:line: message" and skipped.

   Handles and texts returned here belong to the parser; one thread at a time. */
#ifndef SHELL_PARSER_H
#define SHELL_PARSER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHELL_PARSER_API __attribute__((visibility("default")))

/* Parser modes, from the mode name given to shell_parser_init. */
#define SHELL_PARSER_MODE_CONFIG 1u /* "config" */
#define SHELL_PARSER_MODE_EXEC 2u   /* "exec" */

/* Results of shell_parse_cmd; negative values are -errno for a call that could
   not run (bad argument, no memory). */
#define SHELL_PARSE_INVALID 0    /* a word matches no command */
#define SHELL_PARSE_OK 1         /* accepted: the parse result is stored */
#define SHELL_PARSE_AMBIGUOUS 2  /* two commands match equally */
#define SHELL_PARSE_INCOMPLETE 3 /* the words begin a command but do not finish it */

/* Selectors of the strings of a parse result. */
#define SHELL_PARSER_EXEC_STRING 0xFFFFF100u
#define SHELL_PARSER_CONFIG_STRING 0xFFFFF200u

/* Longest expanded argument text (shell_parser_expand_args); a config command
   whose expansion would be longer does not parse. */
#define SHELL_PARSER_EXPANDED_MAX 1024u
/* Most elements of a tuple value, and so the slots extract_tuple fills. */
#define SHELL_PARSER_TUPLE_MAX 32u

/* SysDB value type codes of parser_sysdb_object_t.type. */
#define SHELL_SYSDB_UINT32 1u  /* value area: uint32_t */
#define SHELL_SYSDB_STRING 2u  /* value area: NUL-terminated text */
#define SHELL_SYSDB_IPV4 13u   /* value area: uint32_t in network byte order (s_addr) */
#define SHELL_SYSDB_TUPLE 16u  /* value area: encoded tuple, read with extract_tuple */
#define SHELL_SYSDB_IFNAME 19u /* value area: NUL-terminated interface name */

/* The parser context of one parse (64 bytes). */
typedef struct shell_parser_context {
    uint32_t magic;
    uint32_t mode;      /* SHELL_PARSER_MODE_* */
    uint32_t privilege; /* 0-31, set by shell_parser_priv; 1 after init */
    uint32_t flags;     /* as given to shell_parser_init */
    char mode_name[44]; /* NUL-terminated */
    /* Byte 60. Non-zero: the caller is a program, not a user at a terminal, so
       a command that does not parse is reported by the result alone; zero: the
       reason is also written on the error stream, under a "^" marker placed
       after prompt_len columns. */
    uint8_t non_interactive;
    uint8_t reserved[3];
} shell_parser_context_t;

/* The three streams a parse may use, in this order. */
typedef struct shell_parser_io {
    FILE *in;
    FILE *out;
    FILE *err;
} shell_parser_io_t;

/* Result of an accepted parse: its strings, argument values and value objects.
   Released by parser_objects_free. */
typedef struct shell_parse_result shell_parse_result_t;

/* A SysDB value object: a 40-byte header, the value area right after it. */
typedef struct parser_sysdb_object {
    uint32_t magic;
    uint32_t size; /* bytes of the value area */
    uint32_t reserved;
    uint32_t type;    /* byte 12: SHELL_SYSDB_* */
    const char *name; /* the argument's name; null for a literal */
    const shell_parse_result_t *owner;
    uint64_t reserved2;
} parser_sysdb_object_t;

/* The value area of obj (byte 40 of the record). */
static inline const void *parser_sysdb_object_value(const parser_sysdb_object_t *obj) {
    return (const void *)((const char *)obj + sizeof *obj);
}

/* Makes a context for a parse in the mode named mode_name ("config" or
   "exec") and stores it in *context. flags and reserved: pass 0. Returns 0, or
   EINVAL (unknown mode, null argument) or ENOMEM, *context then being null.
   Release it with shell_parser_cleanup. */
SHELL_PARSER_API int shell_parser_init(shell_parser_context_t **context, const char *mode_name,
                                       uint32_t flags, uint32_t reserved);

/* Registers the caller's task-map variable for the parses that follow. The
   platform caches its task table there; the stand-in has no tasks and never
   reads or writes *task_map. flags: pass 0. Returns 0, or EINVAL for null. */
SHELL_PARSER_API int shell_parser_set_taskmap(void **task_map, uint32_t flags);

/* Sets the privilege level (0-31) the parse runs at. Returns 0, or EINVAL. */
SHELL_PARSER_API int shell_parser_priv(shell_parser_context_t *context, uint32_t level);

/* Parses length bytes of command (up to a NUL) as one command of the context's
   mode. io holds stream_count streams (at most 3 are used). flags: pass 1.
   *error_offset receives the byte offset where the parse failed (the length
   parsed when accepted). prompt_len places the "^" marker of an interactive
   context. Returns SHELL_PARSE_OK and a new result in *result, which the caller
   releases with parser_objects_free; any other result leaves *result null.
   Loads the command table first when QEL_CLI_COMMANDS is new or changed. */
SHELL_PARSER_API int shell_parse_cmd(int stream_count, shell_parser_io_t *io,
                                     shell_parser_context_t *context, const char *command,
                                     uint16_t length, uint32_t flags, uint32_t *error_offset,
                                     shell_parse_result_t **result, int32_t prompt_len,
                                     uint32_t reserved);

/* The exec command line of an exec parse, every argument single-quoted for
   /bin/sh; null for a config parse or another selector. Borrowed from result. */
SHELL_PARSER_API const char *parser_get_exec_string(const shell_parse_result_t *result,
                                                    uint32_t selector, uint32_t flags);

/* The configuration string of a config parse, placeholders and value reference
   as the table writes them ("gl/if/<ifname>/mtu=<mtu>"); null for an exec parse
   or another selector. Borrowed from result. */
SHELL_PARSER_API const char *parser_get_config_string(const shell_parse_result_t *result,
                                                      uint32_t selector, uint32_t flags);

/* The configuration string with every placeholder, the value's included,
   replaced by its argument's text ("gl/if/eth0/mtu=1500"; tuple elements joined
   by ","); null for an exec parse. Borrowed from result. */
SHELL_PARSER_API const char *parser_get_expanded_string(const shell_parse_result_t *result);

/* Writes into expanded (size bytes) config_string with each <name> placeholder
   replaced by the argument's value: uint32 in decimal, ipv4 as a dotted quad,
   texts as given, with "/" of an interface name written as "_" when
   map_slashes is non-zero. Outside placeholders the text is copied, so it walks
   in step with config_string. With stop_at_value non-zero the copy stops before
   the first "=" and the result is the position of that "=" in config_string;
   otherwise (or when there is no "=") it is the position of its end. When the
   text does not fit, expanded is left empty and the result is null, as it is
   for a null argument. The streams are not used; reserved: pass 0. */
SHELL_PARSER_API char *shell_parser_expand_args(int stream_count, shell_parser_io_t *io,
                                                const shell_parse_result_t *result,
                                                const char *config_string, char *expanded,
                                                size_t size, uint32_t stop_at_value,
                                                uint32_t map_slashes, uint32_t reserved);

/* The value object of the value reference at *position (the text after "="):
   <name> gives the argument's own type, <a,b,...> a tuple, a literal of digits
   that fits 32 bits a uint32 and any other literal a string. Advances
   *position past the reference. Returns null (position unchanged) when there is
   no reference or it names no argument. Owned by result. */
SHELL_PARSER_API const parser_sysdb_object_t *parser_sysdb_object_get(
    shell_parse_result_t *result, char **position);

/* Reads the tuple whose value area is value_area (of an object of result).
   Fills one 8-byte slot per element, at most SHELL_PARSER_TUPLE_MAX: for S a
   char * (valid until parser_objects_free), for d the number, for N the IPv4
   address as a number whose most significant byte is the first octet. Stores
   the element count in *count, the format text ("%S%d...") in text (4096
   bytes), its length in *format_length and the bytes of the encoded elements in
   *encoded_size (both may be null). Returns 0, or EINVAL (nothing stored but a
   zero count) when value_area is not a tuple of result. */
SHELL_PARSER_API int extract_tuple(const shell_parse_result_t *result, const void *value_area,
                                   char *text, uint64_t *encoded_size, uint64_t *slots,
                                   uint16_t *count, uint32_t *format_length);

/* Releases a context. Results made with it stay valid. */
SHELL_PARSER_API void shell_parser_cleanup(shell_parser_context_t *context);

/* Releases *result with its strings and objects and sets it to null. */
SHELL_PARSER_API void parser_objects_free(shell_parse_result_t **result);

/* Host extension: replaces the command table by the commands of the file at
   path. Returns 0 (malformed lines are reported and skipped), or an errno
   value when the file cannot be read (EINVAL when it is not a regular file,
   EFBIG when it is larger than 16 MiB), the table then staying as it was. The
   table stays until QEL_CLI_COMMANDS changes or the next load. */
SHELL_PARSER_API int shell_parser_load_commands(const char *path);

/* Host extension: the serial number of the calling thread's last parse (by
   shell_parse_cmd or shell_parse_cmd_resumed), 0 before its first. */
SHELL_PARSER_API uint64_t shell_parser_last_serial(void);

/* Host extension: shell_parse_cmd for a command whose first kept bytes are
   those of the command of the thread's parse numbered serial, as the caller
   knows (one that folds the children of a parent line joins each to the same
   parent text). When that is the thread's last parse, the words wholly within
   the kept bytes are taken as it split and matched them, so that a long
   common beginning is not read again; otherwise (or with serial 0) the whole
   command is read. The result, the error offset, the failure text and what
   an interactive context writes are those of shell_parse_cmd. */
SHELL_PARSER_API int shell_parse_cmd_resumed(int stream_count, shell_parser_io_t *io,
                                             shell_parser_context_t *context,
                                             const char *command, uint16_t length,
                                             uint64_t serial, uint16_t kept, uint32_t flags,
                                             uint32_t *error_offset,
                                             shell_parse_result_t **result, int32_t prompt_len,
                                             uint32_t reserved);

/* Test extension: with 0, shell_parse_cmd_resumed reads every command whole,
   as shell_parse_cmd does, so that both can be compared; 1 (the start) again. */
SHELL_PARSER_API void shell_parser_resume_enable(int on);

/* Host extension: why the last shell_parse_cmd of the calling thread refused
   its command: "no command matches", "ambiguous command", "incomplete command",
   "unclosed quote", "bad value for <name>" (name: the argument the refused word
   was to fill) or "expanded text too long"; the empty text after an accepted
   parse. Borrowed: valid until the thread's next parse. */
SHELL_PARSER_API const char *shell_parser_last_failure(void);

#ifdef __cplusplus
}
#endif

#endif
