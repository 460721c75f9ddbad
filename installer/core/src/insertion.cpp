/*
 * Builds the plan front to back: lines up to the anchor, copied lines, the text, then everything
 * after the anchor.
 */
#include "installer/insertion.hpp"

#include <algorithm>

namespace installer {

std::vector<Piece> insertion_plan(Variant variant, std::size_t line_count, std::size_t anchor) {
    std::size_t copied = 0;  // lines after the anchor written before the text
    switch (variant) {
        case Variant::AfterLine:
            break;
        case Variant::AfterTwoLines:
            copied = 1;
            break;
        case Variant::AfterThreeLines:
            copied = 3;
            break;
    }
    // With 5 lines and anchor 3 only one line follows, so 3 becomes 1. The subtraction is unsigned
    // and would wrap if anchor were not below line_count.
    copied = std::min(copied, line_count - anchor - 1);

    std::vector<Piece> plan;
    plan.reserve(line_count + copied + 1);
    for (std::size_t i = 0; i < anchor; ++i) plan.push_back({Piece::Kind::Line, i});
    plan.push_back(
        {variant == Variant::AfterLine ? Piece::Kind::LineWithoutBreak : Piece::Kind::Line,
         anchor});
    for (std::size_t i = anchor + 1; i <= anchor + copied; ++i) {
        plan.push_back({Piece::Kind::Line, i});
    }
    plan.push_back({Piece::Kind::Code, 0});
    // Starts right after the anchor, not after the copied lines, hence their second appearance.
    for (std::size_t i = anchor + 1; i < line_count; ++i) plan.push_back({Piece::Kind::Line, i});
    return plan;
}

}  // namespace installer
