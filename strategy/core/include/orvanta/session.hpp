// One simulated session: its constants after the opening, its locals, and one spin on the
// interpreter's values, as the rule book (rules.hpp) states them. The engines that play many
// spins at once are `play_in_cents` (cents_engine.hpp), `play_steps_in_units`
// (units_engine.hpp) and `play_batches` (session_batches.hpp); each gives what the spins one by
// one of `play_spin` give.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "orvanta/layouts.hpp"
#include "orvanta/money.hpp"
#include "orvanta/py_random.hpp"
#include "orvanta/rules.hpp"

namespace orvanta::sim {

/// The locals of a session that change from spin to spin.
struct SessionState {
    Money balance;
    Money last_balance;
    Money bet_amount;
    friend bool operator==(const SessionState&, const SessionState&) = default;
};

/// The same locals in cents.
struct CentsState {
    std::int64_t balance, last_balance, bet_amount;
};

inline std::optional<CentsState> state_cents(const SessionState& st) {
    const auto n = money_cents(st.balance);
    const auto last = money_cents(st.last_balance);
    const auto m = money_cents(st.bet_amount);
    if (!n || !last || !m) return std::nullopt;
    return CentsState{*n, *last, *m};
}

/// The same value of the same type, bit for bit (0.0 and -0.0 differ, a nan is itself).
inline bool identical(Money a, Money b) {
    return a.is_int == b.is_int &&
           std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}
inline bool identical(const SessionState& a, const SessionState& b) {
    return identical(a.balance, b.balance) && identical(a.last_balance, b.last_balance) &&
           identical(a.bet_amount, b.bet_amount);
}

/// The constants of a session after its opening roundings.
struct Session {
    Money initial_balance;  // round(initial_balance, 2)
    Money goal;             // round(goal, 2)
    Money max_loss;         // round(max_loss, 2)
    Money stake;            // round(8 * base_unit, 2), the stake a session starts with
    double target = 0.0;    // initial_balance + goal: the balance that reaches the goal
    double floor = 0.0;     // initial_balance - max_loss: the lowest balance a spin may leave
    // For the cents loop: the stake in cents (when it has cents), its hit step, and the
    // bounds of the two loop tests.
    std::optional<std::int64_t> stake_cents;
    HitStep stake_step{};
    CentsBounds target_bounds{}, floor_bounds{};
    // The state every session starts from, and its cents: most calls of the cents loop start
    // from there.
    SessionState opening{};
    std::optional<CentsState> opening_cents;
    // The win of the stake in cents when the stake is a positive multiple of 8 cents below
    // kCentsLimit (then every doubled stake wins exactly an eighth of itself), else 0.
    std::int64_t unit = 0;
};

/// A session's opening steps for the given arguments, or nothing when one of them leaves the
/// native range. The caller refuses a zero stake.
inline std::optional<Session> open_session(Money base_unit, Money initial_balance, Money goal,
                                           Money max_loss, SessionState& start) {
    Session s;
    const auto o = MoneyRules::open(base_unit, initial_balance, goal, max_loss);
    if (!o.initial_balance || !o.balance || !o.last_balance || !o.stake || !o.max_loss || !o.goal) {
        return std::nullopt;
    }
    const auto target = MoneyRules::target(o.initial_balance, o.goal);
    const auto floor = MoneyRules::floor(o.initial_balance, o.max_loss);
    if (!target || !floor) return std::nullopt;
    s.initial_balance = *o.initial_balance;
    s.goal = *o.goal;
    s.max_loss = *o.max_loss;
    s.stake = *o.stake;
    s.target = target->value;
    s.floor = floor->value;
    s.stake_cents = money_cents(s.stake);
    if (s.stake_cents) s.stake_step = hit_step(*s.stake_cents);
    s.target_bounds = cents_bounds(s.target);
    s.floor_bounds = cents_bounds(s.floor);
    start = SessionState{*o.balance, *o.last_balance, *o.stake};
    s.opening = start;
    s.opening_cents = state_cents(start);
    if (s.stake_cents && *s.stake_cents > 0 && *s.stake_cents % rules::kStake == 0 &&
        *s.stake_cents < kCentsLimit) {
        s.unit = *s.stake_cents / rules::kStake;
    }
    return s;
}

/// The highest balance in cents below the session's goal (the rule book's term, on the goal's
/// double and its bounds).
inline std::int64_t highest_below_goal(const Session& s) {
    return CentsRules::highest_below_goal(CentsPolicy::Threshold{s.target_bounds, s.target});
}

/// Both loop conditions: the goal not reached, and the next stake fits above the floor.
inline bool keeps_playing(const Session& s, const SessionState& st) {
    return rules::FloatRules::keeps_playing(st.balance.value, st.bet_amount.value, s.target,
                                            s.floor);
}

/// The simulator's winning numbers: the layout [1, 2, 26, 32].
inline constexpr NumberMask kSimulatorMask = winning_numbers(kSimulatorLayout);

/// Whether a drawn number is one of the simulator's winning numbers.
inline bool wins(int number) { return ((kSimulatorMask >> number) & 1U) != 0; }

enum class Outcome { yes, no, handoff, paused };

/// Whether the session reached its goal, once the loop has ended.
inline bool reached(const Session& s, const SessionState& st) {
    return rules::FloatRules::reached(st.balance.value, s.target);
}

/// One spin, on the interpreter's semantics throughout. All of the spin's values are computed
/// before the draw; when one of them leaves the native range the spin is not played (false).
/// The stake a hit at the mark brings back is the session's stake, round(8 * base_unit, 2),
/// computed once at the opening.
template <class Draw>
bool play_spin(const Session& s, SessionState& st, Draw& draw) {
    using R = MoneyRules;
    const auto after_stake = R::pay_stake(st.balance, st.bet_amount);
    if (!after_stake) return false;
    const auto on_hit = R::collect_hit(after_stake, st.bet_amount);
    const auto new_mark = R::new_mark(on_hit);
    const auto on_miss = R::stake_after_loss(st.bet_amount, rules::kSimulatorMultiplier);
    if (!on_hit || !new_mark || !on_miss) return false;
    if (wins(draw())) {
        st.balance = *on_hit;
        if (R::reaches_mark(on_hit, st.last_balance)) {
            st.last_balance = *new_mark;
            st.bet_amount = s.stake;
        }
    } else {
        st.balance = *after_stake;
        st.bet_amount = *on_miss;
    }
    return true;
}

/// Sessions played one after another from the opening state within the cents loop.
struct SessionCount {
    std::uint64_t wanted;        // sessions to play at most
    std::uint64_t finished = 0;  // sessions that ended
    std::uint64_t reached = 0;   // of those, the ones that reached the goal
};

/// The simulator's draws natively: the interpreter's generator, each draw reduced to whether
/// it wins.
static_assert(kSimulatorWinning == kSimulatorMask);
using SimulatorDraws = HitStream<kSimulatorMask>;

}  // namespace orvanta::sim
