/* qel: router CLI commands to YANG-modelled data.
   Every exported function, global and record: the embedding API of
   qel/qel_embed.h (included below) and the library's lower levels, the
   printing front-ends, generation, the model's records and the globals.
   The library keeps one model and one set of settings per process. Once
   qel_init has returned, qel_convert_config, qel_diff_config, qel_diff_named,
   qel_map_config and qel_schema_path run at once on as many threads as the
   host likes: the model and the path tree are then read-only, and each call
   takes the settings as they stand when it starts, whatever a setter does
   meanwhile. Every other call (start-up and shut-down, the setters, the show
   conversions, which fill kvTab and use the node's capture files, and the
   front-ends that print to standard output) runs alone: it waits for the
   conversions under way, and conversions that come after it wait for it.
   Report and entry callbacks run after a call's work, outside its lock, and
   may call the library. The exported globals are the caller's to guard. */
#ifndef QEL_H
#define QEL_H

#include <stdint.h>
#include <stdio.h>

#include <libxml/tree.h>

#include "qel/qel_embed.h"

#include <ltrace.h>
#include <vem.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values of set_type_print: the form of printed documents. Any other value
   (the host tool uses QEL_PRINT_XPATHS) prints no document and traces the
   XPaths of the data instead. */
#define QEL_PRINT_XML 1
#define QEL_PRINT_JSON 2
#define QEL_PRINT_XPATHS 3
#define QEL_PRINT_COMPACT_JSON 4

/* Bytes of the writable command buffer of handle_cfg_command and
   handle_oper_command. */
#define QEL_COMMAND_BUFFER_SIZE 4096

/* ---- records ------------------------------------------------------------ */

/* Bit fields of yang_node.flags, least significant bit first. */
typedef struct yang_node_flags {
    uint32_t kind : 7;           /* node_kind code; 0 when unknown */
    uint32_t path_format : 3;    /* kp-pathformat code, 0 when none */
    uint32_t pack_elem_size : 3; /* low three bits of kp-pack-elem-size */
    uint32_t base_type : 7;      /* base_type code: 1-18 built-in, 20 derived, 0 none */
    uint32_t config : 1;
    uint32_t has_default : 1;
    uint32_t is_key : 1;
    uint32_t bag : 1;
    uint32_t packed : 1;
    uint32_t mandatory : 1;
    uint32_t reserved26 : 1;
    uint32_t exported : 1;
    uint32_t reserved28 : 4;
} yang_node_flags;

struct yang_module;

/* One YANG statement kept from a metadata file. Strings are interned: they
   belong to the literal table and stay valid until qel_deinit. */
typedef struct yang_node {
    vem_avl_link_t link;      /* link in yang_roots or in the parent's children */
    struct yang_node *parent; /* null for the root of a metadata file */
    const char *name;
    const char *task;
    const char *sch_arg_name;
    const char *sch_type;
    const char *path; /* SysDB path pattern; an augment's target path */
    const char *key;
    const char *type_name;
    yang_node_flags flags;
    vem_avl_tree_t *children; /* ordered by name; null until the first child */
    union {
        struct yang_module *module; /* module node (kind 1) */
        const char *pack_format;    /* node with kp-pack-format */
        const char *target_prefix;  /* augment node */
    };
    const char *primitive_type;
    const char *default_value;
    const char *xml_map;
} yang_node;

/* A queue element holding up to three strings. */
typedef struct str_ref {
    vem_queue_link_t link;
    char *str1;
    char *str2;
    char *str3;
} str_ref;

/* The header of a module, owned by yang_modules. */
typedef struct yang_module {
    vem_avl_link_t link;
    const char *name;
    const char *ns;
    const char *revision;
    const char *prefix;
    vem_queue_t *includes; /* str_ref: file, revision, submodule */
    vem_queue_t *imports;  /* str_ref: module name, prefix */
    yang_node *node;
} yang_module;

/* One component position of the path tree. */
typedef struct tree_node {
    vem_avl_link_t link;
    const char *name;         /* interned component; null only in the root */
    vem_avl_tree_t *children; /* child tree_nodes by name */
    vem_queue_t *entries;     /* tree_entry records, in registration order */
    struct tree_node *parent;
} tree_node;

/* A yang_node registered at a tree_node. */
typedef struct tree_entry {
    vem_queue_link_t link;
    yang_node *node;
} tree_entry;

/* Small node record built from one metadata element by build_yang_tree. */
typedef struct yang_tree_rec {
    vem_avl_link_t link; /* left zero */
    const char *name;    /* interned */
    uint8_t kind;        /* 3 container, 4 list, 5 leaf-list, 6 leaf, 0 other */
    int32_t is_key;
    int32_t config;
    struct yang_tree_rec *parent; /* left zero */
    vem_avl_tree_t *children;     /* left zero */
} yang_tree_rec;

/* An entry of the configuration-file stack of open lines. */
typedef struct open_line {
    int32_t indent;
    char *line;
} open_line;

/* ---- globals ------------------------------------------------------------ */

extern QEL_API const char *KP_YANG_META_PATH; /* "/pkg/yang/meta" */
extern QEL_API ltrace_handle_t qel_ltrace_err, qel_ltrace_trc;
extern QEL_API vem_avl_tree_t *yang_modules, *yang_roots;
extern QEL_API int32_t console_mode;
extern QEL_API char **kvTab;
extern QEL_API uint64_t qel_calloc_size, qel_free_size;

/* ---- traces and printing settings --------------------------------------- */

/* Reopens "qel/err" or "qel/trc"; 0 for any other name. */
QEL_API uint32_t qel_trace_reset(const char *name);
QEL_API void set_type_print(int32_t v);
QEL_API int32_t get_type_print(void);
QEL_API void set_rpc_tag(int32_t v);
QEL_API void set_qel_config(int32_t v);
QEL_API int32_t get_qel_config(void);
QEL_API void set_display_bag(int32_t v);
QEL_API void set_console_mode(int32_t v);
QEL_API int32_t is_console_mode(void);
QEL_API void set_prompt_len(int32_t v); /* stores v + 6 */

/* ---- front-ends --------------------------------------------------------- */

/* Converts one configuration command and prints its YANG data. command is a
   writable buffer of at least QEL_COMMAND_BUFFER_SIZE bytes; on success it holds
   the looked-up path. */
QEL_API void handle_cfg_command(char *command);
/* Runs a show command with SysDB access tracing and prints the YANG data of
   what it read. command is a writable buffer of at least QEL_COMMAND_BUFFER_SIZE bytes, used as
   the line buffer afterwards. The command may run QEL_CHILD_TIMEOUT seconds
   (default 30); at that deadline it is stopped and what it printed is used.
   One conversion keeps at most QEL_SHOW_PATHS_MAX distinct paths (default
   1000000) and 256 MiB of them: a command that reads more is stopped there,
   the error trace says so, and the text-returning functions of
   qel/qel_embed.h give QEL_ERR_SHOW_FAILED.
   Every function that runs a show command sets SYSDB_LIB_DEBUG_ACCESS=1 in
   the command's environment only, never in the host's. A host that ignores
   SIGCHLD (SIG_IGN or SA_NOCLDWAIT) has SIGCHLD at its default disposition
   while such a command runs, so that its exit status can be waited for; the
   host's own disposition is put back once the command has been waited for. */
QEL_API void handle_oper_command(char *command);
/* Folds an indented configuration file into commands and prints one document.
   file stays open. */
QEL_API void cli_origami(FILE *file);
/* Joins stack entries 0..last into one command and adds its YANG data to doc. */
QEL_API void eval_parse(xmlDocPtr doc, xmlNodePtr insertion, int32_t last, open_line *stack);
/* Stores the exec shell's process ID in *result as a new text that the caller
   releases with free() (releasing the old one with free()) when one is found;
   leaves *result alone otherwise. */
QEL_API void find_exec_shell(char **result);
/* Renders a SysDB value object; a new text to release with free(), or null. */
QEL_API char *encode_sysdb_type(void *parse_result, const void *object);

/* ---- generation --------------------------------------------------------- */

/* Registers node in the path tree under its normalised path. */
QEL_API void load_tree_node(yang_node *node);
/* Adds the YANG elements of one SysDB path below parent (or traces XPaths).
   With standard data, a value that does not fit its type adds nothing and
   leaves the reason in the "qel/err" trace. */
QEL_API void gen_yang(const char *path, xmlDocPtr doc, xmlNodePtr parent, const char *value);
/* The value of a leaf from a SysDB text; a new text to release with free(), or null. */
QEL_API char *find_item_value(const yang_node *node, const char *text);
/* The value of one member of a packed value; a new text to release with free(),
   or null. */
QEL_API char *find_tuple_value(const yang_node *node, const char *text);

/* ---- model -------------------------------------------------------------- */

/* A zeroed record of size bytes, or null; release with obj_free. */
QEL_API void *obj_new(size_t size);
/* Releases *ref and sets it to null; nothing for null. */
QEL_API void obj_free(void **ref);
/* A zeroed record, or null; release with obj_free / yang_node_free. */
QEL_API str_ref *str_ref_new(void);
QEL_API yang_node *yang_node_new(void);
/* Releases the one node record (not its children) and sets *ref to null. */
QEL_API void yang_node_free(yang_node **ref);
/* Name of the node's built-in base type, or null; static text. */
QEL_API const char *yang_type_name(const yang_node *node);
/* Name of a node kind, or null; static text. */
QEL_API const char *yang_node_type_name(int32_t kind);
/* Returns the interned copy of text, or null for null or when memory ran out;
   interned; never free. */
QEL_API const char *find_literal(const char *text);
QEL_API uint32_t string_hash_calc(const void *text);
QEL_API int32_t string_hash_cmp(const void *a, const void *b);
/* Loads one metadata element and its subtree; 1 and *out set when a node was made. */
QEL_API int32_t yang_load_meta(xmlNodePtr element, yang_node **out);
/* Print the module trees / the module headers, then a count line. */
QEL_API int32_t dump_yang(void);
QEL_API int32_t dump_module(void);
/* Texts of a node subtree / a module header; new texts to release with free(). */
QEL_API char *dump_yang_node(const yang_node *node, uint32_t depth);
QEL_API char *dump_yang_module(const yang_module *module);
/* Print the names of a tree's records / a queue's nodes that start with prefix. */
QEL_API int32_t dump_map(vem_avl_tree_t *tree, const char *prefix);
QEL_API int32_t dump_tmap(vem_queue_t *queue, const char *prefix);
/* A new record for one metadata element; release it with vem_named_free(). */
QEL_API yang_tree_rec *build_yang_tree(xmlNodePtr element);
/* First element child named name; borrowed from the element's document. */
QEL_API xmlNodePtr find_tag(xmlNodePtr element, const char *name);
/* Text of type/type-name below element; a new text to release with free(), or null. */
QEL_API char *find_type(xmlNodePtr element);

/* ---- output ------------------------------------------------------------- */

/* Appends text to *buffer (null means empty); take 1 hands text, a malloc()
   text, over to be released with free(). Returns the new buffer, which the
   caller releases with free(). _tabs, _bline and _line append to it the same way. */
QEL_API char *string_append(char **buffer, const char *text, int32_t take);
QEL_API char *_tabs(uint32_t level, char **buffer);
QEL_API char *_bline(char **buffer);
QEL_API char *_line(uint32_t level, char **buffer, int32_t newline, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
/* Fills kvTab from the output of schema_helper run with the command's words. */
QEL_API char **getkvTab(const char *command);
/* Parses schema_helper output into a new key/value table, or null: an array
   of texts ended by a null entry, each text and the array to release with
   vem_named_free() or free() (freekvTab does it for the table in kvTab). */
QEL_API char **getKeyValue(const char *text);
/* The value after the key name; borrowed from the table, or null. */
QEL_API char *getVal(char **table, const char *name);
/* Lower-cased letters and digits of text as a new text to release with
   vem_named_free() or free(); with take 1, text (any heap text: strdup,
   malloc or vem_named_calloc_) is released. */
QEL_API char *convertName(char *text, int32_t take);
QEL_API void freekvTab(void);
QEL_API void showkvTab(char **table);
/* Prints the namespace and YANG path answering a dotted schema path. */
QEL_API void handle_schema_yang(const char *query);

#ifdef __cplusplus
}
#endif

#endif
