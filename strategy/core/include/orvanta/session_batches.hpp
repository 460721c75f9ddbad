// Whole sessions of the success percentage, played from the positions of the losing draws
// (loss_stream.hpp), one step for each run of wins and the loss after it.
//
// This is the step of `play_steps_in_units` (session.hpp, where the closed forms are shown to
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
#include "orvanta/session.hpp"

namespace orvanta::sim {

/// The constants of sessions played in batches, amounts in units from the opening balance.
struct BatchPlan {
    std::int64_t opening;     // the opening balance in cents
    std::int64_t unit;        // the base stake's win in cents
    std::int64_t fits;        // a balance less the stake at least this certainly fits the floor
    std::int64_t misses;      // at most this, certainly not; in between the doubles decide
    std::int64_t below_goal;  // the highest balance below the goal
    double floor;             // the floor as the loop test compares it
};

/// The plan for a session's sessions, or nothing where they are left to `play_in_cents`: a
/// stake without whole units, an opening not at the base stake and the mark, a goal or a floor
/// the cents do not decide (a floor near or below zero, where balances could be negative), an
/// opening spin not certainly played, or more than 2**32 units between floor and goal (which
/// keeps every product of the step far inside 64 bits).
inline std::optional<BatchPlan> batch_plan(const Session& s) {
    if (s.unit <= 0 || !s.stake_cents || !s.opening_cents) return std::nullopt;
    SessionCount probe{1};
    const UnitsPlan plan = units_plan(s, &probe);
    if (plan.sessions == nullptr || !plan.goal_ends || s.floor_bounds.below < 0) return std::nullopt;
    const std::int64_t opening = plan.opening.balance, unit = s.unit;
    // Floor division and ceiling by a positive unit, for values of either sign.
    const auto down = [unit](std::int64_t v) { return v >= 0 ? v / unit : -((-v + unit - 1) / unit); };
    const auto up = [unit](std::int64_t v) { return v >= 0 ? (v + unit - 1) / unit : -(-v / unit); };
    BatchPlan p{opening, unit, up(s.floor_bounds.above - opening), down(s.floor_bounds.below - opening),
                down(plan.run_below - opening), s.floor};
    if (p.below_goal < 0 || -8 < p.fits || p.below_goal - p.fits >= (std::int64_t{1} << 32)) {
        return std::nullopt;
    }
    return p;
}

/// A session under way in `play_batches`: balance and mark in units from the opening balance
/// (the mark as 2 * mark + 1 once a win has reached it), the stake's win in units, and the wins
/// short of the mark. `fresh`: no spin played yet.
struct BatchSession {
    std::int64_t balance = 0;
    std::int64_t mark = 0;
    std::int64_t win = 1;
    std::int64_t need = 0;
    bool fresh = true;
};

/// The session's locals as the interpreter would hold them, types included.
inline SessionState session_state(const Session& s, const BatchPlan& p, const BatchSession& u) {
    if (u.fresh) return s.opening;
    const std::int64_t n = p.opening + u.balance * p.unit;
    const std::int64_t stake = 8 * u.win * p.unit;
    const bool moved = (u.mark & 1) != 0;
    // Short of the mark all along, the balance holds a win's gain exactly when a spin won.
    const bool won = moved || u.balance != -8 * (u.win - 1);
    const bool bet_int = s.stake.is_int;
    SessionState st;
    st.balance = s.opening.balance.is_int && bet_int && !won ? Money{static_cast<double>(n / 100), true}
                                                             : Money{cents_value(n), false};
    st.last_balance = moved ? Money{cents_value(p.opening + (u.mark >> 1) * p.unit), false} : s.opening.last_balance;
    st.bet_amount = bet_int ? Money{static_cast<double>(stake / 100), true} : Money{cents_value(stake), false};
    return st;
}

/// Why `play_batches` stopped: the sessions wanted have ended; the budget is spent (at a
/// session's end, or within one, which a later call goes on with); the session under way is
/// left to the spins one by one (`session_state`), after a batch of draws without a loss.
enum class BatchStop { sessions, budget, handoff };

/// Plays sessions with the plan's settings on from `u`, counting those that end in `count`,
/// until `count.wanted` have ended, or at the first session end after `budget` spins, or
/// `budget` spins later within a session (left in `u`), and takes `budget` down by the spins
/// played (to 0 at most). `draws` goes on from the state after the last spin played.
inline BatchStop play_batches(const BatchPlan& p, SimulatorDraws& draws, std::uint64_t& budget,
                              SessionCount& count, BatchSession& u) {
    if (count.finished >= count.wanted) return BatchStop::sessions;
    if (budget == 0) return BatchStop::budget;
    const SimdPaths paths = draws.paths();
    LossStream stream(draws.state(), paths);
    // The stream counts draws in 32 bits: it stays far below that.
    constexpr std::uint64_t kMostDraws = std::uint64_t{1} << 30;
    const std::uint64_t soft = budget < kMostDraws ? budget : kMostDraws;
    const std::uint64_t hard = soft < kMostDraws / 2 ? 2 * soft : kMostDraws;
    std::uint32_t positions[LossStream::kBatchRoom];
    const std::uint32_t* at = positions;
    const std::uint32_t* end = positions;
    std::int64_t b = u.balance, mark = u.mark, win = u.win, need = u.need;
    bool fresh = u.fresh;
    std::uint32_t next = 0;  // the draws taken
    const std::int64_t fits = p.fits, below = p.below_goal;
    std::uint64_t finished = count.finished, reached = count.reached;
    const auto restart = [&] {
        b = 0;
        mark = 0;
        win = 1;
        need = 0;
        fresh = true;
    };
    // A session's first spin, certainly played (`batch_plan`): a loss is played here, so that
    // the mark shows a move only after a win; a win is the step's.
    BatchStop stop = BatchStop::budget;
    const auto open = [&] {
        if (at == end) return;  // after the next batch is made
        if (*at == next) {
            b = -8;
            win = 2;
            need = 4;
            ++next;
            ++at;
        }
        fresh = false;
    };
    for (;;) {
        if (at == end) [[unlikely]] {
            if (next >= hard) break;  // left under way
            end = stream.next_batch(positions, next);
            at = positions;
            if (at == end) {  // a batch without a loss
                stop = BatchStop::handoff;
                break;
            }
            if (fresh) open();
            continue;
        }
        const std::uint32_t q = *at;
        const auto r = static_cast<std::int64_t>(q - next);  // the wins before the loss
        const std::int64_t left = b - 8 * win;                // the balance less the stake
        if (left < fits) [[unlikely]] {
            const bool fit = left > p.misses &&
                             cents_value(p.opening + b * p.unit) - cents_value(8 * win * p.unit) >= p.floor;
            if (!fit) {
                // The stake does not fit: the session ends short of the goal.
                ++finished;
                restart();
                if (finished >= count.wanted) {
                    stop = BatchStop::sessions;
                    break;
                }
                if (next >= soft) break;
                open();
                continue;
            }
        }
        const std::int64_t gain = r * win;
        const std::int64_t beyond = r - need;  // at least 0 when the run reaches the mark
        const std::int64_t at_mark = b + need * win + beyond;
        std::int64_t peak = b + gain;
        std::int64_t after = left + gain, new_mark = mark, new_win = 2 * win, new_need = (9 - beyond) >> 1;
        const std::int64_t mark_after = 2 * at_mark + 1, base_after = at_mark - 8, two = 2, four = 4;
#if ORVANTA_X86 && (defined(__GNUC__) || defined(__clang__))
        // Conditional moves, whatever the compiler would make of the choice.
        __asm__("test %[beyond], %[beyond]\n\t"
                "cmovns %[at_mark], %[peak]\n\t"
                "cmovns %[base_after], %[after]\n\t"
                "cmovns %[mark_after], %[new_mark]\n\t"
                "cmovns %[two], %[new_win]\n\t"
                "cmovns %[four], %[new_need]"
                : [peak] "+r"(peak), [after] "+r"(after), [new_mark] "+r"(new_mark), [new_win] "+r"(new_win),
                  [new_need] "+r"(new_need)
                : [beyond] "r"(beyond), [at_mark] "r"(at_mark), [base_after] "r"(base_after),
                  [mark_after] "r"(mark_after), [two] "r"(two), [four] "r"(four)
                : "cc");
#else
        const bool reaches = beyond >= 0;
        peak = reaches ? at_mark : peak;
        after = reaches ? base_after : after;
        new_mark = reaches ? mark_after : new_mark;
        new_win = reaches ? two : new_win;
        new_need = reaches ? four : new_need;
#endif
        if (peak > below) [[unlikely]] {
            // The goal is reached within the run: at the win that first passes below_goal,
            // each win gaining `win` up to the mark and one unit from there.
            const std::int64_t to_mark = b + need * win;
            std::int64_t k;
            if (need > 0 && to_mark > below) {
                k = (below - b) / win + 1;
            } else {
                k = need + (below - to_mark) + 1;
            }
            next += static_cast<std::uint32_t>(k);
            ++finished;
            ++reached;
            restart();
            if (finished >= count.wanted) {
                stop = BatchStop::sessions;
                break;
            }
            if (next >= soft) break;
            open();
            continue;
        }
        b = after;
        mark = new_mark;
        win = new_win;
        need = new_need;
        next = q + 1;
        ++at;
    }
    u = BatchSession{b, mark, win, need, fresh};
    count.finished = finished;
    count.reached = reached;
    budget = budget > next ? budget - next : 0;
    draws = SimulatorDraws(stream.state_after(next), paths);
    return stop;
}

}  // namespace orvanta::sim
