// The cents engine: spins in whole cents while every amount stays below kCentsLimit, with the
// closed forms of the rule book in cents (`CentsPolicy`, money.hpp), runs of wins played at
// once from the simulator's draws, and steps in units (units_engine.hpp) where the state has
// them; `play` goes on spin by spin (`play_spin`) where the cents end.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "orvanta/money.hpp"
#include "orvanta/pyround.hpp"
#include "orvanta/rules.hpp"
#include "orvanta/session.hpp"
#include "orvanta/units_engine.hpp"

namespace orvanta::sim {

/// Spins in cents while every amount stays below kCentsLimit: each step is the rule book's in
/// cents (`CentsRules`, whose closed forms are proved at `CentsPolicy`), the hit's step cached
/// per stake (`hit_step`). The exact halves of a hit, and a hit whose balance is zero, are
/// computed with the interpreter's doubles (`FloatRules`).
///
/// With the simulator's own draws (`SimulatorDraws`) a run of wins is played at once where
/// that provably gives what the spins one by one give. At a stake of m with a hit step
/// h = `step.on_hit` > 0 (no tie), from a balance n >= 0, every win of the run adds exactly h
/// and none gives a zero balance. The balance only grows, so a stake that fits before the
/// first spin (decided in cents, n - m >= floor.above) fits before every later one; and the
/// goal is certainly not reached before spin i while n + i h <= target.below, which also keeps
/// every balance within the cents range. The stake and its step change only at the win that
/// reaches the mark (n + i h >= last); at the base stake they change to themselves, and every
/// win from the first that reaches the mark moves the mark to its own balance, so the mark
/// ends at the last balance of the run when that reaches it. Away from the base stake the run
/// stops at the win that reaches the mark, with the stake back at the base.
///
/// With `sessions`, a session that the loop tests end is counted there, and while sessions
/// are left the loop goes on with the next one from the opening state (`st` must hold it at
/// the call); `st` ends as the state of the session under way.
template <class Draw>
void play_in_cents(const Session& s, SessionState& st, Draw& draw, std::uint64_t& budget,
                   SessionCount* sessions = nullptr) {
    const auto from = identical(st, s.opening) ? s.opening_cents : state_cents(st);
    if (!from || !s.stake_cents) return;
    std::int64_t n = from->balance, last = from->last_balance, m = from->bet_amount;
    if (!identical(st, s.opening)) sessions = nullptr;  // only sessions from the opening state
    const std::int64_t stake = *s.stake_cents;
    const bool bet_int = st.bet_amount.is_int;
    bool balance_int = st.balance.is_int;  // an int until a hit, or the first spin at a float bet
    // The bet as the interpreter holds it: the int m / 100, or the float nearest to m / 100.
    const auto bet_value = [&](std::int64_t cents) {
        return bet_int ? static_cast<double>(cents / 100) : cents_value(cents);
    };
    bool moved = false;  // a hit has reached the mark
    // A hit whose balance rounds to zero may give -0.0, which has no cents: that spin ends
    // the loop with the exact float.
    double zero_balance = 0.0;
    bool signed_zero = false;
    std::uint64_t spins = budget;  // a local: the loop keeps it in a register
    constexpr bool kRuns = std::is_same_v<Draw, SimulatorDraws>;
    struct NoWindow {};
    auto hits = [&] {
        if constexpr (kRuns) {
            return HitWindow(draw);
        } else {
            return NoWindow{};
        }
    }();
    using C = CentsRules;
    const CentsBounds target = s.target_bounds, floor = s.floor_bounds;
    // A run of wins plays spins from balances 0 to run_end - 1 only (see above).
    const std::int64_t run_below = target.below < kCentsLimit ? target.below : kCentsLimit - 1;
    const auto run_end = static_cast<std::uint64_t>(run_below < 0 ? 0 : run_below + 1);
    HitStep step = hit_step(m);
    const bool opening_balance_int = balance_int;
    const UnitsPlan plan = units_plan(s, sessions);
    // Counts the session that the loop tests ended and starts the next one: false when
    // none is left to play here.
    const auto next_session = [&]() {
        if (sessions == nullptr) return false;
        const double balance = balance_int ? static_cast<double>(n / 100) : cents_value(n);
        sessions->reached += rules::FloatRules::reached(balance, s.target) ? 1U : 0U;
        ++sessions->finished;
        if (sessions->finished == sessions->wanted) return false;
        n = s.opening_cents->balance;
        last = s.opening_cents->last_balance;
        m = s.opening_cents->bet_amount;
        step = hit_step(m);
        balance_int = opening_balance_int;
        moved = false;
        return true;
    };
    const auto within = [](std::int64_t v) {
        return static_cast<std::uint64_t>(v + kCentsLimit) <
               static_cast<std::uint64_t>(2 * kCentsLimit);
    };
    // Whether the next spin is played: spins left, the amounts in cents, the goal not reached
    // and the stake fitting above the floor.
    bool over = false;  // a loop test failed
    const auto plays = [&]() {
        over = false;
        if (spins == 0 || !within(n) || !within(m)) return false;
        over = true;
        if (!C::below_goal(n, CentsPolicy::Threshold{target, s.target})) return false;
        over = !C::stake_fits(n, m, CentsPolicy::Threshold{floor, s.floor});
        return !over;
    };
    for (;;) {
        if constexpr (kRuns) {
            // The common step in one go: a run of r wins (r may be 0) and the loss after it,
            // both in the window. It is taken only where it gives what the run step and the
            // loss step below give: the run is played whole (every spin of it starts at or
            // below run_below, as the balance it ends at does), and the loss is certainly
            // played (below the goal, the stake certainly fitting). The run moves to the base
            // stake at the win that reaches the mark and, at the base stake, every later win
            // moves the mark to its own balance; a run that starts at the base stake is the
            // same with the base step throughout.
            if (s.unit > 0 && within(n) && within(m) && within(last) && m > 0 && last >= n) {
                // The steps in units where the state has them: a stake of the base stake
                // times a power of two, the mark whole units above the balance (and above
                // it, away from the base stake).
                const std::int64_t quotient = m / stake;
                const std::int64_t deficit = (last - n) / s.unit;
                const int level = std::countr_zero(static_cast<std::uint64_t>(quotient));
                if (quotient * stake == m &&
                    std::has_single_bit(static_cast<std::uint64_t>(quotient)) &&
                    deficit * s.unit == last - n && (deficit > 0 || level == 0)) {
                    UnitsState units{n, deficit, level, m};
                    const std::uint64_t spins_before = spins;
                    const int position_before = hits.position();
                    const UnitsPlayed played = play_steps_in_units(hits, plan, units, spins);
                    if (spins != spins_before || hits.position() != position_before ||
                        played.restarted) {
                        n = units.balance;
                        m = units.stake;
                        last = n + units.deficit * s.unit;
                        step = hit_step(m);
                        if (played.restarted) {
                            balance_int = opening_balance_int;
                            moved = false;
                        }
                        moved = moved || played.moved;
                        if (played.played) balance_int = balance_int && bet_int && !played.won;
                    }
                }
            }
            if (s.stake_step.runs) {
                const std::int64_t base_step = s.stake_step.on_hit;
                for (;;) {
                    const int r = hits.wins_ahead();
                    const std::int64_t h = step.on_hit;
                    if (r >= hits.left() && hits.refresh()) continue;  // the run goes on past it
                    if (!(r < hits.left() && spins > static_cast<std::uint64_t>(r) && step.runs &&
                          static_cast<std::uint64_t>(n) < run_end &&
                          C::pay_stake(n, m) >= floor.above)) {
                        break;
                    }
                    std::int64_t run_n = n + r * h, run_m = m;
                    const bool mark = r > 0 && C::reaches_mark(run_n, last);
                    if (mark) {
                        const std::int64_t to_mark =
                            C::reaches_mark(n, last) ? 1 : (last - n + h - 1) / h;
                        run_n = n + to_mark * h + (r - to_mark) * base_step;
                        run_m = stake;
                    }
                    if (!(run_n <= run_below && C::pay_stake(run_n, run_m) >= floor.above)) break;
                    if (mark) {
                        last = C::new_mark(run_n);
                        moved = true;
                    }
                    balance_int = balance_int && r == 0 && bet_int;
                    n = C::pay_stake(run_n, run_m);
                    m = C::stake_after_loss(run_m, rules::kSimulatorMultiplier);
                    step = hit_step(m);
                    spins -= static_cast<std::uint64_t>(r) + 1;
                    hits.skip(r + 1);
                }
            }
            const int run = hits.wins_ahead();
            if (run > 0) {
                if (step.runs && static_cast<std::uint64_t>(n) < run_end &&
                    C::pay_stake(n, m) >= floor.above && spins > 0) [[likely]] {
                    const std::int64_t h = step.on_hit;
                    std::int64_t k = spins < static_cast<std::uint64_t>(run)
                                         ? static_cast<std::int64_t>(spins)
                                         : run;
                    if (n + (k - 1) * h > run_below) k = (run_below - n) / h + 1;
                    bool mark;
                    if (m == stake) {
                        n += k * h;
                        mark = C::reaches_mark(n, last);
                    } else {
                        // The mark is reached within the k wins when n + k h >= last; only
                        // then is the win that reaches it, ceil((last - n) / h), looked for.
                        mark = C::reaches_mark(n + k * h, last);
                        if (mark) {
                            k = C::reaches_mark(n, last) ? 1 : (last - n + h - 1) / h;
                            m = stake;
                            step = s.stake_step;
                        }
                        n += k * h;
                    }
                    if (mark) {
                        last = C::new_mark(n);
                        moved = true;
                    }
                    balance_int = false;
                    spins -= static_cast<std::uint64_t>(k);
                    hits.skip(static_cast<int>(k));
                    continue;
                }
            } else if (hits.any()) {
                // The next draw loses: the stake is paid and doubled.
                if (!plays()) {
                    if (over && next_session()) continue;
                    break;
                }
                --spins;
                n = C::pay_stake(n, m);
                m = C::stake_after_loss(m, rules::kSimulatorMultiplier);
                step = hit_step(m);
                balance_int = balance_int && bet_int;
                hits.skip(1);
                continue;
            }
        }
        if (!plays()) {
            if (over && next_session()) continue;
            break;
        }
        const std::int64_t left = C::pay_stake(n, m);
        --spins;
        bool hit;
        if constexpr (kRuns) {
            hit = hits.next();
        } else {
            hit = wins(draw());
        }
        std::int64_t next_n = hit ? n + step.on_hit : left;
        if (hit && (step.tie || next_n == 0)) [[unlikely]] {
            const double after_stake =
                balance_int && bet_int ? static_cast<double>(left / 100) : cents_value(left);
            // The sum is far inside the native rounding's range.
            const double value = *round2(rules::FloatRules::hit_total(after_stake, bet_value(m)));
            signed_zero = value == 0.0 && std::signbit(value);
            zero_balance = value;
            next_n = static_cast<std::int64_t>(std::nearbyint(value * 100.0));
        }
        n = next_n;
        balance_int = balance_int && bet_int && !hit;
        const bool mark = hit && C::reaches_mark(n, last);
        last = mark ? C::new_mark(n) : last;
        moved = moved || mark;
        const std::int64_t doubled = C::stake_after_loss(m, rules::kSimulatorMultiplier);
        const HitStep doubled_step = hit_step(doubled);
        m = mark ? stake : (hit ? m : doubled);
        step = mark ? s.stake_step : (hit ? step : doubled_step);
        if (signed_zero) break;
    }
    if constexpr (kRuns) hits.finish();
    if (spins == budget) return;  // nothing played: the state stays as it was, types too
    budget = spins;
    st.balance = balance_int ? Money{static_cast<double>(n / 100), true}
                             : Money{signed_zero ? zero_balance : cents_value(n), false};
    if (moved) {
        // round(balance, 2) of the balance that set the mark, which is that balance itself.
        st.last_balance = Money{signed_zero && last == n ? zero_balance : cents_value(last), false};
    }
    st.bet_amount = Money{bet_value(m), bet_int};
}

/// Plays on from `st` until the session ends (yes or no), a spin would leave the native range
/// (handoff: `st` is the state before that spin), or `budget` spins have been played (paused).
template <class Draw>
Outcome play(const Session& s, SessionState& st, Draw& draw, std::uint64_t& budget) {
    while (keeps_playing(s, st)) {
        if (budget == 0) return Outcome::paused;
        play_in_cents(s, st, draw, budget);
        if (!keeps_playing(s, st)) break;
        if (budget == 0) return Outcome::paused;
        if (!play_spin(s, st, draw)) return Outcome::handoff;
        --budget;
    }
    return reached(s, st) ? Outcome::yes : Outcome::no;
}

}  // namespace orvanta::sim
