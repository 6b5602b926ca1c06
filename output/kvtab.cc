// The schema-helper key/value table: run schema_helper for a command, parse
// its quoted key/value pairs into kvTab, and look values up by normalised name.
#include "output/kvtab.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "frame/trace.h"
#include "meta/model.h"
#include "qel.h"

extern char **environ;

namespace qel {

namespace {

constexpr const char *helper_program = "schema_helper";
// Bytes of schema_helper output read and parsed at most.
constexpr size_t read_limit = 4096;
// Characters a key or value keeps; each lives in a 128-byte area.
constexpr size_t token_limit = 127;
constexpr size_t compare_limit = 128;

// Closes a descriptor on scope exit.
struct fd_guard {
    int fd = -1;
    fd_guard() = default;
    explicit fd_guard(int f) : fd(f) {}
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    ~fd_guard() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) close(fd);
        fd = f;
    }
};

// The words of command, split at blanks and line ends.
std::vector<std::string> command_words(const char *command) {
    std::vector<std::string> words;
    if (!command) return words;
    const char *p = command;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
        const char *start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) p++;
        if (p > start) words.emplace_back(start, p);
    }
    return words;
}

// Starts schema_helper with the words of command as its arguments, found on
// PATH and run without a shell, and reads at most read_limit bytes of its
// standard output into out. Returns false when it could not be started.
// The child is always reaped: when the limit is reached before its output
// ends, our end of the pipe is closed and the child killed, so that a child
// that goes on writing (or ignores SIGPIPE) can neither hang us nor remain.
bool run_helper(const char *command, char *out, size_t &used) {
    used = 0;
    std::vector<std::string> words = command_words(command);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(helper_program));
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fd_guard reader(fds[0]);
    fd_guard writer(fds[1]);
    // The child's copy on descriptor 1 must be a fresh, inheritable one.
    if (writer.fd <= 2) {
        int moved = fcntl(writer.fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return false;
        writer.reset(moved);
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The child starts with SIGPIPE at its default and nothing blocked,
    // whatever the host set for itself.
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_adddup2(&actions, writer.fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, helper_program, &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    writer.reset();
    if (rc != 0) return false;

    while (used < read_limit) {
        ssize_t n = read(reader.fd, out + used, read_limit - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    bool cut = used == read_limit;
    if (cut) QEL_ERR("getkvTab", "reach buf end, exiting");
    reader.reset();
    if (cut) kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Releases the first count entries of a table (null ones passed over) and the table.
void release_table(char **table, size_t count) {
    for (size_t i = 0; i < count; i++) vem_named_free(table[i]);
    vem_named_free(table);
}

// Pairs of the text: the colons met inside braces.
size_t count_pairs(const char *text) {
    long depth = 0;
    size_t pairs = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '{') {
            depth++;
        } else if (*p == '}') {
            depth--;
        } else if (*p == ':' && depth >= 1) {
            pairs++;
        }
    }
    return pairs;
}

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

char **kvTab = nullptr;

char **getkvTab(const char *command) {
    char text[read_limit + 1];
    size_t used = 0;
    bool started;
    try {
        started = run_helper(command, text, used);
    } catch (const std::bad_alloc &) {
        started = false;
        used = 0;
    }
    if (!started) QEL_ERR("getkvTab", "fp open failure");
    text[used] = '\0';
    kvTab = getKeyValue(text);
    return kvTab;
}

char **getKeyValue(const char *text) {
    if (!text) return nullptr;
    size_t entries = 2 * count_pairs(text);
    auto **table =
        static_cast<char **>(vem_named_calloc_(entries + 1, sizeof(char *), tag_forge, 0));
    if (!table) {
        QEL_ERR("getKeyValue", "memory is not allocated by calloc.");
        return nullptr;
    }
    for (size_t i = 0; i < entries; i++) {
        table[i] = static_cast<char *>(vem_named_calloc_(1, token_limit + 1, tag_forge, 0));
        if (!table[i]) {
            QEL_ERR("getKeyValue", "keyvalue[%d] is not allocated by calloc.", static_cast<int>(i));
            release_table(table, i);
            return nullptr;
        }
    }

    // Quoted tokens fill the entries in the order they stand. A token too long
    // for its area is cut, and the scan resumes after its closing quote, so
    // that the pairs after it keep their places.
    size_t filled = 0;
    const char *p = text;
    while (filled < entries && (p = std::strchr(p, '\''))) {
        const char *start = p + 1;
        const char *end = std::strchr(start, '\'');
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length > token_limit) {
            QEL_ERR("getKeyValue", "key or value is more than %d chars.", static_cast<int>(token_limit));
            length = token_limit;
        }
        std::memcpy(table[filled++], start, length);
        if (!end) break;
        p = end + 1;
    }

    for (size_t i = 0; i < filled; i += 2) {
        table[i] = convertName(table[i], 1);
        if (!table[i]) {
            QEL_ERR("getKeyValue", "keyvalue[%d] is not allocated by calloc.", static_cast<int>(i));
            release_table(table, entries);
            return nullptr;
        }
    }
    return table;
}

char *getVal(char **table, const char *name) {
    if (!table || !name) return nullptr;
    for (size_t i = 0; table[i]; i += 2)
        if (std::strncmp(table[i], name, compare_limit) == 0) return table[i + 1];
    return nullptr;
}

char *convertName(char *text, int32_t take) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    auto *out = static_cast<char *>(vem_named_calloc_(length + 1, 1, tag_forge, 0));
    if (out) {
        char *w = out;
        for (const char *p = text; *p; p++) {
            auto c = static_cast<unsigned char>(*p);
            if (std::isalpha(c)) {
                *w++ = static_cast<char>(std::tolower(c));
            } else if (std::isdigit(c)) {
                *w++ = static_cast<char>(c);
            }
        }
    }
    if (take) vem_named_free(text);
    return out;
}

void freekvTab(void) {
    if (!kvTab) return;
    for (size_t i = 0; kvTab[i]; i++) vem_named_free(kvTab[i]);
    vem_named_free(kvTab);
    kvTab = nullptr;
}

void showkvTab(char **table) {
    if (!table) {
        std::fputs(">>kvTab is empty\n", stdout);
        return;
    }
    for (size_t i = 0; table[i]; i += 2) {
        std::printf(">>key: %s\n", table[i]);
        std::printf(">>val: %s\n", table[i + 1] ? table[i + 1] : "");
    }
}

}  // extern "C"
