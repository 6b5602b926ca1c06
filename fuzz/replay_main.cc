// Replays files through a fuzz target without libFuzzer: every file named on
// the command line, or every file of the folders named there.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    int count = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (DIR *d = opendir(argv[i])) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.') count += replay(std::string(argv[i]) + "/" + e->d_name);
                closedir(d);
            }
        } else {
            count += replay(argv[i]);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
