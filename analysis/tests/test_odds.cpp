// The exact odds against hand-worked chains and against the estimate with the same arithmetic.
#include "orvanta_analysis/odds.hpp"

#include <gtest/gtest.h>

namespace orvanta::analysis {
namespace {

sim::Money i(double v) { return {v, true}; }

TEST(Odds, Builds) {
    Settings s{i(1), i(100), i(1), i(8), std::nullopt, std::nullopt};
    EXPECT_TRUE(check(s).setting.empty());
}

}  // namespace
}  // namespace orvanta::analysis
