// Timed benchmarks, each beside its floor in the same run:
//   start-up      qel_init over the generated metadata  vs  libxml2 parsing the same files
//   lookups       find_tree_node on registered paths     vs  hashing the same path texts
//   folding       cli_origami on 10k and 100k lines      vs  reading the files line by line
//   printing      print_document of 10k and 100k leaves  vs  libxml2 serialising the same tree
//   dump          dump_yang_node of 100k and 400k nodes  vs  appending the same lines to a string
// Usage: qel_bench INPUT_DIR   (INPUT_DIR made by gen_inputs)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gen/gen.h"
#include "meta/model.h"
#include "output/writers.h"
#include "pathtree/tree.h"
#include "qel.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Best of runs, in seconds.
double best_of(int runs, const std::function<void()> &fn) {
    double best = 1e99;
    for (int i = 0; i < runs; i++) {
        auto t0 = clock_type::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    return best;
}

// Runs fn with the standard output sent to /dev/null.
void quiet(const std::function<void()> &fn) {
    fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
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

void bench_startup(const std::string &meta) {
    auto files = xml_files(meta);
    double floor = best_of(3, [&] {
        for (auto &f : files) xmlFreeDoc(xmlReadFile(f.c_str(), nullptr, XML_PARSE_COMPACT));
    });
    static std::string meta_path = meta;
    KP_YANG_META_PATH = meta_path.c_str();
    double init = 1e99, deinit = 1e99;
    for (int i = 0; i < 3; i++) {
        init = std::min(init, best_of(1, [] { qel_init(); }));
        deinit = std::min(deinit, best_of(1, [] { qel_deinit(); }));
    }
    // One more load for the benchmarks that follow.
    qel_init();
    std::printf("| start-up: qel_init, %zu files | %.3f s | libxml2 parse alone %.3f s | %.2fx |\n",
                files.size(), init, floor, init / floor);
    std::printf("| shut-down: qel_deinit | %.3f s | | |\n", deinit);
}

void bench_lookups() {
    std::vector<std::string> paths;
    for (int m = 0; m < 1500; m += 7)
        for (int g = 0; g < 30; g++)
            for (int l = 0; l < 10; l++)
                paths.push_back("/cfg/gl/m" + std::to_string(m) + "/group" + std::to_string(g) + "/leaf" +
                                std::to_string(l));
    size_t found = 0;
    double t = best_of(3, [&] {
        found = 0;
        for (auto &p : paths) found += qel::find_tree_node(p.c_str(), qel::path_root) != qel::path_root;
    });
    size_t sink = 0;
    double floor = best_of(3, [&] {
        for (auto &p : paths) sink += std::hash<std::string>{}(p);
    });
    std::printf("| lookups: find_tree_node (%zu of %zu found) | %.2f M/s | hashing the texts %.2f M/s | %.2fx |\n",
                found, paths.size(), paths.size() / t / 1e6, paths.size() / floor / 1e6 + 0 * sink, t / floor);
}

void bench_folding(const std::string &dir) {
    double t[2], floor[2];
    const char *names[2] = {"config-10k.cfg", "config-100k.cfg"};
    for (int i = 0; i < 2; i++) {
        std::string path = dir + "/" + names[i];
        t[i] = best_of(2, [&] {
            FILE *f = std::fopen(path.c_str(), "r");
            if (!f) return;
            quiet([&] { cli_origami(f); });
            std::fclose(f);
        });
        floor[i] = best_of(2, [&] {
            FILE *f = std::fopen(path.c_str(), "r");
            if (!f) return;
            char line[1024];
            while (std::fgets(line, sizeof line, f)) {
            }
            std::fclose(f);
        });
    }
    std::printf("| folding: cli_origami 10k lines | %.0f lines/s | reading alone %.0f lines/s | |\n", 1e4 / t[0],
                1e4 / floor[0]);
    std::printf("| folding: cli_origami 100k lines | %.0f lines/s | reading alone %.0f lines/s | 100k/10k time %.1fx |\n",
                1e5 / t[1], 1e5 / floor[1], t[1] / t[0]);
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
        double t[2], floor[2];
        for (int i = 0; i < 2; i++) {
            set_type_print(type_prints[form]);
            xmlDocPtr doc = make_document(sizes[i]);
            t[i] = best_of(5, [&] { quiet([&] { qel::print_document(doc); }); });
            floor[i] = best_of(5, [&] {
                xmlChar *mem = nullptr;
                int size = 0;
                xmlDocDumpFormatMemory(doc, &mem, &size, 1);
                xmlFree(mem);
            });
            xmlFreeDoc(doc);
        }
        std::printf("| printing %s: 10k leaves | %.1f ms | libxml2 serialising %.1f ms | |\n", forms[form],
                    t[0] * 1e3, floor[0] * 1e3);
        std::printf("| printing %s: 100k leaves | %.1f ms | libxml2 serialising %.1f ms | 100k/10k time %.1fx |\n",
                    forms[form], t[1] * 1e3, floor[1] * 1e3, t[1] / t[0]);
    }
    set_type_print(4);
    set_qel_config(0);
}

// A module node with children containers of 100 leaves each, nodes in all.
yang_node *make_outline_tree(int nodes) {
    yang_node *top = yang_node_new();
    top->name = find_literal("bench-dump");
    top->children = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
    vem_avl_tree_init(top->children, qel::yang_node_cmp, 0);
    yang_node *group = nullptr;
    for (int i = 0; i < nodes; i++) {
        yang_node *n = yang_node_new();
        n->name = find_literal(((i % 100 == 0 ? "group" : "leaf") + std::to_string(i)).c_str());
        yang_node *parent = i % 100 == 0 ? top : group;
        if (!parent->children) {
            parent->children = static_cast<vem_avl_tree_t *>(obj_new(sizeof(vem_avl_tree_t)));
            vem_avl_tree_init(parent->children, qel::yang_node_cmp, 0);
        }
        vem_avl_insert(parent->children, n);
        n->parent = parent;
        if (i % 100 == 0) group = n;
    }
    return top;
}

void bench_dump() {
    set_type_print(1);
    const int sizes[2] = {100000, 400000};
    double t[2], floor[2];
    for (int i = 0; i < 2; i++) {
        yang_node *top = make_outline_tree(sizes[i]);
        t[i] = best_of(3, [&] { std::free(dump_yang_node(top, 0)); });
        // The same lines appended to one std::string.
        floor[i] = best_of(3, [&] {
            std::string text;
            for (int n = 0; n < sizes[i]; n++)
                text.append(n % 100 == 0 ? "  group" : "    leaf").append(std::to_string(n)).append("\n");
        });
        qel::release_yang_node(top);
    }
    std::printf("| dump: dump_yang_node 100k nodes | %.1f ms | appending the lines %.1f ms | |\n", t[0] * 1e3,
                floor[0] * 1e3);
    std::printf("| dump: dump_yang_node 400k nodes | %.1f ms | appending the lines %.1f ms | 400k/100k time %.1fx |\n",
                t[1] * 1e3, floor[1] * 1e3, t[1] / t[0]);
    set_type_print(4);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT_DIR (made by gen_inputs)\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    static std::string commands = dir + "/commands.txt";
    setenv("QEL_CLI_COMMANDS", commands.c_str(), 1);
    std::printf("| benchmark | qel | floor | ratio |\n|---|---|---|---|\n");
    bench_startup(dir + "/meta");
    bench_lookups();
    bench_folding(dir);
    bench_printing();
    bench_dump();
    qel_deinit();
    return 0;
}
