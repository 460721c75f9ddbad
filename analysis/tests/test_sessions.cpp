// The many-session chain against the bankroll chain stepped plainly: every bankroll the run can
// reach solved as a session of its own (no grouping of starts, no lattice), its transitions
// applied session by session, as a power of the chain's matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "orvanta_analysis/sessions.hpp"
#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;

using Distribution = std::map<std::int64_t, double>;  // bankroll in cents -> probability

struct Plain {
    // Entry k is the distribution after k sessions, so entry 0 holds the start alone with
    // probability 1.
    std::vector<Distribution> after;  // after 0 to N sessions
    std::uint64_t solved = 0;
};

std::int64_t cents(const sim::Money& m) { return *sim::money_cents(m); }

// Carries the whole distribution forward one session at a time. Each bankroll that still plays is
// solved once, on first meeting, and its row of end balances is reused in later sessions.
Plain plain_chain(const SessionsSettings& s) {
    // Without a ruin level of its own, a run is ruined once the bankroll is below one session's
    // loss limit: 4000 cents for a limit of 40.
    const std::int64_t ruin = s.ruin_level ? cents(*s.ruin_level) : cents(s.session.max_loss);
    const std::int64_t start = cents(s.session.initial_balance);
    std::map<std::int64_t, Distribution> rows;
    Plain out;
    out.after.push_back({{start, 1.0}});
    for (std::uint64_t k = 0; k < s.sessions; ++k) {
        Distribution next;
        for (const auto& [n, p] : out.after.back()) {
            // The edges differ: with ruin at 40 and a target of 130, a bankroll of 4000 cents
            // still plays, while 3999 and 13000 have stopped.
            const bool live = n >= ruin && (!s.target || n < cents(*s.target));
            if (!live) {
                // A stopped bankroll keeps its probability in place, so each distribution still
                // sums to 1 and the last one includes the runs that ended early.
                next[n] += p;
                continue;
            }
            auto row = rows.find(n);
            if (row == rows.end()) {
                Settings one = s.session;
                // The start keeps the value exactly as the settings give it, int or float. Other
                // bankrolls are known only in cents and become floats.
                if (n != start) one.initial_balance = f(sim::cents_value(n));
                const Result r = analyse(one, {}, {});
                EXPECT_EQ(r.method, Method::exact);
                Distribution d;
                for (const auto& [end, q] : r.final_balance) d[end] += q;
                row = rows.emplace(n, d).first;
                ++out.solved;
            }
            // The chance of being at n times the chance that a session from n finishes at end,
            // summed over the bankrolls that lead to the same end.
            for (const auto& [end, q] : row->second) next[end] += p * q;
        }
        out.after.push_back(next);
    }
    return out;
}

double ruined(const Distribution& d, std::int64_t ruin) {
    double sum = 0.0;
    for (const auto& [n, p] : d) sum += n < ruin ? p : 0.0;
    return sum;
}

SessionsSettings run(Settings session, std::uint64_t n, std::optional<sim::Money> target,
                     std::optional<sim::Money> ruin = std::nullopt) {
    return SessionsSettings{session, n, target, ruin};
}

Settings live(sim::Money base, sim::Money balance, sim::Money goal, sim::Money loss,
              std::array<double, kLevels> m, double limit) {
    return Settings{base, balance, goal, loss, m, limit};
}

struct Case {
    std::string name;
    SessionsSettings settings;
    // False where a stake's eighth is not whole cents: a base of 0.005 stakes 0.04, an eighth of
    // which is half a cent.
    bool exact_eighths = true;  // every hit wins an exact eighth of its stake
};

class AgainstPlainChain : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstPlainChain, SameDistributionsAfterEverySession) {
    const SessionsSettings& s = GetParam().settings;
    ASSERT_TRUE(check(s).setting.empty()) << check(s).reason;
    const SessionsResult r = analyse_sessions(s, {}, {});
    ASSERT_EQ(r.method, Method::exact) << r.note;
    const Plain plain = plain_chain(s);
    ASSERT_EQ(r.after.size(), plain.after.size());
    const std::int64_t ruin = s.ruin_level ? cents(*s.ruin_level) : cents(s.session.max_loss);
    EXPECT_LT(r.error_bound, 1e-11);
    EXPECT_EQ(r.checked, r.solves);  // small: every bound from a second solution
    for (std::size_t k = 0; k < plain.after.size(); ++k) {
        double mean = 0.0;
        for (const auto& [n, p] : plain.after[k]) mean += p * sim::cents_value(n);
        EXPECT_NEAR(r.after[k].ruined, ruined(plain.after[k], ruin), 1e-12) << "session " << k;
        EXPECT_NEAR(r.after[k].mean, mean, 1e-9) << "session " << k;
    }
    Distribution finals;
    for (const auto& [n, p] : r.final_bankroll) finals[n] += p;
    for (const auto& [n, p] : plain.after.back()) {
        // A bankroll that the result lacks reads as 0 here, so missing probability shows up as a
        // difference.
        EXPECT_NEAR(finals[n], p, 1e-12) << "bankroll " << n;
    }
    // The opposite direction: a bankroll that the plain chain never reaches may carry no more than
    // rounding noise.
    for (const auto& [n, p] : finals) {
        if (!plain.after.back().contains(n)) {
            EXPECT_LT(p, 1e-12) << "bankroll " << n;
        }
    }
    // Where every hit wins an exact eighth, every unit staked loses 1/37 on average: Wald's
    // identity over the sessions played. A hit rounded to the cent moves that a little.
    const double wald_gap = std::fabs(r.expected_loss - r.wald_loss);
    if (GetParam().exact_eighths) {
        // The tolerance grows with the amount staked, because rounding errors add up over the
        // stakes, and does not fall below 1e-9.
        EXPECT_LT(wald_gap, 1e-9 * std::max(1.0, r.expected_total_staked));
    } else {
        // A lower bound, so that this case fails if the rounding of hits stops showing in the
        // expected loss.
        EXPECT_GT(wald_gap, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AgainstPlainChain,
    ::testing::Values(
        Case{"simulator_with_target",
             run(testing::simulator(i(1), i(100), i(10), i(40)), 6, i(130))},
        Case{"simulator_no_target", run(testing::simulator(i(1), i(60), i(8), i(40)), 5, {})},
        Case{"live_floats_ruin_level",
             run(live(f(0.05), f(5.4), f(0.4), f(2.0), {2, 3, 2, 2, 2, 2, 2, 2, 2}, 0.5), 8, f(7.0),
                 f(2.5))},
        Case{"half_cent_hits", run(testing::simulator(f(0.005), f(1.0), f(0.1), f(0.5)), 4, f(1.3)),
             false}),
    [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

TEST(Sessions, StartsWhoseDoublesDifferAreSolvedApart) {
    // 5.4 + 0.4 is 5.800000000000001: from 5.40 a balance of 5.80 has not reached the goal,
    // from other bankrolls the same offset has. The chain gives such starts their own session.
    const auto s =
        run(live(f(0.05), f(5.4), f(0.4), f(2.0), {2, 2, 2, 2, 2, 2, 2, 2, 2}, 5.0), 3, f(8.0));
    const ChainRules at(s.session);
    EXPECT_FALSE(at.reached(580));
    EXPECT_TRUE(at.reached(581));
    Settings other = s.session;
    other.initial_balance = f(5.0);
    // 5.0 + 0.4 is the double 5.4, so 40 cents above this start reaches the goal, while 580, also
    // 40 cents above its start of 540, does not. The two signatures must therefore differ, or both
    // starts would share one solution.
    EXPECT_TRUE(ChainRules(other).reached(540));
    EXPECT_NE(signature(at), signature(ChainRules(other)));
    const SessionsResult r = analyse_sessions(s, {}, {});
    ASSERT_EQ(r.method, Method::exact);
    EXPECT_GT(r.solves, 1U);
}

TEST(Sessions, TooMuchWorkGoesToTheEstimate) {
    const auto s = run(testing::simulator(i(1), i(100), i(10), i(40)), 6, i(130));
    SessionsOptions o;
    // Far below what this chain needs, which forces the estimate. The same settings under the
    // default options are solved exactly below and serve as the reference.
    o.max_work = 10;
    o.runs = 2000;
    const SessionsResult r = analyse_sessions(s, o, {});
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_NE(r.note.find("max_work"), std::string::npos) << r.note;
    const SessionsResult exact = analyse_sessions(s, {}, {});
    // Standard error of a share estimated from 2000 runs, the number set in o.runs; the two must
    // change together. Four of them leave a chance failure very unlikely.
    const double se = std::sqrt(exact.ruin * (1 - exact.ruin) / 2000.0);
    EXPECT_NEAR(r.ruin, exact.ruin, 4 * se);
    EXPECT_LE(r.ruin_ci_low, r.ruin);
    EXPECT_GE(r.ruin_ci_high, r.ruin);
}

TEST(Sessions, ChecksNameTheSetting) {
    const Settings one = testing::simulator(i(1), i(100), i(10), i(40));
    // Each row breaks one rule: no sessions, a target equal to the start, a target off the whole
    // cent, a ruin level below the loss limit of 40 or above the balance of 100, a balance that
    // cannot cover the loss limit, and a base of zero.
    const std::vector<std::pair<SessionsSettings, std::string>> bad = {
        {run(one, 0, {}), "sessions"},
        {run(one, 3, i(100)), "target"},
        {run(one, 3, f(120.005)), "target"},
        {run(one, 3, {}, i(39)), "ruin_level"},
        {run(one, 3, {}, i(101)), "ruin_level"},
        {run(testing::simulator(i(1), i(30), i(10), i(40)), 3, {}), "max_loss"},
        {run(testing::simulator(i(0), i(100), i(10), i(40)), 3, {}), "base_unit"},
    };
    for (const auto& [s, setting] : bad) EXPECT_EQ(check(s).setting, setting) << setting;
    // The nearest accepted values: a target just above the start and a ruin level equal to the
    // loss limit.
    EXPECT_TRUE(check(run(one, 3, i(101), i(40))).setting.empty());
}

TEST(Sessions, EstimateKeepsToTheSpinBudget) {
    const auto s = run(testing::simulator(i(1), i(100), i(10), i(40)), 6, {});
    SessionsOptions o;
    o.force_monte_carlo = true;
    // Too few for any run to finish: the quickest ruin takes three sessions of two losses each, at
    // stakes 8 and 16, through 100, 76, 52 and 28, which is six spins. With no finished run there
    // is no share to report, hence the NaN.
    o.max_spins = 5;
    const SessionsResult r = analyse_sessions(s, o, {});
    EXPECT_EQ(r.points, 0U);
    EXPECT_TRUE(std::isnan(r.ruin));
}

}  // namespace
}  // namespace orvanta::analysis
