// The rule book on the interpreter's floats, the order in which it evaluates a rule's operands
// (an engine on the interpreter's objects sees its operations in that order), and its policies
// in int-or-float values and in whole cents against the floats.
#include "orvanta/rules.hpp"

#include "orvanta/money.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvanta::rules {
namespace {

using R = FloatRules;

TEST(Rules, SimulatorSessionFromTheWorkedExample) {
    // Base unit 1, balance 100: a loss leaves 92 at a stake of 16; four hits give 94, 96, 98
    // and 100 at that stake, the fourth reaches the mark, and the stake is 8 again.
    const auto o = R::open(1.0, 100.0, 1000.0, 1000.0);
    EXPECT_EQ(o.stake, 8.0);
    EXPECT_EQ(o.balance, 100.0);
    EXPECT_EQ(o.last_balance, 100.0);
    const double target = R::target(o.initial_balance, o.goal);
    const double floor = R::floor(o.initial_balance, o.max_loss);
    double balance = o.balance, mark = o.last_balance, bet = o.stake;
    ASSERT_TRUE(R::keeps_playing(balance, bet, target, floor));
    balance = R::pay_stake(balance, bet);  // a loss
    bet = R::stake_after_loss(bet, kSimulatorMultiplier);
    EXPECT_EQ(balance, 92.0);
    EXPECT_EQ(bet, 16.0);
    for (const double expected : {94.0, 96.0, 98.0, 100.0}) {
        ASSERT_TRUE(R::keeps_playing(balance, bet, target, floor));
        balance = R::collect_hit(R::pay_stake(balance, bet), bet);
        EXPECT_EQ(balance, expected);
        EXPECT_EQ(R::reaches_mark(balance, mark), expected == 100.0);
        if (R::reaches_mark(balance, mark)) {
            mark = R::new_mark(balance);
            bet = R::base_stake(1.0);
        }
        EXPECT_EQ(bet, expected == 100.0 ? 8.0 : 16.0);
    }
    EXPECT_EQ(mark, 100.0);
    EXPECT_FALSE(R::reached(balance, target));
}

TEST(Rules, LoopTestsAtTheirEdges) {
    // The goal test is strict, the floor test admits equality; nan fails both comparisons,
    // so a nan goal ends the loop and the session is not reached.
    EXPECT_FALSE(R::below_goal(110.0, 110.0));
    EXPECT_TRUE(R::reached(110.0, 110.0));
    EXPECT_TRUE(R::stake_fits(100.0, 8.0, 92.0));
    EXPECT_FALSE(R::stake_fits(100.0, 8.01, 92.0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(R::below_goal(100.0, nan));
    EXPECT_FALSE(R::reached(100.0, nan));
    // A quarter of the stake against the table limit, after its rounding.
    EXPECT_TRUE(R::within_table(8.0, 2.0));
    EXPECT_TRUE(R::within_table(8.01, 2.0));  // round(2.0025, 2) is 2.0
    EXPECT_FALSE(R::within_table(8.04, 2.0));
}

TEST(Rules, HitRoundsTheExactValueOfTheSum) {
    // A stake of 0.04 returns 0.045 (as a double, just below 0.045): round gives 0.04 over a
    // balance of 0; 0.12 returns 0.135, whose double lies above the half.
    EXPECT_EQ(R::collect_hit(0.0, 0.04), 0.04);
    EXPECT_EQ(R::collect_hit(0.0, 0.12), 0.14);
    EXPECT_EQ(R::hit_return(8.0), 9.0);
}

TEST(Rules, MultiplierOfEachLevel) {
    EXPECT_EQ(multiplier_index(0), 0);
    EXPECT_EQ(multiplier_index(8), 8);
    EXPECT_EQ(multiplier_index(9), 8);
    EXPECT_EQ(multiplier_index(1000), 8);
    // By level, 1 at the mark: levels 1 to 9 have their own, every later one level 9's.
    for (int level = 1; level <= kLevels; ++level) {
        EXPECT_EQ(multiplier_index_at_level(level), level - 1) << level;
    }
    for (const std::int64_t level :
         {std::int64_t{10}, std::int64_t{11}, std::int64_t{1000000}, INT64_MAX}) {
        EXPECT_EQ(multiplier_index_at_level(level), kLevels - 1) << level;
    }
    EXPECT_EQ(R::stake_after_loss(0.1, 3.0), 0.3);  // round(3 * 0.1, 2): 0.30000000000000004
}

TEST(Rules, ZeroStakeIsTheOneThatNeverMovesTheBalance) {
    // As the interpreter's `bet_amount == 0`: -0.0 is zero too; any cent, or a negative
    // stake, is not.
    EXPECT_TRUE(R::zero_stake(0.0));
    EXPECT_TRUE(R::zero_stake(-0.0));
    EXPECT_FALSE(R::zero_stake(0.01));
    EXPECT_FALSE(R::zero_stake(-0.01));
    EXPECT_FALSE(R::zero_stake(std::numeric_limits<double>::quiet_NaN()));
    // round(8 * 0.0006, 2) is 0.0: the stake of that base unit ends a session before it starts.
    EXPECT_TRUE(R::zero_stake(R::base_stake(0.0006)));
    EXPECT_FALSE(R::zero_stake(R::base_stake(0.0007)));
    // A loss at a multiplier of 1 keeps a cent; one that rounds the stake away gives zero.
    EXPECT_FALSE(R::zero_stake(R::stake_after_loss(0.01, 1.0)));
    EXPECT_TRUE(R::zero_stake(R::stake_after_loss(0.01, 0.4)));
}

TEST(Rules, CandidateFilter) {
    struct Case {
        double candidate, initial_balance, goal, max_loss;
        bool eligible;
    };
    const Case cases[] = {
        {5.0, 5.0, 5.0, 5.0, true},            // equal to every setting
        {5.0, 100.0, 4.99, 100.0, false},      // above the goal
        {5.0, 4.0, 100.0, 100.0, false},       // above the balance
        {5.0, 100.0, 100.0, 4.0, false},       // above the loss limit
        {0.0006, 100.0, 100.0, 100.0, false},  // round(0.0048, 2) is 0.0: a zero stake
        {0.0007, 100.0, 100.0, 100.0, true},   // round(0.0056, 2) is 0.01
        {-1.0, 100.0, 100.0, 100.0, true},     // a negative stake is not zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(R::eligible(c.candidate, c.initial_balance, c.goal, c.max_loss), c.eligible)
            << c.candidate;
    }
}

/// Amounts that record each operation, in the order the rules evaluate them.
struct Traced {
    std::string name;
};
struct TracePolicy {
    static inline std::vector<std::string> log;
    static Traced note(std::string s) {
        log.push_back(s);
        return {std::move(s)};
    }
    static Traced round2(const Traced& x) { return note("round(" + x.name + ")"); }
    static Traced plus(const Traced& a, const Traced& b) { return note(a.name + "+" + b.name); }
    static Traced minus(const Traced& a, const Traced& b) { return note(a.name + "-" + b.name); }
    static Traced times(int k, const Traced& x) { return note(std::to_string(k) + "*" + x.name); }
    template <int D>
    static Traced divide(const Traced& x) {
        return note(x.name + "/" + std::to_string(D));
    }
    static bool less(const Traced& a, const Traced& b) {
        note(a.name + "<" + b.name);
        return true;
    }
    static bool at_least(const Traced& a, const Traced& b) {
        note(a.name + ">=" + b.name);
        return true;
    }
    static bool at_most(const Traced& a, const Traced& b) {
        note(a.name + "<=" + b.name);
        return a.name != "big";
    }
    static bool is_zero(const Traced& x) {
        note(x.name + "==0");
        return false;
    }
};

TEST(Rules, OperandsInTheInterpretersOrder) {
    using T = SessionRules<TracePolicy>;
    auto& log = TracePolicy::log;
    log.clear();
    T::open(Traced{"u"}, Traced{"ib"}, Traced{"g"}, Traced{"ml"});
    EXPECT_EQ(log, (std::vector<std::string>{"round(ib)", "round(round(ib))", "round(round(ib))",
                                             "8*u", "round(8*u)", "round(ml)", "round(g)"}));
    log.clear();
    T::collect_hit(T::pay_stake(Traced{"b"}, Traced{"m"}), Traced{"m"});
    EXPECT_EQ(log, (std::vector<std::string>{"b-m", "round(b-m)", "m/8", "9*m/8",
                                             "round(b-m)+9*m/8", "round(round(b-m)+9*m/8)"}));
    log.clear();
    T::keeps_playing(Traced{"b"}, Traced{"m"}, Traced{"t"}, Traced{"f"});
    EXPECT_EQ(log, (std::vector<std::string>{"b<t", "b-m", "b-m>=f"}));
    log.clear();
    // The filter stops at the first test that fails; the stake is rounded only after all three.
    EXPECT_FALSE(T::eligible(Traced{"big"}, Traced{"ib"}, Traced{"g"}, Traced{"ml"}));
    EXPECT_EQ(log, (std::vector<std::string>{"big<=g"}));
    log.clear();
    EXPECT_TRUE(T::eligible(Traced{"c"}, Traced{"ib"}, Traced{"g"}, Traced{"ml"}));
    EXPECT_EQ(log, (std::vector<std::string>{"c<=g", "c<=ib", "c<=ml", "8*c", "round(8*c)",
                                             "round(8*c)==0"}));
}

using sim::cents_value;
using sim::CentsPolicy;
using sim::CentsRules;
using sim::exact_cents;
using sim::Money;
using sim::MoneyRules;

/// The cents of a float step's result: the two-decimal float it must be.
std::int64_t cents_of(double v) {
    const auto c = exact_cents(v == 0.0 ? 0.0 : v);  // -0.0 has the cents of 0
    EXPECT_TRUE(c.has_value()) << v;
    return c.value_or(INT64_MIN);
}

TEST(Rules, CentsStepsEqualTheFloats) {
    // Balances and stakes of either sign up to 2**36 cents, small ones often (where a hit's
    // eighths matter most), and thresholds at, next to and around the values compared.
    std::mt19937_64 g(20261225);
    const auto amount = [&g] {
        const int bits = static_cast<int>(g() % 37);
        const auto v = static_cast<std::int64_t>(g() >> (64 - bits - 1)) >> 1;
        return (g() & 1) != 0 ? -v : v;
    };
    int halves = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::int64_t n = amount(), m = amount() < 0 ? -amount() : amount();
        const double a = cents_value(n), b = cents_value(m);
        // The spin.
        const std::int64_t paid = CentsRules::pay_stake(n, m);
        ASSERT_EQ(paid, cents_of(FloatRules::pay_stake(a, b))) << n << " " << m;
        const CentsPolicy::Eighths total = CentsRules::hit_total(paid, m);
        if (CentsPolicy::is_half(total)) {
            ++halves;  // the doubles decide (see `hit_step`)
        } else {
            ASSERT_EQ(CentsPolicy::round2(total),
                      cents_of(FloatRules::collect_hit(cents_value(paid), b)))
                << n << " " << m;
            ASSERT_EQ(n + sim::hit_step(m).on_hit, CentsPolicy::round2(total));  // stake included
        }
        ASSERT_EQ(CentsRules::stake_after_loss(m, kSimulatorMultiplier),
                  cents_of(FloatRules::stake_after_loss(b, kSimulatorMultiplier)));
        ASSERT_EQ(CentsRules::reaches_mark(n, m), FloatRules::reaches_mark(a, b));
        // The loop's tests against thresholds near the values they compare.
        const double near[] = {a,
                               a - b,
                               std::nextafter(a - b, -INFINITY),
                               std::nextafter(a - b, INFINITY),
                               std::nextafter(a, INFINITY),
                               cents_value(n + static_cast<std::int64_t>(g() % 7) - 3),
                               cents_value(amount())};
        for (const double x : near) {
            const auto t = CentsPolicy::threshold(x);
            ASSERT_EQ(CentsRules::below_goal(n, t), FloatRules::below_goal(a, x)) << n << " " << x;
            ASSERT_EQ(CentsRules::reached(n, t), FloatRules::reached(a, x)) << n << " " << x;
            ASSERT_EQ(CentsRules::stake_fits(n, m, t), FloatRules::stake_fits(a, b, x))
                << n << " " << m << " " << x;
        }
    }
    EXPECT_GT(halves, 0);
}

TEST(Rules, CentsThresholdsBeyondTheCents) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double x : {inf, -inf, nan, 1e300, -1e300}) {
        const auto t = CentsPolicy::threshold(x);
        for (const std::int64_t n : {std::int64_t{-100000}, std::int64_t{0}, std::int64_t{12345}}) {
            EXPECT_EQ(CentsRules::below_goal(n, t), FloatRules::below_goal(cents_value(n), x));
            EXPECT_EQ(CentsRules::reached(n, t), FloatRules::reached(cents_value(n), x));
            EXPECT_EQ(CentsRules::stake_fits(n, std::int64_t{800}, t),
                      FloatRules::stake_fits(cents_value(n), 8.0, x));
        }
    }
}

TEST(Rules, HighestBalanceBelowTheGoal) {
    // The greatest cents balance the loop test still plays, and the next one reaches the goal,
    // on the goal's double: sums of two-decimal settings (which lie off the cents), the
    // doubles next to a cent's, and goals of either sign.
    std::mt19937_64 g(20270104);
    std::vector<double> goals = {110.0,       0.0,       -0.0,       0.01,   -0.01,
                                 300.1 + 0.2, 0.1 + 0.2, 1e9 + 0.07, -123.45};
    for (int i = 0; i < 20000; ++i) {
        const auto n = static_cast<std::int64_t>(g() % 2000000000) - 1000000000;
        const double base = cents_value(n);
        goals.push_back(base);
        goals.push_back(std::nextafter(base, INFINITY));
        goals.push_back(std::nextafter(base, -INFINITY));
        goals.push_back(base + cents_value(static_cast<std::int64_t>(g() % 100000)));
    }
    for (const double x : goals) {
        const auto t = CentsPolicy::threshold(x);
        const std::int64_t h = CentsRules::highest_below_goal(t);
        ASSERT_TRUE(FloatRules::below_goal(cents_value(h), x)) << x;
        ASSERT_FALSE(FloatRules::below_goal(cents_value(h + 1), x)) << x;
        ASSERT_EQ(CentsRules::below_goal(h, t), true);
        ASSERT_EQ(CentsRules::below_goal(h + 1, t), false);
    }
    // Beyond the cents, at once: every balance below an infinite or huge goal, none below
    // minus infinity, a huge negative goal or nan; each answer is the policy's own `less`.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double goal;
        std::int64_t highest;
    } beyond[] = {{inf, INT64_MAX},
                  {1e300, INT64_MAX - 1},
                  {-inf, INT64_MIN},
                  {-1e300, INT64_MIN},
                  {nan, INT64_MIN}};
    for (const auto& c : beyond) {
        const auto t = CentsPolicy::threshold(c.goal);
        const std::int64_t h = CentsRules::highest_below_goal(t);
        EXPECT_EQ(h, c.highest) << c.goal;
        EXPECT_TRUE(CentsRules::below_goal(h, t)) << c.goal;
        if (h < INT64_MAX) {
            EXPECT_FALSE(CentsRules::below_goal(h + 1, t)) << c.goal;
        }
    }
}

TEST(Rules, IntsStayIntsAndLeaveTheRangeAsNothing) {
    const Money one{1.0, true}, hundred{100.0, true};
    const auto o = MoneyRules::open(one, hundred, Money{10.0, true}, hundred);
    ASSERT_TRUE(o.stake && o.balance);
    EXPECT_EQ(*o.stake, (Money{8.0, true}));
    const auto paid = MoneyRules::pay_stake(o.balance, o.stake);
    EXPECT_EQ(*paid, (Money{92.0, true}));
    // A hit's true division makes the balance a float.
    EXPECT_EQ(*MoneyRules::collect_hit(paid, o.stake), (Money{101.0, false}));
    EXPECT_EQ(*MoneyRules::stake_after_loss(o.stake, kSimulatorMultiplier), (Money{16.0, true}));
    // An int of 2**52 or more is the interpreter's to hold.
    const Money big{4503599627370495.0, true};
    EXPECT_FALSE(MoneyRules::stake_after_loss(big, kSimulatorMultiplier).has_value());
    EXPECT_FALSE(MoneyRules::collect_hit(MoneyRules::pay_stake(std::nullopt, one), one));
    // Floats go to the doubles, round(x, 2) included.
    const Money f{0.1, false};
    EXPECT_EQ(*MoneyRules::base_stake(f), (Money{0.8, false}));
    EXPECT_TRUE(MoneyRules::eligible(f, hundred, hundred, hundred));
    EXPECT_FALSE(MoneyRules::eligible(Money{0.0006, false}, hundred, hundred, hundred));
    EXPECT_FALSE(MoneyRules::eligible(Money{101.0, true}, hundred, Money{200.0, true}, hundred));
}

}  // namespace
}  // namespace orvanta::rules
