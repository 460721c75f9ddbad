// The designer's candidates, its reduction to the best point and the frontier, its pool of
// threads, and the pruned search against the exhaustive one with the bound it prunes by.
#include "orvanta_analysis/design.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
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

struct SearchCase {
    Settings s;
    int low;
};

const auto money = [](double v) { return sim::Money{v, false}; };

// Small settings with and without multipliers of 1 (kept stakes, cycles) and table limits.
const SearchCase kSearchCases[] = {
    {live(i(1), i(100), i(5), i(60), std::nullopt), 2},
    {live(i(1), i(100), i(5), i(60), 12.0), 1},
    {live(money(0.5), i(200), i(20), i(120), 20.0), 2},
    {live(i(1), i(100), i(10), i(40), std::nullopt), 1},
    {live(i(1), i(500), i(50), i(300), 100.0), 2},
    {live(money(0.25), i(300), money(12.5), i(90), std::nullopt), 2},
    // Amounts off the base unit's lattice: the ceiling's start, goal and floor in whole base
    // units, the chain's in cents.
    {live(i(1), money(100.37), money(5.5), money(60.3), std::nullopt), 2},
    {live(money(0.5), money(123.45), money(7.3), money(41.1), 9.0), 1},
};

std::vector<Multipliers> multipliers_of(const std::vector<Point>& points,
                                        const std::vector<std::size_t>& at) {
    std::vector<Multipliers> out;
    for (const std::size_t k : at) out.push_back(points[k].multipliers);
    return out;
}

TEST(Search, SameBestAndFrontierAsTheExhaustiveSearch) {
    Constraints spins_at_least;
    spins_at_least.min_expected_spins = 6.0;
    Constraints loss_at_most;
    loss_at_most.max_expected_loss = 3.0;
    for (const SearchCase& c : kSearchCases) {
        const auto all = candidates(c.s, c.low);
        const auto exhaustive = solve_candidates({c.s}, {all}, exact_engine, 2, nullptr)[0];
        for (const Constraints& constraints : {Constraints{}, spins_at_least, loss_at_most}) {
            for (const Objective objective : {Objective::probability, Objective::expected_spins}) {
                for (const bool with_frontier : {true, false}) {
                    SCOPED_TRACE(std::to_string(c.low) + " " + std::to_string(all.size()) + " " +
                                 std::to_string(static_cast<int>(objective)) + " " +
                                 std::to_string(with_frontier));
                    const auto found = search({c.s}, c.low, constraints,
                                              Aim{objective, with_frontier}, 2, nullptr)[0];
                    EXPECT_EQ(found.candidates, all.size());
                    EXPECT_EQ(count_candidates(c.s, c.low), all.size());
                    EXPECT_EQ(found.solved + found.pruned, found.candidates);
                    EXPECT_EQ(found.solved, found.points.size());
                    for (const Point& p : found.points) {
                        ASSERT_LT(p.index, all.size());
                        EXPECT_EQ(p.multipliers, all[p.index]);
                        EXPECT_TRUE(p.exact);
                        EXPECT_EQ(p.probability, exhaustive[p.index].probability);
                    }
                    const auto want = best_point(exhaustive, constraints, objective);
                    const auto got = best_point(found.points, constraints, objective);
                    ASSERT_EQ(want.has_value(), got.has_value());
                    if (want) {
                        EXPECT_EQ(found.points[*got].multipliers, exhaustive[*want].multipliers);
                    }
                    if (with_frontier) {
                        EXPECT_EQ(multipliers_of(found.points, frontier(found.points, constraints)),
                                  multipliers_of(exhaustive, frontier(exhaustive, constraints)));
                    }
                }
            }
        }
    }
}

TEST(Search, TheBoundIsNeverBelowAnyCompletion) {
    // Every prefix of every candidate: its last candidate (the one that ends right after it)
    // bounds every candidate that shares the prefix, and with one more multiplier fixed, the
    // bound of one spin at that stake bounds those that share it too.
    std::size_t checked = 0;
    for (const SearchCase& c : kSearchCases) {
        const Ceiling ceiling(c.s, nullptr);
        ASSERT_TRUE(ceiling.applies());
        const auto all = candidates(c.s, c.low);
        std::map<std::pair<std::size_t, std::vector<int>>, std::vector<std::size_t>> groups;
        for (std::size_t k = 0; k < all.size(); ++k) {
            for (std::size_t n = 0; n < kLevels; ++n)
                groups[{n, std::vector<int>(all[k].begin(), all[k].begin() + n)}].push_back(k);
        }
        std::vector<std::optional<Evaluation>> exact(all.size());
        for (std::size_t k = 0; k < all.size(); ++k)
            exact[k] = exact_engine(with_multipliers(c.s, all[k]), nullptr);
        for (const auto& [key, members] : groups) {
            const std::size_t n = key.first;
            const Multipliers& last = all[members.back()];
            std::string note;
            std::vector<std::pair<std::int64_t, double>> losses;
            const ChainRules rules(with_multipliers(c.s, last));
            const auto r = solve_levels(rules, Options{}, nullptr, note, &losses);
            if (!r) continue;  // the search bounds nothing it cannot solve by levels
            const Bound whole = ceiling.bound(*r, losses);
            for (const std::size_t k : members) {
                ASSERT_TRUE(exact[k].has_value());
                EXPECT_LE(exact[k]->probability, whole.probability + 1e-12);
                EXPECT_LE(exact[k]->expected_spins, whole.expected_spins * (1 + 1e-12));
                // The next multiplier fixed: the stake after the prefix's last level.
                const ChainRules completion(with_multipliers(c.s, all[k]));
                const auto& stakes = completion.stakes();
                if (n + 1 >= stakes.size() || all[k][n] == last[n]) continue;
                const Bound one = ceiling.bound(*r, losses, stakes[n + 1]);
                EXPECT_LE(exact[k]->probability, one.probability + 1e-12);
                EXPECT_LE(exact[k]->expected_spins, one.expected_spins * (1 + 1e-12));
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000U);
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
