// Timed benchmarks, each beside its floor in the same run. Every figure is the
// minimum and the median of several runs, the runs of an operation and of its
// floor taking turns so that a busy machine slows both alike.
//   start-up      qel_init over the generated metadata  vs  libxml2 parsing the same files;
//                 a second qel_init after qel_deinit     vs  the first; RSS per schema node
//                 and the model's records, literal texts and slots per node
//   lookups       find_tree_node on plain and keyed paths vs  hashing the same path texts
//   parsing       one command against 10 rows            vs  the same against 100,000 rows
//   folding       cli_origami on 10k and 100k lines, and on 100k lines over 1,500 modules
//                                                        vs  reading the file and hashing each line
//   commands      handle_cfg_command                     vs  its own gen_yang and print_document
//   printing      print_document of 10k and 100k leaves  vs  libxml2 serialising the same tree
//   entries       cli_origami of 10k and 100k list entries, standard  vs  classic, also
//                 round by round
//   building      200k distinct leaves under one element  vs  20k, and libxml2 making them alone
//   embedding     qel_convert_config on 100k lines       vs  cli_origami printing the same to /dev/null
//   single        qel_convert_config of one command      vs  handle_cfg_command of it to /dev/null
//   diff          qel_diff_config of two 100k-line files  vs  qel_convert_config of both
//   wide          qel_init of one module of 400k sibling names  vs  one of 100k, and libxml2's
//                 SAX parse of each alone
//   threads       qel_convert_config on 2, 4 and 8 threads and in 8 processes, one-line
//                 commands and 10k-line files  vs  the same work on one thread (throughput)
// Usage: qel_bench INPUT_DIR [SECTION...]   (INPUT_DIR made by gen_inputs; sections:
//        startup lookups parsing folding commands printing entries building embedding single diff
//        wide threads, all by default)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <type_traits>
#include <vector>

#include <ltrace.h>
#include <shell_parser.h>

#include "cli/parse.h"
#include "gen/gen.h"
#include "meta/arena.h"
#include "meta/model.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int runs = 5;

double seconds(const std::function<void()> &fn) {
    auto t0 = clock_type::now();
    fn();
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

struct figure {
    std::vector<double> samples;
    void add(double s) { samples.push_back(s); }
    double min() const { return *std::min_element(samples.begin(), samples.end()); }
    double median() const {
        std::vector<double> v = samples;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// Runs each function once a round, in turn, for the given number of rounds.
std::vector<figure> side_by_side(const std::vector<std::function<void()>> &fns, int rounds = runs) {
    std::vector<figure> out(fns.size());
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < fns.size(); i++) out[i].add(seconds(fns[i]));
    return out;
}

// What fn gives when run in a child process, or none when no child could
// run it or it did not hand back its whole result. Each run starts from the
// same heap, so that what one run left to the allocator does not slow the
// next, and a start-up round is its process's first.
template <typename T>
std::optional<T> in_child(const std::function<T()> &fn) {
    static_assert(std::is_trivially_copyable_v<T>, "the result crosses a pipe as bytes");
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(fds[0]);
        T value = fn();
        ssize_t written = write(fds[1], &value, sizeof value);
        _exit(written == static_cast<ssize_t>(sizeof value) ? 0 : 1);
    }
    close(fds[1]);
    T value{};
    ssize_t got = read(fds[0], &value, sizeof value);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof value)) return std::nullopt;
    return value;
}

// The time of fn run in a child process; in this one when no child runs.
double seconds_in_child(const std::function<void()> &fn) {
    if (std::optional<double> s = in_child<double>([&] { return seconds(fn); })) return *s;
    return seconds(fn);
}

// side_by_side with every run in a child process of its own.
std::vector<figure> side_by_side_in_children(const std::vector<std::function<void()>> &fns,
                                             int rounds = runs) {
    std::vector<figure> out(fns.size());
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < fns.size(); i++)
            if (double s = seconds_in_child(fns[i]); s >= 0) out[i].add(s);
    for (figure &f : out)
        if (f.samples.empty()) f.add(0);
    return out;
}

// "min / median" of a figure scaled by factor, with the given format.
std::string both(const figure &f, double factor, const char *format) {
    char a[64], b[64];
    std::snprintf(a, sizeof a, format, f.min() * factor);
    std::snprintf(b, sizeof b, format, f.median() * factor);
    return std::string(a) + " / " + b;
}

// Rates: count per second, min time giving the best rate.
std::string rate(const figure &f, double count, const char *format) {
    char a[64], b[64];
    std::snprintf(a, sizeof a, format, count / f.min());
    std::snprintf(b, sizeof b, format, count / f.median());
    return std::string(a) + " / " + b;
}

std::string ratio(const figure &a, const figure &b) {
    char out[64];
    std::snprintf(out, sizeof out, "%.2fx / %.2fx", a.min() / b.min(), a.median() / b.median());
    return out;
}

// The ratios of a's and b's runs of the same round, which ran next to each
// other: "min / median" of them, and their middle half. Drift of the
// machine's speed between rounds cancels out of these. Empty when a round
// lost a run.
std::pair<std::string, std::string> paired_ratios(const figure &a, const figure &b) {
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return {};
    figure pairs;
    for (size_t i = 0; i < a.samples.size(); i++) pairs.add(b.samples[i] > 0 ? a.samples[i] / b.samples[i] : 0);
    std::vector<double> sorted = pairs.samples;
    std::sort(sorted.begin(), sorted.end());
    char both_of[64], middle[96];
    std::snprintf(both_of, sizeof both_of, "%.2fx / %.2fx", pairs.min(), pairs.median());
    std::snprintf(middle, sizeof middle, "middle half %.2fx to %.2fx", sorted[sorted.size() / 4],
                  sorted[(3 * sorted.size()) / 4]);
    return {both_of, middle};
}

void row(const std::string &name, const std::string &qel, const std::string &floor, const std::string &r) {
    std::printf("| %s | %s | %s | %s |\n", name.c_str(), qel.c_str(), floor.c_str(), r.c_str());
    std::fflush(stdout);
}

// Runs fn with the standard output sent to /dev/null.
void quiet(const std::function<void()> &fn) {
    std::fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// handle_cfg_command of command, repeats times, its output thrown away.
void print_commands(const char *command, int repeats) {
    quiet([&] {
        char buffer[4096];
        for (int i = 0; i < repeats; i++) {
            std::snprintf(buffer, sizeof buffer, "%s", command);
            handle_cfg_command(buffer);
        }
    });
}

std::vector<std::string> xml_files(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            size_t n = std::strlen(e->d_name);
            if (n >= 4 && std::strcmp(e->d_name + n - 4, ".xml") == 0) out.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return out;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

size_t count_nodes(vem_avl_tree_t *tree) {
    size_t n = 0;
    for (void *e = vem_avl_get_first(tree); e; e = vem_avl_get_next_from_node(tree, e)) {
        auto *node = static_cast<yang_node *>(e);
        n += 1 + (node->children ? count_nodes(node->children) : 0);
    }
    return n;
}

// One start-up round in a child process, so that each round's first qel_init
// is a process's first: the parse floor, qel_init, the RSS it leaves,
// qel_deinit, a second qel_init and its qel_deinit.
struct startup_round {
    double floor, first, deinit, second, deinit2;
    long rss_before, rss_after, rss_deinit;
    size_t free_chunks;  // free heap chunks that a trim walks after the first qel_deinit
    size_t nodes;
    size_t records, texts, slots;  // bytes of the model's records, literal copies and literal slots
};

startup_round run_startup_round(const std::vector<std::string> &files) {
    startup_round r{};
    r.rss_before = resident_bytes();
    r.first = seconds([] { qel_init(); });
    r.rss_after = resident_bytes();
    r.nodes = count_nodes(yang_roots);
    r.records = qel::arena_bytes();
    r.texts = qel::literal_text_bytes();
    r.slots = qel::literal_slot_bytes();
    r.deinit = seconds([] { qel_deinit(); });
    r.rss_deinit = resident_bytes();
    r.free_chunks = mallinfo2().ordblks;
    r.floor = seconds([&] {
        for (auto &f : files) xmlFreeDoc(xmlReadFile(f.c_str(), nullptr, XML_PARSE_COMPACT));
    });
    r.second = seconds([] { qel_init(); });
    r.deinit2 = seconds([] { qel_deinit(); });
    return r;
}

void bench_startup(const std::string &meta) {
    auto files = xml_files(meta);
    static std::string meta_path = meta;
    KP_YANG_META_PATH = meta_path.c_str();
    figure floor, first, second, deinit, rss, growth, left, chunks, records, texts, slots;
    size_t nodes = 0;
    for (int i = 0; i < runs; i++) {
        std::optional<startup_round> got = in_child<startup_round>([&] { return run_startup_round(files); });
        if (!got || got->nodes == 0) {
            std::fprintf(stderr, "qel_bench: start-up round %d failed\n", i);
            return;
        }
        const startup_round &r = *got;
        floor.add(r.floor);
        first.add(r.first);
        second.add(r.second);
        deinit.add(std::max(r.deinit, r.deinit2));
        left.add(static_cast<double>(r.rss_deinit - r.rss_before));
        chunks.add(static_cast<double>(r.free_chunks));
        nodes = r.nodes;
        rss.add(static_cast<double>(r.rss_after) / static_cast<double>(r.nodes));
        growth.add(static_cast<double>(r.rss_after - r.rss_before) / static_cast<double>(r.nodes));
        records.add(static_cast<double>(r.records) / static_cast<double>(r.nodes));
        texts.add(static_cast<double>(r.texts) / static_cast<double>(r.nodes));
        slots.add(static_cast<double>(r.slots) / static_cast<double>(r.nodes));
    }
    char name[128];
    std::snprintf(name, sizeof name, "start-up: qel_init, %zu files, %zu nodes", files.size(), nodes);
    row(name, both(first, 1, "%.3f s"), "libxml2 parse alone " + both(floor, 1, "%.3f s"), ratio(first, floor));
    row("start-up: second qel_init after qel_deinit", both(second, 1, "%.3f s"), "first " + both(first, 1, "%.3f s"),
        ratio(second, first));
    row("start-up: RSS after qel_init, per schema node", both(rss, 1, "%.0f B"),
        "growth over qel_init " + both(growth, 1, "%.0f B"), "");
    row("start-up: model records (arena), per schema node", both(records, 1, "%.1f B"),
        "literal texts " + both(texts, 1, "%.1f B") + ", literal slots " + both(slots, 1, "%.1f B"), "");
    row("shut-down: qel_deinit", both(deinit, 1, "%.3f s"),
        "RSS left over start-up " + both(left, 1.0 / (1 << 20), "%.1f MiB") + ", free heap chunks " +
            both(chunks, 1, "%.0f"),
        "");
    qel_init();  // the model of the benchmarks that follow
}

void bench_lookups() {
    std::vector<std::string> plain, keyed;
    for (int m = 0; m < 1500; m += 7) {
        for (int g = 0; g < 30; g++)
            for (int l = 0; l < 10; l++)
                plain.push_back("/cfg/gl/m" + std::to_string(m) + "/group" + std::to_string(g) + "/leaf" +
                                std::to_string(l));
        for (int k = 0; k < 300; k++)
            keyed.push_back("/cfg/gl/m" + std::to_string(m) + "/item/" + std::to_string(k) + "/value");
    }
    for (auto *paths : {&plain, &keyed}) {
        size_t found = 0, sink = 0;
        auto figures = side_by_side({
            [&] {
                found = 0;
                for (auto &p : *paths) found += qel::find_tree_node(p.c_str(), qel::path_root) != qel::path_root;
            },
            [&] {
                for (auto &p : *paths) sink += std::hash<std::string>{}(p);
            },
        });
        double n = static_cast<double>(paths->size());
        char name[128];
        std::snprintf(name, sizeof name, "lookups: find_tree_node, %s (%zu of %zu found)",
                      paths == &plain ? "plain paths" : "a literal key", found, paths->size());
        row(name, rate(figures[0], n / 1e6, "%.2f M/s"), "hashing the texts " + rate(figures[1], n / 1e6, "%.2f M/s"),
            ratio(figures[0], figures[1]) + (sink == 1 ? " " : ""));
    }
}

// Puts the table at path in force now, in this process: the variable names
// it, and it is read at once rather than by the first parse, so that neither
// a timed run nor each forked child pays for reading it.
void use_table(const std::string &path) {
    setenv("QEL_CLI_COMMANDS", path.c_str(), 1);
    if (int rc = shell_parser_load_commands(path.c_str()); rc != 0)
        std::fprintf(stderr, "qel_bench: cannot read %s: %s\n", path.c_str(), std::strerror(rc));
}

// The cost of one parse against a table, by repeating it.
void bench_parsing(const std::string &dir) {
    const char *command = "bench m0 group0 leaf9 5";
    constexpr int repeats = 200000;
    std::string small = dir + "/commands-10.txt", large = dir + "/commands-100000.txt";
    shell_parser_context_t *ctx = nullptr;
    if (shell_parser_init(&ctx, "config", 0, 0) != 0) return;
    reinterpret_cast<unsigned char *>(ctx)[60] = 1;
    auto parse_once = [&] {
        shell_parse_result_t *result = nullptr;
        uint32_t offset = 0;
        shell_parse_cmd(3, nullptr, ctx, command, static_cast<uint16_t>(std::strlen(command)), 1, &offset, &result,
                        0, 0);
        parser_objects_free(&result);
    };
    // The tables take turns. The parser reads a table when the variable
    // changes, so one parse before the timed ones reads it: the figure is
    // that of a parse alone.
    std::vector<figure> figures(2);
    const std::string *tables[] = {&small, &large};
    for (int r = 0; r < runs; r++)
        for (size_t t = 0; t < 2; t++) {
            setenv("QEL_CLI_COMMANDS", tables[t]->c_str(), 1);
            parse_once();
            figures[t].add(seconds([&] {
                for (int i = 0; i < repeats; i++) parse_once();
            }));
        }
    row("parsing: one command, 100,000-row table", both(figures[1], 1e6 / repeats, "%.2f us"),
        "10-row table " + both(figures[0], 1e6 / repeats, "%.2f us"), ratio(figures[1], figures[0]));
    shell_parser_cleanup(ctx);
}

// Folding a configuration file against tables of several sizes, beside
// reading the same file and hashing each line.
void bench_folding(const std::string &dir) {
    struct table {
        const char *file;
        const char *rows;
    };
    const table tables[] = {{"commands.txt", "510"}, {"commands-10k.txt", "10,047"}, {"commands-100k.txt", "100,011"}};
    for (const char *config : {"config-10k.cfg", "config-100k.cfg", "spread-100k.cfg"}) {
        std::string path = dir + "/" + config;
        bool spread = std::strcmp(config, "spread-100k.cfg") == 0;
        double lines = std::strcmp(config, "config-10k.cfg") == 0 ? 1e4 : 1e5;
        for (const table &t : tables) {
            if (lines == 1e4 && std::strcmp(t.file, "commands.txt") != 0) continue;
            if (spread && std::strcmp(t.file, "commands-100k.txt") != 0) continue;
            std::string commands = dir + "/" + t.file;
            use_table(commands);
            size_t sink = 0;
            auto figures = side_by_side({
                [&] {
                    FILE *f = std::fopen(path.c_str(), "r");
                    if (!f) return;
                    quiet([&] { cli_origami(f); });
                    std::fclose(f);
                },
                [&] {
                    FILE *f = std::fopen(path.c_str(), "r");
                    if (!f) return;
                    // A read buffer of its own: a heap block of its size would
                    // first merge the small blocks that the fold before it
                    // freed, which is the fold's work, not the floor's.
                    static char buffer[4096];  // the size stdio would take
                    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
                    char line[1024];
                    while (std::fgets(line, sizeof line, f)) sink += std::hash<std::string_view>{}(line);
                    std::fclose(f);
                },
            });
            char name[128];
            std::snprintf(name, sizeof name, "folding: cli_origami, %s lines, %s-row table%s",
                          lines == 1e4 ? "10k" : "100k", t.rows, spread ? ", over 1,500 modules" : "");
            row(name, rate(figures[0], lines, "%.0f lines/s"),
                "reading and hashing " + rate(figures[1], lines, "%.0f lines/s"),
                ratio(figures[0], figures[1]) + (sink == 1 ? " " : ""));
        }
    }
    std::string commands = dir + "/commands.txt";
    use_table(commands);
}

// Folding 10,000 and 100,000 entries of one list (100,000 and 1,000,000
// lines), classic and standard in turns, each run in a process of its own:
// the standard document keeps every entry apart and finds each through the
// index.
void bench_entries(const std::string &dir) {
    std::string commands = dir + "/commands-entries.txt";
    use_table(commands);
    set_qel_config(1);
    set_type_print(1);
    auto fold = [&](const std::string &path, int32_t standard) {
        return [path, standard] {
            set_yang_standard(standard);
            FILE *f = std::fopen(path.c_str(), "r");
            if (!f) return;
            quiet([&] { cli_origami(f); });
            std::fclose(f);
            set_yang_standard(0);
        };
    };
    std::string small = dir + "/entries-100k.cfg", large = dir + "/entries-1m.cfg";
    // More rounds than elsewhere: a fold takes a tenth of a second, and on a
    // shared machine the minimum of few runs is mostly the luck of one. The
    // two folds of a round run next to each other, so their ratio is also
    // given round by round.
    auto small_figures = side_by_side_in_children({fold(small, 0), fold(small, 1)}, 21);
    row("entries: cli_origami, 100k lines, 10k entries, standard", rate(small_figures[1], 1e5, "%.0f lines/s"),
        "classic " + rate(small_figures[0], 1e5, "%.0f lines/s"), ratio(small_figures[1], small_figures[0]));
    auto [pairs, middle] = paired_ratios(small_figures[1], small_figures[0]);
    if (!pairs.empty())
        row("entries: standard against classic, 100k lines, round by round",
            "each round's standard fold over its classic one", middle, pairs);
    auto large_figures = side_by_side_in_children({fold(large, 0), fold(large, 1)}, 5);
    row("entries: cli_origami, 1M lines, 100k entries, standard", rate(large_figures[1], 1e6, "%.0f lines/s"),
        "classic " + rate(large_figures[0], 1e6, "%.0f lines/s"), ratio(large_figures[1], large_figures[0]));
    row("entries: 1M lines against 100k lines, standard", both(large_figures[1], 1, "%.2f s"),
        both(small_figures[1], 1, "%.2f s"), ratio(large_figures[1], small_figures[1]));
    row("entries: 1M lines against 100k lines, classic", both(large_figures[0], 1, "%.2f s"),
        both(small_figures[0], 1, "%.2f s"), ratio(large_figures[0], small_figures[0]));
    set_type_print(4);
    set_qel_config(0);
    std::string table = dir + "/commands.txt";
    use_table(table);
}

// Building n distinct leaves under one element of an indexed document, in
// either setting, beside making the same elements with libxml2 alone; each
// run in a process of its own.
void bench_building() {
    yang_node *top = yang_node_new();
    top->name = find_literal("wide");
    top->flags.kind = qel::kind_container;
    std::vector<yang_node *> leaves;
    for (int i = 0; i < 200000; i++) {
        yang_node *leaf = yang_node_new();
        leaf->name = find_literal(("leaf" + std::to_string(i)).c_str());
        leaf->flags.kind = qel::kind_leaf;
        leaf->flags.base_type = 17;  // uint32
        leaf->parent = top;
        leaves.push_back(leaf);
    }
    set_type_print(1);
    set_qel_config(1);
    auto build = [&](int n, int32_t standard) {
        return [&, n, standard] {
            set_yang_standard(standard);
            xmlNodePtr insertion = nullptr;
            qel::owned_doc doc = qel::new_document(&insertion);
            qel::indexed_document indexed(doc.get());
            for (int i = 0; i < n; i++) {
                int first = 1, stop = 0;
                if (standard)
                    qel::build_standard_node(leaves[i], insertion, "x=1", "x=1", true, &stop);
                else
                    qel::build_instance_node(doc.get(), leaves[i], insertion, &first, "x=1", &stop);
            }
            set_yang_standard(0);
        };
    };
    auto plain = [&](int n) {
        return [n] {
            xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
            xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "wide");
            xmlDocSetRootElement(doc, root);
            for (int i = 0; i < n; i++) {
                xmlNodePtr leaf = xmlNewNode(nullptr, BAD_CAST("leaf" + std::to_string(i)).c_str());
                xmlSetProp(leaf, BAD_CAST "value", BAD_CAST "1");
                xmlSetProp(leaf, BAD_CAST "node", BAD_CAST "leaf");
                xmlAddChild(root, leaf);
            }
            xmlFreeDoc(doc);
        };
    };
    for (int32_t standard : {0, 1}) {
        auto figures = side_by_side_in_children(
            {build(20000, standard), build(200000, standard), plain(20000), plain(200000)});
        const char *setting = standard ? "standard" : "classic";
        row(std::string("building: 200k distinct leaves under one element, ") + setting,
            both(figures[1], 1e3, "%.1f ms"), "libxml2 alone " + both(figures[3], 1e3, "%.1f ms"),
            ratio(figures[1], figures[3]));
        row(std::string("building: 200k against 20k leaves, ") + setting, both(figures[1], 1e3, "%.1f ms"),
            both(figures[0], 1e3, "%.1f ms"), ratio(figures[1], figures[0]));
        row("building: libxml2 alone, 200k against 20k elements", both(figures[3], 1e3, "%.1f ms"),
            both(figures[2], 1e3, "%.1f ms"), ratio(figures[3], figures[2]));
    }
    set_type_print(4);
    set_qel_config(0);
    for (yang_node *leaf : leaves) yang_node_free(&leaf);
    yang_node_free(&top);
}

// handle_cfg_command against the generation and printing it does itself.
void bench_commands() {
    const char *command = "bench m3 group2 leaf7 42";
    constexpr int repeats = 20000;
    char looked_up[4096];
    std::snprintf(looked_up, sizeof looked_up, "%s", command);
    char *raw = qel::parse_execute_api(command, qel::parse_mode_config);
    if (!raw) {
        std::fprintf(stderr, "qel_bench: '%s' does not parse\n", command);
        return;
    }
    char *normal = qel::normalize_path(raw);
    std::snprintf(looked_up, sizeof looked_up, "/cfg/%s", normal ? normal : "");
    std::free(normal);
    for (int format : {1, 4}) {
        set_type_print(format);
        auto figures = side_by_side({
            [&] {
                print_commands(command, repeats);
            },
            [&] {
                quiet([&] {
                    for (int i = 0; i < repeats; i++) {
                        xmlNodePtr insertion = nullptr;
                        qel::owned_doc doc = qel::new_document(&insertion);
                        gen_yang(looked_up, doc.get(), insertion, raw);
                        qel::print_document(doc.get());
                    }
                });
            },
        });
        row(std::string("commands: handle_cfg_command, ") + (format == 1 ? "XML" : "compact JSON"),
            both(figures[0], 1e6 / repeats, "%.2f us"),
            "gen_yang and print_document " + both(figures[1], 1e6 / repeats, "%.2f us"),
            ratio(figures[0], figures[1]));
    }
    std::free(raw);
    set_type_print(4);
}

// A get-form document with leaves leaves below containers of 100 leaves.
xmlDocPtr make_document(int leaves) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr insertion = nullptr;
    qel::build_skeleton(doc, &insertion);
    xmlNodePtr top = xmlNewNode(nullptr, BAD_CAST "top xmlns=\"urn:bench:top\"");
    xmlSetProp(top, BAD_CAST "node", BAD_CAST "container");
    xmlAddChild(insertion, top);
    xmlNodePtr group = nullptr;
    for (int i = 0; i < leaves; i++) {
        if (i % 100 == 0) {
            group = xmlNewNode(nullptr, BAD_CAST("group" + std::to_string(i / 100)).c_str());
            xmlSetProp(group, BAD_CAST "node", BAD_CAST "container");
            xmlAddChild(top, group);
        }
        xmlNodePtr leaf = xmlNewNode(nullptr, BAD_CAST("leaf" + std::to_string(i % 100)).c_str());
        xmlSetProp(leaf, BAD_CAST "value", BAD_CAST std::to_string(i).c_str());
        xmlSetProp(leaf, BAD_CAST "node", BAD_CAST "leaf");
        xmlAddChild(group, leaf);
    }
    qel::content_flag = 1;
    return doc;
}

void bench_printing() {
    set_qel_config(1);
    const int sizes[2] = {10000, 100000};
    const char *forms[3] = {"XML", "JSON", "compact JSON"};
    const int type_prints[3] = {1, 2, 4};
    for (int form = 0; form < 3; form++) {
        for (int size : sizes) {
            set_type_print(type_prints[form]);
            xmlDocPtr doc = make_document(size);
            auto figures = side_by_side({
                [&] { quiet([&] { qel::print_document(doc); }); },
                [&] {
                    xmlChar *mem = nullptr;
                    int length = 0;
                    xmlDocDumpFormatMemory(doc, &mem, &length, 1);
                    xmlFree(mem);
                },
            });
            xmlFreeDoc(doc);
            row(std::string("printing ") + forms[form] + ": " + (size == 10000 ? "10k" : "100k") + " leaves",
                both(figures[0], 1e3, "%.1f ms"), "libxml2 serialising " + both(figures[1], 1e3, "%.1f ms"),
                ratio(figures[0], figures[1]));
        }
    }
    set_type_print(4);
    set_qel_config(0);
}

// The text-returning qel_convert_config, with a report, against cli_origami
// printing the same document to /dev/null; both read the text from memory.
// The benchmark file revisits ten modules, so its document is small; the
// same lines spread over the 1,500 modules (with the table that reaches them)
// make a document of megabytes in standard data.
// More rounds than elsewhere: the two differ by a few per cent at most, less
// than a busy machine's noise in five rounds.
constexpr int embedding_rounds = 15;

// The whole of a file; empty, and said so, when it cannot be read.
std::string read_whole(const std::string &path) {
    std::string text;
    if (FILE *in = std::fopen(path.c_str(), "r")) {
        char buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
        std::fclose(in);
    }
    if (text.empty()) std::fprintf(stderr, "qel_bench: cannot read %s\n", path.c_str());
    return text;
}

void bench_embedding(const std::string &dir) {
    std::string path = dir + "/config-100k.cfg";
    std::string file = read_whole(path);
    if (file.empty()) return;
    std::string spread;
    size_t block = 0;
    for (size_t at = 0; at < file.size();) {
        size_t end = file.find('\n', at);
        end = end == std::string::npos ? file.size() : end + 1;
        std::string_view line(file.data() + at, end - at);
        if (line.starts_with("bench m"))
            spread += "bench m" + std::to_string(block++ % 1500) + "\n";
        else
            spread += line;
        at = end;
    }
    struct input {
        const char *name;
        std::string *text;
        std::string commands;
        int32_t standard;
    };
    struct form {
        const char *name;
        qel_format format;
        int32_t type_print;
    };
    set_qel_config(1);
    for (const input &in : {input{"the benchmark file", &file, dir + "/commands.txt", 0},
                            input{"over 1,500 modules, standard data", &spread, dir + "/commands-100k.txt", 1}}) {
        use_table(in.commands);
        set_yang_standard(in.standard);
        for (form f : {form{"XML", QEL_XML, 1}, form{"compact JSON", QEL_JSON_COMPACT, 4}}) {
            set_type_print(f.type_print);
            size_t bytes = 0, reported = 0;
            std::string &text = *in.text;
            auto figures = side_by_side({
                                            [&] {
                                                char *out = nullptr;
                                                reported = 0;
                                                qel_convert_config(
                                                    text.c_str(), f.format, &out,
                                                    [](uint32_t, const char *, const char *, void *arg) { ++*static_cast<size_t *>(arg); },
                                                    &reported);
                                                bytes = out ? std::strlen(out) : 0;
                                                qel_free(out);
                                            },
                                            [&] {
                                                FILE *config = fmemopen(text.data(), text.size(), "r");
                                                if (!config) return;
                                                quiet([&] { cli_origami(config); });
                                                std::fclose(config);
                                            },
                                        },
                                        embedding_rounds);
            char name[192];
            std::snprintf(name, sizeof name,
                          "embedding: qel_convert_config, 100k lines, %s, %s (%zu bytes, %zu lines reported)",
                          in.name, f.name, bytes, reported);
            row(name, both(figures[0], 1e3, "%.0f ms"), "cli_origami to /dev/null " + both(figures[1], 1e3, "%.0f ms"),
                ratio(figures[0], figures[1]));
        }
    }
    std::string commands = dir + "/commands.txt";
    use_table(commands);
    set_yang_standard(0);
    set_type_print(4);
    set_qel_config(0);
}

// What a call of the text API costs beyond the work: qel_convert_config of
// one command beside handle_cfg_command printing the same to /dev/null.
void bench_single() {
    const char *command = "bench m3 group2 leaf7 42";
    constexpr int repeats = 20000;
    struct form_pair {
        const char *name;
        qel_format format;
        int32_t type_print;
    };
    set_qel_config(1);
    for (form_pair f : {form_pair{"XML", QEL_XML, 1}, form_pair{"compact JSON", QEL_JSON_COMPACT, 4}}) {
        set_type_print(f.type_print);
        auto figures = side_by_side({
            [&] {
                for (int i = 0; i < repeats; i++) {
                    char *out = nullptr;
                    qel_convert_config(command, f.format, &out, nullptr, nullptr);
                    qel_free(out);
                }
            },
            [&] {
                print_commands(command, repeats);
            },
        });
        row(std::string("single: qel_convert_config of one command, ") + f.name,
            both(figures[0], 1e6 / repeats, "%.2f us"),
            "handle_cfg_command to /dev/null " + both(figures[1], 1e6 / repeats, "%.2f us"),
            ratio(figures[0], figures[1]));
    }
    set_type_print(4);
    set_qel_config(0);
}

// The diff of two configurations of 100,000 lines (10,000 list entries)
// beside converting both into standard data: the new one changes every
// 50th leaf value, drops every 100th entry and adds 100 entries.
void bench_diff(const std::string &dir) {
    std::string path = dir + "/entries-100k.cfg";
    std::string old_config = read_whole(path);
    if (old_config.empty()) return;
    std::string new_config;
    size_t line = 0, entry = 0;
    bool dropped = false;
    for (size_t at = 0; at < old_config.size(); line++) {
        size_t end = old_config.find('\n', at);
        end = end == std::string::npos ? old_config.size() : end + 1;
        std::string_view text(old_config.data() + at, end - at);
        at = end;
        if (text.starts_with("entry ")) dropped = entry++ % 100 == 99;
        if (dropped) continue;
        if (text.starts_with(" a") && line % 50 == 3)
            new_config += std::string(text.substr(0, 4)) + "7\n";
        else
            new_config += text;
    }
    for (int e = 0; e < 100; e++) new_config += "entry new" + std::to_string(e) + "\n a0 1\n a1 2\n!\n";
    std::string commands = dir + "/commands-entries.txt";
    setenv("QEL_CLI_COMMANDS", commands.c_str(), 1);
    set_yang_standard(1);
    size_t bytes = 0, changes = 0;
    auto figures = side_by_side({
                                    [&] {
                                        char *out = nullptr;
                                        uint32_t count = 0;
                                        qel_diff_named(old_config.c_str(), nullptr, new_config.c_str(), nullptr, QEL_XML, &out, &count,
                                                       nullptr, nullptr);
                                        bytes = out ? std::strlen(out) : 0;
                                        changes = count;
                                        qel_free(out);
                                    },
                                    [&] {
                                        for (const std::string *text : {&old_config, &new_config}) {
                                            char *out = nullptr;
                                            qel_convert_config(text->c_str(), QEL_XML, &out, nullptr, nullptr);
                                            qel_free(out);
                                        }
                                    },
                                },
                                embedding_rounds);
    char name[160];
    std::snprintf(name, sizeof name, "diff: qel_diff_config, two 100k-line files, XML (%zu changes, %zu bytes)",
                  changes, bytes);
    row(name, both(figures[0], 1e3, "%.0f ms"), "converting both " + both(figures[1], 1e3, "%.0f ms"),
        ratio(figures[0], figures[1]));
    set_yang_standard(0);
    std::string table = dir + "/commands.txt";
    setenv("QEL_CLI_COMMANDS", table.c_str(), 1);
}

// The processors this process may run on.
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// Trace records written on 8 threads at once, as a conversion writes them
// (two a command), each taking the registry's lock, beside the same records
// staged on each thread for the length of a call of 16 commands.
void bench_trace_threads() {
    ltrace_handle_t h = 0;
    if (ltrace_init3("bench/threads", 0, 0, 128000, 32768000, 0, &h) != 0) return;
    constexpr int threads = 8, records = 200000;
    auto writers = [h](bool staged) {
        return [h, staged] {
            std::vector<std::thread> running;
            for (int t = 0; t < threads; t++)
                running.emplace_back([h, staged] {
                    for (int i = 0; i < records; i++) {
                        if (staged && i % 32 == 0) ltrace_stage_begin();
                        _lstrace(h, 0x70302000000ull, "TRC:%s   CLI: %s\n", "parse_execute_api", "bench m3 group2 leaf7 42");
                        if (staged && i % 32 == 31) ltrace_stage_end();
                    }
                });
            for (auto &t : running) t.join();
        };
    };
    std::vector<figure> figures = side_by_side({writers(false), writers(true)});
    row("threads: trace records, 8 threads, each under the lock", rate(figures[0], threads * double(records), "%.0f records/s"),
        "staged per call " + rate(figures[1], threads * double(records), "%.0f records/s"), ratio(figures[0], figures[1]));
    ltrace_delete("bench/threads");
}

// qel_convert_config on 1, 2, 4 and 8 threads at once, each thread doing the
// same work, in turns: the throughput of n threads against one thread's.
void bench_threads(const std::string &dir) {
    std::string file = read_whole(dir + "/config-10k.cfg");
    if (file.empty()) return;
    const std::string command = "bench m3 group2 leaf7 42";
    struct load {
        const char *name;
        const std::string *text;
        int per_thread;  // conversions each thread makes
    };
    const int counts[] = {1, 2, 4, 8};
    char cores[96];
    std::snprintf(cores, sizeof cores, "threads: cores this run had (nproc) %d", usable_cores());
    row(cores, "", "", "");
    bench_trace_threads();
    for (const load &l : {load{"one-line command", &command, 100000}, load{"10k-line file", &file, 20}}) {
        std::vector<std::function<void()>> runs_of;
        for (int n : counts) {
            runs_of.push_back([&l, n] {
                std::vector<std::thread> threads;
                for (int t = 0; t < n; t++)
                    threads.emplace_back([&l] {
                        for (int i = 0; i < l.per_thread; i++) {
                            char *out = nullptr;
                            qel_convert_config(l.text->c_str(), QEL_XML, &out, nullptr, nullptr);
                            qel_free(out);
                        }
                    });
                for (auto &t : threads) t.join();
            });
        }
        // The same work as 8 threads', in 8 processes: what the machine gives
        // with nothing shared.
        runs_of.push_back([&l] {
            std::vector<pid_t> children;
            for (int p = 0; p < 8; p++) {
                pid_t child = fork();
                if (child == 0) {
                    for (int i = 0; i < l.per_thread; i++) {
                        char *out = nullptr;
                        qel_convert_config(l.text->c_str(), QEL_XML, &out, nullptr, nullptr);
                        qel_free(out);
                    }
                    _exit(0);
                }
                if (child > 0) children.push_back(child);
            }
            for (pid_t child : children) waitpid(child, nullptr, 0);
        });
        std::vector<figure> figures = side_by_side(runs_of);
        for (size_t k = 1; k < std::size(counts); k++) {
            // n threads do n times the work of one: throughput ratio n * t1 / tn.
            figure scaled;
            for (size_t r = 0; r < figures[k].samples.size(); r++)
                scaled.add(figures[k].samples[r] / counts[k]);
            char name[128];
            std::snprintf(name, sizeof name, "threads: qel_convert_config, %s, %d threads", l.name, counts[k]);
            double units = l.per_thread * (l.text == &file ? 1e4 : 1.0);
            const char *unit = l.text == &file ? "%.0f lines/s" : "%.0f calls/s";
            std::string both_rates = rate(figures[k], units * counts[k], unit);
            row(name, both_rates, "1 thread " + rate(figures[0], units, unit), ratio(figures[0], scaled));
        }
        figure processes;
        for (double t : figures.back().samples) processes.add(t / 8);
        char name[128];
        std::snprintf(name, sizeof name, "threads: qel_convert_config, %s, 8 processes", l.name);
        double units = l.per_thread * (l.text == &file ? 1e4 : 1.0);
        const char *unit = l.text == &file ? "%.0f lines/s" : "%.0f calls/s";
        row(name, rate(figures.back(), units * 8, unit), "1 thread " + rate(figures[0], units, unit),
            ratio(figures[0], processes));
    }
}

// One module whose root holds names distinct leaves, each with a path of its
// own, in dir/wide.xml; false when it cannot be written.
bool write_wide_module(const std::string &dir, int names) {
    if (mkdir(dir.c_str(), 0700) != 0) return false;
    FILE *f = std::fopen((dir + "/wide.xml").c_str(), "w");
    if (!f) return false;
    std::fputs("<wide ns=\"urn:qel:bench-wide\">\n", f);
    for (int i = 0; i < names; i++)
        std::fprintf(f, "<leaf-%07d node=\"leaf\"><kp-path>/cfg/wide/l%d</kp-path></leaf-%07d>\n", i, i, i);
    std::fputs("</wide>\n", f);
    return std::fclose(f) == 0;
}

void remove_wide_module(const std::string &dir) {
    unlink((dir + "/wide.xml").c_str());
    rmdir(dir.c_str());
}

// Start-up over one module of many distinct sibling names, 400,000 against
// 100,000, beside libxml2's SAX parse of the same files with no handler:
// the parser's name dictionary stops growing at a few thousand buckets, so
// its lookups lengthen with the names of a file.
void bench_wide() {
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/qel-bench-wide-" + std::to_string(getpid());
    if (mkdir(base.c_str(), 0700) != 0) return;
    const std::string small = base + "/100k", large = base + "/400k";
    if (write_wide_module(small, 100000) && write_wide_module(large, 400000)) {
        auto start_up = [](const std::string &dir) {
            return [dir] {
                qel_init_dir(dir.c_str());
                qel_deinit();
            };
        };
        auto parse = [](const std::string &dir) {
            return [file = dir + "/wide.xml"] {
                xmlSAXHandler none{};
                none.initialized = XML_SAX2_MAGIC;  // the namespace-aware parse start-up runs
                xmlSAXUserParseFile(&none, nullptr, file.c_str());
            };
        };
        std::vector<figure> qel = side_by_side_in_children({start_up(large), start_up(small)}, 3);
        std::vector<figure> sax = side_by_side_in_children({parse(large), parse(small)}, 3);
        row("start-up: one module of 400,000 sibling names", both(qel[0], 1, "%.3f s"),
            "100,000 names " + both(qel[1], 1, "%.3f s"), ratio(qel[0], qel[1]));
        row("start-up: libxml2 SAX parse alone, 400,000 names", both(sax[0], 1, "%.3f s"),
            "100,000 names " + both(sax[1], 1, "%.3f s"), ratio(sax[0], sax[1]));
    }
    remove_wide_module(small);
    remove_wide_module(large);
    rmdir(base.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s INPUT_DIR [startup|lookups|parsing|folding|commands|printing|entries|building|"
                     "embedding|single|diff|wide|threads]...\n",
                     argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    static std::string commands = dir + "/commands.txt";
    setenv("QEL_CLI_COMMANDS", commands.c_str(), 1);
    auto wanted = [&](const char *name) {
        if (argc == 2) return true;
        for (int i = 2; i < argc; i++)
            if (std::strcmp(argv[i], name) == 0) return true;
        return false;
    };
    std::printf("Each figure: min / median of %d runs (entries: 21 at 100k lines), taken in turns "
                "with its floor.\n\n",
                runs);
    std::printf("| benchmark | qel | floor | ratio |\n|---|---|---|---|\n");
    if (wanted("startup")) {
        bench_startup(dir + "/meta");
    } else {
        static std::string meta_path = dir + "/meta";
        KP_YANG_META_PATH = meta_path.c_str();
        qel_init();
    }
    if (wanted("lookups")) bench_lookups();
    if (wanted("parsing")) bench_parsing(dir);
    if (wanted("folding")) bench_folding(dir);
    if (wanted("commands")) bench_commands();
    if (wanted("printing")) bench_printing();
    if (wanted("entries")) bench_entries(dir);
    if (wanted("building")) bench_building();
    if (wanted("embedding")) bench_embedding(dir);
    if (wanted("single")) bench_single();
    if (wanted("diff")) bench_diff(dir);
    if (wanted("threads")) bench_threads(dir);
    qel_deinit();
    if (wanted("wide")) bench_wide();
    return 0;
}
