// Fuzz target for the installer core's line-list edits (libFuzzer).
//
// An input is a control line and a file: the bytes up to the first "\n" are split at '|' into
// the markers (the first one is also the anchor text of the insertions), the rest is the file,
// split into lines as the interpreter reads them (each keeps its "\n", the last may lack it).
// Every input runs the three insertion plans and both block scans, and each result is checked
// against what it must be, not only for the absence of a crash:
// - an insertion plan holds the text once, every line of the file in order, and the lines it
//   copies before the text again right after it, nothing else;
// - a block scan decides line by line, so what it keeps is a subsequence of the lines; it keeps
//   those before the first marker, none that holds a marker, and otherwise exactly what an
//   independent formulation of the counting rule (a block runs while its running balance of
//   openers over closers stays positive) keeps; the scan on counted tokens agrees with the
//   scan on text, and the token counts with a count made one character at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "installer/blocks.hpp"
#include "installer/insertion.hpp"

namespace {

using installer::BlockScan;
using installer::BlockTokens;
using installer::Piece;
using installer::Variant;

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::vector<std::string_view> split_keeping_breaks(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return lines;
}

std::vector<std::string_view> split_markers(std::string_view control) {
    std::vector<std::string_view> markers;
    while (true) {
        const std::size_t bar = control.find('|');
        markers.push_back(control.substr(0, bar));
        if (bar == std::string_view::npos) return markers;
        control.remove_prefix(bar + 1);
    }
}

/// Occurrences of `token` in `text` without overlap, one character at a time.
std::size_t naive_count(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + token.size() <= text.size();) {
        if (text.compare(at, token.size(), token) == 0) {
            ++count;
            at += token.size();
        } else {
            ++at;
        }
    }
    return count;
}

void check_insertion(Variant variant, std::size_t copied_at_most,
                     const std::vector<std::string_view>& lines, std::size_t anchor) {
    const std::size_t n = lines.size();
    const std::vector<Piece> plan = installer::insertion_plan(variant, n, anchor);
    const std::size_t copied = std::min(copied_at_most, n - anchor - 1);

    // The expected order of the file's lines: up to the last copied one, then the text, then
    // everything after the anchor again.
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i <= anchor + copied; ++i) expected.push_back(i);
    const std::size_t code_at = expected.size();
    for (std::size_t i = anchor + 1; i < n; ++i) expected.push_back(i);

    require(plan.size() == expected.size() + 1,
            "an insertion plan has one piece per line and the text");
    std::size_t line = 0;
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const Piece& piece = plan[k];
        if (k == code_at) {
            require(piece.kind == Piece::Kind::Code && piece.index == 0,
                    "the text stands once, after the copied lines");
            continue;
        }
        require(piece.kind != Piece::Kind::Code, "the text stands only once");
        require(piece.index < n && piece.index == expected[line], "the lines stand in order");
        const bool stripped = variant == Variant::AfterLine && piece.index == anchor;
        require((piece.kind == Piece::Kind::LineWithoutBreak) == stripped,
                "only the anchor of a one-line insertion loses its line break");
        ++line;
    }
}

void check_removal(BlockTokens tokens, const std::vector<std::string_view>& lines,
                   const std::vector<std::string_view>& markers) {
    const std::size_t n = lines.size();
    std::vector<bool> hit(n);
    std::vector<long long> openers(n), closers(n);
    for (std::size_t i = 0; i < n; ++i) {
        hit[i] = std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) {
            return lines[i].find(marker) != std::string_view::npos;
        });
        const std::size_t opened = naive_count(lines[i], tokens.opener);
        const std::size_t closed = naive_count(lines[i], tokens.closer);
        require(installer::count_occurrences(lines[i], tokens.opener) == opened &&
                    installer::count_occurrences(lines[i], tokens.closer) == closed,
                "token counts agree with a count made one character at a time");
        openers[i] = static_cast<long long>(opened);
        closers[i] = static_cast<long long>(closed);
    }

    BlockScan on_text(tokens);
    BlockScan on_counts(tokens);
    bool seen_hit = false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool keep = on_text.keep(hit[i], lines[i]);
        require(keep == on_counts.keep(hit[i], openers[i], closers[i]),
                "the scan on counts agrees with the scan on text");

        // The block that covers line i, if any, starts at the last marker line h <= i and is
        // still open at i when every running balance from h through i - 1 is positive.
        seen_hit = seen_hit || hit[i];
        bool covered = false;
        for (std::size_t h = i + 1; h-- > 0;) {
            if (!hit[h]) continue;
            covered = true;
            long long running = 0;
            for (std::size_t m = h; m < i && covered; ++m) {
                running += openers[m] - closers[m];
                covered = running > 0;
            }
            break;
        }
        require(keep == !covered, "a line is kept exactly when no open block covers it");
        require(!hit[i] || !keep, "a line with a marker is removed");
        require(seen_hit || keep, "lines before the first marker are kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t end = input.find('\n');
    const std::string_view control = input.substr(0, end);
    const std::string_view file =
        end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    const std::vector<std::string_view> markers = split_markers(control);
    const std::vector<std::string_view> lines = split_keeping_breaks(file);

    const std::string_view anchor_text = markers.front();
    const auto anchor = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) {
        return line.find(anchor_text) != std::string_view::npos;
    });
    if (anchor != lines.end()) {
        const auto at = static_cast<std::size_t>(anchor - lines.begin());
        check_insertion(Variant::AfterLine, 0, lines, at);
        check_insertion(Variant::AfterTwoLines, 1, lines, at);
        check_insertion(Variant::AfterThreeLines, 3, lines, at);
    }
    check_removal(installer::kHtmlTokens, lines, markers);
    check_removal(installer::kJsTokens, lines, markers);
    return 0;
}
