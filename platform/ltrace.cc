// Named in-memory trace buffers. A process-wide registry maps names to
// buffers; a handle is the buffer's id, never reused, so a handle kept after
// its buffer is deleted finds nothing and its records are dropped.
#include <ltrace.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sched.h>

namespace {

// Record texts live in large blocks that a buffer owns, not in a heap block
// each: records come and go in order, so a block is freed once its last
// record is dropped, and no trace text is left among the caller's blocks.
constexpr size_t text_block_size = 64 * 1024;

struct text_block {
    std::unique_ptr<char[]> bytes;
    size_t capacity;
    size_t used;
};

struct raw_format;

// A record keeps either its formatted text or, when format is set, the texts
// of its "%s" arguments one after the other, each with a terminating zero,
// put together with the format's pieces only when the record is read. size
// is always the formatted text's length, so the bounds count what a reader
// gets. before is the length of all the texts its buffer took before it, so
// that the bytes of any run of records are known without reading them.
struct record {
    uint64_t descriptor;
    const raw_format *format;
    uint64_t block;  // sequence number of the block that holds the text or the arguments
    uint64_t before;
    uint32_t offset;
    uint32_t size;
};

// The records of a buffer, oldest first, in a ring that grows when full.
class record_ring {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const record &front() const { return slots_[head_]; }
    const record &operator[](size_t i) const {
        size_t at = head_ + i;
        return slots_[at < slots_.size() ? at : at - slots_.size()];
    }
    void push_back(const record &r) {
        if (count_ == slots_.size()) grow();
        size_t at = head_ + count_;
        slots_[at < slots_.size() ? at : at - slots_.size()] = r;
        ++count_;
    }
    // Drops the n oldest records, n at most size().
    void pop_front(size_t n) {
        head_ += n;
        if (head_ >= slots_.size()) head_ -= slots_.size();
        count_ -= n;
    }

private:
    void grow() {
        std::vector<record> larger(std::max<size_t>(64, 2 * slots_.size()));
        for (size_t i = 0; i < count_; ++i) larger[i] = (*this)[i];
        slots_.swap(larger);
        head_ = 0;
    }

    std::vector<record> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct buffer {
    ltrace_handle_t id;
    uint32_t max_records;  // 0: no bound
    uint32_t max_bytes;    // 0: no bound
    uint64_t total = 0;    // text length of every record ever taken
    record_ring records;
    std::deque<text_block> blocks;
    uint64_t first_block = 0;      // sequence number of blocks.front()
    uint64_t end_block = 0;        // sequence number the next block gets
    text_block *newest = nullptr;  // blocks.back(); a deque's elements stay put as it grows and shrinks at its ends
    // The last block of the usual size that trimming freed, taken again by
    // the next new block: a full buffer drops a block for each it fills.
    std::unique_ptr<char[]> spare;

    text_block &add_block(size_t capacity) {
        std::unique_ptr<char[]> bytes =
            capacity == text_block_size && spare ? std::move(spare) : std::unique_ptr<char[]>(new char[capacity]);
        blocks.push_back({std::move(bytes), capacity, 0});
        newest = &blocks.back();
        ++end_block;
        return *newest;
    }

    void drop_first_block() {
        if (blocks.front().capacity == text_block_size) spare = std::move(blocks.front().bytes);
        blocks.pop_front();
        ++first_block;
    }

    void take(record r) {
        r.before = total;
        total += r.size;
        records.push_back(r);
    }

    const char *bytes_of(const record &r) const {
        const text_block &b = blocks[static_cast<size_t>(r.block - first_block)];
        return b.bytes.get() + r.offset;
    }
};

// The registry's lock, held for the short time a record takes. Taking it is
// one atomic exchange and releasing it a plain store, where a mutex costs an
// atomic operation for each; a thread that finds it held spins briefly, then
// yields its processor until the holder is done.
class registry_lock {
public:
    void lock() {
        unsigned spins = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            do {
                if (spins < spin_max) {
                    ++spins;
                    relax();
                } else {
                    sched_yield();
                }
            } while (held_.load(std::memory_order_relaxed));
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    static constexpr unsigned spin_max = 100;
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<bool> held_{false};
};

// A pending failure of ltrace_init3. Being a type of this file, it keeps
// the container instances over it out of the exported names.
struct init_failure {
    int code;
};

struct registry {
    registry_lock lock;
    ltrace_handle_t next_id = 1;
    std::map<std::string, buffer, std::less<>> by_name;
    std::map<ltrace_handle_t, buffer *> by_id;  // into by_name, whose nodes never move
    // The buffer last written to: records mostly come to the same one in a row.
    ltrace_handle_t last_id = 0;
    buffer *last = nullptr;
    std::map<std::string, init_failure, std::less<>> failing_inits;
};

// Allocated once and never destroyed: traces written from other static
// destructors still find it, and it stays reachable for the leak checker.
registry &the_registry() {
    static registry *r = new registry;
    return *r;
}

buffer *find_by_id(registry &r, ltrace_handle_t id) {
    if (id == r.last_id) return r.last;
    auto it = r.by_id.find(id);
    if (it == r.by_id.end()) return nullptr;
    r.last_id = id;
    r.last = it->second;
    return it->second;
}

// Drops the oldest records until the bounds hold; the newest record is
// always kept, even when its text alone is over max_bytes. Blocks that no
// record uses any more are freed.
void trim(buffer &b) {
    size_t count = b.records.size();
    if (count <= 1) return;
    size_t drop = b.max_records && count > b.max_records ? count - b.max_records : 0;
    if (b.max_bytes && b.total - b.records[drop].before > b.max_bytes) {
        // The first record from which on the texts fit, found by halving:
        // before grows from each record to the next.
        uint64_t floor = b.total - b.max_bytes;
        size_t low = drop, high = count - 1;
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (b.records[mid].before >= floor)
                high = mid;
            else
                low = mid + 1;
        }
        drop = low;
    }
    if (drop == 0) return;
    b.records.pop_front(drop);
    uint64_t oldest = b.records.front().block;
    // The newest block stays for the records still to come.
    while (b.end_block - b.first_block > 1 && b.first_block < oldest) b.drop_first_block();
}

// Most records are texts joined by "%s" conversions. Such a format is put
// together by hand, giving the bytes vsnprintf would give (a null text reads
// "(null)", as with glibc) at a fraction of its cost.
constexpr int max_plain_args = 8;
constexpr std::string_view null_text = "(null)";

// A plain format cut into its literal pieces, each followed by a "%s"
// argument or not ("%%" ends a piece with its first "%").
struct plain_format {
    struct piece {
        const char *text;
        size_t size;
        bool arg;
    };
    static constexpr int max_pieces = 2 * max_plain_args + 1;
    piece pieces[max_pieces];
    int count = 0;
    size_t literal_size = 0;
};

// The number of conversions when all of them are a plain "%s" (and "%%" stands
// for "%"), with the format's pieces in f; -1 otherwise.
int plain_string_args(const char *format, plain_format &f) {
    int n = 0;
    for (const char *p = format;;) {
        const char *stop = strchrnul(p, '%');
        if (f.count == plain_format::max_pieces) return -1;
        plain_format::piece &piece = f.pieces[f.count];
        piece.text = p;
        if (!*stop) {
            piece.size = static_cast<size_t>(stop - p);
            piece.arg = false;
        } else if (stop[1] == '%') {
            piece.size = static_cast<size_t>(stop + 1 - p);
            piece.arg = false;
        } else if (stop[1] == 's' && n < max_plain_args) {
            piece.size = static_cast<size_t>(stop - p);
            piece.arg = true;
            ++n;
        } else {
            return -1;
        }
        ++f.count;
        f.literal_size += piece.size;
        if (!*stop) return n;
        p = stop + 2;
    }
}

// An argument's text and length: a plain pair, so an array of them costs
// nothing to set up.
struct arg_text {
    const char *data;
    size_t size;
};

// Copies size bytes, at least one word W and at most two, as its first and
// its last word (they overlap when size is not twice the word).
template <typename W>
void put_two_words(char *out, const char *from, size_t size) {
    W head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
}

// Copies size bytes to out and returns their end. Pieces and arguments are
// mostly short, and those are copied without a call.
char *put_bytes(char *out, const char *from, size_t size) {
    if (size > 16) {
        std::memcpy(out, from, size);
    } else if (size >= 8) {
        put_two_words<uint64_t>(out, from, size);
    } else if (size >= 4) {
        put_two_words<uint32_t>(out, from, size);
    } else {
        for (size_t i = 0; i < size; ++i) out[i] = from[i];
    }
    return out + size;
}

// Writes the text of a plain format and its arguments into out, with a
// terminating zero.
void plain_text(const plain_format &f, const arg_text *args, char *out) {
    for (int i = 0; i < f.count; ++i) {
        const plain_format::piece &piece = f.pieces[i];
        out = put_bytes(out, piece.text, piece.size);
        if (piece.arg) {
            out = put_bytes(out, args->data, args->size);
            ++args;
        }
    }
    *out = '\0';
}

// A plain format's own copy of its text and pieces, for records that keep
// their arguments raw. Copies live as long as the process, one for each
// distinct text, found again by their text; past raw_formats_max distinct
// texts records are formatted as they are written, so that formats made up
// at run time cannot grow the table without end.
struct raw_format {
    plain_format f;
    int args;
};

constexpr size_t raw_formats_max = 1024;

struct raw_format_table {
    std::mutex lock;
    std::map<std::string, raw_format, std::less<>> by_text;  // nodes never move
};

raw_format_table &raw_formats() {
    static raw_format_table *table = new raw_format_table;  // never destroyed, as the registry
    return *table;
}

// The lasting copy of a plain format's text; null when the table is full or
// memory is short.
const raw_format *raw_format_of(const char *format) {
    try {
        raw_format_table &table = raw_formats();
        std::lock_guard guard(table.lock);
        auto it = table.by_text.find(std::string_view(format));
        if (it == table.by_text.end()) {
            if (table.by_text.size() >= raw_formats_max) return nullptr;
            it = table.by_text.try_emplace(format).first;
            raw_format &made = it->second;
            made.args = plain_string_args(it->first.c_str(), made.f);
        }
        return it->second.args >= 0 ? &it->second : nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The pieces of the formats met lately, by address: records are mostly
// written with a few literal formats, so each is read once. An entry serves
// only a format whose text is still the one it was read from. Each thread
// keeps its own, so that texts are formatted outside the registry's lock.
constexpr size_t memo_text_max = 64;
constexpr size_t memo_count = 32;

struct format_memo {
    int args = -1;
    const raw_format *raw = nullptr;
    plain_format f;
    char text[memo_text_max];
};

// The address each entry was read from, apart, so that a search reads a
// line or two. A format's search starts at an entry chosen by the address's
// hash and goes on to the next ones until it finds the format or an unused
// entry; entries are never emptied, so every format kept is found, and
// formats do not push each other out while there are fewer than memo_count.
struct format_memos {
    const char *at[memo_count];
    format_memo memos[memo_count];
};

format_memos *thread_memos();

const plain_format &pieces_of(const char *format, int &args, plain_format &scratch, const raw_format *&raw) {
    static_assert(memo_count == 32);
    format_memos *mine = thread_memos();
    if (!mine) {
        // A thread that is ending, or short of memory, reads each format anew.
        args = plain_string_args(format, scratch);
        raw = args >= 0 ? raw_format_of(format) : nullptr;
        return scratch;
    }
    const char **memo_at = mine->at;
    format_memo *memos = mine->memos;
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(format)) * 0x9e3779b97f4a7c15ull;
    size_t start = static_cast<size_t>(h >> 59);
    size_t slot = start;  // where the format is read into: when none is free, the first
    for (size_t k = 0; k < memo_count; ++k) {
        size_t i = (start + k) % memo_count;
        if (!memo_at[i]) {
            slot = i;
            break;
        }
        if (memo_at[i] != format) continue;
        const format_memo &m = memos[i];
        if (std::strcmp(format, m.text) == 0) {
            args = m.args;
            raw = m.raw;
            return m.f;
        }
        slot = i;  // the text at this address changed: read it again here
        break;
    }
    args = plain_string_args(format, scratch);
    raw = nullptr;
    if (size_t n = strnlen(format, memo_text_max); n < memo_text_max) {
        format_memo &m = memos[slot];
        memo_at[slot] = format;
        m.args = args;
        m.raw = args >= 0 ? raw_format_of(format) : nullptr;
        m.f = scratch;
        std::memcpy(m.text, format, n + 1);
        raw = m.raw;
    }
    return scratch;
}

// Room for stored bytes at the end of the newest block, starting a new block
// when they do not fit.
char *room_for(buffer &b, size_t stored) {
    if (!b.newest || b.newest->capacity - b.newest->used < stored) b.add_block(std::max(text_block_size, stored));
    return b.newest->bytes.get() + b.newest->used;
}

// The record of the stored bytes just written at the end of the newest block:
// a text of size bytes and its terminating zero, or raw arguments of format
// that read as size bytes.
record queued_text(buffer &b, uint64_t descriptor, const raw_format *format, size_t size, size_t stored) {
    text_block &last = *b.newest;
    record r{descriptor, format, b.end_block - 1, 0, static_cast<uint32_t>(last.used), static_cast<uint32_t>(size)};
    last.used += stored;
    return r;
}

// Copies count argument texts to out, each with its terminating zero.
void put_raw_args(char *out, const arg_text *args, int count) {
    for (int i = 0; i < count; ++i) {
        out = put_bytes(out, args[i].data, args[i].size);
        *out++ = '\0';
    }
}

// A record's text as a reader gets it.
void read_text(const buffer &b, const record &r, std::string &out) {
    const char *bytes = b.bytes_of(r);
    if (!r.format) {
        out.assign(bytes, r.size);
        return;
    }
    arg_text texts[max_plain_args];
    for (int i = 0; i < r.format->args; ++i) {
        size_t n = std::strlen(bytes);
        texts[i] = {bytes, n};
        bytes += n + 1;
    }
    out.resize(r.size);
    plain_text(r.format->f, texts, out.data());
}

// Ends a copied argument list when the scope ends.
struct va_guard {
    va_list &list;
    ~va_guard() { va_end(list); }
};

// Takes a plain format's count text arguments from args into texts (a null
// one reads as null_text); returns the formatted text's size, and the size of
// the arguments kept raw (each with its zero) in raw_size. The caller reads
// args no further.
size_t take_args(const plain_format &f, int count, va_list args, arg_text *texts, size_t &raw_size) {
    size_t size = f.literal_size;
    for (int i = 0; i < count; ++i) {
        const char *text = va_arg(args, const char *);
        texts[i] = text ? arg_text{text, std::strlen(text)} : arg_text{null_text.data(), null_text.size()};
        size += texts[i].size;
        raw_size += texts[i].size + 1;
    }
    return size;
}

// What a record keeps of its text: the text formatted, with a terminating
// zero, or its raw arguments.
struct record_bytes {
    const raw_format *format;  // set: raw arguments
    size_t size;               // of the formatted text
    size_t stored;
};

// Writes a record's bytes into the room that room(stored) gives for stored
// bytes; nothing when it gives none (null).
template <typename Room>
std::optional<record_bytes> write_record(const char *format, va_list args, Room &&room) {
    plain_format scratch;
    int count = 0;
    const raw_format *raw = nullptr;
    const plain_format &f = pieces_of(format, count, scratch, raw);
    if (count >= 0) {
        arg_text texts[max_plain_args];
        size_t raw_size = 0;
        size_t size = take_args(f, count, args, texts, raw_size);
        // Past what vsnprintf can report it gives no text.
        if (size > static_cast<size_t>(INT_MAX)) {
            char *out = room(1);
            if (!out) return std::nullopt;
            *out = '\0';
            return record_bytes{nullptr, 0, 1};
        }
        if (raw) {
            char *out = room(raw_size);
            if (!out) return std::nullopt;
            put_raw_args(out, texts, count);
            return record_bytes{raw, size, raw_size};
        }
        char *out = room(size + 1);
        if (!out) return std::nullopt;
        plain_text(f, texts, out);
        return record_bytes{nullptr, size, size + 1};
    }
    va_list again;
    va_copy(again, args);
    va_guard guard{again};
    char small[256];
    int n = vsnprintf(small, sizeof small, format, args);
    size_t size = n < 0 ? 0 : static_cast<size_t>(n);
    char *out = room(size + 1);
    if (!out) return std::nullopt;
    if (n < 0)
        out[0] = '\0';
    else if (size < sizeof small)
        std::memcpy(out, small, size + 1);
    else
        vsnprintf(out, size + 1, format, again);
    return record_bytes{nullptr, size, size + 1};
}

// Writes a record's bytes at the end of the buffer's newest block, starting
// a new block when they do not fit; returns the record (not yet queued).
record append_text(buffer &b, uint64_t descriptor, const char *format, va_list args) {
    record_bytes bytes = *write_record(format, args, [&b](size_t stored) { return room_for(b, stored); });
    return queued_text(b, descriptor, bytes.format, bytes.size, bytes.stored);
}

// Records that a thread writes while it has a stage open: formatted on the
// thread and kept there, so that threads tracing at once do not take the
// registry's lock for each record. They reach their buffers when the stage
// fills, and whenever anyone reads or deletes a buffer: a reader first hands
// over what every thread keeps, so it never misses a record written before
// its call.
struct staged {
    ltrace_handle_t handle;
    uint64_t descriptor;
    uint64_t at;  // where its bytes begin, counted in the stage's text since the stage was made
    record_bytes bytes;
};

constexpr size_t stage_records_max = 256;
constexpr size_t stage_bytes_max = 64 * 1024;
// A record whose bytes are longer goes straight to its buffer.
constexpr size_t stage_record_bytes_max = stage_bytes_max / 4;

// The records and their bytes form rings that the thread fills and whoever
// hands them over empties: the thread publishes a record by counting it
// in written, the one handing over frees the records and bytes it has
// copied by counting them in handed and text_free. The thread takes no lock
// and makes no atomic read-modify-write for a record; a record's bytes never
// wrap around the end of the text.
struct stage_data {
    // Held by whoever hands records over: the thread itself when its stage
    // is full, a reader, or the thread's end.
    registry_lock handing;
    std::atomic<uint64_t> written{0};    // records staged
    std::atomic<uint64_t> handed{0};     // records handed over
    std::atomic<uint64_t> text_free{0};  // text up to here is handed over
    uint64_t text_end = 0;               // the thread's alone: the end of the last record's bytes
    stage_data *next = nullptr;          // in the list of every thread's
    staged records[stage_records_max];
    char text[stage_bytes_max];

    bool waiting() const { return written.load(std::memory_order_relaxed) != handed.load(std::memory_order_acquire); }
};

// The stages of all threads, for readers to hand over.
struct stage_list {
    std::mutex lock;
    stage_data *first = nullptr;
};

stage_list &stages() {
    static stage_list *list = new stage_list;  // never destroyed, as the registry
    return *list;
}

// Plain data, so that it outlives the thread's objects: a record written
// from a late exit handler, after the stage is reaped, goes straight to its
// buffer. The thread's format memos live apart, on the heap: the library's
// thread-local data is reached in the initial-exec model, which takes its
// room from what the process sets aside when it starts, so it stays small.
struct stage {
    unsigned depth;
    bool reaped;
    stage_data *data;
    format_memos *memos;
};
thread_local constinit stage thread_stage{0, false, nullptr, nullptr};

// Hands the records of d to their buffers, in their order; a record of a
// buffer deleted meanwhile is dropped.
void hand_over(stage_data &d) {
    std::lock_guard own(d.handing);
    uint64_t first = d.handed.load(std::memory_order_relaxed);
    uint64_t end = d.written.load(std::memory_order_acquire);
    if (first == end) return;
    registry &r = the_registry();
    {
        std::lock_guard guard(r.lock);
        // A buffer is trimmed once its run of records is in: dropping the
        // oldest until the bounds hold leaves the same records as dropping
        // them after each.
        buffer *filling = nullptr;
        for (uint64_t i = first; i != end;) {
            const staged &s = d.records[i % stage_records_max];
            // The records that follow for the same buffer, their bytes next
            // to each other, are copied at once.
            uint64_t run_end = i + 1;
            size_t run_bytes = s.bytes.stored;
            for (; run_end != end; ++run_end) {
                const staged &next = d.records[run_end % stage_records_max];
                if (next.handle != s.handle || next.at != s.at + run_bytes) break;
                run_bytes += next.bytes.stored;
            }
            uint64_t run_begin = i;
            i = run_end;
            buffer *b = find_by_id(r, s.handle);
            if (!b) continue;
            if (b != filling) {
                if (filling) trim(*filling);
                filling = b;
            }
            try {
                std::memcpy(room_for(*b, run_bytes), d.text + s.at % stage_bytes_max, run_bytes);
                for (uint64_t k = run_begin; k != run_end; ++k) {
                    const staged &one = d.records[k % stage_records_max];
                    b->take(queued_text(*b, one.descriptor, one.bytes.format, one.bytes.size, one.bytes.stored));
                }
            } catch (const std::bad_alloc &) {
                // Without memory the records are lost, as direct writes would lose them.
            }
        }
        if (filling) trim(*filling);
    }
    const staged &last = d.records[(end - 1) % stage_records_max];
    d.text_free.store(last.at + last.bytes.stored, std::memory_order_release);
    d.handed.store(end, std::memory_order_release);
}

// Room for stored bytes in the stage's text, handing the stage over first
// when it is full; null when a record of that length is not staged.
char *stage_room(stage_data &d, size_t stored, uint64_t &at) {
    if (stored > stage_record_bytes_max) return nullptr;
    for (int pass = 0;; ++pass) {
        // An empty stage starts again at the front of its text, which the
        // last run of records left in the cache.
        if (size_t offset = d.text_end % stage_bytes_max;
            offset && d.written.load(std::memory_order_relaxed) == d.handed.load(std::memory_order_acquire)) {
            // No one hands over an empty stage, so the thread may move where its free text begins.
            d.text_end += stage_bytes_max - offset;
            d.text_free.store(d.text_end, std::memory_order_relaxed);
        }
        at = d.text_end;
        if (size_t offset = at % stage_bytes_max; offset + stored > stage_bytes_max) at += stage_bytes_max - offset;
        uint64_t count = d.written.load(std::memory_order_relaxed);
        if (count - d.handed.load(std::memory_order_acquire) < stage_records_max &&
            at + stored - d.text_free.load(std::memory_order_acquire) <= stage_bytes_max)
            return d.text + at % stage_bytes_max;
        if (pass) return nullptr;  // cannot happen: the stage is empty after a hand-over
        hand_over(d);
    }
}

// Publishes the record whose bytes stage_room gave room for.
void stage_commit(stage_data &d, ltrace_handle_t handle, uint64_t descriptor, uint64_t at, record_bytes bytes) {
    uint64_t count = d.written.load(std::memory_order_relaxed);
    d.records[count % stage_records_max] = {handle, descriptor, at, bytes};
    d.text_end = at + bytes.stored;
    d.written.store(count + 1, std::memory_order_release);
}

// Stages one record. False when it is too long to stage; args is then read
// and must be started again.
bool stage_record(stage_data &d, ltrace_handle_t handle, uint64_t descriptor, const char *format, va_list args) {
    uint64_t at = 0;
    std::optional<record_bytes> bytes =
        write_record(format, args, [&d, &at](size_t stored) { return stage_room(d, stored, at); });
    if (!bytes) return false;
    stage_commit(d, handle, descriptor, at, *bytes);
    return true;
}

// What every thread keeps, handed over before a buffer is read or deleted.
void hand_over_all() {
    stage_list &list = stages();
    std::lock_guard guard(list.lock);
    for (stage_data *d = list.first; d; d = d->next) hand_over(*d);
}

// Hands what waits to the buffers and frees the stage and the memos as the
// thread ends.
struct stage_reaper {
    ~stage_reaper() {
        stage &st = thread_stage;
        delete st.memos;
        st.memos = nullptr;
        st.reaped = true;
        stage_data *mine = st.data;
        if (!mine) return;
        stage_list &list = stages();
        {
            std::lock_guard guard(list.lock);
            hand_over(*mine);
            for (stage_data **at = &list.first; *at; at = &(*at)->next)
                if (*at == mine) {
                    *at = mine->next;
                    break;
                }
        }
        delete mine;
        st.data = nullptr;
        st.reaped = true;
    }
};

// Frees what the thread made when it ends.
void reap_at_thread_end() {
    thread_local stage_reaper reaper;
    (void)reaper;
}

format_memos *thread_memos() {
    stage &st = thread_stage;
    if (st.memos || st.reaped) return st.memos;
    reap_at_thread_end();
    st.memos = new (std::nothrow) format_memos{};
    return st.memos;
}

// The thread's stage data, made at its first staged record; null when the
// thread is ending or without memory.
stage_data *stage_data_of(stage &st) {
    if (st.data || st.reaped) return st.data;
    reap_at_thread_end();
    auto *made = new (std::nothrow) stage_data;
    if (!made) return nullptr;
    stage_list &list = stages();
    {
        std::lock_guard guard(list.lock);
        made->next = list.first;
        list.first = made;
    }
    st.data = made;
    return made;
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
            it = r.by_name.try_emplace(name, buffer{r.next_id, max_records, max_bytes, 0, {}, {}, 0, 0, nullptr, nullptr}).first;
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
        stage &st = thread_stage;
        if (stage_data *d = st.depth ? stage_data_of(st) : nullptr) {
            va_list args;
            va_start(args, format);
            va_guard guard_args{args};
            if (stage_record(*d, handle, descriptor, format, args)) return 0;
        }
        // Written straight to its buffer, after what the thread keeps.
        if (st.data && st.data->waiting()) hand_over(*st.data);
        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        // Only a buffer that takes the record has its text formatted.
        buffer *b = find_by_id(r, handle);
        if (!b) return LTRACE_ERR_NOT_FOUND;
        va_list args;
        va_start(args, format);
        va_guard guard_args{args};
        record rec = append_text(*b, descriptor, format, args);
        b->take(rec);
        trim(*b);
        return 0;
    } catch (const std::bad_alloc &) {
        return LTRACE_ERR_NO_MEMORY;
    }
}

int ltrace_delete(const char *name) {
    if (!name) return LTRACE_ERR_INVALID_ARG;
    hand_over_all();  // records written before the delete go with the buffer
    registry &r = the_registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_name.find(name);
    if (it == r.by_name.end()) return LTRACE_ERR_NOT_FOUND;
    if (r.last_id == it->second.id) {
        r.last_id = 0;
        r.last = nullptr;
    }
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
    std::vector<std::pair<uint64_t, std::string>> copy;
    try {
        hand_over_all();  // records of every thread written before the call
        registry &r = the_registry();
        std::lock_guard guard(r.lock);
        auto it = r.by_name.find(name);
        if (it == r.by_name.end()) return 0;
        copy.reserve(it->second.records.size());
        const record_ring &records = it->second.records;
        for (size_t i = 0; i < records.size(); ++i) {
            copy.emplace_back(records[i].descriptor, std::string());
            read_text(it->second, records[i], copy.back().second);
        }
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (visit)
        for (const auto &[descriptor, text] : copy) visit(descriptor, text.c_str(), arg);
    return copy.size();
}

void ltrace_stage_begin(void) { ++thread_stage.depth; }

void ltrace_stage_end(void) {
    stage &st = thread_stage;
    if (st.depth != 0) --st.depth;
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
