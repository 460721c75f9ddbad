// The optimal plan against hand-worked chains and the bounds every plan obeys.
#include "orvanta_analysis/best_possible.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;

Lattice lattice(sim::Money base, sim::Money balance, sim::Money goal, sim::Money loss,
                std::optional<double> table = std::nullopt) {
    std::string problem;
    const auto l = lattice_of(Settings{base, balance, goal, loss, std::nullopt, table}, problem);
    EXPECT_TRUE(l.has_value()) << problem;
    return l ? *l : Lattice{};
}

TEST(BestPossible, LatticeTakesTheAmountsAsDecimals) {
    // 0.1 is a tenth: 50 / 0.1 is 500 units and 250 / 0.1 is 2500, not one fewer.
    const Lattice l = lattice(f(0.1), i(500), i(50), i(250));
    EXPECT_EQ(l.goal_units, 500);
    EXPECT_EQ(l.loss_units, 2500);
    EXPECT_EQ(l.max_k, (499 + 2500) / 8);
    // A goal that is not whole units is reached at the next whole one; the loss limit is
    // rounded down.
    const Lattice odd = lattice(i(2), i(100), f(7.5), i(19));
    EXPECT_EQ(odd.goal_units, 4);
    EXPECT_EQ(odd.loss_units, 9);
    // The table limit: round(2 k b, 2) <= limit, half to even on the decimal value:
    // b = 0.125 gives quarters 0.25 k; 0.375 * 2 = 0.75... take b = 0.0625: 2 k b = 0.125 k,
    // k = 1 rounds 0.125 to 0.12 (even) and k = 3 rounds 0.375 to 0.38.
    EXPECT_EQ(lattice(f(0.0625), i(100), i(10), i(100), 0.12).max_k, 1);
    EXPECT_EQ(lattice(f(0.0625), i(100), i(10), i(100), 0.37).max_k, 2);
    EXPECT_EQ(lattice(f(0.0625), i(100), i(10), i(100), 0.38).max_k, 3);
}

TEST(BestPossible, OneSpinAndTwoSpinChainsAsWorkedOut) {
    // Goal one unit, loss limit one stake: one spin at k = 1.
    BestPlan plan = best_plan(lattice(i(1), i(100), i(1), i(8)), {}, nullptr);
    EXPECT_DOUBLE_EQ(plan.probability, kWin);
    EXPECT_DOUBLE_EQ(plan.expected_spins, 1.0);
    EXPECT_EQ(plan.residual, 0.0);
    // Goal 2, loss limit 16: stake k = 2 wins at once, or k = 1 then again: bold is better
    // (p against p * p + ... ); after a loss at k = 2 nothing fits.
    plan = best_plan(lattice(i(1), i(100), i(2), i(16)), {}, nullptr);
    EXPECT_DOUBLE_EQ(plan.probability, kWin);
    EXPECT_EQ(plan.stakes[16], 2);
    EXPECT_DOUBLE_EQ(plan.expected_total_staked, 16.0);
}

TEST(BestPossible, PublicValuesAndTheBoundsOfEveryPlan) {
    struct Case {
        sim::Money base, balance, goal, loss;
        double expected;
    };
    for (const Case& c : {Case{i(1), i(100), i(10), i(100), 0.878912},
                          Case{i(1), i(1000), i(100), i(500), 0.788958}}) {
        const Lattice l = lattice(c.base, c.balance, c.goal, c.loss);
        const BestPlan plan = best_plan(l, {}, nullptr);
        EXPECT_NEAR(plan.probability, c.expected, 5e-7);
        EXPECT_LT(plan.residual, 1e-15);
        // No plan beats the subfair ceiling loss / (loss + goal).
        const double ceiling = c.loss.value / (c.loss.value + c.goal.value);
        EXPECT_LT(plan.probability, ceiling);
        // Wald: every spin loses a 37th of its stake on average.
        EXPECT_NEAR(plan.expected_gain, -plan.expected_total_staked / 37.0,
                    1e-9 * plan.expected_total_staked);
    }
}

TEST(BestPossible, ValuesAtEveryBalanceRiseToTheGoal) {
    const Lattice l = lattice(i(1), i(500), i(50), i(300));
    const BestPlan plan = best_plan(l, {}, nullptr, false);
    ASSERT_EQ(plan.values.size(), static_cast<std::size_t>(l.balances()));
    EXPECT_EQ(best_value_at(l, plan, 0), plan.probability);
    EXPECT_EQ(best_value_at(l, plan, l.goal_units), 1.0);
    EXPECT_EQ(best_value_at(l, plan, -l.loss_units - 1), 0.0);
    for (std::size_t k = 1; k < plan.values.size(); ++k) {
        EXPECT_LE(plan.values[k - 1], plan.values[k]) << k;
    }
    // The value alone leaves the chain's figures out.
    EXPECT_EQ(plan.expected_spins, 0.0);
}

TEST(BestPossible, EveryBalanceHoldsItsBestStakeByAFullSearch) {
    // The exact sweeps skip blocks of stakes and keep stakes proven best in a sweep before;
    // every stake at every balance, against the final values, finds nothing better than the
    // residual says. Settings over several rounds of searches, with and without a table limit.
    for (const auto& l :
         {lattice(f(0.1), i(500), i(50), i(950)), lattice(f(0.1), i(500), i(100), i(900), 100.0)}) {
        const BestPlan plan = best_plan(l, {}, nullptr, false);
        ASSERT_GT(plan.sweeps, 20u);
        double worst = 0.0;
        for (std::int64_t x = -l.loss_units; x < l.goal_units; ++x) {
            const auto at = static_cast<std::size_t>(x + l.loss_units);
            double top = 0.0;
            for (std::int64_t k = 1; k <= l.max_k && k <= l.goal_units - x; ++k) {
                if (x < l.lowest[static_cast<std::size_t>(k - 1)]) break;
                top = std::max(top, kWin * best_value_at(l, plan, x + k) +
                                        kLoss * best_value_at(l, plan, x - rules::kStake * k));
            }
            worst = std::max(worst, std::fabs(top - plan.values[at]));
            const std::int64_t k = plan.stakes[at];
            if (k > 0) {
                EXPECT_EQ(kWin * best_value_at(l, plan, x + k) +
                              kLoss * best_value_at(l, plan, x - rules::kStake * k),
                          top)
                    << x;
            }
        }
        EXPECT_LE(worst, plan.residual);
        EXPECT_LT(plan.residual, 1e-15);
    }
}

TEST(BestPossible, GoalOnTheInterpretersSum) {
    // 5.4 + 0.4 is 5.800000000000001: a balance of 5.80 (three units of 0.2 up) is short.
    EXPECT_EQ(lattice(f(0.2), f(5.4), f(0.4), f(1.81)).goal_units, 3);
    EXPECT_EQ(lattice(f(0.2), f(5.4), f(0.6), f(1.81)).goal_units, 3);
    EXPECT_EQ(lattice(f(0.2), f(5.5), f(0.4), f(1.81)).goal_units, 2);
}

TEST(BestPossible, RangePastTheBoundIsRefusedBeforeTheWork) {
    // (goal + max_loss) / base_unit is the estimate: at the bound the lattice is built, one
    // unit past it (and a cent past, not whole units) it is refused with both counts.
    const auto settings = [](sim::Money base, sim::Money goal, sim::Money loss) {
        return Settings{base, i(10'000'000), goal, loss, std::nullopt, std::nullopt};
    };
    std::string problem;
    EXPECT_EQ(best_range_problem(settings(i(1), i(1'000), i(1'999'000))), "");
    EXPECT_TRUE(lattice_of(settings(i(1), i(1'000), i(1'999'000)), problem));
    for (const Settings& s :
         {settings(i(1), i(1'000), i(1'999'001)), settings(f(0.01), i(50), f(19'950.01))}) {
        EXPECT_FALSE(lattice_of(s, problem));
        EXPECT_EQ(problem,
                  "2,000,001 base units of range, more than best_possible works out (at most "
                  "2,000,000)");
    }
}

TEST(BestPossible, SweepsPastTheirBoundStopUnsettled) {
    // Stakes of one unit (table limit 2): a miss a sweep, far more sweeps than a budget of
    // 50 over the 1,000 balances; with the budget's default the same settles.
    const Lattice l = lattice(i(1), i(10'000), i(100), i(900), 2.0);
    BestOptions tight;
    tight.max_swept = 50 * static_cast<std::uint64_t>(l.balances());
    EXPECT_THROW(best_plan(l, tight, nullptr), Unsettled);
    EXPECT_LT(best_plan(l, {}, nullptr).residual, 1e-12);
}

TEST(BestPossible, StopRequestEndsTheWork) {
    const Lattice l = lattice(f(0.01), i(1000), i(100), i(500));
    EXPECT_THROW(best_plan(l, {}, [] { return true; }), Stopped);
}

}  // namespace
}  // namespace orvanta::analysis
