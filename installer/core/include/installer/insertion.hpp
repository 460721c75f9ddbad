// Where the inserted text goes among the lines of a file, for the three insertion functions.
//
// The functions work on the file's lines as the interpreter reads them (each keeps its "\n",
// the last one may lack it). The plan says, piece by piece, what the new content is made of:
// a line of the file, the anchor line without its line break, or the text to insert. The
// binding code turns the plan into the list of str pieces that is written back.
#pragma once

#include <cstddef>
#include <vector>

namespace installer {

enum class Variant {
    AfterLine,        // the text right after the anchor line, which loses its line break
    AfterTwoLines,    // after the line that follows the anchor line
    AfterThreeLines,  // after the three lines that follow the anchor line
};

struct Piece {
    enum class Kind {
        Line,              // line `index` of the file, as read
        LineWithoutBreak,  // line `index` with its trailing "\n" characters stripped
        Code,              // the text to insert
    };
    Kind kind;
    std::size_t index;  // the line, for Line and LineWithoutBreak; 0 for Code

    friend bool operator==(const Piece&, const Piece&) = default;
};

/// The new content of a file of `line_count` lines whose first anchor line is `anchor`
/// (`anchor < line_count`).
///
/// The lines copied after the anchor are not skipped by the scan that follows, so in the
/// two- and three-line variants each copied line stands twice: before the text and again
/// right after it. When fewer than three lines follow the anchor, the three-line variant
/// copies the ones there are (none for the last line), then the text, like the two-line one.
[[nodiscard]] std::vector<Piece> insertion_plan(Variant variant, std::size_t line_count,
                                                std::size_t anchor);

}  // namespace installer
