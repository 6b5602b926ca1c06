/* ltrace: named in-memory trace buffers.
   Stand-in for the platform trace library; same names and call shapes. */
#ifndef LTRACE_H
#define LTRACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LTRACE_API __attribute__((visibility("default")))

/* Opaque, pointer-sized; 0 while no buffer is open. A record written through
   0 or through the handle of a deleted buffer is dropped harmlessly. */
typedef uintptr_t ltrace_handle_t;

/* Error codes of this library; cerr_strerror gives their texts. */
#define LTRACE_ERR_INVALID_ARG ((int)0x4c540001) /* null or empty name, null handle pointer */
#define LTRACE_ERR_NOT_FOUND ((int)0x4c540002)   /* no open buffer of that name or handle */
#define LTRACE_ERR_NO_MEMORY ((int)0xaaf2a400)   /* the platform's out-of-memory code */

/* Opens the named buffer (or finds it when it is open already, keeping its
   bounds) and stores its handle, 0 on failure. max_records bounds the records
   kept, max_bytes their text (0: no bound); the oldest records are dropped
   first, the newest is always kept. Returns 0 or an error code. */
LTRACE_API int ltrace_init3(const char *name, uint32_t flags, uint32_t mode, uint32_t max_records,
                            uint32_t max_bytes, uint32_t options, ltrace_handle_t *handle);
/* Appends one record: its descriptor and the text formatted from format. */
LTRACE_API int _lstrace(ltrace_handle_t handle, uint64_t descriptor, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* Closes the named buffer and drops its records; 0, or an error code. */
LTRACE_API int ltrace_delete(const char *name);
/* Text of an error code returned by this library (or an errno value). */
LTRACE_API const char *cerr_strerror(int code);

/* Host extension: walks the named buffer oldest first; returns the number of
   records visited (0 for an unknown buffer). */
LTRACE_API size_t ltrace_visit(const char *name,
                               void (*visit)(uint64_t descriptor, const char *text, void *arg),
                               void *arg);

/* Host extension: the records this thread writes between ltrace_stage_begin
   and the matching ltrace_stage_end are kept on the thread and
   reach their buffers in their order later, many at a time, so that threads
   that trace at once seldom wait for each other. Stages nest. Every
   ltrace_visit and ltrace_delete first hands over what all threads keep: a
   reader sees every record written before its call. */
LTRACE_API void ltrace_stage_begin(void);
LTRACE_API void ltrace_stage_end(void);

/* Test extension: the next ltrace_init3 of name fails with code (0 cancels). */
LTRACE_API void ltrace_fail_next_init(const char *name, int code);

#ifdef __cplusplus
}
#endif

#endif
