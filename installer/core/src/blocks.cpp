/*
 * Drops blocks from a sequence of lines by a running balance of token counts, which BlockScan
 * carries from one call to the next, so lines must arrive in file order.
 */
#include "installer/blocks.hpp"

namespace installer {

std::size_t count_occurrences(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size())) {
        ++count;
    }
    return count;
}

bool BlockScan::keep(bool marker_hit, std::string_view line) {
    return keep(marker_hit, static_cast<long long>(count_occurrences(line, tokens_.opener)),
                static_cast<long long>(count_occurrences(line, tokens_.closer)));
}

bool BlockScan::keep(bool marker_hit, long long openers, long long closers) {
    if (marker_hit) {
        in_block_ = true;
        open_ = 0;
    }
    if (!in_block_) return true;
    open_ += openers - closers;
    // Checked after the line is counted, so the line that closes the block is dropped too.
    if (open_ <= 0) in_block_ = false;
    return false;
}

}  // namespace installer
