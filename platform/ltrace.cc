// Named in-memory trace buffers. A process-wide registry maps names to
// buffers; a handle is the buffer's id, never reused, so a handle kept after
// its buffer is deleted finds nothing and its records are dropped.
#include <ltrace.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

struct record {
    uint64_t descriptor;
    std::string text;
};

struct buffer {
    ltrace_handle_t id;
    uint32_t max_records;  // 0: no bound
    uint32_t max_bytes;    // 0: no bound
    size_t bytes;
    std::deque<record> records;
};

// A pending failure of ltrace_init3. Being a type of this file, it keeps
// the container instances over it out of the exported names.
struct init_failure {
    int code;
};

struct registry {
    std::mutex lock;
    ltrace_handle_t next_id = 1;
    std::map<std::string, buffer, std::less<>> by_name;
    std::map<ltrace_handle_t, buffer *> by_id;  // into by_name, whose nodes never move
    std::map<std::string, init_failure, std::less<>> failing_inits;
};

// Allocated once and never destroyed: traces written from other static
// destructors still find it, and it stays reachable for the leak checker.
registry &the_registry() {
    static registry *r = new registry;
    return *r;
}

buffer *find_by_id(registry &r, ltrace_handle_t id) {
    auto it = r.by_id.find(id);
    return it == r.by_id.end() ? nullptr : it->second;
}

// Drops the oldest records until the bounds hold; the newest record is
// always kept, even when its text alone is over max_bytes.
void trim(buffer &b) {
    while (b.records.size() > 1 && ((b.max_records && b.records.size() > b.max_records) ||
                                    (b.max_bytes && b.bytes > b.max_bytes))) {
        b.bytes -= b.records.front().text.size();
        b.records.pop_front();
    }
}

struct error_text {
    int code;
    const char *text;
};

constexpr error_text error_texts[] = {
    {LTRACE_ERR_INVALID_ARG, "Invalid trace argument"},
    {LTRACE_ERR_NOT_FOUND, "No trace buffer of that name"},
    {LTRACE_ERR_NO_MEMORY, "Out of memory"},
};

}  // namespace

extern "C" {

int ltrace_init3(const char *name, uint32_t flags, uint32_t mode, uint32_t max_records,
                 uint32_t max_bytes, uint32_t options, ltrace_handle_t *handle) {
    (void)flags;
    (void)mode;
    (void)options;
    if (handle) *handle = 0;
    if (!name || !*name || !handle) return LTRACE_ERR_INVALID_ARG;
    try {
        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        if (auto f = r.failing_inits.find(name); f != r.failing_inits.end()) {
            int code = f->second.code;
            r.failing_inits.erase(f);
            return code;
        }
        auto it = r.by_name.find(name);
        if (it == r.by_name.end()) {
            it = r.by_name.try_emplace(name, buffer{r.next_id, max_records, max_bytes, 0, {}}).first;
            try {
                r.by_id.emplace(r.next_id, &it->second);
            } catch (...) {
                r.by_name.erase(it);
                throw;
            }
            ++r.next_id;
        }
        *handle = it->second.id;
        return 0;
    } catch (const std::bad_alloc &) {
        return LTRACE_ERR_NO_MEMORY;
    }
}

int _lstrace(ltrace_handle_t handle, uint64_t descriptor, const char *format, ...) {
    if (handle == 0 || !format) return LTRACE_ERR_INVALID_ARG;
    try {
        std::string text;
        char small[256];
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        int n = vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
            text.assign(small, static_cast<size_t>(n));
        } else if (n >= 0) {
            text.resize(static_cast<size_t>(n));
            vsnprintf(text.data(), text.size() + 1, format, again);
        }
        va_end(again);

        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        buffer *b = find_by_id(r, handle);
        if (!b) return LTRACE_ERR_NOT_FOUND;
        b->bytes += text.size();
        b->records.push_back({descriptor, std::move(text)});
        trim(*b);
        return 0;
    } catch (const std::bad_alloc &) {
        return LTRACE_ERR_NO_MEMORY;
    }
}

int ltrace_delete(const char *name) {
    if (!name) return LTRACE_ERR_INVALID_ARG;
    registry &r = the_registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_name.find(name);
    if (it == r.by_name.end()) return LTRACE_ERR_NOT_FOUND;
    r.by_id.erase(it->second.id);
    r.by_name.erase(it);
    return 0;
}

const char *cerr_strerror(int code) {
    for (const auto &e : error_texts)
        if (e.code == code) return e.text;
    if (code >= 0 && code < 4096) return strerror(code);
    thread_local char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown error 0x%08x", static_cast<unsigned>(code));
    return unknown;
}

size_t ltrace_visit(const char *name, void (*visit)(uint64_t descriptor, const char *text, void *arg),
                    void *arg) {
    if (!name) return 0;
    // The records are copied first so that visit may write traces itself.
    std::vector<record> copy;
    try {
        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        auto it = r.by_name.find(name);
        if (it == r.by_name.end()) return 0;
        copy.assign(it->second.records.begin(), it->second.records.end());
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (visit)
        for (const record &rec : copy) visit(rec.descriptor, rec.text.c_str(), arg);
    return copy.size();
}

void ltrace_fail_next_init(const char *name, int code) {
    if (!name) return;
    try {
        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        if (code == 0)
            r.failing_inits.erase(std::string(name));
        else
            r.failing_inits[name] = init_failure{code};
    } catch (const std::bad_alloc &) {
    }
}

}  // extern "C"
