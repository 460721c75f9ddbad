// The bet layouts of the strategy: two dozens plus two corners inside the dozen left out.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace orvanta {

inline constexpr int kHighestNumber = 36;  // a single-zero wheel: 0 to 36

/// Two dozens A < B (1 to 3) and two corners C < D, each named by its lowest number.
struct Layout {
    int dozen_a;
    int dozen_b;
    int corner_c;
    int corner_d;
    friend constexpr bool operator==(const Layout&, const Layout&) = default;
};

/// The twelve layouts the live strategy draws from, in their fixed order.
inline constexpr std::array<Layout, 12> kPossibleBets{{
    {1, 2, 25, 31},
    {1, 2, 25, 32},
    {1, 2, 26, 31},
    {1, 2, 26, 32},
    {1, 3, 13, 19},
    {1, 3, 13, 20},
    {1, 3, 14, 19},
    {1, 3, 14, 20},
    {2, 3, 1, 7},
    {2, 3, 1, 8},
    {2, 3, 2, 7},
    {2, 3, 2, 8},
}};

/// The simulator always plays this entry of the table.
inline constexpr Layout kSimulatorLayout = kPossibleBets[3];

/// Stake split of a layout: units on each dozen, on each corner, in all, and what a hit returns.
inline constexpr int kDozenUnits = 3;
inline constexpr int kCornerUnits = 1;
inline constexpr int kStakeUnits = 2 * kDozenUnits + 2 * kCornerUnits;  // 8
inline constexpr int kHitReturnUnits = kDozenUnits * 3;                 // a dozen pays 2 to 1: 9
static_assert(kCornerUnits * 9 == kHitReturnUnits, "a corner (8 to 1) returns as much as a dozen");

/// Levels of the loss progression that have a multiplier: 1 to 9.
inline constexpr int kProgressionLevels = 9;

/// A set of wheel numbers, bit n standing for the number n.
using NumberMask = std::uint64_t;

constexpr NumberMask number_bit(int n) { return NumberMask{1} << n; }

/// Dozen d (1 to 3): 12(d - 1) + 1 to 12d.
constexpr NumberMask dozen_numbers(int d) {
    NumberMask mask = 0;
    for (int i = 1; i <= 12; ++i) mask |= number_bit(12 * (d - 1) + i);
    return mask;
}

/// The corner named by n: n, n + 1, n + 3, n + 4.
constexpr NumberMask corner_numbers(int n) {
    return number_bit(n) | number_bit(n + 1) | number_bit(n + 3) | number_bit(n + 4);
}

/// The numbers a layout covers.
constexpr NumberMask winning_numbers(const Layout& l) {
    return dozen_numbers(l.dozen_a) | dozen_numbers(l.dozen_b) | corner_numbers(l.corner_c) |
           corner_numbers(l.corner_d);
}

constexpr int count_numbers(NumberMask mask) { return std::popcount(mask); }

/// The simulator's covered numbers in the order it lists them: 1 to 24, then the corners' eight.
inline constexpr std::array<int, 32> kSimulatorWinningList{
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 29, 30, 32, 33, 35, 36,
};

}  // namespace orvanta
