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
#include "orvanta/platform.hpp"
#include "orvanta/pyround.hpp"
#include "orvanta/rules.hpp"
#include "orvanta/session.hpp"
#include "orvanta/units_engine.hpp"

namespace orvanta::sim {

namespace cents_detail {

/// Whether an amount in cents lies strictly inside the cents range.
constexpr bool within_cents(std::int64_t v) {
    return static_cast<std::uint64_t>(v + kCentsLimit) <
           static_cast<std::uint64_t>(2 * kCentsLimit);
}

/// What a step leaves the loop to do: go on with the next step, or stop.
enum class Go { on, stop };

/// The window of winning flags with the simulator's draws, nothing with any other draws.
struct NoWindow {};
template <class Draw>
using WindowOf = std::conditional_t<std::is_same_v<Draw, SimulatorDraws>, HitWindow, NoWindow>;

template <class Draw>
WindowOf<Draw> window_of(Draw& draw) {
    if constexpr (std::is_same_v<Draw, SimulatorDraws>) {
        return HitWindow(draw);
    } else {
        return NoWindow{};
    }
}

/// The loop of `play_in_cents`: the session's locals in cents with what the interpreter's
/// values need besides (whether balance and bet are ints, a signed zero), and each kind of
/// step as a function of its own. Every step is inlined into `run`, so the locals are kept as
/// those of one function are.
template <class Draw>
class CentsLoop {
  public:
    static constexpr bool kRuns = std::is_same_v<Draw, SimulatorDraws>;

    /// The window and the plan are the caller's: no step hands the loop's own address to a
    /// call it does not inline, so its locals stay in registers.
    CentsLoop(const Session& s, const CentsState& from, const SessionState& st, Draw& draw,
              WindowOf<Draw>& hits, const UnitsPlan& plan, std::uint64_t budget,
              SessionCount* sessions)
        : s_(s),
          draw_(draw),
          hits_(hits),
          sessions_(sessions),
          plan_(plan),
          stake_(*s.stake_cents),
          target_(s.target_bounds),
          floor_(s.floor_bounds),
          run_below_(plan.run_below),
          run_end_(static_cast<std::uint64_t>(run_below_ < 0 ? 0 : run_below_ + 1)),
          bet_int_(st.bet_amount.is_int),
          opening_balance_int_(st.balance.is_int),
          n_(from.balance),
          last_(from.last_balance),
          m_(from.bet_amount),
          step_(hit_step(m_)),
          balance_int_(st.balance.is_int),
          spins_(budget) {}

    /// Plays until a loop test ends the last session to count, a spin leaves the cents, a
    /// signed zero balance comes up, or the spins run out.
    ORVANTA_ALWAYS_INLINE void run() {
        for (;;) {
            if constexpr (kRuns) {
                if (s_.unit > 0) steps_in_units();
                if (s_.stake_step.runs) runs_and_losses();
                const int run = hits_.wins_ahead();
                if (run > 0) {
                    if (run_of_wins(run)) continue;
                } else if (hits_.any()) {
                    if (loss_in_window() == Go::on) continue;
                    break;
                }
            }
            if (one_spin() == Go::stop) break;
        }
        if constexpr (kRuns) hits_.finish();
    }

    /// The spins left of the budget.
    ORVANTA_ALWAYS_INLINE std::uint64_t spins() const { return spins_; }

    /// The state the spins left, as the interpreter holds it (types included).
    ORVANTA_ALWAYS_INLINE void write_back(SessionState& st) const {
        st.balance = balance_int_ ? Money{static_cast<double>(n_ / 100), true}
                                  : Money{signed_zero_ ? zero_balance_ : cents_value(n_), false};
        if (moved_) {
            // round(balance, 2) of the balance that set the mark, which is that balance itself.
            st.last_balance =
                Money{signed_zero_ && last_ == n_ ? zero_balance_ : cents_value(last_), false};
        }
        st.bet_amount = Money{bet_value(m_), bet_int_};
    }

  private:
    using C = CentsRules;

    /// The bet as the interpreter holds it: the int m / 100, or the float nearest to m / 100.
    ORVANTA_ALWAYS_INLINE double bet_value(std::int64_t cents) const {
        return bet_int_ ? static_cast<double>(cents / 100) : cents_value(cents);
    }

    /// A stake of m whose runs of wins are played at once from a balance n (see `play_in_cents`).
    ORVANTA_ALWAYS_INLINE bool runs_from(std::int64_t n, std::int64_t m) const {
        return static_cast<std::uint64_t>(n) < run_end_ && C::pay_stake(n, m) >= floor_.above;
    }

    /// Whether the next spin is played: spins left, the amounts in cents, the goal not reached
    /// and the stake fitting above the floor. `over_` tells whether a loop test failed.
    ORVANTA_ALWAYS_INLINE bool plays() {
        over_ = false;
        if (spins_ == 0 || !within_cents(n_) || !within_cents(m_)) return false;
        over_ = true;
        if (!C::below_goal(n_, CentsPolicy::Threshold{target_, s_.target})) return false;
        over_ = !C::stake_fits(n_, m_, CentsPolicy::Threshold{floor_, s_.floor});
        return !over_;
    }

    /// After a spin that is not played: the next session when a loop test ended this one and
    /// one is left to play here, else the loop stops.
    ORVANTA_ALWAYS_INLINE Go after_the_end() { return over_ && next_session() ? Go::on : Go::stop; }

    /// Counts the session that the loop tests ended and starts the next one: false when none
    /// is left to play here.
    ORVANTA_ALWAYS_INLINE bool next_session() {
        if (sessions_ == nullptr) return false;
        const double balance = balance_int_ ? static_cast<double>(n_ / 100) : cents_value(n_);
        sessions_->reached += rules::FloatRules::reached(balance, s_.target) ? 1U : 0U;
        ++sessions_->finished;
        if (sessions_->finished == sessions_->wanted) return false;
        n_ = s_.opening_cents->balance;
        last_ = s_.opening_cents->last_balance;
        m_ = s_.opening_cents->bet_amount;
        step_ = hit_step(m_);
        balance_int_ = opening_balance_int_;
        moved_ = false;
        return true;
    }

    /// The steps in units (`play_steps_in_units`) where the state has them: a stake of the base
    /// stake times a power of two, the mark whole units above the balance (and above it, away
    /// from the base stake).
    ORVANTA_ALWAYS_INLINE void steps_in_units() {
        if (!(within_cents(n_) && within_cents(m_) && within_cents(last_) && m_ > 0 &&
              last_ >= n_)) {
            return;
        }
        const std::int64_t quotient = m_ / stake_;
        const std::int64_t deficit = (last_ - n_) / s_.unit;
        const int level = std::countr_zero(static_cast<std::uint64_t>(quotient));
        if (!(quotient * stake_ == m_ &&
              std::has_single_bit(static_cast<std::uint64_t>(quotient)) &&
              deficit * s_.unit == last_ - n_ && (deficit > 0 || level == 0))) {
            return;
        }
        UnitsState units{n_, deficit, level, m_};
        const std::uint64_t spins_before = spins_;
        const int position_before = hits_.position();
        std::uint64_t spins = spins_;
        const UnitsPlayed played = play_steps_in_units(hits_, plan_, units, spins);
        spins_ = spins;
        if (spins_ == spins_before && hits_.position() == position_before && !played.restarted) {
            return;
        }
        n_ = units.balance;
        m_ = units.stake;
        last_ = n_ + units.deficit * s_.unit;
        step_ = hit_step(m_);
        if (played.restarted) {
            balance_int_ = opening_balance_int_;
            moved_ = false;
        }
        moved_ = moved_ || played.moved;
        if (played.played) balance_int_ = balance_int_ && bet_int_ && !played.won;
    }

    /// The common step in one go, again and again: a run of r wins (r may be 0) and the loss
    /// after it, both in the window. It is taken only where it gives what the run step and the
    /// loss step give: the run is played whole (every spin of it starts at or below run_below,
    /// as the balance it ends at does), and the loss is certainly played (below the goal, the
    /// stake certainly fitting). The run moves to the base stake at the win that reaches the
    /// mark and, at the base stake, every later win moves the mark to its own balance; a run
    /// that starts at the base stake is the same with the base step throughout.
    ORVANTA_ALWAYS_INLINE void runs_and_losses() {
        const std::int64_t base_step = s_.stake_step.on_hit;
        for (;;) {
            const int r = hits_.wins_ahead();
            const std::int64_t h = step_.on_hit;
            if (r >= hits_.left() && hits_.refresh()) continue;  // the run goes on past it
            if (!(r < hits_.left() && spins_ > static_cast<std::uint64_t>(r) && step_.runs &&
                  runs_from(n_, m_))) {
                return;
            }
            std::int64_t run_n = n_ + r * h, run_m = m_;
            const bool mark = r > 0 && C::reaches_mark(run_n, last_);
            if (mark) {
                const std::int64_t to_mark = wins_to_mark(h);
                run_n = n_ + to_mark * h + (r - to_mark) * base_step;
                run_m = stake_;
            }
            if (!(run_n <= run_below_ && C::pay_stake(run_n, run_m) >= floor_.above)) {
                return;
            }
            if (mark) set_mark(run_n);
            balance_int_ = balance_int_ && r == 0 && bet_int_;
            lose(run_n, run_m);
            spins_ -= static_cast<std::uint64_t>(r) + 1;
            hits_.skip(r + 1);
        }
    }

    /// The wins of h from the balance to the one that reaches the mark (1 where the balance
    /// is at it already): ceil((last - n) / h).
    ORVANTA_ALWAYS_INLINE std::int64_t wins_to_mark(std::int64_t h) const {
        return C::reaches_mark(n_, last_) ? 1 : (last_ - n_ + h - 1) / h;
    }

    /// A hit at balance n reached the mark: the mark moves there.
    ORVANTA_ALWAYS_INLINE void set_mark(std::int64_t n) {
        last_ = C::new_mark(n);
        moved_ = true;
    }

    /// A loss from balance n at stake m: the stake is paid and doubled.
    ORVANTA_ALWAYS_INLINE void lose(std::int64_t n, std::int64_t m) {
        n_ = C::pay_stake(n, m);
        m_ = C::stake_after_loss(m, rules::kSimulatorMultiplier);
        step_ = hit_step(m_);
    }

    /// The run of wins ahead in the window (`run` of them, at least one) played at once, as far
    /// as it is certainly played (see `play_in_cents`): false, and nothing done, where it is not.
    ORVANTA_ALWAYS_INLINE bool run_of_wins(int run) {
        if (!(step_.runs && runs_from(n_, m_) && spins_ > 0)) [[unlikely]] {
            return false;
        }
        const std::int64_t h = step_.on_hit;
        std::int64_t k =
            spins_ < static_cast<std::uint64_t>(run) ? static_cast<std::int64_t>(spins_) : run;
        if (n_ + (k - 1) * h > run_below_) k = (run_below_ - n_) / h + 1;
        bool mark;
        if (m_ == stake_) {
            n_ += k * h;
            mark = C::reaches_mark(n_, last_);
        } else {
            // The mark is reached within the k wins when n + k h >= last; only then is the win
            // that reaches it, ceil((last - n) / h), looked for.
            mark = C::reaches_mark(n_ + k * h, last_);
            if (mark) {
                k = wins_to_mark(h);
                m_ = stake_;
                step_ = s_.stake_step;
            }
            n_ += k * h;
        }
        if (mark) set_mark(n_);
        balance_int_ = false;
        spins_ -= static_cast<std::uint64_t>(k);
        hits_.skip(static_cast<int>(k));
        return true;
    }

    /// The window's next draw loses: the stake is paid and doubled, where the spin is played.
    ORVANTA_ALWAYS_INLINE Go loss_in_window() {
        if (!plays()) return after_the_end();
        --spins_;
        lose(n_, m_);
        balance_int_ = balance_int_ && bet_int_;
        hits_.skip(1);
        return Go::on;
    }

    /// One spin by itself, from any draw: the stake paid, and a hit's return (its exact halves
    /// and a zero balance on the doubles) or the stake doubled.
    ORVANTA_ALWAYS_INLINE Go one_spin() {
        if (!plays()) return after_the_end();
        const std::int64_t left = C::pay_stake(n_, m_);
        --spins_;
        bool hit;
        if constexpr (kRuns) {
            hit = hits_.next();
        } else {
            hit = wins(draw_());
        }
        std::int64_t next_n = hit ? n_ + step_.on_hit : left;
        if (hit && (step_.tie || next_n == 0)) [[unlikely]] {
            next_n = hit_on_the_doubles(left);
        }
        n_ = next_n;
        balance_int_ = balance_int_ && bet_int_ && !hit;
        const bool mark = hit && C::reaches_mark(n_, last_);
        last_ = mark ? C::new_mark(n_) : last_;
        moved_ = moved_ || mark;
        // Branches rather than a choice between two steps' structs, which would take the
        // address of `step_` and keep every local of the loop in memory.
        if (mark) {
            m_ = stake_;
            step_ = s_.stake_step;
        } else if (!hit) {
            m_ = C::stake_after_loss(m_, rules::kSimulatorMultiplier);
            step_ = hit_step(m_);
        }
        return signed_zero_ ? Go::stop : Go::on;
    }

    /// A hit at an exact half, or one whose balance is zero, on the interpreter's doubles from
    /// the balance `left` the stake left: its cents, and a signed zero kept as the float.
    ORVANTA_ALWAYS_INLINE std::int64_t hit_on_the_doubles(std::int64_t left) {
        const double after_stake =
            balance_int_ && bet_int_ ? static_cast<double>(left / 100) : cents_value(left);
        const double value = hit_value(after_stake, bet_value(m_));
        signed_zero_ = value == 0.0 && std::signbit(value);
        zero_balance_ = value;
        return static_cast<std::int64_t>(std::nearbyint(value * 100.0));
    }

    /// round(balance + 9 * (bet_amount / 8), 2) on the doubles: a function of values alone, so
    /// that the compiler may keep it apart without the loop's locals leaving the registers.
    static double hit_value(double after_stake, double bet) {
        // The sum is far inside the native rounding's range.
        return *round2(rules::FloatRules::hit_total(after_stake, bet));
    }

    const Session& s_;
    Draw& draw_;
    WindowOf<Draw>& hits_;
    SessionCount* sessions_;
    const UnitsPlan& plan_;
    const std::int64_t stake_;
    const CentsBounds target_, floor_;  // the bounds of the loop tests, kept at hand
    // A run of wins plays spins from balances 0 to run_end - 1 only (see `play_in_cents`).
    const std::int64_t run_below_;
    const std::uint64_t run_end_;
    const bool bet_int_;
    const bool opening_balance_int_;
    std::int64_t n_, last_, m_;  // balance, mark and stake
    HitStep step_;               // the stake's hit step
    bool balance_int_;           // an int until a hit, or the first spin at a float bet
    bool moved_ = false;         // a hit has reached the mark
    // A hit whose balance rounds to zero may give -0.0, which has no cents: that spin ends
    // the loop with the exact float.
    double zero_balance_ = 0.0;
    bool signed_zero_ = false;
    bool over_ = false;    // a loop test failed
    std::uint64_t spins_;  // the spins left
};

}  // namespace cents_detail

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
/// goal is not reached before spin i while n + i h is at most `units_plan`'s run_below (the
/// highest balance below the goal, held inside the cents range), which also keeps every
/// balance within the cents range. The stake and its step change only at the win that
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
    const bool at_opening = identical(st, s.opening);
    const auto from = at_opening ? s.opening_cents : state_cents(st);
    if (!from || !s.stake_cents) return;
    if (!at_opening) sessions = nullptr;  // only sessions from the opening state
    auto hits = cents_detail::window_of(draw);
    const UnitsPlan plan = units_plan(s, sessions);
    cents_detail::CentsLoop<Draw> loop(s, *from, st, draw, hits, plan, budget, sessions);
    loop.run();
    if (loop.spins() == budget) return;  // nothing played: the state stays as it was, types too
    budget = loop.spins();
    loop.write_back(st);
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
