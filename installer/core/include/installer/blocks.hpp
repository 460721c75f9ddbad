// Counting rules of the block-removal functions: a block starts at a line that holds a start
// marker and runs until the openers counted since that line no longer outnumber the closers.
#pragma once

#include <cstddef>
#include <string_view>

namespace installer {

/// The two tokens that one family member counts.
struct BlockTokens {
    std::string_view opener;
    std::string_view closer;
};

/// HTML: div elements. "<div" has no closing bracket, so it also counts tags whose name
/// begins with "div"; the closer is the whole closing tag.
inline constexpr BlockTokens kHtmlTokens{"<div", "</div>"};
/// Page scripts: braces.
inline constexpr BlockTokens kJsTokens{"{", "}"};

/// How often `token` (not empty) occurs in `text`, counting without overlap, left to right.
[[nodiscard]] std::size_t count_occurrences(std::string_view text, std::string_view token);

/// The scan over a file's lines, one line at a time.
class BlockScan {
  public:
    explicit BlockScan(BlockTokens tokens) : tokens_(tokens) {}

    /// Whether `line` is kept. `marker_hit` says whether a start marker occurs in the line;
    /// a hit starts a block there, also inside a block, where it restarts the count.
    [[nodiscard]] bool keep(bool marker_hit, std::string_view line);

    /// The same, with the line's openers and closers already counted.
    [[nodiscard]] bool keep(bool marker_hit, long long openers, long long closers);

    [[nodiscard]] bool in_block() const { return in_block_; }

  private:
    BlockTokens tokens_;
    bool in_block_ = false;
    long long open_ = 0;  // openers not closed yet in the current block
};

}  // namespace installer
