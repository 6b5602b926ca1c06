/* Platform system helpers. Stand-ins with the platform's names and shapes. */
#ifndef QEL_PLATFORM_SYSUTIL_H
#define QEL_PLATFORM_SYSUTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYSUTIL_API __attribute__((visibility("default")))

/* Dotted quad of a stored IPv4 word (an in_addr's s_addr): the byte at the
   lowest address first, so on little-endian 258 gives "2.1.0.0". Returns a
   per-thread buffer that the next call overwrites. */
SYSUTIL_API char *inet_ntoa_r(uint32_t addr);

/* Appends src to the text in dst, keeping at most min(dst_size, max_size) - 1
   characters in dst; never writes past either bound. 0 when all of src fit,
   non-zero when it was cut (or an argument is null or a bound is 0). */
SYSUTIL_API int __strcat_s_to_buf(size_t dst_size, char *dst, size_t max_size, const char *src);

/* The node's router type: the value of QEL_ROUTER_TYPE, 0 when unset. */
SYSUTIL_API uint32_t platform_get_router_type(void);

/* Host extension: 1 when the length bytes at text are well-formed UTF-8
   (shortest forms only, no surrogates, nothing past U+10FFFF), 0 otherwise or
   when text is null. */
SYSUTIL_API int platform_is_utf8(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
