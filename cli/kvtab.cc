// The schema-helper key/value table: run schema_helper for a command, parse
// its quoted key/value pairs into kvTab, and look values up by normalised name.
#include "cli/kvtab.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/child.h"
#include "frame/owned.h"
#include "frame/serial.h"
#include "frame/trace.h"
#include "meta/model.h"
#include "qel.h"

namespace qel {

namespace {

constexpr const char *helper_program = "schema_helper";
// Bytes of schema_helper output read and parsed at most.
constexpr size_t read_limit = 4096;
// Characters a key or value keeps; each lives in a 128-byte area.
constexpr size_t token_limit = 127;
constexpr size_t compare_limit = 128;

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
// ends, it is killed at once; one that neither ends nor closes its output is
// stopped at the child deadline, and what it wrote by then is used.
bool run_helper(const char *command, char *out, size_t &used, int &error) {
    used = 0;
    std::vector<std::string> words = command_words(command);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(helper_program));
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    child_process child("getkvTab");
    if (!child.start_program(argv.data())) {
        error = child.start_error();
        return false;
    }
    while (used < read_limit) {
        size_t n = child.read_some(out + used, read_limit - used);
        if (n == 0) break;
        used += n;
    }
    bool cut = used == read_limit;
    if (cut) QEL_ERR("getkvTab", "reach buf end, exiting");
    child.finish(cut);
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

const char *kvtab_value(char **table, const char *element_name) {
    if (!table || !element_name) return nullptr;
    owned_vem_text key(convertName(const_cast<char *>(element_name), 0));  // read only, never released
    if (!key) return nullptr;
    return getVal(table, key.get());
}

char **fill_kvtab(const char *command, std::string *failure) {
    QEL_SERIALISED;
    char text[read_limit + 1];
    size_t used = 0;
    int error = 0;
    bool started;
    try {
        started = run_helper(command, text, used, error);
    } catch (const std::bad_alloc &) {
        started = false;
        error = ENOMEM;
        used = 0;
    }
    if (!started) {
        QEL_ERR("getkvTab", "fp open failure");
        const char *path = std::getenv("PATH");
        try {
            if (failure)
                *failure = std::string("cannot run ") + helper_program + ": " +
                           std::strerror(error ? error : EIO) + " (looked for on PATH=" + (path ? path : "") + ")";
        } catch (const std::bad_alloc &) {
            if (failure) failure->clear();
        }
    }
    text[used] = '\0';
    kvTab = getKeyValue(text);
    return kvTab;
}

}  // namespace qel

using namespace qel;

extern "C" {

char **kvTab = nullptr;

char **getkvTab(const char *command) { return fill_kvtab(command, nullptr); }

char **getKeyValue(const char *text) {
    QEL_SERIALISED;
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
            // Never cut inside a UTF-8 sequence.
            while (length > 0 && (static_cast<unsigned char>(start[length]) & 0xc0) == 0x80) --length;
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
    QEL_SERIALISED;
    if (!table || !name) return nullptr;
    for (size_t i = 0; table[i]; i += 2)
        if (std::strncmp(table[i], name, compare_limit) == 0) return table[i + 1];
    return nullptr;
}

char *convertName(char *text, int32_t take) {
    QEL_SERIALISED;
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
    QEL_SERIALISED;
    if (!kvTab) return;
    for (size_t i = 0; kvTab[i]; i++) vem_named_free(kvTab[i]);
    vem_named_free(kvTab);
    kvTab = nullptr;
}

void showkvTab(char **table) {
    QEL_SERIALISED;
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
