// libyang holding a data document: the YANG modules of a folder read by path
// into one context, then the document parsed into a data tree (without
// validation, as a tool that holds a document does), for its memory beside
// qel's. Prints the number of top-level data nodes.
// Usage: hold_data YANG_DIR DATA_FILE
#include <dirent.h>

#include <libyang/libyang.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s YANG_DIR DATA_FILE\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.ends_with(".yang")) files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    ly_log_options(LY_LOSTORE);
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(dir.c_str(), LY_CTX_DISABLE_SEARCHDIR_CWD | LY_CTX_EXPLICIT_COMPILE, &ctx) != LY_SUCCESS) return 1;
    for (const std::string &path : files) {
        ly_in *in = nullptr;
        if (ly_in_new_filepath(path.c_str(), 0, &in) != LY_SUCCESS) return 1;
        LY_ERR rc = lys_parse(ctx, in, LYS_IN_YANG, nullptr, nullptr);
        ly_in_free(in, 0);
        if (rc != LY_SUCCESS) {
            std::fprintf(stderr, "hold_data: %s does not load\n", path.c_str());
            return 1;
        }
    }
    if (ly_ctx_compile(ctx) != LY_SUCCESS) return 1;
    // The text once in memory, as a tool holds the document it reads.
    std::ifstream file(argv[2], std::ios::binary | std::ios::ate);
    std::string text(static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    lyd_node *tree = nullptr;
    if (lyd_parse_data_mem(ctx, text.c_str(), LYD_XML, LYD_PARSE_ONLY | LYD_PARSE_STRICT, 0, &tree) !=
        LY_SUCCESS) {
        const ly_err_item *e = ly_err_first(ctx);
        std::fprintf(stderr, "hold_data: %s\n", e && e->msg ? e->msg : "the data does not parse");
        return 1;
    }
    size_t nodes = 0;
    for (lyd_node *top = tree; top; top = top->next) ++nodes;
    std::printf("%zu top-level data nodes\n", nodes);
    lyd_free_all(tree);
    ly_ctx_destroy(ctx);
    return 0;
}
