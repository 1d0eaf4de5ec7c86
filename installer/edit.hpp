// The installer's editing rules over the lines of a text file. No Python here:
// the module reads and writes the files and hands these functions UTF-8 text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// A file read with universal newlines, one element per line; every line keeps
// its '\n', the last one has none when the file does not end with a break.
// After an insertion an element may also be the inserted text as given.
using Lines = std::vector<std::string>;

// How the code is placed relative to the first line that holds the target.
enum class Insertion {
    after_line,         // right after the anchor, whose own '\n' is dropped
    after_two_lines,    // after the anchor and the one line that follows it
    after_three_lines,  // after the anchor and the three lines that follow it
};

// The texts to write back, or nullopt when no line holds `target_line`.
std::optional<Lines> insert_code(const Lines& lines, std::string_view code_to_add, std::string_view target_line,
                                 Insertion how);

// The tokens whose balance ends a marked block.
struct BlockTokens {
    std::string_view opening;
    std::string_view closing;
};
inline constexpr BlockTokens html_blocks{"<div", "</div>"};
inline constexpr BlockTokens js_blocks{"{", "}"};

struct BlockRemoval {
    Lines kept;
    // 1-based line of the marker whose block is still open at the end of the
    // file; the caller must then leave the file as it is.
    std::optional<std::size_t> open_block_line;
};

// Whether a line holds a start marker. The caller's test, run once per line in
// file order as the walk reaches it; it may throw, which ends the walk.
using MarkerTest = std::function<bool(const std::string& line)>;

BlockRemoval remove_blocks(const Lines& lines, const MarkerTest& holds_marker, BlockTokens tokens);

// Non-overlapping occurrences, counted left to right as str.count does.
std::ptrdiff_t count_occurrences(std::string_view line, std::string_view token);

}  // namespace installer
