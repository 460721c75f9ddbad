// The memory an analysis will hold, worked out before the work: the levels not tried past
// their state limit, the exact solutions kept within the memory bound, a batch's threads.
#include <gtest/gtest.h>

#include <vector>

#include "orvanta_analysis/bounds.hpp"
#include "orvanta_analysis/odds.hpp"

#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;
using testing::simulator;

TEST(Bounds, TheLevelsOfAWideRangeAreCountedFromTheStakesAlone) {
    // Base 0.1 with a balance and loss limit of 10**8: billions of units of range.
    const ChainRules wide(simulator(f(0.1), i(1e8), i(50), i(1e8)));
    EXPECT_GT(levels_values(wide), Options{}.max_states);
    // Base 1 at (500, 50, 300): a range of 350 units, stakes of 8, 16, ... units.
    const ChainRules small(simulator(i(1), i(500), i(50), i(300)));
    EXPECT_GT(levels_values(small), 350U);
    EXPECT_LT(levels_values(small), 3500U);
    // A base stake that is no multiple of 8 cents: the levels never start.
    EXPECT_EQ(levels_values(ChainRules(simulator(f(0.005), i(100), i(10), i(50)))), 0U);
}

TEST(Bounds, AWideRangeIsEstimatedWithoutTakingTheLevelsMemory) {
    Options o;
    o.max_states = 100'000;
    o.samples = 200;
    const Result r = analyse(simulator(f(0.1), i(1e8), i(50), i(1e8)), o, nullptr);
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_NE(r.note.find("max_states"), std::string::npos);
}

TEST(Bounds, TheStateLimitWithinABudget) {
    // The reference, on 6,000 balances of a cent.
    const ChainRules rules(simulator(f(0.005), i(100), i(10), i(50)));
    const Options o;
    EXPECT_EQ(states_within(rules, o, o.max_bytes), o.max_states);
    for (const std::uint64_t budget : {1U << 10, 64U << 10, 200U << 10}) {
        SCOPED_TRACE(budget);
        Options fitted = o;
        fitted.max_states = states_within(rules, o, budget);
        EXPECT_LT(fitted.max_states, o.max_states);
        EXPECT_LE(exact_bytes(rules, fitted), budget);
        fitted.max_states += 1;
        EXPECT_GT(exact_bytes(rules, fitted), budget);
    }
}

TEST(Bounds, PastTheMemoryBoundTheAnswerIsTheEstimateAndSaysWhy) {
    const Settings s = simulator(f(0.005), i(100), i(10), i(50));
    Options o;
    o.samples = 500;
    EXPECT_EQ(analyse(s, o, nullptr).method, Method::exact);
    o.max_bytes = 64U << 10;
    const Result r = analyse(s, o, nullptr);
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_NE(r.note.find("memory bound"), std::string::npos);
}

TEST(Bounds, ASessionLengthPassPastItsStepsIsNotStarted) {
    const Settings s = simulator(i(1), i(100), i(10), i(100));
    Options o;
    o.length_horizon = 200;
    o.samples = 2000;
    const Result passed = analyse(s, o, nullptr);
    EXPECT_EQ(passed.method, Method::exact);
    EXPECT_EQ(passed.note, "");
    o.max_length_steps = 1000;  // far fewer than the states times 200 spins
    const Result estimated = analyse(s, o, nullptr);
    EXPECT_EQ(estimated.method, Method::exact);
    EXPECT_EQ(estimated.probability, passed.probability);
    EXPECT_NE(estimated.note.find("max_length_steps"), std::string::npos);
    EXPECT_EQ(estimated.samples, 2000U);
}

TEST(Bounds, ABatchRunsNoMoreThreadsThanTheBoundHolds) {
    const std::vector<Settings> small(8, simulator(i(1), i(500), i(50), i(300)));
    Options o;
    EXPECT_EQ(many_threads(small, o, 4), 4U);
    // One call's exact solution as large as the bound: one thread at a time.
    std::vector<Settings> mixed = small;
    mixed.push_back(simulator(f(0.1), i(1e8), i(50), i(1e8)));
    const ManyBytes b = many_bytes(mixed, o);
    EXPECT_GT(b.widest_call, o.max_bytes / 2);
    EXPECT_EQ(many_threads(mixed, o, 4), 1U);
    // The results kept count too: session lengths of every entry.
    o.length_horizon = 1'000'000;
    const ManyBytes lengths = many_bytes(small, o);
    EXPECT_EQ(lengths.lengths, 8U * 8'000'000U);
    EXPECT_GE(lengths.results, lengths.lengths);
    // A refused entry holds nothing.
    const std::vector<Settings> refused(3, simulator(i(1), i(500), i(0), i(300)));
    EXPECT_EQ(many_bytes(refused, o).results, 0U);
}

}  // namespace
}  // namespace orvanta::analysis
