#include "installer/edit.hpp"

namespace installer {

namespace {

bool contains(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

}  // namespace

std::optional<Lines> insert_code(const Lines& lines, std::string_view code_to_add, std::string_view target_line,
                                 Insertion how) {
    Lines out;
    out.reserve(lines.size() + 1);
    bool found = false;
    const std::size_t n = lines.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(lines[i]);
        if (found || !contains(lines[i], target_line)) continue;
        found = true;
        switch (how) {
            case Insertion::after_line:
                // The code brings its own leading break; a final line without one
                // is followed by the code directly.
                while (!out.back().empty() && out.back().back() == '\n') out.back().pop_back();
                break;
            case Insertion::after_two_lines:
                if (i + 1 < n) out.push_back(lines[++i]);
                break;
            case Insertion::after_three_lines:
                // With fewer than three lines left the code goes right after the
                // anchor and the rest follows it.
                if (i + 3 < n) {
                    for (int k = 0; k < 3; ++k) out.push_back(lines[++i]);
                }
                break;
        }
        out.emplace_back(code_to_add);
    }
    if (!found) return std::nullopt;
    return out;
}

std::ptrdiff_t count_occurrences(std::string_view line, std::string_view token) {
    if (token.empty()) return static_cast<std::ptrdiff_t>(line.size()) + 1;
    std::ptrdiff_t count = 0;
    for (std::size_t at = line.find(token); at != std::string_view::npos; at = line.find(token, at + token.size()))
        ++count;
    return count;
}

BlockRemoval remove_blocks(const Lines& lines, const MarkerTest& holds_marker, BlockTokens tokens) {
    BlockRemoval result;
    bool in_block = false;
    std::ptrdiff_t nesting = 0;
    std::size_t opened_at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A marker inside a block restarts the count: the block then ends where
        // the inner marker's nesting closes.
        if (holds_marker(line)) {
            in_block = true;
            nesting = 0;
            opened_at = i + 1;
        }
        if (!in_block) {
            result.kept.push_back(line);
            continue;
        }
        nesting += count_occurrences(line, tokens.opening) - count_occurrences(line, tokens.closing);
        if (nesting <= 0) in_block = false;
    }
    if (in_block) result.open_block_line = opened_at;
    return result;
}

}  // namespace installer
