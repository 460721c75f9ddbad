// The exact odds against hand-worked chains, against the session's own spin, and against the
// estimate that plays the same rules.
#include "orvanta_analysis/odds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "settings_of.hpp"

namespace orvanta::analysis {
namespace {

using testing::f;
using testing::i;
using testing::simulator;

Result exact(const Settings& s, std::uint64_t horizon = 0) {
    Options o;
    o.length_horizon = horizon;
    std::string note;
    auto r = solve_exact(ChainRules(s), o, nullptr, note);
    EXPECT_TRUE(r.has_value()) << note;
    return r ? *r : Result{};
}

double total(const std::vector<std::pair<std::int64_t, double>>& d) {
    double t = 0.0;
    for (const auto& [n, p] : d) t += p;
    return t;
}

TEST(Odds, OneSpinSessionIsAsWorkedOut) {
    // A goal of one unit and a loss limit of one stake: a single spin decides.
    const Result r = exact(simulator(i(1), i(100), i(1), i(8)), 10);
    EXPECT_DOUBLE_EQ(r.probability, kWin);
    EXPECT_DOUBLE_EQ(r.expected_final_balance, kWin * 101 + kLoss * 92);
    EXPECT_DOUBLE_EQ(r.expected_spins, 1.0);
    EXPECT_DOUBLE_EQ(r.expected_total_staked, 8.0);
    ASSERT_EQ(r.final_balance.size(), 2U);
    EXPECT_EQ(r.final_balance[0].first, 9200);
    EXPECT_EQ(r.final_balance[1].first, 10100);
    EXPECT_DOUBLE_EQ(r.session_length[1], 1.0);
    EXPECT_EQ(r.length_tail, 0.0);
}

TEST(Odds, ReturnToTheMarkIsACycleSolvedExactly) {
    // Base 1 at 100, goal 1, loss limit 24: a loss leaves 92 at a stake of 16; four wins climb
    // 94, 96, 98, 100 and the fifth spin is back at the base state; any loss at 16 ends it.
    const Result r = exact(simulator(i(1), i(100), i(1), i(24)), 400);
    const double w = kWin, l = kLoss, back = l * w * w * w * w;
    EXPECT_NEAR(r.probability, w / (1 - back), 1e-15);
    EXPECT_NEAR(r.expected_spins, (1 + l * (1 + w + w * w + w * w * w)) / (1 - back), 1e-13);
    EXPECT_LT(r.error_bound, 1e-14);
    EXPECT_GT(r.error_bound, 0.0);
    // The losses end at 76, 78, 80 and 82; the goal at 101.
    std::map<std::int64_t, double> expected{{7600, l * l},
                                            {7800, l * w * l},
                                            {8000, l * w * w * l},
                                            {8200, l * w * w * w * l},
                                            {10100, w}};
    ASSERT_EQ(r.final_balance.size(), expected.size());
    for (const auto& [n, p] : r.final_balance) EXPECT_NEAR(p, expected[n] / (1 - back), 1e-15) << n;
    double mean = 0.0, mass = r.length_tail;
    for (std::size_t t = 0; t < r.session_length.size(); ++t) {
        mean += static_cast<double>(t) * r.session_length[t];
        mass += r.session_length[t];
    }
    EXPECT_NEAR(mass, 1.0, 1e-14);
    EXPECT_NEAR(mean, r.expected_spins, 1e-12);
    EXPECT_DOUBLE_EQ(r.session_length[1], w);
    EXPECT_DOUBLE_EQ(r.session_length[2], l * l);
}

TEST(Odds, AfterHitIsTheSessionsOwnSpin) {
    // Stakes with an exact half of a cent at a hit (m = 4 mod 8) and without, at int and
    // float settings: the chain's step against session.hpp's spin on the interpreter's values.
    struct Case {
        sim::Money base;
        double balance;
        double stake;
    };
    const Case cases[] = {{f(0.005), 100.0, 0.04},   {f(0.005), 0.07, 0.04},
                          {f(0.015), 77.77, 0.12},   {f(0.1), 500.0, 1.6},
                          {f(0.37), 123.45, 5.92},   {f(0.25), 3.1, 0.28},
                          {f(0.0125), 1234.56, 0.2}, {i(1), 92.0, 16.0}};
    for (const auto& c : cases) {
        const Settings s = simulator(c.base, f(c.balance), f(1e6), f(1e6));
        const ChainRules rules(s);
        sim::SessionState start;
        const auto session =
            *sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, start);
        sim::SessionState st{f(c.balance), f(1e7), f(c.stake)};
        int hit = 1;
        auto draw = [&] { return hit; };
        ASSERT_TRUE(sim::play_spin(session, st, draw));
        const auto n = *sim::exact_cents(c.balance), m = *sim::exact_cents(c.stake);
        EXPECT_EQ(rules.after_hit(n, m), *sim::money_cents(st.balance))
            << c.balance << " " << c.stake;
    }
}

TEST(Odds, TheChainsStepsInCentsAreTheRuleBookOnTheInterpretersFloats) {
    // Every residue of a stake modulo 8 (4 is a hit's exact half cent, left to the doubles),
    // balances near zero, an odd cent and far up: the chain's steps against the same steps on
    // the doubles.
    const auto cents_of = [](double v) {
        const auto c = sim::exact_cents(v);
        return v == 0.0 ? std::int64_t{0} : c ? *c : std::int64_t{-1};
    };
    const ChainRules doubling(simulator(i(1), i(1000), i(10), i(900)));
    for (const std::int64_t n : {0LL, 1LL, 7LL, 99LL, 12345LL, 98765432LL, 100000000007LL}) {
        for (std::int64_t m = 1; m <= 40; ++m) {
            for (const std::int64_t stake : {m, m * 1000003}) {
                const double a = sim::cents_value(n), b = sim::cents_value(stake);
                EXPECT_EQ(ChainRules::pay_stake(n, stake), cents_of(FloatRules::pay_stake(a, b)))
                    << n << " " << stake;
                EXPECT_EQ(ChainRules::after_hit(n, stake),
                          cents_of(FloatRules::collect_hit(FloatRules::pay_stake(a, b), b)))
                    << n << " " << stake;
            }
        }
    }
    for (std::int64_t m = 1; m <= 1000; m += 37) {
        EXPECT_EQ(doubling.next_stake(m, 0),
                  cents_of(FloatRules::stake_after_loss(sim::cents_value(m),
                                                        rules::kSimulatorMultiplier)));
    }
    EXPECT_TRUE(ChainRules::hit_wins_an_eighth(8));
    EXPECT_FALSE(ChainRules::hit_wins_an_eighth(4));
    EXPECT_FALSE(ChainRules::hit_wins_an_eighth(0));
}

TEST(Odds, StakesFollowTheMultipliersWithTheLevelCapAndEndAtZero) {
    Settings s = simulator(i(1), i(1000), i(10), i(900));
    EXPECT_EQ(ChainRules(s).stakes(),
              (std::vector<std::int64_t>{800, 1600, 3200, 6400, 12800, 25600, 51200,
                                         ChainRules::kTooLarge}));
    // Live: 1.5 at every level; past level 9 the ninth multiplier again, until the span.
    s.multipliers = std::array<double, kLevels>{1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.25};
    const ChainRules live(s);
    ASSERT_GT(live.stakes().size(), 11U);
    EXPECT_EQ(live.stakes()[1], 1200);
    EXPECT_EQ(live.stakes()[9],
              *sim::exact_cents(*round2(1.25 * sim::cents_value(live.stakes()[8]))));
    EXPECT_EQ(live.stakes()[10],
              *sim::exact_cents(*round2(1.25 * sim::cents_value(live.stakes()[9]))));
    // A multiplier below 1 shrinks a 0.08 stake to 0.01 and then to round(0.001, 2) = 0.
    Settings small = simulator(f(0.01), f(10.0), f(1.0), f(5.0));
    small.multipliers = std::array<double, kLevels>{0.125, 0.1, 2, 2, 2, 2, 2, 2, 2};
    const ChainRules shrinking(small);
    EXPECT_EQ(shrinking.stakes(), (std::vector<std::int64_t>{8, 1, 0}));
    // The session ends at the loss that leaves no stake: 10 - 0.08 - 0.01 = 9.91, not reached.
    const Result r = exact(small, 50);
    EXPECT_NEAR(total(r.final_balance), 1.0, 1e-12);
    bool ends_at_zero_stake = false;
    for (const auto& [n, p] : r.final_balance) ends_at_zero_stake = ends_at_zero_stake || n == 991;
    EXPECT_TRUE(ends_at_zero_stake);
}

TEST(Odds, FixedStakeOffTheEighthsAndTooManyStatesGiveAnEstimate) {
    Settings s = simulator(i(1), i(100), i(10), i(100));
    // A ninth multiplier of 1 that the stakes never reach leaves the chain acyclic.
    s.multipliers = std::array<double, kLevels>{2, 2, 2, 2, 2, 2, 2, 2, 1};
    EXPECT_FALSE(ChainRules(s).fixed_stake());
    // Flat stakes from level 2 on: at level 9 the stake stays 8.04 from loss to loss, and a
    // hit at 8.04 does not win an exact eighth (the flat stakes that do are solved exactly).
    s.multipliers = std::array<double, kLevels>{1.005, 1, 1, 1, 1, 1, 1, 1, 1};
    s.table_limit = 1e6;
    EXPECT_TRUE(ChainRules(s).fixed_stake());
    Options o;
    o.samples = 2000;
    Result r = analyse(s, o, nullptr);
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_EQ(r.samples, 2000U);
    EXPECT_NE(r.note.find("cycles"), std::string::npos);
    EXPECT_LE(r.ci_low, r.probability);
    EXPECT_GE(r.ci_high, r.probability);

    o.max_states = 50;
    r = analyse(simulator(f(0.1), i(500), i(50), i(250)), o, nullptr);
    EXPECT_EQ(r.method, Method::monte_carlo);
    EXPECT_NE(r.note.find("max_states"), std::string::npos);
}

TEST(Odds, ExactAgreesWithTheEstimateOfTheSameRules) {
    std::vector<Settings> cases = {simulator(i(1), i(100), i(10), i(100)),
                                   simulator(f(0.37), f(123.45), f(7.5), i(60)),
                                   simulator(f(0.05), i(50), i(3), i(30))};
    Settings live = simulator(i(1), i(100), i(10), i(100));
    live.multipliers = std::array<double, kLevels>{3, 1.5, 2, 2.5, 2, 2, 2, 2, 2};
    live.table_limit = 15;  // binds at a quarter stake of 18
    cases.push_back(live);
    Settings floats = simulator(f(0.2), f(80.0), f(4.0), f(60.0));
    floats.multipliers = std::array<double, kLevels>{2.25, 2.25, 1.75, 3, 2, 2, 2, 2, 2};
    cases.push_back(floats);
    for (const auto& s : cases) {
        const Result e = exact(s);
        EXPECT_NEAR(total(e.final_balance), 1.0, 1e-12);
        Options o;
        o.samples = 200'000;
        o.seed = 7;
        const Result mc = estimate(ChainRules(s), o, nullptr);
        const double n = static_cast<double>(mc.samples);
        EXPECT_NEAR(mc.probability, e.probability,
                    4 * std::sqrt(e.probability * (1 - e.probability) / n));
        double var = 0.0;
        for (const auto& [c, p] : e.final_balance) {
            const double d = sim::cents_value(c) - e.expected_final_balance;
            var += p * d * d;
        }
        EXPECT_NEAR(mc.expected_final_balance, e.expected_final_balance, 4 * std::sqrt(var / n));
        EXPECT_NEAR(mc.expected_spins, e.expected_spins, 0.05 * e.expected_spins);
        EXPECT_NEAR(mc.expected_total_staked, e.expected_total_staked,
                    0.05 * e.expected_total_staked);
    }
}

TEST(Odds, LengthsOfAChainTooLargeToKeepAreEstimatedAndSaidSo) {
    Options o;
    o.length_horizon = 200;
    o.max_graph_states = 100;
    o.samples = 5000;
    const Settings s = simulator(i(1), i(100), i(10), i(100));
    const Result r = analyse(s, o, nullptr);
    EXPECT_EQ(r.method, Method::exact);
    EXPECT_GT(r.states, 100U);
    EXPECT_NE(r.note.find("session lengths estimated from 5000 sessions"), std::string::npos);
    double mean = 0.0, mass = r.length_tail;
    for (std::size_t t = 0; t < r.session_length.size(); ++t) {
        mean += static_cast<double>(t) * r.session_length[t];
        mass += r.session_length[t];
    }
    EXPECT_NEAR(mass, 1.0, 1e-12);
    EXPECT_NEAR(mean, r.expected_spins, 0.05 * r.expected_spins);
}

TEST(Odds, SimulatorRulesAreTheLiveRulesWithDoublingAndNoLimit) {
    const Settings sim_rules = simulator(f(0.3), f(200.0), f(20.0), f(120.0));
    Settings live = sim_rules;
    live.multipliers = std::array<double, kLevels>{2, 2, 2, 2, 2, 2, 2, 2, 2};
    const Result a = exact(sim_rules), b = exact(live);
    EXPECT_EQ(a.probability, b.probability);
    EXPECT_EQ(a.states, b.states);
    EXPECT_EQ(a.final_balance, b.final_balance);
}

TEST(Odds, ChecksNameTheSettingAtFault) {
    struct Case {
        Settings s;
        const char* setting;
    };
    const auto with = [](auto change) {
        Settings s = simulator(i(1), i(100), i(10), i(100));
        change(s);
        return s;
    };
    const Case cases[] = {
        {with([](Settings& s) { s.base_unit = f(0.0006); }), "base_unit"},
        {with([](Settings& s) { s.base_unit = f(-1.0); }), "base_unit"},
        {with([](Settings& s) { s.initial_balance = f(std::numeric_limits<double>::quiet_NaN()); }),
         "initial_balance"},
        {with([](Settings& s) { s.goal = i(0); }), "goal"},
        {with([](Settings& s) { s.max_loss = f(-0.5); }), "max_loss"},
        {with([](Settings& s) { s.max_loss = f(std::numeric_limits<double>::infinity()); }),
         "max_loss"},
        {with([](Settings& s) {
             s.multipliers = std::array<double, kLevels>{2, 2, 0, 2, 2, 2, 2, 2, 2};
         }),
         "multipliers"},
        {with([](Settings& s) { s.table_limit = 1.99; }), "table_limit"},
        {with([](Settings& s) { s.initial_balance = f(2e9); }), "initial_balance"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.s).setting, c.setting);
    EXPECT_EQ(check(with([](Settings& s) { s.table_limit = 2; })).setting, "");
    // A first stake past both limits: the loop stops on the loss limit before it asks the
    // table limit, so the table limit is no reason to refuse the settings.
    EXPECT_EQ(check(with([](Settings& s) {
                  s.max_loss = f(s.base_unit.value * 8 - 0.01);
                  s.table_limit = 1.99;
              })).setting,
              "");
    EXPECT_EQ(check(with([](Settings& s) { s.base_unit = f(0.000625); })).setting,
              "");  // 0.005 -> 0.01
}

TEST(Odds, TheSpinBudgetBoundsEveryEstimateAndACutSessionCountsNeither) {
    // Flat stakes past level 2 (a cycle at a fixed stake): sessions of some hundred spins.
    Settings s = simulator(i(1), i(100), i(10), i(100));
    s.multipliers = std::array<double, kLevels>{1.5, 1, 1, 1, 1, 1, 1, 1, 1};
    s.table_limit = 1e6;
    const ChainRules rules(s);
    Options whole;
    whole.samples = 50;
    whole.seed = 3;
    const Result all = estimate(rules, whole, nullptr);
    ASSERT_EQ(all.samples, 50U);
    EXPECT_EQ(all.cut, 0U);
    const auto spent = static_cast<std::uint64_t>(std::llround(all.expected_spins * 50.0));
    struct Case {
        std::uint64_t budget;
        std::uint64_t sessions;  // played to their end within the budget
        std::uint64_t cut;
    };
    // No budget; less than the first session; exactly the 50 sessions; one spin short of them.
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {spent, 50, 0}, {spent - 1, 49, 1}};
    for (const auto& c : cases) {
        Options o = whole;
        o.max_spins = c.budget;
        const Result r = estimate(rules, o, nullptr);
        EXPECT_EQ(r.samples, c.sessions) << c.budget;
        EXPECT_EQ(r.cut, c.cut) << c.budget;
        if (c.sessions == 0) {
            EXPECT_TRUE(std::isnan(r.probability));
            EXPECT_EQ(r.ci_low, 0.0);
            EXPECT_EQ(r.ci_high, 1.0);
            EXPECT_TRUE(r.final_balance.empty());
        } else {
            // The sessions that ended are the first ones of the uncut run, the cut one aside.
            EXPECT_LE(std::llround(r.expected_spins * static_cast<double>(r.samples)),
                      static_cast<long long>(c.budget));
            EXPECT_NEAR(total(r.final_balance), 1.0, 1e-12);
        }
    }
}

TEST(Odds, AMaxStatesThatMemoryCannotHoldIsRefused) {
    Options o;
    const std::uint64_t memory = std::uint64_t{8} << 30;  // 8 GiB
    EXPECT_EQ(check(o, memory).setting, "");
    o.max_states = memory / kBytesPerState;
    EXPECT_EQ(check(o, memory).setting, "");
    o.max_states += 1;
    EXPECT_EQ(check(o, memory).setting, "max_states");
    o.max_states = std::uint64_t{1} << 62;
    const Problem p = check(o, memory);
    EXPECT_EQ(p.setting, "max_states");
    EXPECT_NE(p.reason.find("memory"), std::string::npos);
}

TEST(Odds, StopRequestStopsTheSolveAndTheEstimate) {
    const Settings s = simulator(f(0.1), i(500), i(50), i(250));
    int asked = 0;
    const StopRequest stop = [&] { return ++asked >= 2; };
    std::string note;
    EXPECT_THROW(solve_exact(ChainRules(s), Options{}, stop, note), Stopped);
    asked = 0;
    EXPECT_THROW(estimate(ChainRules(s), Options{}, stop), Stopped);
}

}  // namespace
}  // namespace orvanta::analysis
