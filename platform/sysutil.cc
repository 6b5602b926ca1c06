// System helpers of the platform: dotted quads, bounded concatenation and
// the router type.
#include <sysutil.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" {

char *inet_ntoa_r(uint32_t addr) {
    thread_local char text[16];
    unsigned char b[4];
    memcpy(b, &addr, sizeof b);
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

int __strcat_s_to_buf(size_t dst_size, char *dst, size_t max_size, const char *src) {
    size_t bound = dst_size < max_size ? dst_size : max_size;
    if (!dst || !src || bound == 0) return 1;
    size_t used = strnlen(dst, bound);
    if (used == bound) {
        // The text already fills the bound: keep what fits.
        dst[bound - 1] = '\0';
        return 1;
    }
    size_t room = bound - 1 - used;
    size_t len = strnlen(src, room + 1);
    size_t take = len < room ? len : room;
    memmove(dst + used, src, take);
    dst[used + take] = '\0';
    return len > room ? 1 : 0;
}

uint32_t platform_get_router_type(void) {
    const char *value = getenv("QEL_ROUTER_TYPE");
    if (!value) return 0;
    std::string_view text(value);
    uint32_t type = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return type;
}

}  // extern "C"
