// The native session against hand-computed sequences, and its cents loop against the spin
// that follows the interpreter's operations one by one.
#include "orvanta/cents_engine.hpp"

#include "orvanta/py_random.hpp"
#include "orvanta/session_batches.hpp"
#include "paths.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvanta::sim {
namespace {

Money i(double v) { return Money{v, true}; }
Money f(double v) { return Money{v, false}; }

struct Scripted {
    std::vector<int> numbers;
    std::size_t used = 0;
    int operator()() { return numbers.at(used++); }
};

struct Uniform {
    std::mt19937 g;
    std::uint64_t used = 0;
    int operator()() {
        ++used;
        return static_cast<int>(g() % 37U);
    }
};

bool same(Money a, Money b) {
    return a.is_int == b.is_int &&
           std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

void expect_same(const SessionState& a, const SessionState& b) {
    EXPECT_TRUE(same(a.balance, b.balance)) << a.balance.value << " vs " << b.balance.value;
    EXPECT_TRUE(same(a.last_balance, b.last_balance))
        << a.last_balance.value << " vs " << b.last_balance.value;
    EXPECT_TRUE(same(a.bet_amount, b.bet_amount))
        << a.bet_amount.value << " vs " << b.bet_amount.value;
}

/// The session spin by spin, every operation as the interpreter does it.
template <class Draw>
Outcome reference_play(const Session& s, SessionState& st, Draw& draw) {
    while (keeps_playing(s, st)) {
        if (!play_spin(s, st, draw)) return Outcome::handoff;
    }
    return st.balance.value >= s.target ? Outcome::yes : Outcome::no;
}

Session opened(Money base_unit, Money ib, Money goal, Money max_loss, SessionState& st) {
    const auto s = open_session(base_unit, ib, goal, max_loss, st);
    EXPECT_TRUE(s.has_value());
    return *s;
}

TEST(Session, OpeningRoundsAndKeepsTypes) {
    SessionState st;
    const Session s = opened(f(0.1), i(500), f(50.004), f(250.005), st);
    EXPECT_TRUE(same(st.balance, i(500)));
    EXPECT_TRUE(same(st.bet_amount, f(0.8)));
    EXPECT_TRUE(same(s.goal, f(50.0)));
    EXPECT_TRUE(same(s.max_loss, f(250.0)));  // 250.005 is stored just below the half
    EXPECT_EQ(s.target, 550.0);
    EXPECT_EQ(s.floor, 250.0);
    SessionState big;
    EXPECT_FALSE(open_session(i(std::ldexp(1.0, 50)), i(1), i(1), i(1), big));  // 8 * 2**50
}

TEST(Session, LossThenHitsBackToTheMark) {
    // Base unit 1, balance 100: a miss leaves 92 and a stake of 16; four hits give 94, 96, 98
    // and 100, the stake staying 16; at 100 the mark is reached and the stake is 8 again.
    SessionState st;
    const Session s = opened(i(1), i(100), i(1000), i(1000), st);
    Scripted draws{{0}};
    ASSERT_TRUE(play_spin(s, st, draws));
    expect_same(st, {i(92), i(100), i(16)});
    draws = Scripted{{1, 36, 24, 26}};
    const std::vector<double> balances{94, 96, 98, 100};
    for (std::size_t k = 0; k < balances.size(); ++k) {
        ASSERT_TRUE(play_spin(s, st, draws));
        const bool at_mark = k + 1 == balances.size();
        expect_same(st, {f(balances[k]), at_mark ? f(100) : i(100), at_mark ? i(8) : i(16)});
    }
}

/// A session played on scripted draws: where it stops, after how many draws, in which state.
struct ScriptedCase {
    const char* what;
    Money base_unit, initial_balance, goal, max_loss;
    std::vector<int> numbers;
    std::uint64_t budget;
    Outcome outcome;
    std::size_t used;
    SessionState end;
};

TEST(Session, ScriptedSessions) {
    const double p40 = std::ldexp(1.0, 40);
    const std::vector<ScriptedCase> cases{
        {"base 1, balance 100, loss limit 24: 92 (stake 16), then 76 (stake 32); 76 - 32 is "
         "below the floor of 76, so the session ends with no after two draws",
         i(1),
         i(100),
         i(10),
         i(24),
         {0, 25, 1},
         100,
         Outcome::no,
         2,
         {i(76), i(100), i(32)}},
        {"base 0.1, balance 500.0: 499.2 + 0.9 = 500.1 is the mark; a miss leaves 499.3 at a "
         "stake of 1.6; 497.7 + 1.8 = 499.5 stays below the mark",
         f(0.1),
         f(500.0),
         i(50),
         i(250),
         {5, 0, 7},
         3,
         Outcome::paused,
         3,
         {f(499.5), f(500.1), f(1.6)}},
        {"stake 2**43 from 0 with a floor of -(2**52 - 1): three misses leave -56 * 2**40 at a "
         "stake of 64 * 2**40; a hit next would give about -5.3e13, past 2**51 / 100 where the "
         "native rounding stops, so that spin is not played and nothing is drawn for it",
         i(p40),
         i(0),
         i(1),
         i(std::ldexp(1.0, 52) - 1),
         {0, 0, 0, 0},
         100,
         Outcome::handoff,
         3,
         {i(-56 * p40), i(0), i(64 * p40)}},
        {"a balance of 22517998136852 - 8 + 9 is past 2**51 / 100: nothing is played",
         f(1.0),
         f(22517998136852.0),
         i(100),
         i(100),
         {1, 1, 1},
         100,
         Outcome::handoff,
         0,
         {f(22517998136852.0), f(22517998136852.0), f(8.0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionState st;
        const Session s = opened(c.base_unit, c.initial_balance, c.goal, c.max_loss, st);
        Scripted draws{c.numbers};
        std::uint64_t budget = c.budget;
        EXPECT_EQ(play(s, st, draws, budget), c.outcome);
        EXPECT_EQ(draws.used, c.used);
        expect_same(st, c.end);
    }
    for (const int n : {0, 25, 28, 31, 34}) EXPECT_FALSE(wins(n));
}

struct Settings {
    Money base_unit, initial_balance, goal, max_loss;
};

/// The native session for `c`, or nothing for a zero stake (which the simulator refuses before
/// playing).
std::optional<Session> playable(const Settings& c, SessionState& start) {
    auto s = open_session(c.base_unit, c.initial_balance, c.goal, c.max_loss, start);
    EXPECT_TRUE(s.has_value());
    if (s && s->stake.value == 0.0) s.reset();
    return s;
}

/// `play` to the session's end, resumed after every pause with a budget of `refill` spins.
template <class Draw>
Outcome play_to_end(const Session& s, SessionState& st, Draw& draw, std::uint64_t& budget,
                    std::uint64_t refill) {
    Outcome outcome;
    do {
        if (budget == 0) budget = refill;
        outcome = play(s, st, draw, budget);
    } while (outcome == Outcome::paused);
    return outcome;
}

/// Names the settings (and the session, when given) of the failures so far.
void report_settings(const Settings& c, int session = -1) {
    ADD_FAILURE() << "base " << c.base_unit.value << " ib " << c.initial_balance.value << " goal "
                  << c.goal.value << " max_loss " << c.max_loss.value
                  << (session >= 0 ? " session " + std::to_string(session) : std::string());
}

/// The cents loop, paused or not, ends in exactly the reference state with the same draws.
void expect_cents_loop_exact(const Settings& c, std::uint32_t seed, std::uint64_t pause_every) {
    SessionState start;
    const auto s = playable(c, start);
    if (!s) return;
    for (int session = 0; session < 20; ++session) {
        SessionState want = start, got = start;
        Uniform ref{std::mt19937(seed + static_cast<std::uint32_t>(session))};
        Uniform nat = ref;
        const Outcome expected = reference_play(*s, want, ref);
        std::uint64_t budget = pause_every;
        ASSERT_EQ(play_to_end(*s, got, nat, budget, pause_every), expected);
        ASSERT_EQ(nat.used, ref.used);
        expect_same(got, want);
        if (testing::Test::HasFailure()) return report_settings(c, session);
    }
}

TEST(Session, CentsLoopEqualsTheInterpretersSteps) {
    const std::vector<Settings> table{
        {f(0.1), i(500), i(50), i(250)},      {i(1), i(100), i(10), i(100)},
        {f(2.5), i(5000), i(1000), i(2000)},  {f(0.3), f(100.5), f(20.25), f(60.75)},
        {f(0.0625), i(50), i(10), i(40)},     {f(0.1875), f(7.3), f(3.0), f(7.3)},
        {f(0.015), f(0.5), f(2.0), f(30.0)},  {f(0.01), f(-3.25), f(1.5), f(5.0)},
        {f(-0.5), i(10), i(20), i(5)},        {f(1.005), f(99.99), f(0.01), f(99.99)},
        {f(0.125), f(0.03), f(0.5), f(10.0)}, {f(3.3333), i(1000), i(300), i(900)},
    };
    for (const auto& c : table) expect_cents_loop_exact(c, 7, 1U << 30);
    expect_cents_loop_exact(table[0], 11, 1);  // paused after every spin
    expect_cents_loop_exact(table[4], 13, 3);
}

TEST(Session, CentsLoopEqualsTheInterpretersStepsOnGeneratedSettings) {
    std::mt19937 g(99);
    std::uniform_int_distribution<int> decimals(0, 5), sign(0, 9);
    const auto amount = [&](double scale) {
        const double p = std::pow(10.0, decimals(g));
        const double v = std::round(std::uniform_real_distribution<double>(0, scale)(g) * p) / p;
        return sign(g) == 0 ? i(std::round(v)) : f(v);
    };
    for (int k = 0; k < 300; ++k) {
        Settings c{amount(3.0), amount(200.0), amount(60.0), amount(150.0)};
        if (sign(g) == 0) c.initial_balance.value = -c.initial_balance.value;
        expect_cents_loop_exact(c, static_cast<std::uint32_t>(k), 1U << 30);
    }
}

/// Random words and a random index.
MtState random_state(std::mt19937& g) {
    MtState state;
    for (auto& w : state.words) w = static_cast<std::uint32_t>(g());
    state.index = static_cast<int>(g() % 625U);
    return state;
}

/// The simulator's bit stream and the reference value stream, both from one random state
/// drawn from `g`, which then goes on giving the test's other random choices.
struct Streams {
    explicit Streams(std::uint32_t seed)
        : g(seed), opening(random_state(g)), native(opening), reference(opening) {}
    std::mt19937 g;
    MtState opening;
    SimulatorDraws native;
    RouletteStream reference;
};

/// Whole runs of sessions on the simulator's bit stream, paused now and then, against the
/// reference spins drawing one by one from the value stream: same outcomes, same states, and
/// the generator at the same position after every session.
void expect_runs_exact(const Settings& c, std::uint32_t seed) {
    Streams streams(seed);
    std::mt19937& g = streams.g;
    SimulatorDraws& native = streams.native;
    RouletteStream& reference = streams.reference;
    SessionState start;
    const auto s = playable(c, start);
    if (!s) return;
    for (int session = 0; session < 40; ++session) {
        SessionState got = start, want = start;
        const std::uint64_t pause = session % 5 == 0 ? 1 + g() % 9 : std::uint64_t{1} << 30;
        std::uint64_t budget = pause;
        const Outcome outcome = play_to_end(*s, got, native, budget, pause);
        ASSERT_EQ(outcome, reference_play(*s, want, reference));
        expect_same(got, want);
        ASSERT_EQ(native.state().index, reference.state().index);
        ASSERT_EQ(native.state().words, reference.state().words);
        if (testing::Test::HasFailure()) return report_settings(c, session);
        if (outcome == Outcome::handoff) return;
    }
}

/// Sessions one after another inside the cents loop (`SessionCount`) against the reference
/// sessions: the same count of goals, and the generator at the same position; a session the
/// loop leaves under way goes on with `play` to the reference's end.
void expect_session_count_exact(const Settings& c, std::uint32_t seed) {
    Streams streams(seed);
    std::mt19937& g = streams.g;
    SimulatorDraws& native = streams.native;
    RouletteStream& reference = streams.reference;
    SessionState start;
    const auto s = playable(c, start);
    if (!s) return;
    SessionState st = start;
    std::uint64_t budget = g() % 3 == 0 ? 1 + g() % 200 : std::uint64_t{1} << 30;
    SessionCount count{30};
    play_in_cents(*s, st, native, budget, &count);
    ASSERT_LE(count.finished, 30U);
    std::uint64_t reached = 0;
    for (std::uint64_t k = 0; k < count.finished; ++k) {
        SessionState want = start;
        reached += reference_play(*s, want, reference) == Outcome::yes ? 1U : 0U;
    }
    EXPECT_EQ(count.reached, reached);
    if (count.finished < 30) {
        SessionState want = start;
        const Outcome expected = reference_play(*s, want, reference);
        EXPECT_EQ(play_to_end(*s, st, native, budget, 1U << 30), expected);
        expect_same(st, want);
    }
    EXPECT_EQ(native.state().index, reference.state().index);
    EXPECT_EQ(native.state().words, reference.state().words);
    if (testing::Test::HasFailure()) report_settings(c);
}

TEST(Session, RunsOfWinsEqualTheSpinsOneByOne) {
    const std::vector<Settings> table{
        {f(0.1), i(500), i(50), i(250)},
        {i(1), i(100), i(10), i(100)},
        {f(2.5), i(5000), i(1000), i(2000)},
        {f(0.3), f(100.55), f(20.25), f(60.75)},
        {f(0.07), f(33.33), f(5.5), f(30.0)},
        {f(0.125), i(50), i(10), i(40)},
        {f(0.005), f(1.25), f(0.5), f(1.0)},
        {f(0.0625), f(7.3), f(3.0), f(7.3)},
        {f(1.005), f(99.99), f(0.01), f(99.99)},
        {f(-0.5), i(10), i(20), i(5)},
        {f(0.01), f(-3.25), f(1.5), f(5.0)},
        {i(3), i(0), i(1000), i(100000)},
        {f(0.5), i(100), f(std::numeric_limits<double>::infinity()),
         i(200)},                        // no goal: the stake limits the runs
        {f(0.1), i(500), i(0), i(250)},  // the goal reached from the start
    };
    for (std::size_t k = 0; k < table.size(); ++k) {
        expect_runs_exact(table[k], static_cast<std::uint32_t>(k));
        expect_session_count_exact(table[k], static_cast<std::uint32_t>(k));
    }
    std::mt19937 g(4242);
    std::uniform_int_distribution<int> decimals(0, 4), kind(0, 9);
    const auto amount = [&](double scale) {
        const double p = std::pow(10.0, decimals(g));
        const double v = std::round(std::uniform_real_distribution<double>(0, scale)(g) * p) / p;
        return kind(g) == 0 ? i(std::round(v)) : f(v);
    };
    for (std::uint32_t k = 0; k < 400; ++k) {
        Settings c{amount(3.0), amount(k % 2 ? 200.0 : 3000.0), amount(k % 3 ? 60.0 : 500.0),
                   amount(k % 2 ? 150.0 : 2000.0)};
        if (kind(g) == 0) c.initial_balance.value = -c.initial_balance.value;
        expect_runs_exact(c, 1000 + k);
        expect_session_count_exact(c, 5000 + k);
        if (testing::Test::HasFailure()) return;
    }
}

/// Draws counted.
template <class Draw>
struct Counted {
    Draw& draw;
    std::uint64_t used = 0;
    int operator()() {
        ++used;
        return draw();
    }
};

/// The steps in units, from the opening state of a fresh stream, counting up to 200
/// sessions: the same count of goals as the reference sessions spin by spin, the session under
/// way in the same state after the same number of spins, and the generator at the same
/// position.
std::uint64_t expect_steps_in_units_exact(const Settings& c, std::uint32_t seed) {
    Streams streams(seed);
    SessionState start;
    const auto s = playable(c, start);
    EXPECT_TRUE(s && s->unit > 0 && s->opening_cents);
    if (!s || s->unit == 0 || !s->opening_cents) return 0;
    SessionCount count{200};
    const UnitsPlan plan = units_plan(*s, &count);
    EXPECT_EQ(plan.sessions, &count);
    const std::uint64_t budget =
        streams.g() % 2 == 0 ? std::uint64_t{1} << 40 : 1 + streams.g() % 5000;
    std::uint64_t spins = budget;
    UnitsState st{s->opening_cents->balance, 0, 0, *s->stake_cents};
    HitWindow hits(streams.native);
    play_steps_in_units(hits, plan, st, spins);
    hits.finish();

    Counted<RouletteStream> reference{streams.reference};
    std::uint64_t reached = 0;
    for (std::uint64_t k = 0; k < count.finished; ++k) {
        SessionState want = start;
        reached += reference_play(*s, want, reference) == Outcome::yes ? 1U : 0U;
    }
    EXPECT_EQ(count.reached, reached);
    SessionState want = start;
    while (reference.used < budget - spins && keeps_playing(*s, want) &&
           play_spin(*s, want, reference)) {
    }
    EXPECT_EQ(reference.used, budget - spins);
    const auto cents = state_cents(want);
    EXPECT_TRUE(cents);
    if (!cents) return 0;
    EXPECT_EQ(st.balance, cents->balance);
    EXPECT_EQ(st.balance + st.deficit * s->unit, cents->last_balance);
    EXPECT_EQ(st.stake, cents->bet_amount);
    EXPECT_EQ(st.stake, *s->stake_cents << st.level);
    EXPECT_EQ(streams.native.state().index, streams.reference.state().index);
    EXPECT_EQ(streams.native.state().words, streams.reference.state().words);
    if (testing::Test::HasFailure()) report_settings(c);
    return count.finished;
}

TEST(Session, StepsInUnitsEqualTheSpinsOneByOne) {
    // Stakes of whole multiples of 8 cents: goals met on a balance exactly, floors at, above
    // and below zero, int and float amounts, long and short sessions.
    const std::vector<Settings> table{
        {f(0.1), i(500), i(50), i(250)},        {i(1), i(100), i(10), i(100)},
        {f(2.5), i(5000), i(1000), i(2000)},    {f(0.07), f(33.33), f(5.5), f(30.0)},
        {f(0.5), i(10), i(20), i(50)},          {f(0.01), f(5.0), f(1.0), f(4.99)},
        {f(0.25), f(100.13), f(0.37), f(99.5)}, {i(2), i(1000), i(1), i(1000)},
    };
    for (std::size_t k = 0; k < table.size(); ++k) {
        std::uint64_t sessions = 0;  // ended within the steps, over the seeds
        for (std::uint32_t seed = 0; seed < 4; ++seed) {
            sessions +=
                expect_steps_in_units_exact(table[k], static_cast<std::uint32_t>(100 * k) + seed);
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_GT(sessions, 0U) << "setting " << k;
    }
}

/// Sessions in batches, resumed call after call with budgets large and small, against the
/// reference sessions spin by spin: after every call the same sessions ended and goals
/// reached, the session under way in the same locals (types included), and the generator at
/// the same position. Returns the sessions ended, 0 where the settings have no batch plan.
std::uint64_t expect_batches_exact(const Settings& c, std::uint32_t seed, SimdPaths paths) {
    Streams streams(seed);
    SessionState start;
    const auto s = playable(c, start);
    const auto plan = s ? batch_plan(*s) : std::nullopt;
    if (!plan) return 0;
    SimulatorDraws native(streams.opening, paths);
    RouletteStream& reference = streams.reference;
    SessionCount count{150};
    BatchSession u;
    SessionState want = start;  // the reference's session under way
    std::uint64_t finished = 0, reached = 0;
    const auto end_session = [&] {
        ++finished;
        reached += want.balance.value >= s->target ? 1U : 0U;
        want = start;
    };
    for (int call = 0; count.finished < count.wanted; ++call) {
        std::uint64_t budget =
            streams.g() % 4 == 0 ? 1 + streams.g() % 400 : 1 + streams.g() % 40000;
        const BatchRun run = play_batches(*plan, native, budget, count, u);
        EXPECT_NE(run.stop, BatchStop::handoff);
        EXPECT_GT(run.spins, 0U);
        // A session that cannot go on ends before its next spin would be played.
        for (std::uint64_t k = 0; k < run.spins; ++k) {
            while (!keeps_playing(*s, want)) end_session();
            if (!play_spin(*s, want, reference)) {
                ADD_FAILURE() << "the reference left the native range";
                return 0;
            }
        }
        if (u.fresh() && !keeps_playing(*s, want)) end_session();
        EXPECT_EQ(count.finished, finished) << "call " << call;
        EXPECT_EQ(count.reached, reached) << "call " << call;
        if (u.fresh()) {
            expect_same(want, start);
        } else {
            expect_same(session_state(*s, *plan, u), want);
        }
        EXPECT_EQ(native.state().index, reference.state().index) << "call " << call;
        EXPECT_EQ(native.state().words, reference.state().words) << "call " << call;
        if (testing::Test::HasFailure()) {
            report_settings(c);
            return 0;
        }
    }
    return count.finished;
}

TEST(Session, BatchesEqualTheSpinsOneByOne) {
    // Whole units of stake, floors above zero: int and float amounts, goals met on a balance
    // exactly, stakes that fit the floor exactly, long and short sessions; every form of the
    // draws' work this processor can run.
    const std::vector<Settings> table{
        {f(0.1), i(500), i(50), i(250)},        {i(1), i(100), i(10), i(100)},
        {f(2.5), i(5000), i(1000), i(2000)},    {f(0.07), f(33.33), f(5.5), f(30.0)},
        {f(0.25), f(100.13), f(0.37), f(99.5)}, {i(1), i(1000), i(1), i(992)},
        {f(0.5), i(50), i(10), i(49)},          {f(0.5), f(64.0), f(0.5), f(32.0)},
    };
    for (const SimdPaths paths : runnable_paths()) {
        SCOPED_TRACE(paths_name(paths));
        for (std::size_t k = 0; k < table.size(); ++k) {
            const auto seed = static_cast<std::uint32_t>(100 * k);
            EXPECT_EQ(expect_batches_exact(table[k], seed, paths), 150U) << "setting " << k;
            if (testing::Test::HasFailure()) return;
        }
    }
}

/// A whole percentage's 10000 sessions: in batches resumed call after call (each call of a
/// budget as the module gives it), and in the cents loop with the general step between, as
/// before the batches (itself checked against the spins one by one above).
struct Percentage {
    std::uint64_t reached = 0;
    MtState state;
};

Percentage percentage_in_batches(const BatchPlan& plan, const MtState& from, SimdPaths paths) {
    SimulatorDraws draws(from, paths);
    SessionCount count{10000};
    BatchSession u;
    while (count.finished < count.wanted) {
        std::uint64_t budget = std::uint64_t{1} << 17;
        EXPECT_NE(play_batches(plan, draws, budget, count, u).stop, BatchStop::handoff);
    }
    return {count.reached, draws.state()};
}

Percentage percentage_in_cents(const Session& s, const SessionState& start, const MtState& from,
                               SimdPaths paths) {
    SimulatorDraws draws(from, paths);
    Percentage p;
    std::uint64_t played = 0, budget = std::uint64_t{1} << 40;
    while (played < 10000) {
        SessionState st = start;
        SessionCount count{10000 - played};
        play_in_cents(s, st, draws, budget, &count);
        played += count.finished;
        p.reached += count.reached;
        if (played == 10000) break;
        p.reached += play(s, st, draws, budget) == Outcome::yes ? 1U : 0U;
        ++played;
    }
    p.state = draws.state();
    return p;
}

TEST(Session, BatchesEqualTheCentsLoopOverWholePercentages) {
    // Millions of spins a setting, on every path: the same goals reached and the generator at
    // the same position after the last session.
    const std::vector<Settings> table{{f(0.1), i(500), i(50), i(250)},
                                      {i(1), i(100), i(10), i(100)},
                                      {f(0.07), f(33.33), f(5.5), f(30.0)}};
    std::mt19937 g(31);
    for (const Settings& c : table) {
        SessionState start;
        const auto s = playable(c, start);
        ASSERT_TRUE(s);
        const auto plan = batch_plan(*s);
        ASSERT_TRUE(plan);
        const MtState from = random_state(g);
        const Percentage want = percentage_in_cents(*s, start, from, SimdPaths{});
        for (const SimdPaths paths : runnable_paths()) {
            SCOPED_TRACE(paths_name(paths));
            const Percentage got = percentage_in_batches(*plan, from, paths);
            EXPECT_EQ(got.reached, want.reached);
            EXPECT_EQ(got.state.index, want.state.index);
            EXPECT_EQ(got.state.words, want.state.words);
            if (testing::Test::HasFailure()) return report_settings(c);
        }
    }
}

TEST(Session, BatchSessionsHoldTheInterpretersLocals) {
    // A session under way in batches, after spins that end in a loss, against the same spins
    // one by one: the mark's type stays the opening's until a win reaches it (also when the
    // balance comes back to the opening balance exactly), the balance an int for int amounts
    // until a win. Such states are rare where a batch stops, so they are made here.
    const std::vector<Settings> table{{i(1), i(100), i(10), i(100)},
                                      {f(0.1), i(500), i(50), i(250)},
                                      {i(2), f(3000.5), i(900), i(2990)}};
    const std::vector<std::string> scripts{"L",   "LL",      "WL",       "LWWWWL",
                                           "LWL", "WWLWWWL", "LWWWLLWL", "LLLLWWWWWWWWWWWWWL"};
    int checked = 0;
    for (const Settings& c : table) {
        SessionState start;
        const auto s = playable(c, start);
        ASSERT_TRUE(s);
        const auto plan = batch_plan(*s);
        ASSERT_TRUE(plan);
        for (const std::string& script : scripts) {
            SCOPED_TRACE(script);
            Scripted draws;
            std::vector<std::uint32_t> losses;
            for (std::size_t k = 0; k < script.size(); ++k) {
                draws.numbers.push_back(script[k] == 'W' ? 1 : 0);
                if (script[k] == 'L') losses.push_back(static_cast<std::uint32_t>(k));
            }
            SessionState want = start;
            bool plays = true;  // every spin of the script within the session
            for (std::size_t k = 0; k < script.size() && plays; ++k) {
                plays = keeps_playing(*s, want) && play_spin(*s, want, draws);
            }
            if (!plays) continue;
            ++checked;
            BatchSteps steps{0, 0, 1, 0, 0};
            std::size_t at = open_batch_session(steps, losses[0]) ? 1 : 0;
            for (; at < losses.size(); ++at)
                ASSERT_TRUE(batch_step(steps, losses[at], plan->below_goal));
            const BatchSession u{steps.balance, steps.mark, steps.win, steps.need};
            expect_same(session_state(*s, *plan, u), want);
        }
    }
    EXPECT_GT(checked, 20);
}

TEST(Session, BatchesEqualTheSpinsOneByOneOnGeneratedSettings) {
    std::mt19937 g(2027);
    std::uniform_int_distribution<int> decimals(0, 3), kind(0, 4);
    const auto amount = [&](double scale) {
        const double p = std::pow(10.0, decimals(g));
        const double v = std::round(std::uniform_real_distribution<double>(0, scale)(g) * p) / p;
        return kind(g) == 0 ? i(std::round(v)) : f(v);
    };
    const std::vector<SimdPaths> paths = runnable_paths();
    int planned = 0;
    for (int k = 0; k < 200; ++k) {
        // Base units of whole multiples of a cent, most stakes in whole units.
        const double cents = std::round(std::uniform_real_distribution<double>(1, 300)(g));
        const Settings c{kind(g) == 0 ? i(std::max(1.0, std::round(cents / 100))) : f(cents / 100),
                         amount(400.0), amount(80.0), amount(300.0)};
        const SimdPaths p = paths[static_cast<std::size_t>(k) % paths.size()];
        SCOPED_TRACE(paths_name(p));
        planned += expect_batches_exact(c, static_cast<std::uint32_t>(k), p) > 0 ? 1 : 0;
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(planned, 50);
}

TEST(Session, NonFiniteAmountsFollowTheFloats) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Settings> table{
        {f(inf), i(100), i(10), f(inf)},
        {f(0.5), i(100), f(inf), f(inf)},
        {f(0.5), i(100), f(std::numeric_limits<double>::quiet_NaN()), i(50)},
        {f(0.5), f(-inf), i(10), i(50)},
    };
    for (const auto& c : table) {
        SessionState want, got;
        const auto s = open_session(c.base_unit, c.initial_balance, c.goal, c.max_loss, want);
        ASSERT_TRUE(s.has_value());
        got = want;
        Uniform ref{std::mt19937(5)};
        Uniform nat = ref;
        std::uint64_t budget = 5000;
        const Outcome outcome = play(*s, got, nat, budget);
        if (outcome == Outcome::paused) {
            for (std::uint64_t k = 0; k < 5000; ++k) ASSERT_TRUE(play_spin(*s, want, ref));
        } else {
            EXPECT_EQ(outcome, reference_play(*s, want, ref));
        }
        EXPECT_EQ(nat.used, ref.used);
        expect_same(got, want);
    }
}

}  // namespace
}  // namespace orvanta::sim
