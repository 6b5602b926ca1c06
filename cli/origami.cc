// Configuration file folding: the indented blocks of a configuration file
// are joined back into whole commands, and every command is converted into
// one document, printed at the end.
#include "cli/origami.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/config.h"
#include "cli/host_conversion.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "gen/element_data.h"
#include "gen/gen.h"
#include "meta/model.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace qel {

namespace {

// The most entries of the stack of open lines. Their indentations strictly
// increase, so a file needs more only when it nests deeper than this many
// levels. The stack grows to the depth a file reaches, so that a short input
// costs no more than its own lines.
constexpr size_t stack_entries = 4097;
// The entries a stack starts with: most configurations nest less deep.
constexpr size_t stack_start = 16;
// The parser takes a 16-bit command length; a longer joined text cannot parse.
constexpr size_t joined_max = UINT16_MAX;

bool is_bang_line(const char *line) {
    size_t n = 0;
    while (line[n] == ' ') ++n;
    return line[n] == '!';
}

bool is_blank_text(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether the blanks in front of the line's first word hold a tab, which does
// not count as indentation.
bool tab_indented(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    return text.substr(0, first).find('\t') != std::string_view::npos;
}

// The text of a line as a report shows it: without its line end.
std::string report_text(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
}

// The open lines of one input: the stack and, per entry, its line number,
// whether it took part in a conversion, whether one of those converted, and
// why the last one that did not failed.
class folder {
public:
    folder(conversion_context &cx, open_line_stack &stack, xmlDocPtr doc, xmlNodePtr insertion,
           fold_outcome *outcome)
        : cx_(cx), stack_(stack), doc_(doc), insertion_(insertion), outcome_(outcome) {}
    ~folder() {
        while (depth_ > 0) pop(false);
        for (note &n : notes_) std::free(n.room);
    }
    folder(const folder &) = delete;
    folder &operator=(const folder &) = delete;

    void take(uint32_t number, const input_line &line) {
        if (line.too_long) {
            skip(number, line.text, "line longer than 65535 characters");
            return;
        }
        if (line.has_nul) {
            skip(number, line.text, "NUL byte in line");
            return;
        }
        std::string_view text = line.text;
        if (text.starts_with("!!")) return;  // a comment line
        size_t blanks = text.find_first_not_of(' ');
        if (blanks == std::string_view::npos) blanks = text.size();
        // An empty line, or one of blanks, closes no block: hand-edited
        // files have them inside blocks.
        char first = blanks < text.size() ? text[blanks] : '\n';
        if ((first == '\t' || first == '\r' || first == '\n') && is_blank_text(text.substr(blanks))) return;
        auto indent = static_cast<int32_t>(blanks);
        bool bang = blanks < text.size() && text[blanks] == '!';
        if (depth_ != 0 && indent <= top_indent_) {
            // The line ends at least the top block. A "!" at the top entry's
            // own indentation converts only a top that never took part in a
            // conversion (a sub-mode without sub-commands, a lone command);
            // a parent already converted would add nothing.
            if (indent < top_indent_ || !bang || !top_tried()) convert();
            close_from(indent);
        }
        if (!bang) push(indent, text, number);
    }

    // The lines still open hold the input's last command, unless a
    // conversion already took them in; then every line is accounted for.
    void finish() {
        if (depth_ != 0 && !top_tried()) convert();
        while (depth_ > 0) pop(true);
    }

private:
    struct note {
        uint32_t number = 0;
        bool tried = false;
        bool converted = false;
        // Failed as the last line of a conversion, or only as a block
        // header above one: a header is reported at its failing sub-command.
        bool failed_as_top = false;
        bool failed_below_top = false;
        std::string reason;
        // The copy of the entry's line, kept for the next line pushed at this
        // depth: a line costs no allocation once its depth has held a longer one.
        char *room = nullptr;
        size_t capacity = 0;
    };

    // Every entry below the top was open when the top was pushed, so a
    // tried top means all were tried.
    bool top_tried() const { return depth_ > 0 && notes_[depth_ - 1].tried; }

    void convert() {
        std::string why;
        conversion_scope<uint32_t> line(cx_.line, notes_[depth_ - 1].number);
        conversion result = convert_open_lines(cx_, doc_, insertion_, depth_ - 1, stack_.entries(),
                                               outcome_ ? &why : nullptr, &join_);
        if (result == conversion::converted && outcome_) ++outcome_->commands;
        if (result == conversion::no_memory && outcome_) outcome_->no_memory = true;
        for (int32_t i = 0; i < depth_; ++i) {
            note &n = notes_[i];
            n.tried = true;
            if (result == conversion::converted) {
                n.converted = true;
            } else if (outcome_ && !n.converted) {
                n.reason = why;
                (i == depth_ - 1 ? n.failed_as_top : n.failed_below_top) = true;
            }
        }
    }

    void close_from(int32_t indent) {
        while (depth_ > 0 && stack_.entries()[depth_ - 1].indent >= indent) pop(true);
        top_indent_ = depth_ > 0 ? stack_.entries()[depth_ - 1].indent : 0;
    }

    // Takes the top entry off; with account, a line that never became part of
    // a converted command is reported.
    void pop(bool account) {
        --depth_;
        join_.forget_from(depth_);
        note &n = notes_[depth_];
        char *line = stack_.entries()[depth_].line;
        bool reported_below = n.failed_below_top && !n.failed_as_top;
        if (account && outcome_ && !n.converted && !reported_below && !is_blank_text(line)) {
            std::string_view text(line);
            const char *reason = tab_indented(text) ? "indented with a tab"
                                 : n.reason.empty() ? "not converted"
                                                    : n.reason.c_str();
            outcome_->unconverted.push_back({n.number, report_text(text), reason});
        }
        stack_.entries()[depth_].line = nullptr;
        n.number = 0;
        n.tried = false;
        n.converted = false;
        n.failed_as_top = false;
        n.failed_below_top = false;
        n.reason.clear();
    }

    void push(int32_t indent, std::string_view text, uint32_t number) {
        if (depth_ >= static_cast<int32_t>(stack_entries)) {
            skip(number, text, "nested deeper than 4096 levels");
            return;
        }
        if (!stack_.reserve(static_cast<size_t>(depth_))) {  // the line is dropped; folding goes on
            if (outcome_) outcome_->no_memory = true;
            skip(number, text, "out of memory");
            return;
        }
        if (static_cast<size_t>(depth_) == notes_.size()) notes_.emplace_back();
        note &n = notes_[depth_];
        size_t length = strnlen(text.data(), text.size());
        if (n.capacity <= length) {
            size_t capacity = std::max<size_t>(length + 1, 128);
            char *room = static_cast<char *>(std::malloc(capacity));
            if (!room) {  // the line is dropped; folding goes on
                if (outcome_) outcome_->no_memory = true;
                skip(number, text, "out of memory");
                return;
            }
            std::free(n.room);
            n.room = room;
            n.capacity = capacity;
        }
        std::memcpy(n.room, text.data(), length);
        n.room[length] = '\0';
        stack_.entries()[depth_] = {indent, n.room};
        notes_[depth_].number = number;
        ++depth_;
        top_indent_ = indent;
    }

    // A line that is not folded at all: reported, or traced when there is
    // no report to take it.
    void skip(uint32_t number, std::string_view text, const char *reason) {
        if (outcome_) {
            outcome_->unconverted.push_back(
                {number, report_text(text.substr(0, input_line_max)), reason});
        } else {
            QEL_ERR("cli_origami", "line %u skipped: %s", number, reason);
        }
    }

    // Entry i of both is open line i; the notes above depth_ keep their
    // rooms for the next lines at their depths.
    conversion_context &cx_;
    open_line_stack &stack_;
    std::vector<note> notes_;
    line_join join_;
    xmlDocPtr doc_;
    xmlNodePtr insertion_;
    fold_outcome *outcome_;
    int32_t depth_ = 0;
    int32_t top_indent_ = 0;
};

}  // namespace

bool file_lines::next(input_line &out) {
    line_.clear();
    size_t chars = 0;  // the line's characters, line end not counted
    bool any = false;
    bool nul = false;
    bool ended = false;
    while (!ended) {
        if (pos_ == len_) {
            len_ = std::fread(block_.get(), 1, block_size, file_);
            pos_ = 0;
            if (len_ == 0) break;
            // fread fills the block unless the input ends first, so a mark
            // at the start is whole in the first block.
            if (!started_ && len_ >= 3 && std::memcmp(block_.get(), utf8_bom, 3) == 0) pos_ = 3;
            started_ = true;
            if (pos_ == len_) continue;
        }
        any = true;
        const char *start = block_.get() + pos_;
        size_t avail = len_ - pos_;
        const auto *hit = static_cast<const char *>(std::memchr(start, '\n', avail));
        size_t body = hit ? static_cast<size_t>(hit - start) : avail;
        if (std::memchr(start, '\0', body)) nul = true;
        // Beyond the longest line only the length is kept.
        if (chars + body <= input_line_max) {
            line_.append(start, body);
        } else if (chars < input_line_max) {
            line_.append(start, input_line_max - chars);
        }
        chars += body;
        pos_ += body;
        if (hit) {
            ++pos_;
            if (chars <= input_line_max) line_.push_back('\n');
            ended = true;
        }
    }
    if (!any) return false;
    out = {line_, chars > input_line_max, nul};
    return true;
}

bool text_lines::next(input_line &out) {
    if (at_ == end_) return false;
    const auto *hit = static_cast<const char *>(std::memchr(at_, '\n', static_cast<size_t>(end_ - at_)));
    const char *stop = hit ? hit + 1 : end_;
    size_t chars = static_cast<size_t>((hit ? hit : end_) - at_);
    out = {std::string_view(at_, static_cast<size_t>(stop - at_)), chars > input_line_max, false};
    at_ = stop;
    return true;
}

const char *line_join::join(int32_t last, const open_line *stack, joined_command &command,
                            bool &no_memory, bool removals) {
    no_memory = false;
    // The command the parser read last, unless this join ends before it does.
    uint64_t serial = serial_;
    serial_ = 0;
    // The length is known first so that the join costs one pass.
    int32_t from = std::min(joined_, last + 1);
    size_t kept = from > 0 ? ends_[from - 1].text : 0;
    if (ends_.size() < static_cast<size_t>(last) + 1) ends_.resize(static_cast<size_t>(last) + 1);
    size_t total = from > 0 ? ends_[from - 1].raw : 0;
    for (int32_t i = from; i <= last; ++i) {
        const char *line = stack[i].line;
        if (line && !is_bang_line(line)) total += std::strlen(line);
        // One more is the blank of a line end, dropped below.
        if (total > joined_max + 1) return "command longer than 65535 characters";
        ends_[i].raw = total;
    }
    if (total == 0) return "no command";
    if (capacity_ < total + 1) {
        size_t capacity = std::max<size_t>(total + 1, 1024);
        auto *room = static_cast<char *>(std::realloc(room_, capacity));
        if (!room) {
            no_memory = true;
            return "out of memory";
        }
        room_ = room;
        capacity_ = capacity;
    }
    size_t length = kept;
    // A line that begins with "no" removes what the command names.
    bool removes = from > 0 && ends_[from - 1].removes;
    for (int32_t i = from; i <= last; ++i) {
        const char *line = stack[i].line;
        if (line && !is_bang_line(line)) {
            size_t n = std::strlen(line);
            if (size_t removal = removal_prefix(std::string_view(line, n), removals)) {
                removes = true;
                line += removal;
                n -= removal;
            }
            if (n != 0) {
                std::memcpy(room_ + length, line, n);
                length += n;
                if (room_[length - 1] == '\n') room_[length - 1] = ' ';
            }
        }
        ends_[i].text = length;
        ends_[i].removes = removes;
    }
    joined_ = last + 1;
    // A blank at the end, where the last line end was, means nothing to the
    // parser; dropped, it lets a line of the longest length through.
    while (length > joined_max && room_[length - 1] == ' ') --length;
    if (length > joined_max) return "command longer than 65535 characters";
    room_[length] = '\0';
    // The end may fall inside the text of an entry, which is then joined anew.
    while (joined_ > 0 && ends_[joined_ - 1].text > length) --joined_;
    command = {room_, length, removes, serial, std::min(kept, parsed_)};
    if (command.kept == 0 || serial == 0) command = {room_, length, removes, 0, 0};
    return nullptr;
}

conversion convert_open_lines(conversion_context &cx, xmlDocPtr doc, xmlNodePtr insertion,
                              int32_t last, const open_line *stack, std::string *why,
                              line_join *join) {
    auto refuse = [&](conversion result, std::string_view reason) {
        if (why) *why = reason;
        return result;
    };
    if (last < 0 || !stack || !insertion) return refuse(conversion::refused, "no command");
    // Without a fold's join, the lines are joined whole in the thread's room.
    thread_local line_join scratch;
    if (!join) {
        scratch.forget_from(0);
        join = &scratch;
    }
    joined_command command;
    bool no_memory = false;
    if (const char *reason = join->join(last, stack, command, no_memory, cx.standard()))
        return refuse(no_memory ? conversion::no_memory : conversion::refused, reason);

    const char *reason = "";
    char path[QEL_COMMAND_BUFFER_SIZE];
    typed_text typed;
    uint64_t before = last_parse_serial();
    owned_text raw = config_lookup_path(command_text{command.text, command.length, command.serial, command.kept},
                                        path, sizeof path, false, &reason,
                                        cx.standard() ? &typed : nullptr);
    join->parsed(before, last_parse_serial(), command.length);
    if (!raw)
        return refuse(std::strcmp(reason, "out of memory") == 0 ? conversion::no_memory
                                                                : conversion::refused,
                      reason);
    conversion_scope<bool> removal(cx.removes, command.removes);
    std::string refused;
    if (generate_nodes(cx, path, doc, insertion, raw.get(), &refused, typed.of(raw.get())) == 0) {
        if (why) *why = refused.empty() ? "no YANG node for " + std::string(path) : std::move(refused);
        return conversion::refused;
    }
    return conversion::converted;
}

template <typename Lines>
void fold_lines(conversion_context &cx, Lines &lines, open_line_stack &stack, xmlDocPtr doc,
                xmlNodePtr insertion, fold_outcome *outcome) {
    folder open(cx, stack, doc, insertion, outcome);
    input_line line;
    uint32_t number = 0;
    while (lines.next(line)) open.take(++number, line);
    open.finish();
    if (outcome)
        std::stable_sort(outcome->unconverted.begin(), outcome->unconverted.end(),
                         [](const unconverted_line &a, const unconverted_line &b) {
                             return a.line < b.line;
                         });
}

template void fold_lines<file_lines>(conversion_context &, file_lines &, open_line_stack &,
                                     xmlDocPtr, xmlNodePtr, fold_outcome *);
template void fold_lines<text_lines>(conversion_context &, text_lines &, open_line_stack &,
                                     xmlDocPtr, xmlNodePtr, fold_outcome *);

open_line_stack::~open_line_stack() { vem_named_free(entries_); }

bool open_line_stack::make(const char *caller) {
    entries_ = static_cast<open_line *>(new_record(stack_start * sizeof(open_line), tag_forge, caller));
    capacity_ = entries_ ? stack_start : 0;
    return entries_ != nullptr;
}

bool open_line_stack::reserve(size_t entry) {
    if (entry < capacity_) return true;
    size_t capacity = std::min(std::max(2 * capacity_, entry + 1), stack_entries);
    auto *grown =
        static_cast<open_line *>(vem_named_calloc_(capacity, sizeof(open_line), tag_forge, 0));
    if (!grown) return false;
    if (entries_) std::memcpy(grown, entries_, capacity_ * sizeof(open_line));
    vem_named_free(entries_);
    entries_ = grown;
    capacity_ = capacity;
    return true;
}

}  // namespace qel

using namespace qel;

extern "C" {

void eval_parse(xmlDocPtr doc, xmlNodePtr insertion, int32_t last, open_line *stack) {
    QEL_SERIALISED;
    host_conversion host;
    convert_open_lines(host.cx, doc, insertion, last, stack, nullptr);
}

void cli_origami(FILE *file) {
    QEL_SERIALISED;
    if (!file) return;
    open_line_stack stack;
    if (!stack.make("cli_origami")) return;
    host_conversion host;
    xmlNodePtr insertion = nullptr;
    owned_doc doc = new_document(host.cx, &insertion);
    if (!doc) {
        QEL_ERR("cli_origami", "Out of memory.");
        return;
    }
    indexed_document indexed(doc.get());
    try {
        file_lines lines(file);
        fold_lines(host.cx, lines, stack, doc.get(), insertion, nullptr);
    } catch (const std::bad_alloc &) {
        QEL_ERR("cli_origami", "Out of memory.");
    }
    print_document(host.cx, doc.get());
}

}  // extern "C"
