// The deepest point of a session against a value iteration of the session's chain with the
// lowest balance so far as one more coordinate, spin after spin until no mass is left playing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "orvanta_analysis/lowest.hpp"
#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;

/// (balance, mark, losses since the mark, stake, lowest so far) -> mass.
using State = std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::int64_t, std::int64_t>;

// Moves the whole mass one spin per round: each playing state splits into a hit and a loss, paths
// that arrive at the same state add up in next, and a session that ends adds its mass to depth
// under opening minus lowest, in cents. The lowest balance starts at the opening one, so no depth
// is negative.
std::map<std::int64_t, double> iterate_with_the_minimum(const Settings& s) {
    const ChainRules rules(s);
    const std::int64_t b = rules.opening();
    std::map<State, double> now{{State{b, b, 0, rules.base_stake(), b}, 1.0}};
    std::map<std::int64_t, double> depth;
    while (!now.empty()) {
        std::map<State, double> next;
        for (const auto& [state, p] : now) {
            const auto [n, mark, k, m, low] = state;
            // The loop ends on an empty map, not on zero mass, so entries this small are dropped;
            // what is lost is far below the tests' 1e-12.
            if (p < 1e-300) continue;
            // The stake cannot be played from this balance, so the session ends before the spin;
            // low already includes n.
            if (!rules.plays(n, m)) {
                depth[b - low] += p;
                continue;
            }
            const std::int64_t won = rules.after_hit(n, m);
            // Reaching the mark resets the losses and the stake but not low, which belongs to the
            // whole session. Below the mark, a hit keeps both k and m.
            if (ChainRules::reaches_mark(won, mark)) {
                next[State{won, ChainRules::new_mark(won), 0, rules.base_stake(), low}] += p * kWin;
            } else {
                next[State{won, mark, k, m, low}] += p * kWin;
            }
            const std::int64_t lost = ChainRules::pay_stake(n, m);
            // next_stake gets the losses before this one; the state stores k + 1.
            const std::int64_t stake = rules.next_stake(m, k);
            // Taken before the ending is tested, because the losing spin deepens the session even
            // when no stake follows it.
            const std::int64_t lower = std::min(low, lost);
            if (ChainRules::ends_session(stake)) {
                depth[b - lower] += p * kLoss;
            } else {
                next[State{lost, mark, k + 1, stake, lower}] += p * kLoss;
            }
        }
        now = std::move(next);
    }
    return depth;
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Case {
    std::string name;
    Settings settings;
};

class LowestAgainstIteration : public ::testing::TestWithParam<Case> {};

TEST_P(LowestAgainstIteration, SameDistribution) {
    const Settings& s = GetParam().settings;
    const LowestResult r = lowest_balance(s, {}, {});
    ASSERT_EQ(r.method, Method::exact) << r.note;
    EXPECT_LT(r.error_bound, 1e-12);
    const auto plain = iterate_with_the_minimum(s);
    std::map<std::int64_t, double> got(r.depth.begin(), r.depth.end());
    double mean = 0.0;
    for (const auto& [d, p] : plain) {
        // A depth missing from the result is inserted here as 0 and so compared with p; the loop
        // below covers the opposite case.
        EXPECT_NEAR(got[d], p, 1e-12) << "depth " << d;
        mean += p * sim::cents_value(d);
    }
    for (const auto& [d, p] : got) {
        if (!plain.contains(d)) {
            EXPECT_LT(p, 1e-12) << "depth " << d;
        }
    }
    EXPECT_NEAR(r.expected_depth, mean, 1e-9);
}

// This list feeds every TEST_P of the fixture, including the one defined after it.
INSTANTIATE_TEST_SUITE_P(
    Sessions, LowestAgainstIteration,
    ::testing::Values(
        Case{"simulator", testing::simulator(i(1), i(100), i(10), i(40))},
        Case{"simulator_floats", testing::simulator(f(0.1), f(20.5), f(1.3), f(6.4))},
        Case{"live", Settings{f(0.05), f(5.4), f(0.4), f(2.0),
                              std::array<double, kLevels>{2, 3, 2, 2, 2, 2, 2, 2, 2}, 0.5}},
        Case{"live_multiplier_below_two",
             Settings{i(1), i(100), i(12), i(60),
                      std::array<double, kLevels>{1.5, 2, 2, 2, 2, 2, 2, 2, 2}, 20.0}},
        Case{"half_cent_hits", testing::simulator(f(0.005), f(1.0), f(0.06), f(0.24))}),
    [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

TEST_P(LowestAgainstIteration, FinalBalancesAgreeWithTheExactOdds) {
    // The same pass's final balances, each within its own bound of the exact odds' ones.
    const Settings& s = GetParam().settings;
    std::uint64_t work = 0;
    const auto ends = session_ends(ChainRules(s), work, {});
    ASSERT_TRUE(ends.has_value());
    const Result r = analyse(s, {}, {});
    std::map<std::int64_t, double> exact(r.final_balance.begin(), r.final_balance.end());
    double total = 0.0;
    for (const FinalMass& e : *ends) {
        // The lookup gives 0 for a balance the odds lack, so an extra one must be within the
        // bounds of zero.
        EXPECT_NEAR(e.p, exact[e.balance], e.error + r.error_bound + 1e-15) << e.balance;
        EXPECT_LT(e.error, 1e-12);
        total += e.p;
    }
    // Together with the lookups above, this shows that no balance of the exact odds is missing
    // from the pass.
    EXPECT_EQ(ends->size(), exact.size());
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_GT(work, 0U);
}

TEST(Lowest, NeverBelowTheStartWhenTheFirstHitEndsIt) {
    // A goal of one unit: the first hit reaches it, a first loss ends below the start.
    const LowestResult r = lowest_balance(testing::simulator(i(1), i(100), i(1), i(8)), {}, {});
    ASSERT_EQ(r.depth.size(), 2U);
    EXPECT_EQ(r.depth[0].first, 0);
    EXPECT_NEAR(r.depth[0].second, kWin, 1e-15);
    // The first stake is 8 units, or 800 cents, which uses up the allowed loss of 8 at once.
    EXPECT_EQ(r.depth[1].first, 800);
    EXPECT_NEAR(r.depth[1].second, kLoss, 1e-15);
}

TEST(Lowest, EstimateWhereTheWorkIsTooLarge) {
    LowestOptions o;
    o.max_work = 10;
    // The standard error below repeats this 20000, so the two must change together.
    o.samples = 20000;
    const Settings s = testing::simulator(i(1), i(100), i(10), i(40));
    const LowestResult r = lowest_balance(s, o, {});
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_NE(r.note.find("max_work"), std::string::npos);
    const LowestResult exact = lowest_balance(s, {}, {});
    // The chance of never going below the start, within 4 standard errors.
    const double p = exact.depth[0].second, se = std::sqrt(p * (1 - p) / 20000.0);
    ASSERT_EQ(r.depth[0].first, 0);
    EXPECT_NEAR(r.depth[0].second, p, 4 * se);
    // The stake goes from 8 to 12 at the first loss and then stays there, under the limit of 100;
    // this is estimated even with the default options.
    const Settings flat{
        i(1), i(100), i(10), i(40), std::array<double, kLevels>{1.5, 1, 1, 1, 1, 1, 1, 1, 1},
        100.0};
    o.samples = 1000;
    EXPECT_EQ(lowest_balance(flat, {}, {}).method, Method::monte_carlo);
}

}  // namespace
}  // namespace orvanta::analysis
