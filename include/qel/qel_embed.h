/* qel: router CLI commands to YANG-modelled data, the embedding API.
   What a host needs to load a model and convert configurations and show
   commands into texts that it owns: the qel_ functions, their result codes,
   output forms and report callbacks, and the setters that change what they
   build. It needs no other header: everything here is plain C types.
   include/qel.h includes this header and adds the library's lower levels
   (the printing front-ends, the model's records, the exported globals); what
   holds for calls from several threads is said at its top. */
#ifndef QEL_EMBED_H
#define QEL_EMBED_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QEL_API
#define QEL_API __attribute__((visibility("default")))
#endif

/* ---- result codes ------------------------------------------------------- */

/* Result code for exhausted memory. */
#define QEL_ERR_NOMEM 0xaaf2a400u
/* Result code for a command that does not parse (or, from the text-returning
   functions, some input that did not convert). */
#define QEL_ERR_PARSE 3u
/* Result codes of the text-returning functions (qel_convert_config and the
   others below); none of them is an errno value. */
#define QEL_ERR_ARGUMENT 0xaaf2a401u    /* a null pointer or an unknown format */
#define QEL_ERR_NOT_LOADED 0xaaf2a402u  /* no model: qel_init or qel_init_dir first */
#define QEL_ERR_SHOW_FAILED 0xaaf2a403u /* the show command failed (exit status not 0) */
#define QEL_ERR_NO_DATA 0xaaf2a404u     /* the show command read no data the model maps */
/* Result code for a show command whose SysDB capture could not start: another
   process held the capture files past the wait limit (EBUSY). */
#define QEL_ERR_BUSY 16u

/* A short static description of a result code ("out of memory", ...). */
QEL_API const char *qel_strerror(uint32_t code);

/* Output forms of the text-returning functions. */
typedef enum qel_format {
    QEL_XML = 1,      /* XML document */
    QEL_RPC,          /* XML wrapped in a NETCONF rpc element */
    QEL_JSON,         /* JSON, indented */
    QEL_JSON_COMPACT, /* JSON on one line */
    QEL_XPATHS        /* the XPaths of the document's leaves, one a line */
} qel_format;

/* Called once for every input line that did not become part of a converted
   command: its number from 1, its text without the line end and a short
   reason. Both texts are borrowed for the call only. */
typedef void (*qel_line_report)(uint32_t line, const char *text, const char *reason, void *arg);

/* ---- lifecycle ---------------------------------------------------------- */

/* Opens the trace buffers and loads every ".xml" file of KP_YANG_META_PATH.
   0 on success, otherwise a trace-library code, QEL_ERR_NOMEM or an errno value. */
QEL_API uint32_t qel_init(void);
/* Loads like qel_init, from the metadata directory meta_dir; a model loaded
   before is released first. KP_YANG_META_PATH is left as it was. 0 on success,
   QEL_ERR_ARGUMENT for a null meta_dir, otherwise qel_init's codes. */
QEL_API uint32_t qel_init_dir(const char *meta_dir);
/* Why the metadata file at path does not parse, as libxml2 first put it:
   "PATH:LINE: MESSAGE" (or "PATH: MESSAGE" without a line), a new text to
   release with qel_free; null when the file parses, is no regular file, or
   libxml2 gave no message. Start-up's error trace names such a file alone. */
QEL_API char *qel_metadata_error(const char *path);
/* Loads a model in one call: the metadata directory meta_dir (null:
   KP_YANG_META_PATH) and the command table file commands (null: the file that
   the environment variable QEL_CLI_COMMANDS names, read when a command is
   first parsed). The table is read first; when it cannot be, the errno value
   is returned and the model is left as it was. Otherwise qel_init_dir's codes. */
QEL_API uint32_t qel_init_paths(const char *meta_dir, const char *commands);
/* Releases the model, the path tree's entries and the literal table. */
QEL_API void qel_deinit(void);

/* ---- settings ----------------------------------------------------------- */
/* What the text-returning functions build, besides their format argument. */

/* 0 (at load): the classic document, whose list entries carry no key values
   and merge. 1: standard instance data: one keyed element per list entry, a
   namespace on every module change, RFC 7951 JSON and instance-identifier
   XPaths; a command whose value (or list key) its leaf's built-in type cannot
   hold builds nothing, and is reported as a line that did not convert. */
QEL_API void set_yang_standard(int32_t v);
QEL_API int32_t get_yang_standard(void);
/* The datastore that edit-config documents name as their target:
   QEL_TARGET_CANDIDATE (<candidate/>, at load) or QEL_TARGET_RUNNING
   (<running/>). Any other value leaves the setting as it is. */
#define QEL_TARGET_CANDIDATE 0
#define QEL_TARGET_RUNNING 1
QEL_API void set_edit_target(int32_t v);
QEL_API int32_t get_edit_target(void);
/* 1 (at load): with standard data, a list entry whose key is a leafref to a
   leaf of the same entry (as in OpenConfig, list key "name" refers to
   "config/name") also holds that leaf with the key's value, unless a command
   sets it; an entry that a "no" command removes holds none. 0: entries hold
   what the commands set. Any value but 0 is 1. */
QEL_API void set_yang_key_targets(int32_t v);
QEL_API int32_t get_yang_key_targets(void);

/* ---- text-returning front-ends ------------------------------------------ */
/* Each stores its result in *text as a new text that the caller frees with
   qel_free (null when there is none), prints nothing, and leaves the settings
   as they were. The bytes are those the printing front-ends print. The
   configuration conversions, the diff and map calls and qel_schema_path run
   at once on several threads, each with the settings as they stand at its
   call; a show conversion runs alone (see the top of qel.h). */

/* Converts one command or a whole indented configuration (folded as
   cli_origami folds a file) into one document in the edit-config form, with
   the current settings otherwise. Calls report (when not null) for every line
   that did not convert, in line order, after the conversion is done.
   Returns 0 when every line converted; QEL_ERR_PARSE when some did not, *text
   then holding what did (null when nothing did); QEL_ERR_NOMEM when memory ran
   out; QEL_ERR_ARGUMENT or QEL_ERR_NOT_LOADED. config ends at its first NUL.
   Runs beside other conversions on other threads, with the settings as they
   stand at the call. */
QEL_API uint32_t qel_convert_config(const char *config, qel_format format, char **text,
                                    qel_line_report report, void *arg);
/* The settings that change what a configuration conversion builds, for one
   call of qel_convert_config_with, so that threads converting with different
   settings need not change the process-wide ones. size is sizeof(qel_options)
   as the caller was built with (fields may be added at the end later). */
typedef struct qel_options {
    uint32_t size;
    int32_t yang_standard;    /* as set_yang_standard: 1 standard data, else classic */
    int32_t edit_target;      /* QEL_TARGET_CANDIDATE or QEL_TARGET_RUNNING */
    int32_t yang_key_targets; /* as set_yang_key_targets: 0, or 1 for any other value */
} qel_options;
/* Fills *options (when not null) with the settings as they stand now, size
   included. */
QEL_API void qel_options_current(qel_options *options);
/* qel_convert_config with the settings of *options in place of the
   process-wide ones (null options: those, as qel_convert_config). Also
   returns QEL_ERR_ARGUMENT, leaving *text null, when options->size is smaller
   than the fields above or edit_target names no datastore. */
QEL_API uint32_t qel_convert_config_with(const char *config, qel_format format,
                                         const qel_options *options, char **text,
                                         qel_line_report report, void *arg);
/* Runs a show command with SysDB access tracing and converts what it read
   (get form). Returns 0 with the document; QEL_ERR_PARSE when the command does
   not parse; QEL_ERR_SHOW_FAILED when it exits with a status other than 0,
   *text then holding what the command printed (its message), or when it
   could not be started or was stopped at the cap (see handle_oper_command in
   qel.h), or the schema_helper program that gives the values cannot be run
   (found on PATH), *text then saying why; QEL_ERR_NO_DATA when it read
   nothing that the model maps; QEL_ERR_NOMEM, QEL_ERR_ARGUMENT or
   QEL_ERR_NOT_LOADED. */
QEL_API uint32_t qel_convert_show(const char *command, qel_format format, char **text);
/* qel_convert_show that also hands back, in *paths when paths is not null,
   the SysDB paths the command read as "SYSDB: PATH" and "EDM: PATH" lines: a
   new text the caller frees with qel_free, null when it read none. */
QEL_API uint32_t qel_convert_show_paths(const char *command, qel_format format, char **text,
                                        char **paths);
/* The XPaths of what a show command reads. On a non-empty result *xpaths is a
   new array of *count new texts; the caller releases each text and the array
   with qel_free(), free() or vem_named_free(), whichever it likes.
   0, QEL_ERR_PARSE, QEL_ERR_BUSY or QEL_ERR_NOMEM; QEL_ERR_SHOW_FAILED when
   the command was stopped at the cap; when it could not be started, the
   errno value that says why (EMFILE, EAGAIN, ...). */
QEL_API uint32_t qel_cli_to_yang(const char *command, char ***xpaths, uint32_t *count);
/* The answer handle_schema_yang prints for a dotted schema path. Returns 0 when
   the query matched to its last step; QEL_ERR_PARSE when it did not, *text then
   holding the best partial answer (null when no top node matched);
   QEL_ERR_NOMEM, QEL_ERR_ARGUMENT or QEL_ERR_NOT_LOADED. */
QEL_API uint32_t qel_schema_path(const char *query, char **text);

/* ---- change sets -------------------------------------------------------- */
/* A change set turns one configuration into another. With standard data on,
   a configuration line or command that begins with the word "no" removes what
   the rest of it names: in XML its element carries nc:operation="remove", JSON
   becomes an RFC 8072 YANG Patch and XPaths become "- XPATH" / "+ XPATH VALUE"
   lines (as in a diff below). */

/* The configuration a reported line came from. */
typedef enum qel_side { QEL_SIDE_OLD = 1,
                        QEL_SIDE_NEW = 2 } qel_side;
/* As qel_line_report, with the side of the line. */
typedef void (*qel_side_report)(qel_side side, uint32_t line, const char *text, const char *reason,
                                void *arg);

/* The change that turns old_config's configuration into new_config's, both
   folded as qel_convert_config folds them, always as standard data. Lists
   entries match by their keys, leaf-list values by value, everything else by
   module and name. In QEL_XML or QEL_RPC: an edit-config whose <config> holds
   the removed elements marked nc:operation="remove" and what is added or
   changed (to merge); in QEL_JSON or QEL_JSON_COMPACT: an RFC 8072 YANG Patch
   (ietf-yang-patch:yang-patch), one merge or remove edit per change; in
   QEL_XPATHS: one line per change, "- XPATH" for what goes, "+ XPATH VALUE"
   for what comes or changes. Equal configurations give an empty change.
   *text is a new text to free with qel_free. Calls report (when not null) for
   every line of either side that did not convert, after the work is done.
   Returns what qel_convert_config returns: 0, QEL_ERR_PARSE when some line
   did not convert (*text then holds the change of what did), QEL_ERR_NOMEM,
   QEL_ERR_ARGUMENT or QEL_ERR_NOT_LOADED. */
QEL_API uint32_t qel_diff_config(const char *old_config, const char *new_config, qel_format format,
                                 char **text, qel_side_report report, void *arg);
/* qel_diff_config with a source map and a count. With old_name and new_name
   (either may be null for none), every changed element of the XML form is
   preceded by a comment <!-- NAME:LINE --> naming the input line that set it
   (a removal's from old_name), and every XPath line ends in " # NAME:LINE".
   changes, when not null, receives the number of changes (0: the
   configurations are the same). */
QEL_API uint32_t qel_diff_named(const char *old_config, const char *old_name,
                                const char *new_config, const char *new_name, qel_format format,
                                char **text, uint32_t *changes, qel_side_report report, void *arg);
/* Called once for every value a configuration sets: the line that set it
   last, its instance identifier and its value (null for a leaf without
   one). Both texts are borrowed for the call only. */
typedef void (*qel_map_entry)(uint32_t line, const char *xpath, const char *value, void *arg);
/* The source map of a configuration, folded as qel_convert_config folds it as
   standard data: entry is called for every leaf and leaf-list value it sets
   (list keys stand in the XPaths), in the order of their lines; report (when
   not null) for every line that did not convert. Both get arg. Returns as
   qel_convert_config does. */
QEL_API uint32_t qel_map_config(const char *config, qel_map_entry entry, qel_line_report report,
                                void *arg);

/* Frees a text or array that the library handed out: the results above and
   qel_cli_to_yang's array and texts. Nothing for null. */
QEL_API void qel_free(void *p);

#ifdef __cplusplus
}
#endif

#endif
