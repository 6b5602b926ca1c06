// Writes router-scale inputs for the benchmarks:
//   DIR/meta/      metadata files: MODULES modules of about NODES schema nodes each
//   DIR/commands.txt   a command table whose rows reach the generated leaves (510 rows)
//   DIR/commands-10k.txt, DIR/commands-100k.txt   the same for more modules (10,047 and 100,011 rows)
//   DIR/commands-10.txt, DIR/commands-100000.txt  exactly 10 and 100,000 rows, for parse costs
//   DIR/config-10k.cfg, DIR/config-100k.cfg   indented configuration files
//   DIR/entries-100k.cfg, DIR/entries-1m.cfg  10,000 and 100,000 entries of one list, ten
//                      lines each, with their table DIR/commands-entries.txt
//   DIR/spread-100k.cfg   the lines of config-100k.cfg with each block in the next of the
//                      first 1,500 modules (in turn), for commands-100k.txt
//   DIR/yang/      a YANG module for each metadata module, for qel --yang
//   DIR/entries/meta, DIR/entries/yang   the module of the list entries alone, as
//                      metadata and as YANG, for memory beside libyang
// Usage: gen_inputs DIR [MODULES [NODES]]   (defaults 1500 and 334: about 500,000 nodes)
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_module(const std::string &dir, int m, int nodes) {
    char name[64];
    std::snprintf(name, sizeof name, "bench-m%04d-cfg", m);
    std::string path = dir + "/" + name + ".xml";
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "<%s ns=\"urn:bench:%s\" revision=\"2026-01-01\">\n", name, name);
    std::fprintf(f, "  <prefix>bm%d</prefix>\n", m);
    std::fprintf(f, "  <import prefix=\"yang\">ietf-yang-types</import>\n");
    // Containers of 10 leaves each, one list with a key, until the node budget is used.
    int used = 0;
    for (int c = 0; used < nodes; c++) {
        std::fprintf(f, "  <group%d node=\"container\">\n", c);
        std::fprintf(f, "    <kp-path>/cfg/gl/m%d/group%d</kp-path>\n", m, c);
        used++;
        if (c == 0) {
            std::fprintf(f, "    <item node=\"list\" key=\"id\">\n");
            std::fprintf(f, "      <id node=\"leaf\" is-key=\"true\"><type><type-name>uint32</type-name></type></id>\n");
            std::fprintf(f, "      <value node=\"leaf\"><kp-path>/cfg/gl/m%d/item/&lt;id&gt;/value</kp-path>"
                            "<type><type-name>string</type-name></type></value>\n",
                         m);
            std::fprintf(f, "    </item>\n");
            used += 3;
        }
        for (int l = 0; l < 10 && used < nodes; l++, used++) {
            std::fprintf(f, "    <leaf%d node=\"leaf\"><kp-path>/cfg/gl/m%d/group%d/leaf%d</kp-path>"
                            "<kp-xml-map>x:Leaf%d</kp-xml-map><type><type-name>uint32</type-name></type>"
                            "</leaf%d>\n",
                         l, m, c, l, l, l);
        }
        std::fprintf(f, "  </group%d>\n", c);
    }
    std::fprintf(f, "</%s>\n", name);
    return std::fclose(f) == 0;
}

// The YANG module that write_module's metadata stands for: the same
// containers, leaves and list, so that the standard data of any table row
// is valid.
bool write_yang_module(const std::string &dir, int m, int nodes) {
    char name[64];
    std::snprintf(name, sizeof name, "bench-m%04d-cfg", m);
    FILE *f = std::fopen((dir + "/" + name + ".yang").c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "module %s {\n  yang-version 1.1;\n  namespace \"urn:bench:%s\";\n  prefix bm%d;\n"
                    "  revision 2026-01-01;\n",
                 name, name, m);
    int used = 0;
    for (int c = 0; used < nodes; c++) {
        std::fprintf(f, "  container group%d {\n", c);
        used++;
        if (c == 0) {
            std::fprintf(f, "    list item {\n      key \"id\";\n      leaf id { type uint32; }\n"
                            "      leaf value { type string; }\n    }\n");
            used += 3;
        }
        for (int l = 0; l < 10 && used < nodes; l++, used++) std::fprintf(f, "    leaf leaf%d { type uint32; }\n", l);
        std::fprintf(f, "  }\n");
    }
    std::fprintf(f, "}\n");
    return std::fclose(f) == 0;
}

// Rows of a command table for modules 0 to modules-1: fifty literal leaves
// each, and the list's value under its key (51 rows a module). The folded
// configurations use the first ten modules; larger tables only add rows.
constexpr int command_modules = 10, command_groups = 5, command_leaves = 10;

bool write_commands(const std::string &path, int modules) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int m = 0; m < modules; m++) {
        for (int g = 0; g < command_groups; g++)
            for (int l = 0; l < command_leaves; l++)
                std::fprintf(f, "config  bench m%d group%d leaf%d <v:uint32> => gl/m%d/group%d/leaf%d=<v>\n",
                             m, g, l, m, g, l);
        std::fprintf(f, "config  bench m%d item <id:uint32> value <v:string> => gl/m%d/item/<id>/value=<v>\n", m, m);
    }
    return std::fclose(f) == 0;
}

// A table of exactly rows rows: the first rows of the 51-a-module table.
bool write_commands_rows(const std::string &path, int rows) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int m = 0, n = 0; n < rows; m++)
        for (int g = 0; g < command_groups && n < rows; g++)
            for (int l = 0; l < command_leaves && n < rows; l++, n++)
                std::fprintf(f, "config  bench m%d group%d leaf%d <v:uint32> => gl/m%d/group%d/leaf%d=<v>\n",
                             m, g, l, m, g, l);
    return std::fclose(f) == 0;
}

// Blocks of a top line and indented sub-commands, closed by "!" lines; the
// blocks go to the first spread modules in turn.
bool write_config(const std::string &path, int lines, int spread = command_modules) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    int block = 0;
    for (int i = 0; i < lines; block++) {
        std::fprintf(f, "bench m%d\n", block % spread);
        i++;
        for (int k = 0; k < 8 && i < lines; k++, i++) {
            if (k == 7) std::fprintf(f, " item %d value v%d\n", i, i);
            else std::fprintf(f, " group%d leaf%d %d\n", (block + k) % command_groups, k, i);
        }
        if (i < lines) {
            std::fprintf(f, "!\n");
            i++;
        }
    }
    return std::fclose(f) == 0;
}

// One list of many entries: module bench-entries-cfg, list entry (key
// name) with eight uint32 leaves, and its command table.
bool write_entries_module(const std::string &dir) {
    FILE *f = std::fopen((dir + "/bench-entries-cfg.xml").c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "<bench-entries-cfg ns=\"urn:bench:entries\" revision=\"2026-01-01\">\n"
                    "  <prefix>be</prefix>\n"
                    "  <entries node=\"container\">\n"
                    "    <entry node=\"list\" key=\"name\">\n"
                    "      <name node=\"leaf\" is-key=\"true\"><type><type-name>string</type-name></type></name>\n");
    for (int l = 0; l < 8; l++)
        std::fprintf(f, "      <a%d node=\"leaf\"><kp-path>/cfg/gl/entries/&lt;name&gt;/a%d</kp-path>"
                        "<type><type-name>uint32</type-name></type></a%d>\n",
                     l, l, l);
    std::fprintf(f, "    </entry>\n  </entries>\n</bench-entries-cfg>\n");
    return std::fclose(f) == 0;
}

// The YANG module of the list entries, in each of the given folders.
bool write_entries_yang(const std::string &dir) {
    FILE *f = std::fopen((dir + "/bench-entries-cfg.yang").c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "module bench-entries-cfg {\n  yang-version 1.1;\n  namespace \"urn:bench:entries\";\n"
                    "  prefix be;\n  revision 2026-01-01;\n  container entries {\n    list entry {\n"
                    "      key \"name\";\n      leaf name { type string; }\n");
    for (int l = 0; l < 8; l++) std::fprintf(f, "      leaf a%d { type uint32; }\n", l);
    std::fprintf(f, "    }\n  }\n}\n");
    return std::fclose(f) == 0;
}

bool write_entries_commands(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int l = 0; l < 8; l++)
        std::fprintf(f, "config  entry <name:string> a%d <v:uint32> => gl/entries/<name>/a%d=<v>\n", l, l);
    return std::fclose(f) == 0;
}

// Entries of ten lines each: "entry eN", eight leaves, "!".
bool write_entries_config(const std::string &path, int lines) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int i = 0, e = 0; i < lines; e++) {
        std::fprintf(f, "entry e%d\n", e);
        i++;
        for (int l = 0; l < 8 && i < lines; l++, i++) std::fprintf(f, " a%d %d\n", l, i);
        if (i < lines) {
            std::fprintf(f, "!\n");
            i++;
        }
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [MODULES [NODES]]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int modules = argc > 2 ? std::atoi(argv[2]) : 1500;
    int nodes = argc > 3 ? std::atoi(argv[3]) : 334;
    if (modules <= 0 || nodes <= 0) {
        std::fprintf(stderr, "gen_inputs: MODULES and NODES must be positive\n");
        return 2;
    }
    std::string meta = dir + "/meta";
    mkdir(dir.c_str(), 0755);
    if (mkdir(meta.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "gen_inputs: cannot make %s: %s\n", meta.c_str(), std::strerror(errno));
        return 1;
    }
    std::string yang = dir + "/yang";
    std::string entries = dir + "/entries", entries_meta = entries + "/meta", entries_yang = entries + "/yang";
    for (const std::string &folder : {yang, entries, entries_meta, entries_yang}) {
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "gen_inputs: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
            return 1;
        }
    }
    for (int m = 0; m < modules; m++) {
        if (!write_module(meta, m, nodes) || !write_yang_module(yang, m, nodes)) {
            std::fprintf(stderr, "gen_inputs: cannot write module %d\n", m);
            return 1;
        }
    }
    if (modules < command_modules || nodes < 64) {
        std::fprintf(stderr, "gen_inputs: at least %d modules of 64 nodes are needed\n", command_modules);
        return 2;
    }
    if (!write_commands(dir + "/commands.txt", command_modules) ||
        !write_commands(dir + "/commands-10k.txt", 10000 / 51 + 1) ||
        !write_commands(dir + "/commands-100k.txt", 100000 / 51 + 1) ||
        !write_commands_rows(dir + "/commands-10.txt", 10) ||
        !write_commands_rows(dir + "/commands-100000.txt", 100000) || !write_config(dir + "/config-10k.cfg", 10000) ||
        !write_config(dir + "/config-100k.cfg", 100000) ||
        !write_config(dir + "/spread-100k.cfg", 100000, std::min(modules, 1500)) || !write_entries_module(meta) ||
        !write_entries_module(entries_meta) || !write_entries_yang(yang) || !write_entries_yang(entries_yang) ||
        !write_entries_commands(dir + "/commands-entries.txt") ||
        !write_entries_config(dir + "/entries-100k.cfg", 100000) ||
        !write_entries_config(dir + "/entries-1m.cfg", 1000000)) {
        std::fprintf(stderr, "gen_inputs: cannot write the command table or configuration files\n");
        return 1;
    }
    std::printf("%d modules of about %d nodes in %s\n", modules, nodes, meta.c_str());
    return 0;
}
