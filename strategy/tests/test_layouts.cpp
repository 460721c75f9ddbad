/*
 * Turns each bet into a bit mask of the numbers it wins on, bit n for number n, and compares it
 * with numbers written out by hand. Entries are matched by position, so the table's order is
 * tested too. The simulator's own layout is checked against its separate list of winning numbers.
 */
#include "orvanta/layouts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace orvanta {
namespace {

// Scans upward from 0, so the result is sorted and compares directly with a literal list.
std::vector<int> uncovered(NumberMask mask) {
    std::vector<int> out;
    for (int n = 0; n <= kHighestNumber; ++n) {
        if ((mask & number_bit(n)) == 0) out.push_back(n);
    }
    return out;
}

TEST(Layouts, EveryEntryMissesExactlyItsFiveNumbers) {
    const std::vector<std::vector<int>> expected{
        {0, 27, 30, 33, 36}, {0, 27, 30, 31, 34}, {0, 25, 28, 33, 36}, {0, 25, 28, 31, 34},
        {0, 15, 18, 21, 24}, {0, 15, 18, 19, 22}, {0, 13, 16, 21, 24}, {0, 13, 16, 19, 22},
        {0, 3, 6, 9, 12},    {0, 3, 6, 7, 10},    {0, 1, 4, 9, 12},    {0, 1, 4, 7, 10},
    };
    for (std::size_t i = 0; i < kPossibleBets.size(); ++i) {
        const NumberMask mask = winning_numbers(kPossibleBets[i]);
        // Two dozens and two corners that share no number cover 12 + 12 + 4 + 4 = 32 of the 37.
        EXPECT_EQ(count_numbers(mask), 32) << "entry " << i + 1;
        EXPECT_EQ(mask & number_bit(0), 0u) << "entry " << i + 1;
        EXPECT_EQ(uncovered(mask), expected[i]) << "entry " << i + 1;
    }
}

TEST(Layouts, CornersLieApartInsideTheDozenLeftOut) {
    std::set<std::pair<int, int>> corner_pairs_per_dozen;
    for (const Layout& l : kPossibleBets) {
        ASSERT_LT(l.dozen_a, l.dozen_b);
        ASSERT_LT(l.corner_c, l.corner_d);
        // Dozens are numbered 1 to 3 and sum to 6: playing 1 and 2 leaves 3, the numbers 25 to 36.
        const int left_out = 6 - l.dozen_a - l.dozen_b;
        const NumberMask dozen = dozen_numbers(left_out);
        const NumberMask c = corner_numbers(l.corner_c);
        const NumberMask d = corner_numbers(l.corner_d);
        EXPECT_EQ(c & dozen, c);
        EXPECT_EQ(d & dozen, d);
        EXPECT_EQ(c & d, 0u);
        // C within the dozen's first six numbers, D within its last six.
        const int first = 12 * (left_out - 1) + 1;
        // A corner is named by its lowest number, and its highest is 4 more: in dozen 3, C ends by
        // 30 and D starts at 31 or later.
        EXPECT_LE(l.corner_c + 4, first + 5);
        EXPECT_GE(l.corner_d, first + 6);
        EXPECT_TRUE(
            corner_pairs_per_dozen.insert({left_out, l.corner_c * 100 + l.corner_d}).second);
    }
    EXPECT_EQ(corner_pairs_per_dozen.size(), 12u);
}

TEST(Layouts, EntryNineCoversTheListedNumbers) {
    NumberMask expected = 0;
    for (const int n : {1, 2, 4, 5, 7, 8, 10, 11}) expected |= number_bit(n);
    for (int n = 13; n <= 36; ++n) expected |= number_bit(n);
    EXPECT_EQ(winning_numbers(kPossibleBets[8]), expected);
}

TEST(Layouts, SimulatorListIsItsLayoutInOrder) {
    NumberMask listed = 0;
    for (std::size_t i = 0; i < kSimulatorWinningList.size(); ++i) {
        listed |= number_bit(kSimulatorWinningList[i]);
        if (i > 0) {
            // Strict order also rules out duplicates, which the OR above would hide.
            EXPECT_LT(kSimulatorWinningList[i - 1], kSimulatorWinningList[i]);
        }
    }
    EXPECT_EQ(kSimulatorLayout, (Layout{1, 2, 26, 32}));
    EXPECT_EQ(listed, winning_numbers(kSimulatorLayout));
}

TEST(Layouts, StakeSplitReturnsNineUnitsOnEveryHit) {
    EXPECT_EQ(kStakeUnits, 8);
    // The bets don't overlap, so a hit pays just one of them.
    EXPECT_EQ(kDozenUnits * 3, kHitReturnUnits);   // dozen: stake back plus 2 to 1
    EXPECT_EQ(kCornerUnits * 9, kHitReturnUnits);  // corner: stake back plus 8 to 1
}

}  // namespace
}  // namespace orvanta
