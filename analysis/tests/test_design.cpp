// The designer's candidates, its reduction to the best point and the frontier, and its pool
// of threads.
#include "orvanta_analysis/design.hpp"
#include "orvanta_analysis/prefix_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvanta::analysis {
namespace {

sim::Money i(double v) { return {v, true}; }

Settings live(sim::Money base, sim::Money balance, sim::Money goal, sim::Money loss,
              std::optional<double> table) {
    return Settings{base, balance, goal, loss, std::nullopt, table};
}

TEST(Design, CandidatesStopAtTheFirstStakeNoBalanceCanPlay) {
    // Base 1, goal 5, loss limit 60: a stake fits at a balance below 105 only up to 64.
    const auto c = candidates(live(i(1), i(100), i(5), i(60), std::nullopt), 2);
    // Level 1: stakes 16, 24, ..., 64 for multipliers 2 to 8 go on, 9 (72) ends.
    std::set<Multipliers> distinct(c.begin(), c.end());
    EXPECT_EQ(distinct.size(), c.size());
    for (const Multipliers& m : c) {
        std::int64_t stake = 8;
        std::size_t level = 0;
        while (level < kLevels && stake * m[level] <= 64) stake *= m[level++];
        ASSERT_LT(level, kLevels);
        // The level that ends it holds the smallest multiplier that does, the rest the lowest.
        EXPECT_TRUE(m[level] == 2 || stake * (m[level] - 1) <= 64);
        for (std::size_t j = level + 1; j < kLevels; ++j) EXPECT_EQ(m[j], 2);
    }
    // By hand: products of the multipliers before the end at most 8: 2, 2*2, 2*3, 2*4, 2*2*2,
    // 3, 4, ..., 8 as prefixes; each prefix ends in one of the multipliers that overflow.
    EXPECT_EQ(c.front(), (Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(c.back(), (Multipliers{9, 2, 2, 2, 2, 2, 2, 2, 2}));
    // The table limit cuts earlier: a quarter of 32 is 8.
    EXPECT_LT(candidates(live(i(1), i(100), i(5), i(60), 8.0), 2).size(), c.size());
}

TEST(Design, BestAndFrontierInCandidateOrder) {
    std::vector<Point> p(5);
    const double values[5][2] = {{0.5, 10}, {0.6, 5}, {0.6, 5}, {0.4, 20}, {0.3, 15}};
    for (std::size_t k = 0; k < p.size(); ++k) {
        p[k].exact = true;
        p[k].probability = values[k][0];
        p[k].expected_spins = values[k][1];
        p[k].expected_loss = values[k][1];
    }
    EXPECT_EQ(best_point(p, {}, Objective::probability), 1U);  // the earlier of two equals
    EXPECT_EQ(best_point(p, {}, Objective::expected_spins), 3U);
    EXPECT_EQ(frontier(p, {}), (std::vector<std::size_t>{1, 0, 3}));
    Constraints c;
    c.min_expected_spins = 6;
    EXPECT_EQ(best_point(p, c, Objective::probability), 0U);
    c.max_expected_loss = 9;
    EXPECT_FALSE(best_point(p, c, Objective::probability).has_value());
    EXPECT_TRUE(frontier(p, c).empty());
}

TEST(Design, PoolRunsEveryItemOnceAndStopsOnRequest) {
    std::vector<std::atomic<int>> runs(1000);
    run_parallel(runs.size(), 4, [&](std::size_t k, const StopRequest&) { ++runs[k]; }, nullptr);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    // A stop request from the calling thread ends the work that asks for it.
    EXPECT_THROW(run_parallel(
                     4, 2,
                     [](std::size_t, const StopRequest& halt) {
                         while (!halt()) std::this_thread::yield();
                         throw Stopped{};
                     },
                     [] { return true; }),
                 Stopped);
    // A failing item is rethrown on the calling thread.
    EXPECT_THROW(run_parallel(
                     10, 3,
                     [](std::size_t k, const StopRequest&) {
                         if (k == 7) throw std::runtime_error("x");
                     },
                     nullptr),
                 std::runtime_error);
}

TEST(Design, SameResultsWhateverTheThreads) {
    const std::vector<Settings> s{live(i(1), i(100), i(5), i(60), 25.0)};
    const std::vector<std::vector<Multipliers>> c{candidates(s[0], 2)};
    const auto one = solve_candidates(s, c, exact_engine, 1, nullptr);
    const auto four = solve_candidates(s, c, exact_engine, 4, nullptr);
    ASSERT_EQ(one[0].size(), four[0].size());
    for (std::size_t k = 0; k < one[0].size(); ++k) {
        EXPECT_EQ(one[0][k].probability, four[0][k].probability);
        EXPECT_EQ(one[0][k].expected_spins, four[0][k].expected_spins);
        EXPECT_TRUE(one[0][k].exact);
    }
}

}  // namespace
}  // namespace orvanta::analysis

namespace orvanta::analysis {
namespace {

TEST(PrefixEngine, AgreesWithTheExactOddsOnEveryCandidate) {
    struct Case {
        Settings s;
        int low;
    };
    const auto f = [](double v) { return sim::Money{v, false}; };
    for (const Case& c : {Case{live(i(1), i(100), i(5), i(60), std::nullopt), 2},
                          Case{live(i(1), i(100), i(5), i(60), 12.0), 1},
                          Case{live(f(0.5), i(200), i(20), i(120), 20.0), 2},
                          Case{live(i(1), i(500), i(50), i(300), 100.0), 2},
                          Case{live(f(0.25), i(300), f(12.5), i(90), std::nullopt), 2}}) {
        ASSERT_TRUE(prefix_engine_applies(c.s));
        const auto seqs = candidates(c.s, c.low);
        const auto shared = prefix_engine(c.s, seqs, 2, nullptr);
        std::size_t covered = 0;
        for (std::size_t k = 0; k < seqs.size(); ++k) {
            Settings one = c.s;
            std::array<double, kLevels> m{};
            for (std::size_t j = 0; j < kLevels; ++j) m[j] = static_cast<double>(seqs[k][j]);
            one.multipliers = m;
            const auto want = exact_engine(one, nullptr);
            ASSERT_TRUE(shared[k].has_value()) << k;
            if (!want) {
                // A stake that the ninth multiplier keeps: the exact odds leave the cycle to an
                // estimate (its own test compares it with a plain solution of the chain).
                EXPECT_EQ(seqs[k][8], 1) << k;
                continue;
            }
            ++covered;
            EXPECT_NEAR(shared[k]->probability, want->probability, 1e-13) << k;
            EXPECT_NEAR(shared[k]->expected_spins, want->expected_spins,
                        1e-10 * want->expected_spins)
                << k;
            EXPECT_NEAR(shared[k]->expected_final_balance, want->expected_final_balance, 1e-9) << k;
        }
        EXPECT_GT(covered, seqs.size() / 2);
    }
}

}  // namespace
}  // namespace orvanta::analysis
