// `qel file`: configuration files converted one document each (into -o DIR),
// or all into one (--merge), in -j worker processes, with a progress bar and
// a summary line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool.h"

namespace qel_tool {
namespace {

struct job {
    std::string path;    // as given; "-" is the standard input
    std::string source;  // the name in reports
    std::string output;  // the file to write, or "" for the standard output
    uint64_t size = 0;   // bytes, for the time left
};

// What converting one file gave; messages is its stderr text, printed by the
// parent in file order.
struct outcome {
    // The three counts are added up over the batch by batch_view::finish; they stay 0 for a file
    // that could not be read, that ran out of memory or whose worker stopped.
    uint64_t lines = 0;
    uint64_t commands = 0;
    uint64_t unconverted = 0;
    bool failed = false;  // not read, not written, nothing converted or invalid
    // Set together with failed when the input could not be read; it feeds the "not read" count of
    // the summary, while failed decides the exit status.
    bool unread = false;
    std::string messages;
    std::string document;  // for the standard output only
};

// Reads the monotonic clock, so a change of the system's date cannot make the progress bar's
// elapsed time jump or go negative. The value means something just as a difference between two
// calls.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

std::string extension_of(format f) {
    switch (f) {
    case format::xml:
    case format::rpc: return "xml";
    case format::json:
    case format::compact: return "json";
    case format::xpath: return "txt";
    }
    // Reached when f holds a value outside the cases above; the switch has no default, which lets
    // a compiler warn when a new format is added without an extension.
    return "xml";
}

// The file's name without its folder and its last extension.
std::string stem_of(const std::string &path) {
    // The standard input has no name to take a stem from, so with -o its document goes to
    // stdin.xml, stdin.json or stdin.txt.
    if (path == "-") return "stdin";
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    // The last dot is cut unless it is the first character: "conf/r1.old.cfg" gives "r1.old",
    // while ".cfg" stays ".cfg". A path ending in a slash leaves an empty base, which becomes
    // "output".
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "output" : base;
}

// Reads a whole file; "" into error when it worked.
bool read_input(const std::string &path, std::string &text, std::string &error) {
    // Descriptor 0 is borrowed when the path is "-", so each close below is skipped for it.
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        if (fd != STDIN_FILENO) close(fd);
        error = "is a directory";
        return false;
    }
    // The size is a hint that saves regrowing the string; the loop below reads to end of file
    // whatever fstat said, so pipes and files that grow meanwhile are read the same way.
    if (S_ISREG(info.st_mode) && info.st_size > 0) text.reserve(size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        // A signal that interrupts the read before any byte arrives is no error: the read is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            if (fd != STDIN_FILENO) close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(chunk, size_t(got));
    }
    if (fd != STDIN_FILENO) close(fd);
    return true;
}

// Lines holding a NUL byte cannot reach the library, whose texts end at the
// first one: each is reported and turned into a "!!" comment line, which
// folding passes over, so the numbers of the other lines stay.
void take_out_nul_lines(std::string &text, std::vector<line_problem> &problems) {
    // The usual text has no NUL byte and is left untouched, with no copy made.
    if (text.find('\0') == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    uint32_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // stop leaves the newline out of the line, and a last line without one runs to the end of
        // the text. The newline is put back further down just where there was one, so the line
        // count does not change.
        size_t stop = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + at, stop - at);
        ++number;
        if (line.find('\0') != std::string_view::npos) {
            std::string shown;
            // The report shows each NUL as the two characters \0, so the message itself holds no
            // NUL byte and the user can see where it was.
            for (char c : line) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
            problems.push_back({number, shown, "NUL byte in line"});
            out += "!!";
        } else {
            out.append(line);
        }
        if (end != std::string::npos) out += '\n';
        at = end == std::string::npos ? text.size() : end + 1;
    }
    text = std::move(out);
}

uint64_t count_lines(std::string_view text) {
    uint64_t lines = uint64_t(std::count(text.begin(), text.end(), '\n'));
    // A last line without a newline counts too: "a\nb" and "a\nb\n" both give 2, and an empty text
    // gives 0.
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

void sort_problems(std::vector<line_problem> &problems) {
    // The sort is stable, so problems on the same line keep the order they were added in: those
    // from take_out_nul_lines come before those of the conversion.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const line_problem &a, const line_problem &b) { return a.line < b.line; });
}

namespace {

// Converts one file into its document; writes it when the job names a file.
outcome convert_one_job(const options &opts, const job &j, uint64_t message_id) {
    outcome out;
    std::string text;
    std::string error;
    if (!read_input(j.path, text, error)) {
        out.failed = out.unread = true;
        out.messages = "qel: " + j.source + ": " + error + "\n";
        return out;
    }
    std::vector<line_problem> problems;
    // This has to come before the counting and the conversion, which then see the same text and so
    // agree on line numbers.
    take_out_nul_lines(text, problems);
    out.lines = count_lines(text);
    out.commands = count_commands(text);
    conversion result = convert_config(opts, text);
    problems.insert(problems.end(), result.problems.begin(), result.problems.end());
    sort_problems(problems);
    out.unconverted = problems.size();
    if (!opts.quiet) append_report(out.messages, j.source, problems);
    // One unconverted line is enough to mark the file failed, yet its document is still checked
    // and written below; failed does not mean that there is no output.
    if (!result.ok || !problems.empty()) out.failed = true;
    if (!result.has_text) {
        out.failed = true;
        // The conversion's own message comes first as the reason; without one, an empty input is
        // named as the cause, and otherwise the line carries no reason in brackets.
        std::string why = !result.message.empty() ? result.message
                          : text.empty()          ? std::string("the file is empty")
                                                  : std::string();
        out.messages += "qel: " + j.source + ": nothing converted" +
                        (why.empty() ? "" : " (" + why + ")") + "\n";
        return out;
    }
    // The check runs on the text before finish_document takes it over by move. A document that
    // fails it is still written, with failed set and the findings added to the messages.
    if (!opts.yang_dir.empty()) {
        std::string messages;
        if (!validate_document(opts, result.text, true, j.source, text, messages))
            out.failed = true;
        out.messages += messages;
    }
    // message_id is fixed by the caller from the file's place in the batch, so it does not depend
    // on which process converts the file or when.
    std::string document = finish_document(opts, std::move(result.text), message_id);
    // Without an output name the document travels back in the outcome and run_files prints it;
    // with one it is written here, inside the worker if there is one. An empty string from
    // write_file_atomically means success.
    if (j.output.empty()) {
        out.document = std::move(document);
    } else if (std::string why = write_file_atomically(j.output, document); !why.empty()) {
        out.failed = true;
        out.messages += "qel: cannot write " + j.output + ": " + why + "\n";
    }
    return out;
}

// convert_one_job, with running out of memory on the file reported as its
// failure; what the file took is released by then.
outcome convert_job(const options &opts, const job &j, uint64_t message_id) {
    try {
        // The text, problems and result are locals of convert_one_job, so unwinding frees them
        // before the handler builds its short message.
        return convert_one_job(opts, j, message_id);
    } catch (const std::bad_alloc &) {
        outcome out;
        out.failed = true;
        out.messages = "qel: " + j.source + ": out of memory\n";
        return out;
    }
}

// The line that ends a batch: files, lines, commands, unconverted lines, and
// the files that could not be read.
void print_summary(uint64_t files, uint64_t lines, uint64_t commands, uint64_t unconverted,
                   uint64_t unread) {
    auto plural = [](uint64_t n) { return n == 1 ? "" : "s"; };
    std::fprintf(stderr, "qel: %llu file%s, %llu line%s, %llu command%s, %llu unconverted line%s",
                 (unsigned long long)files, plural(files), (unsigned long long)lines, plural(lines),
                 (unsigned long long)commands, plural(commands), (unsigned long long)unconverted,
                 plural(unconverted));
    // The part on unread files appears just when there are some, for example "qel: 3 files, 120
    // lines, 96 commands, 2 unconverted lines, 1 file not read".
    if (unread)
        std::fprintf(stderr, ", %llu file%s not read", (unsigned long long)unread, plural(unread));
    std::fputc('\n', stderr);
}

// ---- worker processes ------------------------------------------------------

struct result_header {
    // This struct crosses the pipe as raw bytes, which works because both ends are the same
    // program after a fork. message_size bytes of message text follow it. The document is not
    // sent: more than one job without --merge requires -o, so workers write their documents to
    // files themselves.
    uint32_t index;
    uint32_t flags;  // 1 failed, 2 unread
    uint64_t lines, commands, unconverted;
    uint64_t message_size;
};

// Repeats write until all bytes are out, since a pipe may take just a part of them; false means
// that the other end is gone or the write failed.
bool write_all(int fd, const void *data, size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t wrote = write(fd, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += wrote;
        size -= size_t(wrote);
    }
    return true;
}

// Fills the whole buffer or returns false. End of file counts as false even after some bytes have
// arrived, so a record cut short by a dying worker is never taken for a full one.
bool read_all(int fd, void *data, size_t size) {
    char *at = static_cast<char *>(data);
    while (size > 0) {
        ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

// A worker reads file indices from tasks and answers each on results; it
// ends when tasks closes.
[[noreturn]] void worker_main(const options &opts, const std::vector<job> &jobs,
                              uint64_t first_id, int tasks, int results) {
    // Puts back the default action in the child, so that a write to results after the parent has
    // closed its end stops the worker.
    signal(SIGPIPE, SIG_DFL);
    uint32_t index;
    try {
        // Blocks until an index arrives; when the parent closes tasks, the indices still in the
        // pipe are read first, then read_all returns false and the worker ends normally.
        while (read_all(tasks, &index, sizeof index)) {
            if (index >= jobs.size()) break;
            outcome out = convert_job(opts, jobs[index], first_id + index);
            result_header header{index, (out.failed ? 1u : 0u) | (out.unread ? 2u : 0u), out.lines,
                                 out.commands, out.unconverted, out.messages.size()};
            // The header goes first because the parent needs message_size to know how many bytes
            // to read next. Both parts must go out in full or the stream loses its framing, hence
            // the exit on failure.
            if (!write_all(results, &header, sizeof header) ||
                !write_all(results, out.messages.data(), out.messages.size()))
                _exit(1);
        }
    } catch (const std::bad_alloc &) {
        // The parent reports the files this worker held as lost.
        _exit(1);
    }
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time in the child.
    _exit(0);
}

struct worker {
    // A descriptor of -1 means closed. tasks is the parent's writing end and results its reading
    // end.
    pid_t pid = -1;
    int tasks = -1;
    int results = -1;
    // File indices sent and not yet answered, oldest first. A worker handles them in the order
    // received, so its next answer must be for the front one.
    std::deque<uint32_t> in_flight;
};

// ---- the parent's view -----------------------------------------------------

class batch_view {
public:
    batch_view(const options &opts, const std::vector<job> &jobs)
        : opts_(opts), jobs_(jobs), outcomes_(jobs.size()), start_(now_seconds()) {
        // Files of unknown size, such as the standard input, count as 0 bytes here and in done(),
        // so they do not move a bar that is measured in bytes.
        for (const job &j : jobs) total_bytes_ += j.size;
        // The bar is drawn just for a terminal and for more than one file, so that logs and pipes
        // receive no control sequences.
        bar_ = !opts.quiet && jobs.size() > 1 && isatty(STDERR_FILENO);
    }

    // Takes the outcome of one file, in whatever order files finish, and must be called once for
    // each index, since it adds to the totals of the bar.
    void done(uint32_t index, outcome out) {
        done_bytes_ += jobs_[index].size;
        ++done_;
        lines_ += out.lines;
        outcomes_[index] = std::move(out);
        // Messages are held back until all earlier files are done. If files finish in the order 2,
        // 0, 1, nothing is printed for 2 at first, then those of 0, then those of 1 and 2
        // together. next_ is the first index not yet passed.
        while (next_ < outcomes_.size() && outcomes_[next_]) {
            outcome &o = *outcomes_[next_];
            if (!o.messages.empty()) {
                // The bar is wiped first, or the message would begin in the middle of its line.
                clear_bar();
                std::fwrite(o.messages.data(), 1, o.messages.size(), stderr);
                o.messages.clear();
                // clear() alone would keep the memory; shrinking asks for it back, as the outcomes
                // live until the end of a batch that may be long.
                o.messages.shrink_to_fit();
            }
            ++next_;
        }
        draw_bar(false);
    }

    // Prints the summary; returns the batch's exit status.
    int finish() {
        clear_bar();
        uint64_t lines = 0, commands = 0, unconverted = 0, failed = 0, unread = 0;
        for (const std::optional<outcome> &o : outcomes_) {
            // A slot that was never filled counts as failed and unread, so a file without an
            // outcome cannot leave the exit status at success.
            if (!o) {
                ++failed;
                ++unread;
                continue;
            }
            lines += o->lines;
            commands += o->commands;
            unconverted += o->unconverted;
            failed += o->failed ? 1 : 0;
            unread += o->unread ? 1 : 0;
        }
        if (!opts_.quiet) print_summary(outcomes_.size(), lines, commands, unconverted, unread);
        return failed ? exit_failed : exit_ok;
    }

    std::optional<outcome> &at(size_t index) { return outcomes_[index]; }

private:
    void clear_bar() {
        if (!bar_shown_) return;
        // Goes back to the first column and erases to the end of the line, leaving the cursor
        // where ordinary text can start.
        std::fputs("\r\033[K", stderr);
        bar_shown_ = false;
    }

    void draw_bar(bool force) {
        if (!bar_) return;
        double now = now_seconds();
        // Limits redrawing to about ten times a second, except for the last file, whose call gets
        // through so that the bar ends on the full count.
        if (!force && now - last_draw_ < 0.1 && done_ < jobs_.size()) return;
        last_draw_ = now;
        // The lower bound keeps the division for lines per second below from dividing by zero.
        double elapsed = std::max(now - start_, 1e-6);
        // Progress is measured in bytes, because files differ in size; when no size is known it
        // falls back to the number of files.
        double fraction = total_bytes_ ? double(done_bytes_) / double(total_bytes_)
                                       : double(done_) / double(jobs_.size());
        constexpr int width = 30;
        int filled = int(fraction * width);
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '=' : ' ';
        bar[width] = '\0';
        char left[32] = "--:--";
        if (fraction > 0) {
            // Assumes the rest goes at the pace so far: after 10 seconds with a quarter done, 10 *
            // 0.75 / 0.25 gives 30, shown as "0:30". At fraction 0 there is no pace yet and
            // "--:--" stays.
            long seconds = long(elapsed * (1 - fraction) / fraction + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
        }
        std::fprintf(stderr, "\r[%s] %zu/%zu files, %.0f lines/s, %s left\033[K", bar, done_,
                     jobs_.size(), double(lines_) / elapsed, left);
        bar_shown_ = true;
    }

    const options &opts_;
    const std::vector<job> &jobs_;
    // An empty slot means that the file has no result yet; run_workers relies on this through at()
    // to find files nobody converted.
    std::vector<std::optional<outcome>> outcomes_;
    size_t next_ = 0;
    size_t done_ = 0;
    uint64_t total_bytes_ = 0, done_bytes_ = 0, lines_ = 0;
    double start_, last_draw_ = 0;
    bool bar_ = false, bar_shown_ = false;
};

unsigned job_count(const options &opts) {
    // A count of 0 in the options means one worker for each processor online, or a single one when
    // the system cannot tell.
    if (opts.jobs) return opts.jobs;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? unsigned(cores) : 1u;
}

// Runs the jobs in worker processes; each worker keeps two files in hand so
// that it never waits for the parent.
void run_workers(const options &opts, const std::vector<job> &jobs, uint64_t first_id,
                 unsigned count, batch_view &view) {
    std::vector<worker> workers;
    // Text still in the stdio buffers would be copied into each child by fork and could then come
    // out more than once.
    std::fflush(stdout);
    std::fflush(stderr);
    for (unsigned w = 0; w < count; ++w) {
        int tasks[2], results[2];
        // Failing to get a pipe or a process is not fatal: the loop stops and the batch goes on
        // with the workers already started.
        if (pipe2(tasks, O_CLOEXEC) != 0) break;
        if (pipe2(results, O_CLOEXEC) != 0) {
            close(tasks[0]);
            close(tasks[1]);
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(tasks[1]);
            close(results[0]);
            // The child inherits the parent's ends of the earlier workers' pipes. If it kept them,
            // closing tasks in the parent would not give those workers an end of file, and they
            // would wait for more work.
            for (const worker &other : workers) {
                close(other.tasks);
                close(other.results);
            }
            worker_main(opts, jobs, first_id, tasks[0], results[1]);
        }
        // The parent drops the child's ends. While it held results[1] itself, it would never see
        // end of file when that worker exits.
        close(tasks[0]);
        close(results[1]);
        if (pid < 0) {
            close(tasks[1]);
            close(results[0]);
            break;
        }
        workers.push_back({pid, tasks[1], results[0], {}});
    }
    uint32_t next = 0;
    auto hand_out = [&](worker &w) {
        // Two indices at most are outstanding, one being converted and one waiting. At four bytes
        // each they fit in the pipe easily, so this write does not block while the worker is busy
        // sending a long message.
        while (w.tasks >= 0 && w.in_flight.size() < 2 && next < jobs.size()) {
            // next moves on after a successful send, so a file that could not be handed to this
            // worker is still there for another one.
            if (!write_all(w.tasks, &next, sizeof next)) {
                close(w.tasks);
                w.tasks = -1;
                return;
            }
            w.in_flight.push_back(next++);
        }
        // With nothing left to give out, closing tasks tells the worker to finish what it holds
        // and exit.
        if (next >= jobs.size() && w.tasks >= 0) {
            close(w.tasks);
            w.tasks = -1;
        }
    };
    for (worker &w : workers) hand_out(w);
    if (workers.empty()) {
        // No process could be started: convert here.
        for (uint32_t i = 0; i < jobs.size(); ++i)
            view.done(i, convert_job(opts, jobs[i], first_id + i));
        return;
    }
    size_t open = workers.size();
    // open counts the workers whose results pipe is still open. The list for poll is rebuilt each
    // round to leave out closed ones, and the pointers in owners stay valid because workers no
    // longer grows.
    while (open > 0) {
        std::vector<pollfd> fds;
        std::vector<worker *> owners;
        for (worker &w : workers)
            if (w.results >= 0) {
                fds.push_back({w.results, POLLIN, 0});
                owners.push_back(&w);
            }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, a hang-up included: read_all then returns false at end of
            // file and the branch below closes the worker.
            if (!fds[i].revents) continue;
            worker &w = *owners[i];
            result_header header;
            outcome out;
            bool got = read_all(w.results, &header, sizeof header);
            if (got) {
                // The rest of the message is read with blocking calls, so the parent stays with
                // this worker until its record is complete; other workers wait in their pipes
                // meanwhile.
                out.messages.resize(header.message_size);
                got = read_all(w.results, out.messages.data(), out.messages.size());
            }
            // A normal exit comes through here as well: the pipe is at its end and in_flight is
            // empty, so no file is reported lost. An answer for another index than the front one
            // means the stream can't be followed any more, and the worker is given up.
            if (!got || w.in_flight.empty() || header.index != w.in_flight.front()) {
                // The worker ended early: what it held is lost, and said so.
                for (uint32_t index : w.in_flight) {
                    outcome lost;
                    lost.failed = true;
                    lost.messages = "qel: " + jobs[index].source +
                                    ": the worker process converting it stopped\n";
                    view.done(index, std::move(lost));
                }
                w.in_flight.clear();
                close(w.results);
                w.results = -1;
                if (w.tasks >= 0) close(w.tasks);
                w.tasks = -1;
                --open;
                continue;
            }
            w.in_flight.pop_front();
            out.lines = header.lines;
            out.commands = header.commands;
            out.unconverted = header.unconverted;
            out.failed = header.flags & 1;
            out.unread = header.flags & 2;
            view.done(header.index, std::move(out));
            // The answer freed one place, so the worker gets its next file at once, or its tasks
            // pipe is closed if there is none.
            hand_out(w);
        }
    }
    for (worker &w : workers) {
        // After a failed poll, workers may still be running. Closing both pipes before waitpid
        // makes their next read or write fail, so the wait does not go on for ever.
        if (w.tasks >= 0) close(w.tasks);
        if (w.results >= 0) close(w.results);
        int status;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Files no worker was left to take.
    for (uint32_t i = 0; i < jobs.size(); ++i)
        if (!view.at(i)) {
            outcome lost;
            lost.failed = true;
            lost.messages = "qel: " + jobs[i].source + ": not converted (no worker left)\n";
            view.done(i, std::move(lost));
        }
}

// ---- --merge ---------------------------------------------------------------

int run_merged(const options &opts, const std::vector<job> &jobs) {
    std::vector<std::optional<outcome>> parts(jobs.size());
    std::string config;
    struct span {
        // Together the spans map merged line numbers back to files; they are in rising order
        // because files are added one after another, which the binary search below needs.
        uint32_t first_line;  // of the merged text
        size_t job;
    };
    std::vector<span> spans;
    uint32_t merged_lines = 0;
    std::vector<line_problem> nul_problems;  // with merged numbers
    std::vector<std::string> inputs(jobs.size());
    int status = exit_ok;
    uint64_t lines = 0, commands = 0, unread = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string error;
        if (!read_input(jobs[i].path, inputs[i], error)) {
            std::fprintf(stderr, "qel: %s: %s\n", jobs[i].source.c_str(), error.c_str());
            status = exit_failed;
            ++unread;
            // A file that cannot be read adds neither text nor a span; the others are still
            // merged, and the exit status tells of the failure.
            continue;
        }
        std::vector<line_problem> problems;
        take_out_nul_lines(inputs[i], problems);
        for (line_problem &p : problems) {
            // Shifts the number from the file to the merged text, so these problems can be sorted
            // together with those of the conversion.
            p.line += merged_lines;
            nul_problems.push_back(std::move(p));
        }
        uint64_t count = count_lines(inputs[i]);
        lines += count;
        commands += count_commands(inputs[i]);
        spans.push_back({merged_lines + 1, i});
        config += inputs[i];
        // Without this newline the "!" would be joined to the last line. count_lines has already
        // counted an unfinished last line, so count stays right.
        if (!inputs[i].empty() && inputs[i].back() != '\n') config += '\n';
        // A "!" at the first column ends the file's blocks, so the next
        // file's first lines never fold into them.
        config += "!\n";
        merged_lines += uint32_t(count) + 1;
    }
    conversion result = convert_config(opts, config);
    std::vector<line_problem> problems = std::move(nul_problems);
    problems.insert(problems.end(), result.problems.begin(), result.problems.end());
    sort_problems(problems);
    if (!opts.quiet) {
        std::string report;
        for (const line_problem &p : problems) {
            auto it = std::upper_bound(spans.begin(), spans.end(), p.line,
                                       [](uint32_t line, const span &s) { return line < s.first_line; });
            if (it == spans.begin()) continue;
            --it;
            line_problem local = p;
            local.line = p.line - it->first_line + 1;
            append_report(report, jobs[it->job].source, {local});
        }
        std::fputs(report.c_str(), stderr);
    }
    if (!result.ok || !problems.empty()) status = exit_failed;
    if (result.has_text) {
        if (!opts.yang_dir.empty()) {
            std::string messages;
            if (!validate_document(opts, result.text, true, "<merged>", config, messages))
                status = exit_failed;
            std::fputs(messages.c_str(), stderr);
        }
        std::string document = finish_document(opts, std::move(result.text), take_message_ids(1));
        if (!write_stdout(document)) status = exit_failed;
    } else {
        std::fputs("qel: nothing converted\n", stderr);
        status = exit_failed;
    }
    if (!opts.quiet) print_summary(jobs.size(), lines, commands, problems.size(), unread);
    return status;
}

}  // namespace

// Makes a folder and the folders above it that are missing, as mkdir -p
// does; false with errno set when one cannot be made.
bool make_folders(const std::string &path) {
    // Starts the search at 1 so that the slash of an absolute path is not taken as an empty first
    // folder. For "a/b/c" the parts tried are "a", "a/b" and "a/b/c"; the last has no slash after
    // it and ends the loop.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        struct stat info;
        if (stat(part.c_str(), &info) != 0) {
            // EEXIST is accepted because another process may have made the folder between the stat
            // and the mkdir.
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        } else if (!S_ISDIR(info.st_mode) && slash != std::string::npos) {
            errno = ENOTDIR;
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

bool make_output_folder(const std::string &dir) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) {
        if (!make_folders(dir)) {
            std::fprintf(stderr, "qel: cannot make the output folder %s: %s\n", dir.c_str(),
                         std::strerror(errno));
            return false;
        }
    } else if (!S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "qel: the output folder %s is not a folder\n", dir.c_str());
        return false;
    }
    return true;
}

int run_files(const options &opts, const std::vector<std::string> &paths) {
    // The usage checks come before any file is read or folder made, so a refused command line
    // leaves nothing behind. This one also guarantees that a plain run without -o has at most one
    // document for the standard output.
    if (paths.size() > 1 && opts.out_dir.empty() && !opts.merge) {
        std::fputs("qel: several files make several documents: give -o DIR for one file each, "
                   "or --merge for one document of them all\n",
                   stderr);
        return exit_usage;
    }
    if (opts.merge && !opts.out_dir.empty()) {
        std::fputs("qel: --merge prints one document; it does not take -o DIR\n", stderr);
        return exit_usage;
    }
    if (std::count(paths.begin(), paths.end(), std::string("-")) > 1) {
        std::fputs("qel: the standard input (-) can be read once only\n", stderr);
        return exit_usage;
    }
    std::vector<job> jobs;
    jobs.reserve(paths.size());
    // Maps each output path to the input that claimed it first: with -o out, "a/r1.cfg" and
    // "b/r1.cfg" both lead to out/r1.xml, and the second is refused.
    std::map<std::string, const std::string *> outputs;
    // The inputs by file identity, so that no output replaces one of them
    // under another name (a link, "./", a folder named twice).
    std::map<std::pair<dev_t, ino_t>, const std::string *> inputs;
    // All inputs are gathered before any output is looked at, since the output of the first file
    // could be the last input.
    if (!opts.out_dir.empty())
        for (const std::string &path : paths) {
            struct stat info;
            if (path != "-" && stat(path.c_str(), &info) == 0)
                inputs.emplace(std::make_pair(info.st_dev, info.st_ino), &path);
        }
    for (const std::string &path : paths) {
        job j;
        j.path = path;
        j.source = path == "-" ? "<stdin>" : path;
        if (!opts.out_dir.empty()) {
            j.output = opts.out_dir + "/" + stem_of(path) + "." + extension_of(opts.output);
            auto [it, fresh] = outputs.emplace(j.output, &path);
            if (!fresh) {
                std::fprintf(stderr, "qel: %s and %s would both be written to %s\n",
                             it->second->c_str(), path.c_str(), j.output.c_str());
                return exit_usage;
            }
            struct stat info;
            // An output that does not exist yet cannot be an input; for an existing one, device
            // and inode are compared rather than the names.
            if (stat(j.output.c_str(), &info) == 0) {
                auto input = inputs.find(std::make_pair(info.st_dev, info.st_ino));
                if (input != inputs.end()) {
                    std::fprintf(stderr, "qel: the document of %s would replace the input %s\n",
                                 path.c_str(), input->second->c_str());
                    return exit_usage;
                }
            }
        }
        struct stat info;
        if (path != "-" && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            j.size = uint64_t(info.st_size);
        jobs.push_back(std::move(j));
    }
    if (!opts.out_dir.empty() && !make_output_folder(opts.out_dir)) return exit_failed;
    if (opts.merge) return run_merged(opts, jobs);

    batch_view view(opts, jobs);
    // Reserves one id for each file in one step before any fork, so that separate processes need
    // no shared counter: file i gets first_id + i.
    uint64_t first_id = take_message_ids(jobs.size());
    unsigned workers = std::min<size_t>(job_count(opts), jobs.size());
    // With one worker, or with the standard input among the files, the conversion stays in this
    // process, one file after another.
    if (workers <= 1 || std::count(paths.begin(), paths.end(), std::string("-"))) {
        for (uint32_t i = 0; i < jobs.size(); ++i) {
            outcome out = convert_job(opts, jobs[i], first_id + i);
            // Taken out before the outcome is moved into the view, so that the file's messages are
            // printed ahead of its document and the view does not keep the text.
            std::string document = std::move(out.document);
            view.done(i, std::move(out));
            // A failed write is known after done() has stored the outcome, so the flag is set in
            // place; finish() reads it for the exit status.
            if (!document.empty() && !write_stdout(document)) view.at(i)->failed = true;
        }
    } else {
        run_workers(opts, jobs, first_id, workers, view);
    }
    return view.finish();
}

}  // namespace qel_tool
