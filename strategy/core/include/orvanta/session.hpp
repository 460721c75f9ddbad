// One simulated session with the interpreter's int and float arithmetic, natively.
//
// Every money value is what the interpreter would hold: an int or a float. An int is kept as a
// double holding an integral value of magnitude below 2**52, so it is exact, the sum or
// difference of two of them is exact, and a comparison with a float is exact (the interpreter
// compares an int with a float exactly, too). A float is the double itself; float operations
// are the same IEEE operations the interpreter performs, inf and nan included. round(x, 2) is
// the exact native form of `pyround.hpp`.
//
// Where a value would leave that range (an int of 2**52 or more, a float that the native
// rounding must leave to the interpreter), `play` stops before the spin that would produce it,
// with nothing of that spin done and nothing drawn, and reports `handoff`: the caller goes on
// from the state with the interpreter's objects. Every value is checked where it arises, so no
// range has to be guessed up front.
//
// The hot loop works in cents. A float balance that came out of round(x, 2) is exactly
// n / 100 (the double nearest to it) for an integer n; while every amount is below 2**40 cents,
// the interpreter's roundings of a spin have closed forms in cents (see `play_in_cents`), which
// keeps the dependency chain from one spin to the next down to integer additions.
#pragma once

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "orvanta/layouts.hpp"
#include "orvanta/py_random.hpp"
#include "orvanta/pyround.hpp"

namespace orvanta::sim {

/// An interpreter money value: an int (integral, magnitude below 2**52) or a float.
struct Money {
    double value = 0.0;
    bool is_int = false;
    friend bool operator==(const Money&, const Money&) = default;
};

/// Ints at or above this magnitude are left to the interpreter.
inline constexpr double kIntLimit = 4503599627370496.0;  // 2**52

inline std::optional<Money> int_money(double v) {
    if (!(std::fabs(v) < kIntLimit)) return std::nullopt;
    return Money{v, true};
}

/// round(x, 2).
inline std::optional<Money> rounded(Money x) {
    if (x.is_int) return x;
    if (const auto r = round2(x.value)) return Money{*r, false};
    return std::nullopt;
}

/// a - b and a + b: int with int stays int, anything with a float is a float.
inline std::optional<Money> minus(Money a, Money b) {
    if (a.is_int && b.is_int) return int_money(a.value - b.value);
    return Money{a.value - b.value, false};
}
inline std::optional<Money> plus(Money a, Money b) {
    if (a.is_int && b.is_int) return int_money(a.value + b.value);
    return Money{a.value + b.value, false};
}

/// k * x for a small int k.
inline std::optional<Money> times(int k, Money x) {
    if (x.is_int) return int_money(k * x.value);
    return Money{k * x.value, false};
}

/// 9 * (bet / 8): the true division always gives a float (an int below 2**53 divides exactly
/// as its double does, correctly rounded).
inline Money hit_return(Money bet) {
    return Money{kHitReturnUnits * (bet.value / kStakeUnits), false};
}

/// Amounts below this many cents (about 1.1e10 in money) take the cents loop.
inline constexpr std::int64_t kCentsLimit = std::int64_t{1} << 40;

/// The cents n of a float that is exactly the double nearest to n / 100, else nothing.
inline std::optional<std::int64_t> exact_cents(double v) {
    if (!(std::fabs(v) < static_cast<double>(kCentsLimit) / 100.0)) return std::nullopt;
    // For such a float v * 100 lies within a millionth of n, so rounding it half away from
    // zero finds n; for any other float the check below fails whatever integer is found.
    const double c = v * 100.0;
    const auto n = static_cast<std::int64_t>(c < 0.0 ? c - 0.5 : c + 0.5);
    if (std::bit_cast<std::uint64_t>(static_cast<double>(n) / 100.0) !=
        std::bit_cast<std::uint64_t>(v)) {
        return std::nullopt;  // not a two-decimal float (or -0.0)
    }
    return n;
}

/// The cents of an int or an exactly two-decimal float amount.
inline std::optional<std::int64_t> money_cents(Money m) {
    if (m.is_int) {
        if (!(std::fabs(m.value) * 100.0 < static_cast<double>(kCentsLimit))) return std::nullopt;
        return static_cast<std::int64_t>(m.value) * 100;
    }
    return exact_cents(m.value);
}

inline double cents_value(std::int64_t n) { return static_cast<double>(n) / 100.0; }

/// Integer bounds around 100 * x for a comparison of an amount in cents with the double x:
/// an amount at or below `below` is certainly below x, one at or above `above` certainly
/// above it (even after a float subtraction's tiny error), and in between the doubles decide.
struct CentsBounds {
    std::int64_t below;
    std::int64_t above;
};

inline CentsBounds cents_bounds(double x) {
    constexpr std::int64_t kLowest = INT64_MIN, kHighest = INT64_MAX;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (x == kInf) return {kHighest, kHighest};
    if (x == -kInf) return {kLowest, kLowest};
    // nan, and magnitudes past the cents range: the doubles decide every time.
    if (!(std::fabs(x) < static_cast<double>(kCentsLimit) / 100.0)) return {kLowest, kHighest};
    const double c = x * 100.0;
    return {static_cast<std::int64_t>(std::floor(c)) - 2,
            static_cast<std::int64_t>(std::ceil(c)) + 2};
}

/// What a hit at a stake of m cents does to the balance in cents, stake included:
/// round(balance - bet + 9 * (bet / 8), 2) is balance - m + q (+ 1 when r > 4) with 9m = 8q + r,
/// except at the exact half r = 4 (`tie`), which the doubles decide.
struct HitStep {
    std::int64_t on_hit;  // the change of the balance
    bool tie;
    bool runs;  // no tie, a gain, and the stake in the cents range: see `play_in_cents`
};

inline HitStep hit_step(std::int64_t m) {
    const std::int64_t nine_m = 9 * m;
    const std::int64_t r = nine_m & 7;
    const std::int64_t on_hit = (nine_m >> 3) + (r > 4 ? 1 : 0) - m;
    return {on_hit, r == 4, r != 4 && on_hit > 0 && m < kCentsLimit};
}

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
    const auto ib = rounded(initial_balance);
    if (!ib) return std::nullopt;
    const auto balance = rounded(*ib);
    const auto last = rounded(*ib);
    const auto eight = times(kStakeUnits, base_unit);
    const auto stake = eight ? rounded(*eight) : std::nullopt;
    const auto ml = rounded(max_loss);
    const auto g = rounded(goal);
    if (!balance || !last || !stake || !ml || !g) return std::nullopt;
    const auto target = plus(*ib, *g);
    const auto floor = minus(*ib, *ml);
    if (!target || !floor) return std::nullopt;
    s.initial_balance = *ib;
    s.goal = *g;
    s.max_loss = *ml;
    s.stake = *stake;
    s.target = target->value;
    s.floor = floor->value;
    s.stake_cents = money_cents(s.stake);
    if (s.stake_cents) s.stake_step = hit_step(*s.stake_cents);
    s.target_bounds = cents_bounds(s.target);
    s.floor_bounds = cents_bounds(s.floor);
    start = SessionState{*balance, *last, *stake};
    s.opening = start;
    s.opening_cents = state_cents(start);
    if (s.stake_cents && *s.stake_cents > 0 && *s.stake_cents % 8 == 0 &&
        *s.stake_cents < kCentsLimit) {
        s.unit = *s.stake_cents / 8;
    }
    return s;
}

/// Both loop conditions: the goal not reached, and the next stake fits above the floor.
inline bool keeps_playing(const Session& s, const SessionState& st) {
    return st.balance.value < s.target && st.balance.value - st.bet_amount.value >= s.floor;
}

/// The simulator's winning numbers: the layout [1, 2, 26, 32].
inline constexpr NumberMask kSimulatorMask = winning_numbers(kSimulatorLayout);

/// Whether a drawn number is one of the simulator's winning numbers.
inline bool wins(int number) { return ((kSimulatorMask >> number) & 1U) != 0; }

enum class Outcome { yes, no, handoff, paused };

/// One spin, on the interpreter's semantics throughout. All of the spin's values are computed
/// before the draw; when one of them leaves the native range the spin is not played (false).
template <class Draw>
bool play_spin(const Session& s, SessionState& st, Draw& draw) {
    const auto paid = minus(st.balance, st.bet_amount);
    const auto after_stake = paid ? rounded(*paid) : std::nullopt;
    if (!after_stake) return false;
    const auto on_hit = rounded(Money{after_stake->value + hit_return(st.bet_amount).value, false});
    const auto new_mark = on_hit ? rounded(*on_hit) : std::nullopt;
    const auto doubled = times(2, st.bet_amount);
    const auto on_miss = doubled ? rounded(*doubled) : std::nullopt;
    if (!on_hit || !new_mark || !on_miss) return false;
    if (wins(draw())) {
        st.balance = *on_hit;
        if (on_hit->value >= st.last_balance.value) {
            st.last_balance = *new_mark;
            st.bet_amount = s.stake;
        }
    } else {
        st.balance = *after_stake;
        st.bet_amount = *on_miss;
    }
    return true;
}

/// Spins in cents while every amount stays below kCentsLimit.
///
/// Why the closed forms are exact: let a = n / 100 and b = m / 100 as doubles (each within half
/// an ulp of the decimal, exact for an int; every value of the spin stays below 2**36, where an
/// ulp is at most 2**-16).
/// * round(a - b, 2): the computed a - b is within 1.5 ulp (far below 0.005) of (n - m) / 100,
///   so it rounds to n - m cents. Equal n and m give a - b = +0.0 exactly, as n - m = 0 does.
///   Two ints give the int n - m exactly.
/// * round(a + 9 * (b / 8), 2): b / 8 is exact; the computed sum is within about 3 ulp (far
///   below 1/8 cent) of (n + 9m/8) / 100. With 9m = 8q + r (0 <= r < 8) the true value is
///   n + q + r/8 cents: below a half for r < 4, above for r > 4, so it rounds to n + q or
///   n + q + 1 (`hit_step`). Only r = 4 is an exact half, where the double's own error
///   decides, and a zero result may carry a sign: those are computed with the doubles.
/// * round(2 * b, 2) is 2m cents (2 * b is exact and nearest to 2m / 100); for an int, 2m.
/// * n -> n / 100 is strictly increasing here, so comparing cents compares the values, and an
///   int amount k is 100k cents exactly.
/// * The loop tests are decided in cents away from their bounds (`CentsBounds`), and on the
///   doubles a and b themselves, the interpreter's values, near them.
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
    std::int64_t h = st.stake / 8;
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
                if (!((q < limit) & (n - 8 * h >= fit_above) & (peak <= run_below))) break;
                wins |= r | ((r & reach) << 16);  // r < 2**16
                n = peak - 8 * win;
                mark = mark ^ ((mark ^ peak) & reach);
                h = 2 * win;
                const std::int64_t short_of = (need - r + 9) >> 1;
                need = short_of ^ ((short_of ^ 4) & reach);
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
        const bool plays = next + r < stop && n >= 0 && h < kCentsLimit / 8 &&
                           n - 8 * h >= floor_above && peak <= run_below;
        if (plays && !crosses) {
            // A step the common case leaves out (a floor below 0): the run, then the loss.
            play_run(r);
            n -= 8 * h;
            h *= 2;
            need = (need + 9) >> 1;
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
                n -= 8 * h;
                h *= 2;
                need = (need + 9) >> 1;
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
            n <= -kCentsLimit || n > run_below || h >= kCentsLimit / 8) {
            break;
        }
        if (n - 8 * h <= plan.floor.below) {
            // Not reached: the balance is certainly below the goal.
        } else if (n - 8 * h >= floor_above && n >= 0) {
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
                    8 * h};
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
        // The loop test decides the goal on the balance alone: below it exactly under the
        // least balance that fails the test, found among the few the bounds leave open.
        std::int64_t goal = target.below + 1;
        while (goal < target.above && cents_value(goal) < s.target) ++goal;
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

/// Spins in cents while every amount stays below kCentsLimit.
///
/// Why the closed forms are exact: let a = n / 100 and b = m / 100 as doubles (each within half
/// an ulp of the decimal, exact for an int; every value of the spin stays below 2**36, where an
/// ulp is at most 2**-16).
/// * round(a - b, 2): the computed a - b is within 1.5 ulp (far below 0.005) of (n - m) / 100,
///   so it rounds to n - m cents. Equal n and m give a - b = +0.0 exactly, as n - m = 0 does.
///   Two ints give the int n - m exactly.
/// * round(a + 9 * (b / 8), 2): b / 8 is exact; the computed sum is within about 3 ulp (far
///   below 1/8 cent) of (n + 9m/8) / 100. With 9m = 8q + r (0 <= r < 8) the true value is
///   n + q + r/8 cents: below a half for r < 4, above for r > 4, so it rounds to n + q or
///   n + q + 1 (`hit_step`). Only r = 4 is an exact half, where the double's own error
///   decides, and a zero result may carry a sign: those are computed with the doubles.
/// * round(2 * b, 2) is 2m cents (2 * b is exact and nearest to 2m / 100); for an int, 2m.
/// * n -> n / 100 is strictly increasing here, so comparing cents compares the values, and an
///   int amount k is 100k cents exactly.
/// * The loop tests are decided in cents away from their bounds (`CentsBounds`), and on the
///   doubles a and b themselves, the interpreter's values, near them.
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
        sessions->reached += balance >= s.target ? 1U : 0U;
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
        const bool below_target =
            n <= target.below || (n < target.above && cents_value(n) < s.target);
        if (!below_target) return false;
        const std::int64_t left = n - m;
        over = !(left >= floor.above ||
                 (left > floor.below && cents_value(n) - bet_value(m) >= s.floor));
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
                          static_cast<std::uint64_t>(n) < run_end && n - m >= floor.above)) {
                        break;
                    }
                    std::int64_t run_n = n + r * h, run_m = m;
                    const bool mark = r > 0 && run_n >= last;
                    if (mark) {
                        const std::int64_t to_mark = n >= last ? 1 : (last - n + h - 1) / h;
                        run_n = n + to_mark * h + (r - to_mark) * base_step;
                        run_m = stake;
                    }
                    if (!(run_n <= run_below && run_n - run_m >= floor.above)) break;
                    if (mark) {
                        last = run_n;
                        moved = true;
                    }
                    balance_int = balance_int && r == 0 && bet_int;
                    n = run_n - run_m;
                    m = 2 * run_m;
                    step = hit_step(m);
                    spins -= static_cast<std::uint64_t>(r) + 1;
                    hits.skip(r + 1);
                }
            }
            const int run = hits.wins_ahead();
            if (run > 0) {
                if (step.runs && static_cast<std::uint64_t>(n) < run_end && n - m >= floor.above &&
                    spins > 0) [[likely]] {
                    const std::int64_t h = step.on_hit;
                    std::int64_t k = spins < static_cast<std::uint64_t>(run)
                                         ? static_cast<std::int64_t>(spins)
                                         : run;
                    if (n + (k - 1) * h > run_below) k = (run_below - n) / h + 1;
                    bool mark;
                    if (m == stake) {
                        n += k * h;
                        mark = n >= last;
                    } else {
                        // The mark is reached within the k wins when n + k h >= last; only
                        // then is the win that reaches it, ceil((last - n) / h), looked for.
                        mark = n + k * h >= last;
                        if (mark) {
                            k = n >= last ? 1 : (last - n + h - 1) / h;
                            m = stake;
                            step = s.stake_step;
                        }
                        n += k * h;
                    }
                    if (mark) {
                        last = n;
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
                n -= m;
                m *= 2;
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
        const std::int64_t left = n - m;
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
            const double sum = after_stake + kHitReturnUnits * (bet_value(m) / kStakeUnits);
            const double value = *round2(sum);
            signed_zero = value == 0.0 && std::signbit(value);
            zero_balance = value;
            next_n = static_cast<std::int64_t>(std::nearbyint(value * 100.0));
        }
        n = next_n;
        balance_int = balance_int && bet_int && !hit;
        const bool mark = hit && n >= last;
        last = mark ? n : last;
        moved = moved || mark;
        const std::int64_t doubled = 2 * m;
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
    return st.balance.value >= s.target ? Outcome::yes : Outcome::no;
}

}  // namespace orvanta::sim
