// The rules of a session, stated once: every engine plays these.
//
// A session opens with round(initial_balance, 2) as its balance and high-water mark and
// round(8 * base_unit, 2) as its stake; before every spin it tests that the goal is not reached
// (balance < initial_balance + goal), that the stake fits above the loss limit
// (balance - bet_amount >= initial_balance - max_loss) and, at a live table, that a quarter of
// the stake is within the table's limit. A spin pays the stake (round(balance - bet_amount, 2));
// a hit returns nine eighths of it (round(balance + 9 * (bet_amount / 8), 2)), and a hit that
// reaches the mark moves the mark there (round(balance, 2)) and the stake back to the base
// stake; a loss multiplies the stake (round(prog * bet_amount, 2): 2 for the simulator, the
// level's multiplier at a live table). The session has reached its goal when
// balance >= initial_balance + goal. A zero stake would never move the balance: it ends a
// session (a first stake of zero is refused). The highest balance below the goal bounds every
// balance a spin is played from. The tuning scores a base unit only when it is at most the
// goal, the initial balance and the loss limit, in that order, and its stake is not zero.
//
// `SessionRules<P>` writes each of these steps once, as the interpreter evaluates it, over a
// number policy P: the representation an engine computes in. P supplies the interpreter's
// operations on its amounts, as static functions:
//
//     round2(x)                      round(x, 2)
//     plus(a, b), minus(a, b)        a + b, a - b (unrounded)
//     times(k, x)                    k * x, k an int or the representation's multiplier
//     divide<d>(x)                   x / d, the true division by the int d
//     less(a, b), at_least(a, b)     a < b, a >= b
//     at_most(a, b)                  a <= b
//     is_zero(x)                     x == 0
//     highest_below(t)               the greatest amount less than t (whole amounts only)
//
// The types may differ from step to step: an unrounded difference or a sum with eighths may be
// a type of its own, and a threshold that an amount is compared with may carry what the
// comparison needs. Every function is inline and resolved at compile time, so an engine that
// states its step through the rules pays nothing for it. `FloatPolicy` below is the
// interpreter's floats as doubles; `orvanta/money.hpp` holds the interpreter's int-or-float
// values (`MoneyPolicy`) and whole cents (`CentsPolicy`), where these steps have closed forms.
//
// A change of rule goes here. The engines whose speed rests on a particular rule (stakes that
// double, a hit that wins an eighth) take its constants from here and check them where they
// rely on them; the differential tests then show every engine against the spin by spin.
#pragma once

#include <cstdint>

#include "orvanta/layouts.hpp"
#include "orvanta/pyround.hpp"

namespace orvanta::rules {

/// A spin stakes this many base units...
inline constexpr int kStake = kStakeUnits;  // 8
/// ...and a hit returns this many eighths of the stake, the stake included.
inline constexpr int kHitReturn = kHitReturnUnits;  // 9
/// The simulator's multiplier after every loss.
inline constexpr int kSimulatorMultiplier = 2;
/// The table limit bounds round(bet_amount / 4, 2).
inline constexpr int kTableShare = 4;
/// The levels with a multiplier of their own; past the last one its multiplier applies again.
inline constexpr int kLevels = kProgressionLevels;  // 9

/// The index (0 to kLevels - 1) of the multiplier that the loss after `losses` losses since the
/// mark applies: a session at the mark is at level 1, each loss moves it a level up. Past level
/// 9 the multiplier of level 9 applies again (the loss limit and the table limit still end the
/// session).
constexpr int multiplier_index(std::uint64_t losses) {
    return losses < static_cast<std::uint64_t>(kLevels) ? static_cast<int>(losses) : kLevels - 1;
}

/// The same for a session at `level` (1 at the mark): the multiplier its next loss applies.
constexpr int multiplier_index_at_level(std::int64_t level) {
    return multiplier_index(level > 1 ? static_cast<std::uint64_t>(level - 1) : 0);
}

/// A session's amounts after its opening roundings, in the order the interpreter takes them.
template <class A>
struct Opening {
    A initial_balance;  // round(initial_balance, 2)
    A balance;          // round(initial_balance, 2), of the rounded one
    A last_balance;     // the same: the high-water mark
    A stake;            // round(8 * base_unit, 2)
    A max_loss;         // round(max_loss, 2)
    A goal;             // round(goal, 2)
};

template <class P>
struct SessionRules {
    // ---- The opening ----

    /// round(8 * base_unit, 2): the stake of a spin at the mark.
    template <class A>
    static constexpr auto base_stake(const A& base_unit) {
        return P::round2(P::times(kStake, base_unit));
    }

    /// The opening roundings of the four settings, in the interpreter's order.
    template <class A>
    static constexpr auto open(const A& base_unit, const A& initial_balance, const A& goal,
                               const A& max_loss) {
        const auto ib = P::round2(initial_balance);
        const auto balance = P::round2(ib);
        const auto last_balance = P::round2(ib);
        const auto stake = base_stake(base_unit);
        const auto ml = P::round2(max_loss);
        const auto g = P::round2(goal);
        return Opening<decltype(ib)>{ib, balance, last_balance, stake, ml, g};
    }

    /// initial_balance + goal: the balance that reaches the goal.
    template <class A, class B>
    static constexpr auto target(const A& initial_balance, const B& goal) {
        return P::plus(initial_balance, goal);
    }

    /// initial_balance - max_loss: the lowest balance a spin may leave.
    template <class A, class B>
    static constexpr auto floor(const A& initial_balance, const B& max_loss) {
        return P::minus(initial_balance, max_loss);
    }

    // ---- The loop's tests, evaluated in this order, each only while the ones before hold ----

    /// balance < initial_balance + goal.
    template <class A, class T>
    static constexpr bool below_goal(const A& balance, const T& target) {
        return P::less(balance, target);
    }

    /// balance - bet_amount >= initial_balance - max_loss.
    template <class A, class B, class F>
    static constexpr bool stake_fits(const A& balance, const B& bet, const F& floor) {
        return P::at_least(P::minus(balance, bet), floor);
    }

    /// round(bet_amount / 4, 2) <= the table's limit (a live table only).
    template <class B, class L>
    static constexpr bool within_table(const B& bet, const L& limit) {
        return P::at_most(P::round2(P::template divide<kTableShare>(bet)), limit);
    }

    /// bet_amount == 0: the zero stake, which would never move the balance again. It ends a
    /// session: a first stake of zero is refused, and a loss that rounds the stake to zero
    /// ends the live loop before that stake is placed.
    template <class B>
    static constexpr bool zero_stake(const B& bet) {
        return P::is_zero(bet);
    }

    /// The highest balance below the goal: the greatest amount for which `below_goal` holds,
    /// for a policy of whole amounts (`P::highest_below`, the cents).
    template <class T>
    static constexpr auto highest_below_goal(const T& target) {
        return P::highest_below(target);
    }

    /// The simulator's loop: the goal not reached and the stake fitting.
    template <class A, class B, class T, class F>
    static constexpr bool keeps_playing(const A& balance, const B& bet, const T& target,
                                        const F& floor) {
        return below_goal(balance, target) && stake_fits(balance, bet, floor);
    }

    // ---- One spin ----

    /// round(balance - bet_amount, 2): the stake leaves the balance.
    template <class A, class B>
    static constexpr auto pay_stake(const A& balance, const B& bet) {
        return P::round2(P::minus(balance, bet));
    }

    /// 9 * (bet_amount / 8): what a hit returns, the stake included.
    template <class B>
    static constexpr auto hit_return(const B& bet) {
        return P::times(kHitReturn, P::template divide<kStake>(bet));
    }

    /// balance + 9 * (bet_amount / 8), before its rounding, from the balance the stake left.
    template <class A, class B>
    static constexpr auto hit_total(const A& paid, const B& bet) {
        return P::plus(paid, hit_return(bet));
    }

    /// round(balance + 9 * (bet_amount / 8), 2): the balance after a hit.
    template <class A, class B>
    static constexpr auto collect_hit(const A& paid, const B& bet) {
        return P::round2(hit_total(paid, bet));
    }

    /// balance >= last_balance after a hit: the mark is reached; then the mark becomes
    /// `new_mark(balance)` and the stake `base_stake(base_unit)`. Short of it both stay.
    template <class A, class M>
    static constexpr bool reaches_mark(const A& balance, const M& last_balance) {
        return P::at_least(balance, last_balance);
    }

    /// round(balance, 2): the mark a hit that reaches it sets.
    template <class A>
    static constexpr auto new_mark(const A& balance) {
        return P::round2(balance);
    }

    /// round(prog * bet_amount, 2): the stake after a loss (prog 2 for the simulator, the
    /// level's multiplier at a live table).
    template <class K, class B>
    static constexpr auto stake_after_loss(const B& bet, const K& multiplier) {
        return P::round2(P::times(multiplier, bet));
    }

    // ---- The end ----

    /// balance >= initial_balance + goal: the session reached its goal.
    template <class A, class T>
    static constexpr bool reached(const A& balance, const T& target) {
        return P::at_least(balance, target);
    }

    // ---- The tuning ----

    /// Whether the tuning scores a candidate base unit: candidate <= goal, <= initial_balance
    /// and <= max_loss, on the settings as given, stopping at the first that fails; and a stake
    /// round(8 * candidate, 2) that is not zero, since a session at a zero stake never ends (it
    /// scores 0 without a session).
    template <class C, class A>
    static constexpr bool eligible(const C& candidate, const A& initial_balance, const A& goal,
                                   const A& max_loss) {
        return P::at_most(candidate, goal) && P::at_most(candidate, initial_balance) &&
               P::at_most(candidate, max_loss) && !zero_stake(base_stake(candidate));
    }
};

/// The interpreter's floats as doubles (an int amount below 2**53 is held as its double, which
/// every operation here keeps exact or rounds as the interpreter rounds the int's float). Its
/// round2 is the native form of `pyround.hpp`, for magnitudes below 2**51 / 100; callers keep
/// their amounts inside that range (outside it the value is returned unrounded).
struct FloatPolicy {
    static double round2(double x) {
        const auto r = orvanta::round2(x);
        return r ? *r : x;
    }
    static constexpr double plus(double a, double b) { return a + b; }
    static constexpr double minus(double a, double b) { return a - b; }
    static constexpr double times(double k, double x) { return k * x; }
    template <int D>
    static constexpr double divide(double x) {
        return x / D;
    }
    static constexpr bool less(double a, double b) { return a < b; }
    static constexpr bool at_least(double a, double b) { return a >= b; }
    static constexpr bool at_most(double a, double b) { return a <= b; }
    static constexpr bool is_zero(double x) { return x == 0.0; }
};

using FloatRules = SessionRules<FloatPolicy>;

}  // namespace orvanta::rules
