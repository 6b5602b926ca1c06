// The commands that a configuration file's indented blocks fold into, the
// way the library folds them: used to count a batch's commands and to tie a
// validation message to the line that made the node. Nothing is joined to
// count, and a joined text is made only up to the library's command length,
// so the cost stays linear in the file's bytes however long a parent line is.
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
    bool words;     // this line or one above it holds more than blanks
    size_t joined;  // length of the joined text up to this line
};

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Walks the folded commands: each one's last line number, whether it holds
// words at all, and its open lines (bottom first) with their joined length.
template <typename Visit>
void fold(std::string_view config, Visit &&visit) {
    std::vector<open_entry> stack;
    uint32_t number = 0;
    if (config.starts_with("\xEF\xBB\xBF")) config.remove_prefix(3);  // a byte-order mark
    auto convert_open = [&] {
        if (stack.empty() || stack.back().converted) return;
        for (open_entry &entry : stack) entry.converted = true;
        if (stack.back().words) visit(stack);
    };
    while (!config.empty()) {
        size_t end = config.find('\n');
        std::string_view line = config.substr(0, end);
        config = end == std::string_view::npos ? std::string_view() : config.substr(end + 1);
        ++number;
        if (line.starts_with("!!")) continue;
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) indent = line.size();
        if (indent == line.size() || ((line[indent] == '\t' || line[indent] == '\r') && is_blank(line.substr(indent))))
            continue;  // an empty line closes no block
        bool bang = indent < line.size() && line[indent] == '!';
        if (!stack.empty() && indent <= stack.back().indent) {
            convert_open();
            while (!stack.empty() && stack.back().indent >= indent) stack.pop_back();
        }
        if (bang) continue;
        bool words = !is_blank(line) || (!stack.empty() && stack.back().words);
        size_t joined = stack.empty() ? line.size() : stack.back().joined + 1 + line.size();
        stack.push_back({indent, number, line, false, words, joined});
    }
    convert_open();
}

}  // namespace

uint64_t count_commands(std::string_view config) {
    uint64_t count = 0;
    fold(config, [&](const std::vector<open_entry> &) { ++count; });
    return count;
}

void for_each_command(std::string_view config,
                      const std::function<void(const folded_command &)> &take) {
    folded_command command;
    fold(config, [&](const std::vector<open_entry> &stack) {
        // The library refuses a longer command unread, so nothing of it is kept.
        if (stack.back().joined > command_length_max) return;
        command.line = stack.back().number;
        command.text.clear();
        command.lines.clear();
        for (const open_entry &entry : stack) {
            if (!command.text.empty()) command.text += ' ';
            command.text.append(entry.line);
            command.lines.push_back(entry.number);
        }
        take(command);
    });
}

}  // namespace qel_tool
