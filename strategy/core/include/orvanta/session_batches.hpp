// Whole sessions of the success percentage, played from the positions of the losing draws
// (loss_stream.hpp), one step for each run of wins and the loss after it.
//
// This is the step of `play_steps_in_units` (units_engine.hpp, where the closed forms are shown to
// give what the spins one by one give), in units of the base stake's win counted from the
// opening balance: the balance b, the win H = 2**level of the stake (the stake is 8H), the
// wins `need` short of the high-water mark, and the mark itself. A run of r wins reaches the
// mark when r >= need: the balance is then b + need * H + (r - need) before the loss (the
// base stake from the mark on), which leaves 8 units at level 1, 4 wins short. Short of the
// mark it is b + r * H, and the loss leaves (need - r + 9) / 2 wins at the next level. The
// choice between the two is as random as the draws, so it is made with conditional moves.
//
// The sessions are those whose every amount has cents and whose loop tests are decided in
// cents (`batch_plan`), so that a session ends only where a run would pass the goal (the win
// that reaches it is found in closed form) or where the stake does not fit before a run
// (decided on the interpreter's doubles near the floor, as `play_in_cents` does).
#pragma once

#include <bit>
#include <cstdint>
#include <optional>

#include "orvanta/loss_stream.hpp"
#include "orvanta/money.hpp"
#include "orvanta/platform.hpp"
#include "orvanta/session.hpp"
#include "orvanta/units_engine.hpp"

namespace orvanta::sim {

/// The constants of sessions played in batches, amounts in units from the opening balance.
struct BatchPlan {
    std::int64_t opening;     // the opening balance in cents
    std::int64_t unit;        // the base stake's win in cents
    std::int64_t fits;        // a balance less the stake at least this certainly fits the floor
    std::int64_t misses;      // at most this, certainly not; in between the doubles decide
    std::int64_t below_goal;  // the highest balance below the goal
    double floor;             // the floor as the loop test compares it
    UnitsPlan units;          // the same in cents, for `wins_to_goal` (no sessions counted)
};

/// The plan for a session's sessions, or nothing where they are left to `play_in_cents`: a
/// stake without whole units, an opening not at the base stake and the mark, a goal the cents
/// do not decide, a floor below zero (where balances could turn negative), an opening spin not
/// certainly played, or more than 2**32 units between floor and goal (which keeps every
/// product of the step far inside 64 bits).
inline std::optional<BatchPlan> batch_plan(const Session& s) {
    if (s.unit <= 0 || !s.stake_cents || !s.opening_cents) return std::nullopt;
    SessionCount probe{1};
    const UnitsPlan plan = units_plan(s, &probe);
    // A floor of at least zero: a stake that fits leaves no negative balance (a balance a cent
    // or more below the stake differs from it by about minus a cent in doubles too, which
    // fits no such floor).
    if (plan.sessions == nullptr || !plan.goal_ends || !(s.floor >= 0.0)) return std::nullopt;
    const std::int64_t opening = plan.opening.balance, unit = s.unit;
    // Floor division and ceiling by a positive unit, for values of either sign.
    const auto down = [unit](std::int64_t v) {
        return v >= 0 ? v / unit : -((-v + unit - 1) / unit);
    };
    const auto up = [unit](std::int64_t v) {
        return v >= 0 ? (v + unit - 1) / unit : -(-v / unit);
    };
    UnitsPlan units = plan;
    units.sessions = nullptr;  // `probe` is gone with this call
    BatchPlan p{opening,
                unit,
                up(s.floor_bounds.above - opening),
                down(s.floor_bounds.below - opening),
                down(highest_below_goal(s) - opening),
                s.floor,
                units};
    if (p.below_goal < 0 || UnitsSteps::after_loss(0, 1) < p.fits ||
        p.below_goal - p.fits >= (std::int64_t{1} << 32)) {
        return std::nullopt;
    }
    return p;
}

/// A session under way in `play_batches`: balance and mark in units from the opening balance
/// (the mark as 2 * mark + 1 once a win has reached it), the stake's win in units, and the wins
/// short of the mark.
struct BatchSession {
    std::int64_t balance = 0;
    std::int64_t mark = 0;
    std::int64_t win = 1;
    std::int64_t need = 0;
    /// No spin played yet: every spin played ends with a loss, which leaves the stake doubled
    /// at least once, so only the opening has the base stake's win.
    bool fresh() const { return win == 1; }
};

/// The session's locals as the interpreter would hold them, types included.
inline SessionState session_state(const Session& s, const BatchPlan& p, const BatchSession& u) {
    if (u.fresh()) return s.opening;
    const std::int64_t n = p.opening + u.balance * p.unit;
    const std::int64_t stake = UnitsSteps::stake(u.win) * p.unit;
    const bool moved = (u.mark & 1) != 0;
    // Short of the mark all along, the balance holds a win's gain exactly when a spin won.
    const bool won = moved || u.balance != -UnitsSteps::stake(u.win - 1);
    const bool bet_int = s.stake.is_int;
    SessionState st;
    st.balance = s.opening.balance.is_int && bet_int && !won
                     ? Money{static_cast<double>(n / 100), true}
                     : Money{cents_value(n), false};
    st.last_balance = moved ? Money{cents_value(p.opening + (u.mark >> 1) * p.unit), false}
                            : s.opening.last_balance;
    st.bet_amount =
        bet_int ? Money{static_cast<double>(stake / 100), true} : Money{cents_value(stake), false};
    return st;
}

/// Why `play_batches` stopped: the sessions wanted have ended; the budget is spent (at a
/// session's end, or within one, which a later call goes on with); the session under way is
/// left to the spins one by one (`session_state`), after a batch of draws without a loss.
enum class BatchStop { sessions, budget, handoff };

/// What `play_batches` did: why it stopped, and the spins it played.
struct BatchRun {
    BatchStop stop;
    std::uint64_t spins;
};

/// The locals of the step: the session under way and the draws taken.
struct BatchSteps {
    std::int64_t balance, mark, win, need;
    std::uint32_t next;
};

/// One step: the run of wins before the loss at draw `q` and the loss, where it certainly
/// stays below the goal (false, and nothing done, where it may not). The stake must fit.
ORVANTA_ALWAYS_INLINE bool batch_step(BatchSteps& s, std::uint32_t q, std::int64_t below) {
    const std::int64_t b = s.balance, win = s.win, need = s.need;
    const auto r = static_cast<std::int64_t>(q - s.next);  // the wins before the loss
    const std::int64_t gain = r * win;
    const std::int64_t beyond = r - need;  // at least 0 when the run reaches the mark
    const std::int64_t at_mark = b + need * win + beyond;
    std::int64_t peak = b + gain;
#if ORVANTA_INLINE_ASM
    // Conditional moves, whatever the compiler would make of the choices.
    __asm__("test %[beyond], %[beyond]\n\tcmovns %[at_mark], %[peak]"
            : [peak] "+r"(peak)
            : [beyond] "r"(beyond), [at_mark] "r"(at_mark)
            : "cc");
#else
    // Elsewhere masks: all ones when the run reaches the mark.
    const std::int64_t reaches = ~(beyond >> 63);
    peak ^= (peak ^ at_mark) & reaches;
#endif
    if (peak > below) [[unlikely]]
        return false;
    using U = UnitsSteps;
    std::int64_t after = U::after_loss(b, win) + gain, mark = s.mark, new_win = U::next_win(win),
                 new_need = U::need_after_loss(need - r);
    // From the mark on the stake is the base stake, whose win is one unit.
    const std::int64_t mark_after = 2 * at_mark + 1, base_after = U::after_loss(at_mark, 1);
#if ORVANTA_INLINE_ASM
    static constexpr std::int64_t kTwo = U::next_win(1), kFour = U::kNeedFromMark;
    __asm__(
        "test %[beyond], %[beyond]\n\t"
        "cmovns %[base_after], %[after]\n\t"
        "cmovns %[mark_after], %[mark]\n\t"
        "cmovns %[two], %[new_win]\n\t"
        "cmovns %[four], %[new_need]"
        : [after] "+r"(after), [mark] "+r"(mark), [new_win] "+r"(new_win), [new_need] "+r"(new_need)
        : [beyond] "r"(beyond), [base_after] "r"(base_after), [mark_after] "r"(mark_after),
          [two] "m"(kTwo), [four] "m"(kFour)
        : "cc");
#else
    after ^= (after ^ base_after) & reaches;
    mark ^= (mark ^ mark_after) & reaches;
    new_win ^= (new_win ^ U::next_win(1)) & reaches;
    new_need ^= (new_need ^ U::kNeedFromMark) & reaches;
#endif
    s = BatchSteps{after, mark, new_win, new_need, q + 1};
    return true;
}

/// A session's first spin, from the opening state, certainly played (`batch_plan`): a loss
/// (`q`, the next loss, is the next draw) is played here, so that the mark shows a move only
/// after a win (true), and a run of wins is left to the step (false), which moves the mark.
inline bool open_batch_session(BatchSteps& s, std::uint32_t q) {
    if (q != s.next) return false;
    using U = UnitsSteps;
    s = BatchSteps{U::after_loss(0, 1), 0, U::next_win(1), U::kNeedFromMark, s.next + 1};
    return true;
}

/// Steps from `at` on while the stake certainly fits and the run stays below the goal: returns
/// where it stopped. The entry after the positions must be `kBatchEnd`, where the loop stops
/// (a run of more than 2**31 wins, which no stream is long enough for, passes any goal). Kept
/// apart, so that its locals have the registers.
inline constexpr std::uint32_t kBatchEnd = 0xffffffffU;

ORVANTA_NOINLINE inline const std::uint32_t* batch_steps(const std::uint32_t* at, BatchSteps& steps,
                                                         std::int64_t fits, std::int64_t below) {
    BatchSteps s = steps;
    for (;;) {
        if (s.balance - UnitsSteps::stake(s.win) < fits) [[unlikely]]
            break;
        if (!batch_step(s, *at, below)) break;
        ++at;
        if (s.balance - UnitsSteps::stake(s.win) < fits) [[unlikely]]
            break;
        if (!batch_step(s, *at, below)) break;
        ++at;
    }
    steps = s;
    return at;
}

/// Plays sessions with the plan's settings on from `u`, counting those that end in `count`,
/// until `count.wanted` have ended, or at the first session end after `budget` spins, or
/// `budget` spins later within a session (left in `u`), and takes `budget` down by the spins
/// played (to 0 at most). `draws` goes on from the state after the last spin played. A session
/// that cannot go on is counted when the next call looks at it, if it stopped just there.
inline BatchRun play_batches(const BatchPlan& p, SimulatorDraws& draws, std::uint64_t& budget,
                             SessionCount& count, BatchSession& u) {
    if (count.finished >= count.wanted) return {BatchStop::sessions, 0};
    if (budget == 0) return {BatchStop::budget, 0};
    const SimdPaths paths = draws.paths();
    LossStream stream(draws.state(), paths);
    // The stream counts draws in 32 bits: it stays far below that.
    constexpr std::uint64_t kMostDraws = std::uint64_t{1} << 30;
    const std::uint64_t soft = budget < kMostDraws ? budget : kMostDraws;
    const std::uint64_t hard = soft < kMostDraws / 2 ? 2 * soft : kMostDraws;
    std::uint32_t positions[LossStream::kBatchRoom + 1];
    std::uint32_t* end = positions;
    const std::uint32_t* at = positions;
    BatchSteps s{u.balance, u.mark, u.win, u.need, 0};
    BatchStop stop = BatchStop::budget;
    for (;;) {
        if (at == end) {
            if (s.next >= hard) break;  // left under way
            end = stream.next_batch(positions, s.next);
            *end = kBatchEnd;
            at = positions;
            if (at == end) {  // a batch without a loss
                stop = BatchStop::handoff;
                break;
            }
        }
        // A session's first draw, where it loses (open_batch_session). Asked again of a first
        // run of wins that goes on past a batch, whose loss is never its first draw.
        if (s.win == 1 && open_batch_session(s, *at)) {
            ++at;
            continue;
        }
        at = batch_steps(at, s, p.fits, p.below_goal);
        if (at == end) continue;
        const std::int64_t left =
            s.balance - UnitsSteps::stake(s.win);  // the balance less the stake
        // Near the floor the interpreter's doubles decide; a stake that fits before the run fits
        // at every spin of it (the balance only grows, the stake only falls).
        const std::int64_t n = p.opening + s.balance * p.unit;
        const std::int64_t m = UnitsSteps::stake(s.win) * p.unit;
        const bool fits = left >= p.fits ||
                          (left > p.misses &&
                           rules::FloatRules::stake_fits(cents_value(n), cents_value(m), p.floor));
        if (fits && left < p.fits && batch_step(s, *at, p.below_goal)) {
            ++at;  // stopped for the floor only, and the stake fits
            continue;
        }
        if (fits) {
            // The goal is reached within the run: the win that reaches it.
            const std::int64_t wins =
                wins_to_goal(p.opening + s.balance * p.unit, s.win * p.unit, s.need,
                             static_cast<std::int64_t>(*at - s.next), p.units);
            if (wins == 0) {  // not decided in cents: not reached under the plan
                stop = BatchStop::handoff;
                break;
            }
            s.next += static_cast<std::uint32_t>(wins);
        }
        // The session ends: short of the goal where the stake does not fit.
        ++count.finished;
        count.reached += fits ? 1U : 0U;
        s = BatchSteps{0, 0, 1, 0, s.next};
        if (count.finished >= count.wanted) {
            stop = BatchStop::sessions;
            break;
        }
        if (s.next >= soft) break;
    }
    u = BatchSession{s.balance, s.mark, s.win, s.need};
    budget = budget > s.next ? budget - s.next : 0;
    draws = SimulatorDraws(stream.state_after(s.next), paths);
    return {stop, s.next};
}

}  // namespace orvanta::sim
