// System helpers of the platform: dotted quads, bounded concatenation, the
// router type and the UTF-8 check.
#include <sysutil.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Whether v is well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool is_utf8(std::string_view v) {
    for (size_t i = 0; i < v.size();) {
        auto b = static_cast<unsigned char>(v[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp, least;
        // The lead bytes 0xc0, 0xc1 and 0xf5 upwards, and a stray continuation byte, match no
        // range and are rejected.
        if (b >= 0xc2 && b <= 0xdf) {
            length = 2, cp = b & 0x1fu, least = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            length = 3, cp = b & 0x0fu, least = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            length = 4, cp = b & 0x07u, least = 0x10000;
        } else {
            return false;
        }
        // Must come before the loop, which reads v[i + k] unchecked; i < v.size() here, so the
        // subtraction cannot wrap.
        if (v.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            auto c = static_cast<unsigned char>(v[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3fu);
        }
        // E0 80 80 decodes to 0, below 0x800, and ED A0 80 to the surrogate 0xd800; both fail here
        // although their bytes have the right shape.
        if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" {

// A null text gives 0 even with length 0, while an empty non-null one gives 1.
int platform_is_utf8(const char *text, size_t length) {
    return text && is_utf8(std::string_view(text, length)) ? 1 : 0;
}

// The buffer belongs to the thread and its next call overwrites it, so copy the result before
// converting a second address. Bytes are printed in memory order, so addr is in network byte
// order.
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
    // Looking one byte past room is enough to detect truncation: with bound 8, "abcde" in dst and
    // src "xyz", room is 2 and len 3, leaving "abcdexy" and returning 1.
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
    // Trailing characters, a sign, an empty value or overflow all give 0, the same as an unset
    // variable.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return type;
}

}  // extern "C"
