/*
 * Checks the live placement plan entry by entry, tying each step's slot, area and pause to its
 * index.
 */
#include "orvanta/live.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvanta::live {
namespace {

TEST(LiveSession, PlacementGoesDozenDozenCornerCornerWithPausesOnTheSecondOfEachPair) {
    std::set<int> slots;
    for (std::size_t i = 0; i < kPlacementPlan.size(); ++i) {
        const PlacementStep& step = kPlacementPlan[i];
        slots.insert(step.slot);
        EXPECT_EQ(step.slot, static_cast<int>(i)) << "layout order A, B, C, D";
        EXPECT_EQ(step.area, i < 2 ? Area::Dozen : Area::Corner) << i;
        EXPECT_EQ(step.pause_after_click, i % 2 == 1) << i;
    }
    // Slots equal to their indices make this the plan's length, so a fifth step would fail here.
    EXPECT_EQ(slots.size(), 4u);
}

}  // namespace
}  // namespace orvanta::live
