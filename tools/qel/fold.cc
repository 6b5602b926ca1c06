// The commands that a configuration file's indented blocks fold into, the
// way the library folds them: used to count a batch's commands and to tie a
// validation message to the line that made the node.
#include <string>
#include <string_view>
#include <vector>

#include "tool.h"

namespace qel_tool {
namespace {

struct open_entry {
    size_t indent;
    uint32_t number;
    std::string_view line;
    bool converted;
};

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::vector<folded_command> fold_commands(std::string_view config) {
    std::vector<folded_command> commands;
    std::vector<open_entry> stack;
    uint32_t number = 0;
    auto convert_open = [&] {
        if (stack.empty() || stack.back().converted) return;
        std::string text;
        for (open_entry &entry : stack) {
            if (!text.empty()) text += ' ';
            text.append(entry.line);
            entry.converted = true;
        }
        if (!is_blank(text)) commands.push_back({stack.back().number, std::move(text)});
    };
    while (!config.empty()) {
        size_t end = config.find('\n');
        std::string_view line = config.substr(0, end);
        config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
        ++number;
        if (line.starts_with("!!")) continue;
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) indent = line.size();
        bool bang = indent < line.size() && line[indent] == '!';
        if (!stack.empty() && indent <= stack.back().indent) {
            convert_open();
            while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
        }
        if (bang) continue;
        stack.push_back({indent, number, line, false});
    }
    convert_open();
    return commands;
}

}  // namespace qel_tool
