// The level solution against the reference solution (state by state), on hand-picked and
// generated settings under both rule sets.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "orvanta_analysis/odds.hpp"

#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;
using testing::simulator;

// Takes its settings by value, so the simulator settings handed in stay as they were. Leaving the
// limit out clears any table limit the settings had.
Settings live(Settings s, std::array<double, kLevels> multipliers,
              std::optional<double> limit = std::nullopt) {
    s.multipliers = multipliers;
    s.table_limit = limit;
    return s;
}

// Text for the trace of a failing case. Only the values of the amounts are printed, so two
// settings that differ just in int against float read the same here.
std::string shown(const Settings& s) {
    std::string t = std::to_string(s.base_unit.value) + " " +
                    std::to_string(s.initial_balance.value) + " " + std::to_string(s.goal.value) +
                    " " + std::to_string(s.max_loss.value);
    if (s.multipliers) {
        t += " [";
        for (double m : *s.multipliers) t += std::to_string(m) + ",";
        t += "]";
    }
    if (s.table_limit) t += " limit " + std::to_string(*s.table_limit);
    return t;
}

std::size_t outcomes_size_of_empty() { return analyse_many({}, Options{}, 2, nullptr).size(); }

/// Both solutions agree: the probability within the two error bounds, the distribution and
/// the expectations to a relative 1e-11.
void expect_same(const Settings& s) {
    SCOPED_TRACE(shown(s));
    const ChainRules rules(s);
    std::string why, note;
    const auto levels = solve_levels(rules, Options{}, nullptr, why);
    ASSERT_TRUE(levels.has_value()) << why;
    const auto reference = solve_reference(rules, Options{}, nullptr, note);
    ASSERT_TRUE(reference.has_value()) << note;
    EXPECT_EQ(levels->method, Method::exact);
    EXPECT_GT(levels->error_bound, 0.0);
    EXPECT_LE(levels->error_bound, 1e-9);
    EXPECT_NEAR(levels->probability, reference->probability,
                levels->error_bound + reference->error_bound);
    const auto close = [](double a, double b) {
        return std::fabs(a - b) <= 1e-11 * std::max(1.0, std::fabs(b));
    };
    EXPECT_TRUE(close(levels->expected_final_balance, reference->expected_final_balance))
        << levels->expected_final_balance << " " << reference->expected_final_balance;
    EXPECT_TRUE(close(levels->expected_spins, reference->expected_spins))
        << levels->expected_spins << " " << reference->expected_spins;
    EXPECT_TRUE(close(levels->expected_total_staked, reference->expected_total_staked))
        << levels->expected_total_staked << " " << reference->expected_total_staked;
    std::map<std::int64_t, double> a(levels->final_balance.begin(), levels->final_balance.end());
    std::map<std::int64_t, double> b(reference->final_balance.begin(),
                                     reference->final_balance.end());
    double total = 0.0;
    for (const auto& [n, p] : a) {
        total += p;
        const double q = b.count(n) ? b[n] : 0.0;
        EXPECT_NEAR(p, q, 1e-13 + 1e-10 * q) << "balance " << n;
    }
    for (const auto& [n, q] : b) {
        if (!a.count(n)) {
            EXPECT_LT(q, 1e-300) << "balance " << n << " missing";
        }
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(Levels, AgreeWithTheReferenceOnChosenSettings) {
    const Settings cases[] = {
        simulator(i(1), i(100), i(1), i(8)),   // one spin decides
        simulator(i(1), i(100), i(1), i(24)),  // the return to the mark
        simulator(i(1), i(100), i(10), i(100)),
        simulator(f(0.1), i(500), i(50), i(250)),
        simulator(f(0.37), f(123.45), f(7.5), i(60)),
        simulator(f(0.05), i(50), i(3), i(30)),
        simulator(i(1), i(0), i(10), i(100)),  // the floor below zero
        simulator(f(0.3), f(200.0), f(20.0), f(120.0)),
        simulator(f(0.01), f(10.0), f(2.0), f(7.99)),
        simulator(i(2), i(1000), i(100), i(999)),
        live(simulator(i(1), i(1000), i(100), i(500)), {2, 2, 3, 3, 2, 2, 2, 2, 2}),
        live(simulator(f(0.1), i(500), i(50), i(250)), {2, 2, 2, 2, 2, 2, 2, 2, 2}, 25.0),
        live(simulator(i(1), i(100), i(10), i(100)), {2, 2, 2, 2, 2, 2, 2, 2, 2},
             2.0),  // first stake only
        live(simulator(i(1), i(300), i(30), i(290)), {4, 2, 2, 5, 2, 2, 2, 2, 3}, 150.0),
        live(simulator(f(0.25), f(80.0), f(4.0), f(60.0)),
             {2.0, 3.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}),
        // Ranges of a few thousand units: ten levels and more, the floor cutting deep ones.
        live(simulator(f(0.05), f(300.0), f(20.0), f(180.0)), {2, 3, 2, 2, 4, 2, 2, 2, 2}),
        simulator(f(0.02), f(90.0), f(6.0), f(70.0)),
    };
    for (const auto& s : cases) expect_same(s);
}

TEST(Levels, KeptStakesAgreeWithTheReference) {
    // The walk at the kept stake: from the first level on, from a deep one, at the base stake,
    // with the floor cutting the walk near the opening balance and far below it, a table limit
    // and a goal a few gains away.
    const Settings cases[] = {
        live(simulator(i(1), i(200), i(3), i(180)), {2, 1, 1, 1, 1, 1, 1, 1, 1}),
        live(simulator(f(0.5), f(60.0), f(2.5), f(59.5)), {1, 1, 1, 1, 1, 1, 1, 1, 1}),
        live(simulator(i(1), i(150), i(5), i(140)), {2, 2, 2, 1, 1, 1, 1, 1, 1}, 40.0),
        live(simulator(i(1), i(3000), i(100), i(2900)), {2, 2, 2, 2, 2, 2, 2, 2, 1}),
        live(simulator(f(0.1), i(500), i(50), i(300)), {2, 2, 2, 2, 2, 2, 2, 3, 1}, 100.0),
        live(simulator(f(0.1), i(500), i(50), i(300)), {3, 2, 2, 2, 1, 1, 1, 1, 1}),
        live(simulator(i(1), i(100), i(10), i(20)), {2, 1, 1, 1, 1, 1, 1, 1, 1}),
        live(simulator(f(0.25), f(80.0), f(4.0), f(60.0)), {4, 4, 1, 1, 1, 1, 1, 1, 1}),
        // Stakes kept for some levels and then raised again: acyclic, the entries many wins
        // below the mark.
        live(simulator(i(1), i(100), i(10), i(100)), {2, 1, 2, 2, 2, 2, 2, 2, 2}),
        live(simulator(f(0.1), i(500), i(50), i(300)), {1, 1, 1, 3, 1, 2, 2, 2, 2}, 100.0),
        live(simulator(f(0.1), i(500), i(50), i(300)), {1, 1, 1, 1, 1, 1, 1, 1, 2}),
        live(simulator(f(0.5), i(300), i(20), i(200)), {3, 1, 4, 1, 1, 1, 1, 1, 1}),
        // Entries that climb more than 8 wins (two kept stakes) read their parents' windows
        // from further back than a doubling's do.
        live(simulator(i(1), i(500), i(50), i(300)), {1, 1, 26, 2, 1, 1, 1, 1, 1}, 100.0),
        live(simulator(f(0.5), i(500), i(50), i(300)), {2, 1, 1, 35, 1, 1, 1, 1, 1}, 100.0),
        // The floor so close that an entry could climb back past where its parent stopped:
        // the marks near it take their own shares.
        live(simulator(i(1), i(100), i(10), i(20)), {1, 1, 2, 2, 2, 2, 2, 2, 2}),
        live(simulator(f(0.5), i(500), i(50), i(300)), {1, 1, 1, 1, 1, 24, 1, 1, 2}, 100.0),
        live(simulator(i(1), i(100), i(10), i(60)), {1, 1, 1, 1, 1, 1, 1, 2, 1}),
    };
    for (const auto& s : cases) expect_same(s);
}

TEST(Levels, AgreeWithTheReferenceOnGeneratedSettings) {
    std::mt19937_64 gen(20261225);
    const double units[] = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2, 5};
    int solved = 0;
    for (int n = 0; n < 60; ++n) {
        const double u = units[gen() % 8];
        const bool ints = u >= 1 && gen() % 2 == 0;
        const double range = 40.0 + static_cast<double>(gen() % 400);
        const double goal =
            std::round(range * (0.05 + 0.5 * static_cast<double>(gen() % 100) / 100.0)) * u;
        const double loss = std::round(range * u) - goal + 8 * u;
        const double balance =
            std::round(static_cast<double>(gen() % 2000)) * u + (gen() % 3 == 0 ? 0.07 : 0.0);
        Settings s = ints ? simulator(i(u), i(std::round(balance)), i(goal), i(loss))
                          : simulator(f(u), f(balance), f(goal), f(loss));
        if (gen() % 2 == 0) {
            std::array<double, kLevels> m{};
            for (double& x : m)
                x = static_cast<double>(2 + gen() % 3 / 2 + (gen() % 7 == 0 ? 2 : 0));
            // A tail of ones from some level on (the stake there is kept for ever), or ones
            // here and there (a stake kept for a level or two).
            if (gen() % 3 == 0) {
                for (std::size_t k = kLevels - 1 - gen() % kLevels; k < kLevels; ++k) m[k] = 1;
            } else if (gen() % 2 == 0) {
                for (double& x : m) x = gen() % 3 == 0 ? 1 : x;
            }
            s.multipliers = m;
            if (gen() % 3 == 0)
                s.table_limit = std::round(static_cast<double>(2 + gen() % 60) * u * 4);
        }
        if (!check(s).setting.empty()) continue;
        std::string why;
        if (!solve_levels(ChainRules(s), Options{}, nullptr, why)) {
            // The one refusal these settings can meet: kept stakes close above the floor.
            EXPECT_NE(why.find("climb"), std::string::npos) << shown(s) << ": " << why;
            continue;
        }
        expect_same(s);
        ++solved;
    }
    EXPECT_GT(solved, 40);
}

TEST(Levels, RefuseWhatBreaksTheLatticeAndTheReferenceTakesIt) {
    struct Case {
        Settings s;
        const char* why;
    };
    const Case cases[] = {
        {simulator(f(0.005), i(100), i(10), i(50)), "8 cents"},  // stake 4 cents
        {live(simulator(i(1), i(100), i(10), i(100)), {1.5, 2, 2, 2, 2, 2, 2, 2, 2}),
         "multiple"},  // 8 -> 12
        {live(simulator(i(1), i(100), i(10), i(100)), {2, 2.5, 2, 2, 2, 2, 2, 2, 2}),
         "multiple"},  // 16 -> 40
        {live(simulator(i(1), i(100), i(10), i(100)), {1.5, 1, 1, 1, 1, 1, 1, 1, 1}, 1e6),
         "multiple"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.s));
        std::string why;
        EXPECT_FALSE(solve_levels(ChainRules(c.s), Options{}, nullptr, why).has_value());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // The reference solves those that have no cycle, and solve_exact gives its answer.
    std::string note;
    const ChainRules rules(cases[0].s);
    const auto reference = solve_reference(rules, Options{}, nullptr, note);
    const auto exact = solve_exact(rules, Options{}, nullptr, note);
    ASSERT_TRUE(reference && exact);
    EXPECT_EQ(exact->probability, reference->probability);
    EXPECT_EQ(exact->final_balance, reference->final_balance);
}

/// The chain written out state by state, (balance, mark, losses since the mark capped where
/// the stake stays fixed), and solved plainly: the mass moved spin by spin until what is left
/// in play is below 1e-18 (a Neumann series of the transient part, all terms non-negative).
struct Plain {
    // Probability of each ending, by final balance in cents.
    std::map<std::int64_t, double> finals;
    double spins = 0.0;
};

Plain plain_solve(const ChainRules& rules) {
    const auto& stakes = rules.stakes();
    const std::size_t cap = stakes.size() - 1;
    struct Key {
        std::int64_t n, mark;
        std::size_t k;
        bool operator<(const Key& o) const {
            return std::tie(n, mark, k) < std::tie(o.n, o.mark, o.k);
        }
    };
    std::map<Key, std::size_t> index;
    std::vector<Key> keys;
    std::vector<std::array<std::int64_t, 2>> next;  // successor ids, -1 - balance for an ending
    const auto id = [&](Key key) -> std::int64_t {
        const std::int64_t m = stakes[std::min(key.k, cap)];
        if (m == 0 || m >= ChainRules::kTooLarge || !rules.plays(key.n, m)) return -1 - key.n;
        const auto [it, added] = index.try_emplace(key, keys.size());
        if (added) keys.push_back(key);
        return static_cast<std::int64_t>(it->second);
    };
    id({rules.opening(), rules.opening(), 0});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key key = keys[i];
        const std::int64_t m = stakes[std::min(key.k, cap)];
        const std::int64_t won = rules.after_hit(key.n, m);
        const std::int64_t on_win =
            won >= key.mark ? id({won, won, 0}) : id({won, key.mark, key.k});
        const std::int64_t on_loss = id({key.n - m, key.mark, std::min(key.k + 1, cap)});
        next.push_back({on_win, on_loss});
    }
    Plain p;
    std::vector<double> now(keys.size(), 0.0), then(keys.size(), 0.0);
    now[0] = 1.0;
    for (double left = 1.0; left > 1e-18;) {
        std::fill(then.begin(), then.end(), 0.0);
        left = 0.0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (now[i] == 0.0) continue;
            p.spins += now[i];
            const double moves[2] = {now[i] * kWin, now[i] * kLoss};
            for (int side = 0; side < 2; ++side) {
                const std::int64_t to = next[i][static_cast<std::size_t>(side)];
                if (to < 0) {
                    p.finals[-1 - to] += moves[side];
                } else {
                    then[static_cast<std::size_t>(to)] += moves[side];
                }
            }
        }
        for (double v : then) left += v;
        std::swap(now, then);
    }
    return p;
}

TEST(Cycles, AFixedStakeIsSolvedExactlyAsAPlainSolveOfTheChain) {
    // Stakes that stay fixed from some level on, multiples of 8 cents: the chain cycles there.
    const Settings cases[] = {
        live(simulator(i(1), i(100), i(10), i(100)), {1.5, 1, 1, 1, 1, 1, 1, 1, 1}, 1e6),
        live(simulator(i(1), i(200), i(3), i(180)), {2, 1, 1, 1, 1, 1, 1, 1, 1}),
        live(simulator(f(0.5), f(60.0), f(2.5), f(59.5)), {1, 1, 1, 1, 1, 1, 1, 1, 1}),
        live(simulator(i(1), i(150), i(5), i(140)), {2, 2, 2, 1, 1, 1, 1, 1, 1}, 40.0),
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(shown(s));
        const ChainRules rules(s);
        ASSERT_TRUE(rules.fixed_stake());
        const Result r = analyse(s, Options{}, nullptr);
        EXPECT_EQ(r.method, Method::exact) << r.note;
        EXPECT_LE(r.error_bound, 1e-9);
        const Plain p = plain_solve(rules);
        double won = 0.0, total = 0.0;
        for (const auto& [n, q] : p.finals) {
            if (rules.reached(n)) won += q;
        }
        EXPECT_NEAR(r.probability, won, r.error_bound + 1e-14);
        EXPECT_NEAR(r.expected_spins, p.spins, 1e-10 * p.spins);
        std::map<std::int64_t, double> a(r.final_balance.begin(), r.final_balance.end());
        for (const auto& [n, q] : p.finals) {
            EXPECT_NEAR(a[n], q, 1e-14 + 1e-10 * q) << "balance " << n;
            total += a[n];
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        EXPECT_EQ(a.size(), p.finals.size());
    }
}

TEST(Levels, LengthsPastTheReferencesStatesAreEstimatedBesideTheExactRest) {
    const Settings s = simulator(f(0.1), i(500), i(50), i(250));
    Options o;
    const Result whole = analyse(s, o, nullptr);
    o.length_horizon = 400;
    o.samples = 4000;
    // The levels fit in this budget by one state. Probability and balances must therefore equal
    // the first run exactly, while only the session lengths fall back to sampling.
    o.max_states = whole.states + 1;  // enough for the levels, not for the states one by one
    const Result r = analyse(s, o, nullptr);
    EXPECT_EQ(r.method, Method::exact);
    EXPECT_EQ(r.probability, whole.probability);
    EXPECT_EQ(r.final_balance, whole.final_balance);
    EXPECT_NE(r.note.find("session lengths estimated from 4000 sessions"), std::string::npos)
        << r.note;
    // The tail holds the sessions longer than the horizon, so lengths and tail together make up 1.
    double mass = r.length_tail;
    for (double p : r.session_length) mass += p;
    EXPECT_NEAR(mass, 1.0, 1e-12);
}

TEST(Batch, EveryResultIsTheSingleCallsWhateverTheThreads) {
    std::vector<Settings> batch = {
        simulator(f(0.1), i(500), i(50), i(250)),
        live(simulator(i(1), i(1000), i(100), i(500)), {2, 2, 3, 3, 2, 2, 2, 2, 2}, 100.0),
        simulator(f(0.005), i(100), i(10), i(50)),  // the reference
        live(simulator(i(1), i(100), i(10), i(100)), {1.5, 1, 1, 1, 1, 1, 1, 1, 1},
             1e6),                              // the estimate
        simulator(i(1), i(100), i(0), i(100)),  // refused: goal
        simulator(f(0.37), f(123.45), f(7.5), i(60)),
    };
    Options o;
    o.samples = 5000;
    for (const unsigned threads : {1U, 4U}) {
        SCOPED_TRACE(threads);
        // The comparisons below allow no tolerance: neither the number of threads nor the place in
        // the batch may change a result, sampled ones included.
        const auto outcomes = analyse_many(batch, o, threads, nullptr);
        ASSERT_EQ(outcomes.size(), batch.size());
        for (std::size_t n = 0; n < batch.size(); ++n) {
            const Problem problem = check(batch[n]);
            EXPECT_EQ(outcomes[n].problem.setting, problem.setting);
            // A refused setting keeps its place in the outcomes and carries the problem; its
            // result is not looked at.
            if (!problem.setting.empty()) continue;
            const Result one = analyse(batch[n], o, nullptr);
            const Result& r = outcomes[n].result;
            EXPECT_EQ(r.method, one.method);
            EXPECT_EQ(r.probability, one.probability);
            EXPECT_EQ(r.error_bound, one.error_bound);
            EXPECT_EQ(r.expected_spins, one.expected_spins);
            EXPECT_EQ(r.final_balance, one.final_balance);
            EXPECT_EQ(r.note, one.note);
        }
    }
    EXPECT_EQ(outcomes_size_of_empty(), 0U);
}

TEST(Batch, AStopRequestStopsTheWholeBatch) {
    const std::vector<Settings> batch(6, simulator(f(0.01), i(5000), i(100), i(4000)));
    int asked = 0;
    // The first request says go on and the second says stop, so the batch is under way when it
    // ends. The counter is a plain int, which relies on the requests not being made from several
    // threads at once.
    const StopRequest stop = [&] { return ++asked >= 2; };
    EXPECT_THROW(analyse_many(batch, Options{}, 3, stop), Stopped);
}

}  // namespace
}  // namespace orvanta::analysis
