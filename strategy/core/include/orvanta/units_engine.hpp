// The units engine: each run of wins and the loss after it as one step, for stakes that are
// whole multiples of 8 cents, whose every win at level L gains exactly 2**L units of the base
// stake's win (`play_steps_in_units`, proved there), reading the simulator's draws through a
// window of winning flags (`HitWindow`). `play_in_cents` (cents_engine.hpp) calls it where the
// state has units, and `play_batches` (session_batches.hpp) takes the same step from the
// positions of the losing draws.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvanta/money.hpp"
#include "orvanta/rules.hpp"
#include "orvanta/session.hpp"

namespace orvanta::sim {

/// The upcoming draws of a `SimulatorDraws` stream as a window of at most 64 winning flags,
/// the next draw's in bit 0, zeros past the last. The stream's block is refilled only when a
/// draw is taken past its end, which is when the interpreter would need its next block.
class HitWindow {
  public:
    explicit HitWindow(SimulatorDraws& stream) : stream_(stream) { reset(stream.current()); }

    /// How many of the next draws win, in a row: at most the draws left in the window (the
    /// bits past them are zero), 0 when the next draw loses or the window is empty.
    int wins_ahead() const { return std::countr_zero(~window_); }

    /// Whether the window holds a draw: false only where the stream's block is all taken.
    bool any() const { return left_ > 0; }

    /// The draws in the window.
    int left() const { return left_; }

    /// Fills the window again from the next draw, when the block holds more draws than it
    /// shows: false when it already shows all it can.
    bool refresh() {
        if (left_ == 64 || end_ - pos_ == left_) return false;
        load();
        return true;
    }

    /// Passes over the next `k` draws (1 to those left in the window).
    void skip(int k) {
        window_ = (window_ >> 1) >> (k - 1);  // k may be 64
        left_ -= k;
        pos_ += k;
        if (left_ == 0) load();
    }

    /// Whether the next draw wins; refills the stream's block when it has none left.
    bool next() {
        if (left_ == 0) {
            stream_.take(pos_ - begin_);
            reset(stream_.pending());
        }
        const bool hit = (window_ & 1U) != 0;
        skip(1);
        return hit;
    }

    /// Hands the position back to the stream.
    void finish() { stream_.take(pos_ - begin_); }

    /// The block's winning flags, the next draw and the block's end (see `Pending`).
    const std::uint64_t* bits() const { return bits_; }
    int position() const { return pos_; }
    int end() const { return end_; }

    /// Moves on to draw `pos` of the block (from `position()` to `end()`).
    void move_to(int pos) {
        pos_ = pos;
        load();
    }

    /// Takes the stream's next block, the block's draws all passed over.
    void next_block() {
        stream_.take(end_ - begin_);
        reset(stream_.pending());
    }

  private:
    void reset(SimulatorDraws::Pending p) {
        bits_ = p.bits;
        begin_ = pos_ = p.first;
        end_ = p.last;
        load();
    }
    void load() {
        left_ = end_ - pos_ < 64 ? end_ - pos_ : 64;
        if (left_ == 0) {
            window_ = 0;
            return;
        }
        const auto word = static_cast<std::size_t>(pos_ / 64);
        const int bit = pos_ % 64;
        window_ = bits_[word] >> bit;
        if (bit != 0) window_ |= bits_[word + 1] << (64 - bit);
    }

    SimulatorDraws& stream_;
    const std::uint64_t* bits_ = nullptr;
    int begin_ = 0, pos_ = 0, end_ = 0;  // the block's draws: taken before, next, end
    std::uint64_t window_ = 0;
    int left_ = 0;  // draws in the window
};

/// The rule book's steps on a state kept as the stake's win h in cents (the stake is
/// kStake * h: a hit wins an eighth of its stake) and the wins `need` short of the mark, for
/// `play_steps_in_units` and `play_batches`. A loss pays the stake and multiplies it, and its
/// win with it; the wins needed after it have a closed form for a multiplier of 2 (see
/// `play_steps_in_units`), which the levels' powers of two rest on.
struct UnitsSteps {
    static_assert(rules::kSimulatorMultiplier == 2, "the levels' wins are powers of two");
    static_assert(rules::kHitReturn == rules::kStake + 1, "a hit wins an eighth of its stake");
    /// The stake of a win of h.
    static constexpr std::int64_t stake(std::int64_t h) { return rules::kStake * h; }
    /// The balance n after a loss at a win of h.
    static constexpr std::int64_t after_loss(std::int64_t n, std::int64_t h) {
        return CentsRules::pay_stake(n, stake(h));
    }
    /// The win after a loss at a win of h.
    static constexpr std::int64_t next_win(std::int64_t h) {
        return CentsRules::stake_after_loss(h, rules::kSimulatorMultiplier);
    }
    /// The wins short of the mark after a loss that came `short_of` wins short of it:
    /// ceil((short_of + kStake) / 2).
    static constexpr std::int64_t need_after_loss(std::int64_t short_of) {
        return (short_of + rules::kStake + 1) >> 1;
    }
    /// The wins short of the mark after a loss at the mark, at the base stake's win.
    static constexpr std::int64_t kNeedFromMark = rules::kStake / rules::kSimulatorMultiplier;
};

/// The state of a session in units of the base stake's win, for `play_steps_in_units`: the
/// balance in cents, the deficit (the mark minus the balance, in units: the mark is
/// balance + deficit * unit), the stake's level (the stake is 8 * unit * 2**level cents) and the
/// stake in cents. Away from the base stake (level 0) the deficit is above 0.
struct UnitsState {
    std::int64_t balance;
    std::int64_t deficit;
    int level;
    std::int64_t stake;
};

/// The constants of `play_steps_in_units`: the unit, the highest balance a run may reach
/// (every spin of it below the goal), the floor's bounds in cents, the least balance in cents
/// that reaches the goal (when `goal_ends`: the goal in the cents range), and the sessions to
/// count with the state each starts from.
struct UnitsPlan {
    std::int64_t unit;
    std::int64_t run_below;
    CentsBounds floor;
    std::int64_t goal;
    bool goal_ends;
    SessionCount* sessions;
    UnitsState opening;
};

/// What the steps in units did besides the state, for the session under way: whether a win
/// moved the mark, whether a spin won, whether a spin was played at all, and whether sessions
/// ended before it (then the flags are the new session's).
struct UnitsPlayed {
    bool moved = false;
    bool won = false;
    bool played = false;
    bool restarted = false;
};

/// The win of a run of r wins at which the balance reaches the goal, counted from 1, when the
/// run does so; 0 when it does not, or when that is not decided here. From a balance n, with
/// a win of h cents and `need` wins short of the mark (`play_steps_in_units`): the balance
/// only grows in a run, first `need` wins of h to the mark, then one unit a win.
inline std::int64_t wins_to_goal(std::int64_t n, std::int64_t h, std::int64_t need, std::int64_t r,
                                 const UnitsPlan& plan) {
    if (!plan.goal_ends || r < need) return 0;
    if (need > 0 && n + (need - 1) * h >= plan.goal) return 0;
    const std::int64_t at_mark = n + need * h;
    if (at_mark >= plan.goal) return at_mark < kCentsLimit ? need : 0;
    const std::int64_t more = (plan.goal - at_mark + plan.unit - 1) / plan.unit;
    if (need + more > r || at_mark + more * plan.unit >= kCentsLimit) return 0;
    return need + more;
}

/// Each run of wins and the loss after it as one step, from the window's next draw on, while
/// the step is certainly played whole: in the spins left, every spin of the run certainly
/// below the goal with its stake fitting (the stake only falls and the balance only grows in a
/// run, so the first spin's stake fitting is enough, the loss's included), the balance not
/// negative (no win gives a zero, which may carry a sign). These are the conditions of the
/// run-and-loss step of `play_in_cents`, whose proof this rests on. A run that goes on past the
/// block is played up to its end and the next block taken, where the next spin is certainly
/// played (the interpreter takes its next block then, too). With `plan.sessions`, a session
/// that certainly ends (the stake certainly not fitting, the goal certainly reached within a
/// run) is counted and the next one starts from `plan.opening`, except the last one wanted.
///
/// With the stake a multiple of 8 cents every win at level L gains exactly h = 2**L units
/// (an eighth of the stake), so a run of r wins reaches the mark exactly when r >= need,
/// need = ceil(deficit / 2**L) being the wins it is short of; the stake is the base stake from
/// there, each later win gains one unit and moves the mark with it. The loss then pays the
/// stake and doubles it. Short of the mark, it leaves a deficit of 2**L * (need - r + 8) - e
/// with 0 <= e < 2**L at the next level, whose wins needed are ceil((need - r + 8) / 2)
/// whatever e is; from the mark it leaves 8 units, 4 wins at the next level. The state is
/// kept so (balance and mark in cents, h in cents, need) and converted once at each end. The
/// losses are found from the complement of the winning flags, one bit cleared a step, and the
/// choices are masks: the common step's only branch is the one that leaves it.
inline UnitsPlayed play_steps_in_units(HitWindow& hits, const UnitsPlan& plan, UnitsState& st,
                                       std::uint64_t& spins) {
    UnitsPlayed played;
    const std::uint64_t* bits = hits.bits();
    int next = hits.position(), end = hits.end();
    const std::int64_t unit = plan.unit;
    std::int64_t n = st.balance, mark = st.balance + st.deficit * unit;
    using U = UnitsSteps;
    std::int64_t h = st.stake / rules::kStake;
    std::int64_t need = (st.deficit + (std::int64_t{1} << st.level) - 1) >> st.level;
    const std::int64_t run_below = plan.run_below, floor_above = plan.floor.above;
    // A stake that fits above a floor of at least 0 leaves a positive balance, and keeps the
    // stake below the balance, so in the cents range: one test for the three.
    const std::int64_t fit_above = floor_above > 0 ? floor_above : 0;
    // The draws the spins left reach to, counted as the block's draws are.
    const auto budget = static_cast<std::int64_t>(spins < kCentsLimit ? spins : kCentsLimit);
    std::int64_t stop = next + budget;
    auto word = static_cast<std::size_t>(next / 64);
    // The losses from `next` on; past `end` the flags are zero, so a loss shows at `end`.
    std::uint64_t losses = ~bits[word] & (~std::uint64_t{0} << (next % 64));
    std::int64_t wins = 0;  // the runs' wins, bit 16 on for a run that reached the mark
    bool any = false;
    // A run of r wins without the loss: whether it reaches the mark, and the balance after.
    const auto play_run = [&](std::int64_t r) {
        const bool reach = r >= need;
        wins |= reach ? r << 16 : r;
        if (reach) {
            n += need * (h - unit) + r * unit;
            mark = n;
            h = unit;
            need = 0;
        } else {
            n += r * h;
            need -= r;
        }
    };
    for (;;) {
        {
            const std::int64_t limit = stop < end ? stop : end;
            const int first = next;
            for (;;) {
                // The next word as a selection: the word ends about every ninth loss, too
                // irregularly for a branch. (A word without losses is rare.)
                const std::uint64_t following = ~bits[word + 1];
                const bool empty = losses == 0;
                word += empty ? 1 : 0;
                losses = empty ? following : losses;
                while (losses == 0) [[unlikely]]
                    losses = ~bits[++word];
                const int q = static_cast<int>(word * 64) + std::countr_zero(losses);
                const std::int64_t r = q - next;  // the wins before the loss
                // All ones when the run reaches the mark (r >= need). Whether it does is as
                // random as the draws: the choices below are masks rather than branches.
                const std::int64_t reach = (need + ~r) >> 63;
                const std::int64_t to_mark = need * (h - unit) + r * unit;  // reaching it
                const std::int64_t gain = r * h ^ ((r * h ^ to_mark) & reach);
                const std::int64_t peak = n + gain;  // the balance the loss is played from
                const std::int64_t win = h ^ ((h ^ unit) & reach);  // the stake's win then
                if (!((q < limit) & (n - U::stake(h) >= fit_above) & (peak <= run_below))) break;
                wins |= r | ((r & reach) << 16);  // r < 2**16
                n = U::after_loss(peak, win);
                mark = mark ^ ((mark ^ peak) & reach);
                h = U::next_win(win);
                const std::int64_t short_of = U::need_after_loss(need - r);
                need = short_of ^ ((short_of ^ U::kNeedFromMark) & reach);
                next = q + 1;
                losses &= losses - 1;
            }
            any = any || next != first;
        }
        while (losses == 0) losses = ~bits[++word];
        const int q = static_cast<int>(word * 64) + std::countr_zero(losses);
        const bool crosses = q >= end;
        const std::int64_t r = (crosses ? end : q) - next;  // the wins before the loss
        const bool reach = r >= need;
        const std::int64_t peak = n + (reach ? need * (h - unit) + r * unit : r * h);
        const bool plays = next + r < stop && n >= 0 && h < kCentsLimit / rules::kStake &&
                           n - U::stake(h) >= floor_above && peak <= run_below;
        if (plays && !crosses) {
            // A step the common case leaves out (a floor below 0): the run, then the loss.
            play_run(r);
            n = U::after_loss(n, h);
            h = U::next_win(h);
            need = U::need_after_loss(need);
            next = q + 1;
            losses &= losses - 1;
            any = true;
            continue;
        }
        if (plays) {
            // The run's wins to the block's end, then the next block.
            play_run(r);
            any = any || r > 0;
            stop -= end;
            hits.move_to(end);
            hits.next_block();
            bits = hits.bits();
            end = hits.end();
            // The next spin is certainly played (its balance below the goal, its stake
            // fitting, a spin left): it is played here, so that no block is taken without a
            // draw from it.
            if ((bits[0] & 1U) != 0) {
                play_run(1);
            } else {
                n = U::after_loss(n, h);
                h = U::next_win(h);
                need = U::need_after_loss(need);
            }
            any = true;
            next = 1;
            word = 0;
            losses = ~bits[0] & ~std::uint64_t{1};
            continue;
        }
        // Where a session certainly ends: the stake not fitting before the run, or the goal
        // reached within it.
        SessionCount* const sessions = plan.sessions;
        if (sessions == nullptr || sessions->finished + 1 >= sessions->wanted || next >= stop ||
            n <= -kCentsLimit || n > run_below || h >= kCentsLimit / rules::kStake) {
            break;
        }
        if (n - U::stake(h) <= plan.floor.below) {
            // Not reached: the balance is certainly below the goal.
        } else if (n - U::stake(h) >= floor_above && n >= 0) {
            const std::int64_t to_goal = wins_to_goal(n, h, need, r, plan);
            if (to_goal == 0 || next + to_goal >= stop) break;
            ++sessions->reached;
            next += static_cast<int>(to_goal);
        } else {
            break;
        }
        ++sessions->finished;
        n = plan.opening.balance;
        mark = n;
        h = unit;
        need = 0;
        wins = 0;
        any = false;
        played.restarted = true;
    }
    spins -= static_cast<std::uint64_t>(budget - (stop - next));
    hits.move_to(next);
    st = UnitsState{n, (mark - n) / unit,
                    std::countr_zero(static_cast<std::uint64_t>(h)) -
                        std::countr_zero(static_cast<std::uint64_t>(unit)),
                    U::stake(h)};
    played.moved = (wins >> 16) != 0;
    played.won = wins != 0;
    played.played = any;
    return played;
}

/// The constants of `play_steps_in_units` for a session, counting the sessions that end in
/// `sessions` when given (all of them from the opening state, whose mark is its balance).
inline UnitsPlan units_plan(const Session& s, SessionCount* sessions) {
    const CentsBounds target = s.target_bounds;
    const std::int64_t stake = s.stake_cents ? *s.stake_cents : 0;
    // Every spin of a run starts certainly below the goal (and so in the cents range).
    const std::int64_t run_below = target.below < kCentsLimit ? target.below : kCentsLimit - 1;
    UnitsPlan plan{
        s.unit, run_below, s.floor_bounds, 0, false, nullptr, UnitsState{0, 0, 0, stake}};
    if (target.below > -kCentsLimit && target.below < kCentsLimit - 1) {
        // The loop test decides the goal on the balance alone: below it exactly up to the
        // highest balance below the goal, and the next cent is the least that reaches it.
        const std::int64_t goal = highest_below_goal(s) + 1;
        plan.goal = goal;
        plan.goal_ends = goal < kCentsLimit;
        plan.run_below = goal - 1 < kCentsLimit - 1 ? goal - 1 : kCentsLimit - 1;
    }
    if (sessions != nullptr && s.opening_cents &&
        s.opening_cents->last_balance == s.opening_cents->balance &&
        s.opening_cents->bet_amount == stake) {
        plan.sessions = sessions;
        plan.opening.balance = s.opening_cents->balance;
    }
    return plan;
}

}  // namespace orvanta::sim
