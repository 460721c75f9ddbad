/*
 * Tests the plans that insertion_plan makes for placing a text at an anchor line. A plan is a list
 * of pieces that refer to lines by index, so no file is needed: content() renders it to a string,
 * and each Case row compares that string with the expected one. The last test compares the pieces
 * themselves, because rendered text cannot tell a Line from a LineWithoutBreak when the line has
 * no break.
 */
#include "installer/insertion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace installer {
namespace {

/// The new content that a plan describes, for lines and a text of strings.
std::string content(const std::vector<Piece>& plan, const std::vector<std::string>& lines,
                    const std::string& code) {
    std::string out;
    for (const Piece& piece : plan) {
        switch (piece.kind) {
            case Piece::Kind::Line:
                // at() throws on an index past the end, so a wrong plan fails the test instead of
                // reading foreign memory.
                out += lines.at(piece.index);
                break;
            case Piece::Kind::LineWithoutBreak: {
                // Works on a copy, as the lines are const; a line that has no break, such as
                // "end", passes through unchanged.
                std::string line = lines.at(piece.index);
                while (!line.empty() && line.back() == '\n') line.pop_back();
                out += line;
                break;
            }
            case Piece::Kind::Code:
                // The piece's index is not read here, since the text is the same wherever the plan
                // puts it.
                out += code;
                break;
        }
    }
    return out;
}

struct Case {
    // Becomes the suffix of the test name, so it must be unique and free of blanks.
    const char* name;
    Variant variant;
    std::vector<std::string> lines;
    // Counted from 0: in kFour, 1 is "my anchor\n".
    std::size_t anchor;
    std::string code;
    std::string expected;
};

class InsertionPlan : public testing::TestWithParam<Case> {};

TEST_P(InsertionPlan, GivesTheNewContent) {
    const Case& c = GetParam();
    // The plan is given just the number of lines, not their text, so it cannot depend on how a
    // line ends.
    EXPECT_EQ(content(insertion_plan(c.variant, c.lines.size(), c.anchor), c.lines, c.code),
              c.expected);
}

const std::vector<std::string> kFour{"a\n", "my anchor\n", "b\n", "c\n"};
// One line longer than kFour, so that three full lines (2 to 4) follow anchor 1.
const std::vector<std::string> kFive{"a\n", "my anchor\n", "b\n", "c\n", "d\n"};

INSTANTIATE_TEST_SUITE_P(
    Variants, InsertionPlan,
    testing::Values(Case{"OneLineDropsTheAnchorsBreak", Variant::AfterLine, kFour, 1, "\nX\n",
                         "a\nmy anchor\nX\nb\nc\n"},
                    Case{"TwoLinesWritesTheNextLineTwice", Variant::AfterTwoLines, kFour, 1, "X\n",
                         "a\nmy anchor\nb\nX\nb\nc\n"},
                    Case{"ThreeLinesWritesTheNextThreeTwice", Variant::AfterThreeLines, kFive, 1,
                         "X\n", "a\nmy anchor\nb\nc\nd\nX\nb\nc\nd\n"},
                    Case{"OneLineOnTheFirstLine", Variant::AfterLine, kFour, 0, "!",
                         "a!my anchor\nb\nc\n"},
                    Case{"OneLineOnALastLineWithoutBreak",
                         Variant::AfterLine,
                         {"a\n", "end"},
                         1,
                         "X",
                         "a\nendX"},
                    Case{"TwoLinesOnTheLastLine", Variant::AfterTwoLines, kFour, 3, "X\n",
                         "a\nmy anchor\nb\nc\nX\n"},
                    Case{"ThreeLinesOnTheLastLine", Variant::AfterThreeLines, kFour, 3, "X\n",
                         "a\nmy anchor\nb\nc\nX\n"},
                    // Fewer than three lines after the anchor: the ones there are, then the text.
                    Case{"ThreeLinesWithTwoFollowing", Variant::AfterThreeLines, kFour, 1, "X\n",
                         "a\nmy anchor\nb\nc\nX\nb\nc\n"},
                    Case{"ThreeLinesWithOneFollowing", Variant::AfterThreeLines, kFour, 2, "X\n",
                         "a\nmy anchor\nb\nc\nX\nc\n"},
                    Case{"ThreeLinesWithMoreFollowing", Variant::AfterThreeLines, kFive, 0, "X\n",
                         "a\nmy anchor\nb\nc\nX\nmy anchor\nb\nc\nd\n"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(InsertionPlan, OnlyTheAnchorLineLosesItsBreak) {
    const auto plan = insertion_plan(Variant::AfterLine, 3, 1);
    const std::vector<Piece> expected{{Piece::Kind::Line, 0},
                                      {Piece::Kind::LineWithoutBreak, 1},
                                      {Piece::Kind::Code, 0},
                                      {Piece::Kind::Line, 2}};
    EXPECT_EQ(plan, expected);
    for (Variant v : {Variant::AfterTwoLines, Variant::AfterThreeLines}) {
        // Five lines with the anchor at 1 leave three behind it, enough for both variants to run
        // in full.
        for (const Piece& piece : insertion_plan(v, 5, 1)) {
            EXPECT_NE(piece.kind, Piece::Kind::LineWithoutBreak);
        }
    }
}

}  // namespace
}  // namespace installer
