// Exact odds of a session: the session as a finite Markov chain on whole cents.
//
// A session's state is (balance, high-water mark, losses since the mark). The stake is a
// function of the losses since the mark (eight base units at the mark, then each loss applies
// the multiplier of its level: always 2 for the simulator, the player's nine for a live
// session, the ninth again past level 9), so the chain needs no other coordinate. Every step
// is the session's rule book (`orvanta/rules.hpp`) through `ChainRules`, on the interpreter's
// arithmetic in cents (`orvanta/money.hpp`): the stake paid is n - m cents, a hit adds its
// closed-form step (the doubles decide its exact halves), and the loop tests compare the
// interpreter's own doubles. The solutions below differ only in how they sweep the chain.
//
// The mark only rises. From the base state at mark L (balance L, base stake) an excursion of
// losses and of wins below the mark is acyclic in (losses, balance): a loss raises the loss
// count, a win raises the balance (or keeps it: a stake of a few cents may gain nothing, a
// self-loop that is divided out). An excursion ends at the floor, at a zero stake, at the
// table limit, or at a win that reaches the mark; one landing exactly on L returns to the base
// state, a cycle solved by dividing the base state's inflow by 1 - P(return). Marks are
// processed in increasing order, so a single forward pass gives every state's expected number
// of visits, hence every expectation and the distribution of the final balance.
//
// Floating-point error: every quantity is built from non-negative terms by additions,
// multiplications and one division per mark. Each mass carries a first-order bound on its
// relative error (`Mass::e`, in units of the double's unit roundoff u = 2**-53) grown by one
// or two u per operation, and through the division by 1 - P(return) by its condition number
// P(return) / (1 - P(return)). `Result::error_bound` bounds the absolute error of the
// probability from those.
//
// Where a multiplier past level 9 leaves the stake unchanged, losses and wins at that stake
// cycle: that level is a walk (a hit's win up, the stake down). `solve_levels` solves it by
// the walk's passages, one gain up at a time, in time linear in the range; `solve_reference`
// (the general fallback) as a banded linear system per mark. The state-by-state solution's
// cost grows with the square of the range; `solve_levels` solves the settings that fit a
// lattice of whole units in time linear in the range and is the one used where it applies.
//
// Where neither applies (a fixed stake whose hit wins no exact eighth), or where the memory
// either needs exceeds `Options::max_states` values, the answer is a Monte Carlo estimate with
// the same arithmetic and the interpreter's generator, seeded, and says so.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/layouts.hpp"
#include "orvanta/money.hpp"
#include "orvanta/rules.hpp"
#include "orvanta/session.hpp"

namespace orvanta::analysis {

using rules::FloatRules;

/// The levels with a multiplier of their own.
inline constexpr int kLevels = rules::kLevels;
/// The chances of a hit and of a miss: the numbers a layout covers (32, whatever the layout) of
/// the wheel's 37.
inline constexpr int kCovered = count_numbers(winning_numbers(kSimulatorLayout));
inline constexpr double kWin = static_cast<double>(kCovered) / (kHighestNumber + 1);
inline constexpr double kLoss =
    static_cast<double>(kHighestNumber + 1 - kCovered) / (kHighestNumber + 1);

/// A session's settings. Amounts are the interpreter's int or float values.
struct Settings {
    sim::Money base_unit, initial_balance, goal, max_loss;
    /// Nothing: the simulator's rules (a loss doubles the stake). Otherwise the multipliers of
    /// levels 1 to 9 (ints are held exactly: they are below 2**53).
    std::optional<std::array<double, kLevels>> multipliers;
    /// The table's maximum bet for round(bet / 4, 2); nothing: no limit.
    std::optional<double> table_limit;
};

/// Why settings cannot describe a session; empty when they can.
struct Problem {
    std::string setting;  // the setting at fault ("" when none)
    std::string reason;
};

/// The checks that do not need the interpreter: a zero stake, non-finite or negative amounts,
/// a goal or loss limit of zero or less, multipliers that are not positive and finite, a table
/// limit below the first quarter stake, amounts past the cents range.
Problem check(const Settings& s);

/// The 95 % Wilson score interval (low, high) of a share `p` measured over `n` sessions,
/// clamped to [0, 1].
std::pair<double, double> wilson95(double p, double n);

enum class Method { exact, monte_carlo };

struct Options {
    /// Exact up to this many reachable states; past it, an estimate.
    std::uint64_t max_states = 16'000'000;
    /// Session lengths 0 to length_horizon - 1 are computed (0: none); the rest is the tail.
    std::uint64_t length_horizon = 0;
    /// The forward pass over spins keeps every state (about 60 bytes each): past this many
    /// the lengths are estimated from `samples` sessions instead (`Result::note` says so).
    std::uint64_t max_graph_states = 4'000'000;
    /// The pass moves every state once a spin: past this many steps (states times
    /// `length_horizon`, about a nanosecond each) the lengths are estimated too.
    std::uint64_t max_length_steps = 20'000'000'000;
    /// Monte Carlo: sessions to play, and at most this many spins in all, every session
    /// included: a session the budget would take past it is cut there and not counted.
    std::uint64_t samples = 200'000;
    std::uint64_t max_spins = 400'000'000;
    /// Monte Carlo: the seed, as `random.Random(seed)` takes a non-negative int.
    std::uint64_t seed = 0;
    /// Estimate even where the exact solution is possible.
    bool force_monte_carlo = false;
    /// The most memory the exact solution may hold: past it, fewer states are solved exactly
    /// (`states_within` in bounds.hpp) and the answer is the estimate.
    std::uint64_t max_bytes = std::uint64_t{768} << 20;
};

struct Result {
    Method method = Method::exact;
    double probability = 0.0;
    double expected_final_balance = 0.0;  // in money
    double expected_spins = 0.0;
    double expected_total_staked = 0.0;  // in money
    double error_bound = 0.0;            // exact: bound of the probability's absolute error
    double ci_low = 0.0, ci_high = 0.0;  // Monte Carlo: 95 % interval of the probability
    std::uint64_t states = 0;            // exact: states solved (by levels: values held)
    std::uint64_t samples = 0;           // Monte Carlo: sessions played to their end
    std::uint64_t cut = 0;               // Monte Carlo: sessions cut by the spin budget (0 or 1)
    /// (balance in cents, probability), by balance.
    std::vector<std::pair<std::int64_t, double>> final_balance;
    /// [t]: probability of a session of exactly t spins, t below the horizon.
    std::vector<double> session_length;
    double length_tail = 1.0;  // probability of t >= horizon
    std::string note;          // why an estimate, or what of the result was estimated
};

/// A generous bound of the memory one reachable state of the exact solution takes at once
/// (measured near 33 bytes; the vectors' growth may double it).
inline constexpr std::uint64_t kBytesPerState = 64;

/// Why the options cannot be honoured with `memory` bytes available; empty when they can.
/// A `max_states` whose states would not fit is refused before any work.
Problem check(const Options& o, std::uint64_t memory);

/// Asked every few thousand states or sessions; true asks the computation to stop.
using StopRequest = std::function<bool()>;

/// Thrown when the stop request says so.
struct Stopped {};

/// The rule book (`orvanta/rules.hpp`) on whole cents, as the chain holds a session's amounts.
/// With multipliers (the live rules) the goal and floor tests take initial_balance + goal and
/// initial_balance - max_loss on the amounts as given, as the live loop does; the simulator's
/// rules take them on the amounts rounded to cents, as the simulator does.
/// Every amount is n cents, standing for the interpreter's value n / 100: the steps are the
/// rule book's in cents (`sim::CentsRules`, whose closed forms hold in the cents range), a hit
/// at an exact half cent and the loop's tests on the interpreter's own doubles
/// (`rules::FloatRules`). What the analysis adds: the stakes by losses since the mark, and a
/// stake too large for any balance (`kTooLarge`) in place of amounts past the range.
class ChainRules {
  public:
    /// Settings that `check` accepts.
    explicit ChainRules(const Settings& s);

    std::int64_t opening() const { return opening_; }
    std::int64_t base_stake() const { return base_stake_; }
    /// The stake after a loss at stake m, the loss being the (k + 1)-th since the mark: 0 when
    /// it rounds to zero, kTooLarge past any balance above the floor.
    std::int64_t next_stake(std::int64_t m, std::uint64_t k) const;
    /// The same under the multiplier p, whatever the settings' own.
    std::int64_t stake_after(std::int64_t m, double p) const;
    /// The stakes after 0, 1, 2, ... losses since the mark, up to the first that is zero or
    /// too large, or up to a stake that the ninth multiplier leaves unchanged (`fixed_stake`).
    const std::vector<std::int64_t>& stakes() const { return stakes_; }
    /// Whether some number of losses reaches a stake that stays the same from one loss to
    /// the next: the chain then has cycles at that stake.
    bool fixed_stake() const { return fixed_; }

    /// Whether the goal is reached at a balance of n cents.
    bool reached(std::int64_t n) const {
        return FloatRules::reached(sim::cents_value(n), session_.target);
    }
    /// Whether a spin is played at balance n with stake m: the goal not reached, the stake
    /// above the floor, not zero and, with a table limit, a quarter of it within the limit.
    bool plays(std::int64_t n, std::int64_t m) const;
    /// A loss that leaves a stake of zero ends the session: the rule book's zero stake, which
    /// would never move the balance again.
    static bool ends_session(std::int64_t m) { return sim::CentsRules::zero_stake(m); }
    /// A stake that no balance plays: the zero stake, or one too large for any balance.
    static bool never_played(std::int64_t m) { return ends_session(m) || m < 0 || m >= kTooLarge; }
    /// The highest balance in cents below the goal (the rule book's term), no higher than the
    /// last balance of the cents range.
    std::int64_t highest_below_goal() const {
        return std::min(sim::highest_below_goal(session_), kTooLarge - 1);
    }
    /// The balance after a spin's stake m leaves balance n: what a loss leaves.
    static std::int64_t pay_stake(std::int64_t n, std::int64_t m) {
        return sim::CentsRules::pay_stake(n, m);
    }
    /// The balance after a hit at stake m from balance n (the stake paid included).
    static std::int64_t after_hit(std::int64_t n, std::int64_t m);
    /// Whether a hit that leaves balance n reaches the mark; the mark then moves to
    /// `new_mark(n)` and the stake back to the base stake.
    static bool reaches_mark(std::int64_t n, std::int64_t mark) {
        return sim::CentsRules::reaches_mark(n, mark);
    }
    static std::int64_t new_mark(std::int64_t n) { return sim::CentsRules::new_mark(n); }
    /// Whether a hit at stake m wins exactly an eighth of it, from every balance: the premise
    /// of the chain's lattice forms (their 8 and 9 are the rule book's `kStake` and
    /// `kHitReturn`).
    static bool hit_wins_an_eighth(std::int64_t m) {
        return m > 0 && m % rules::kStake == 0 && after_hit(m, m) == m + m / rules::kStake;
    }
    /// The session's constants after the opening roundings.
    const sim::Session& session() const { return session_; }

    /// A stake too large for any balance above the floor.
    static constexpr std::int64_t kTooLarge = sim::kCentsLimit;
    /// At most this many stakes are listed (a multiplier very close to 1 past level 9).
    static constexpr std::size_t kMaxStakes = std::size_t{1} << 20;

  private:
    /// The live rules' goal and floor tests on the amounts as given.
    void live_thresholds(const Settings& s);

    sim::Session session_{};
    std::optional<std::array<double, kLevels>> multipliers_;
    std::optional<double> table_limit_;
    std::int64_t opening_ = 0;
    std::int64_t base_stake_ = 0;
    std::int64_t span_ = 0;  // no stake above this fits above the floor below the goal
    std::vector<std::int64_t> stakes_;
    bool fixed_ = false;
};

/// The interpreter's generator state after `random.seed(seed)` for a non-negative int.
MtState seeded_state(std::uint64_t seed);

/// Exact where possible, else the estimate. Throws `Stopped` when asked to stop.
Result analyse(const Settings& s, const Options& o, const StopRequest& stop);

/// The exact solution, or nothing when it is not possible (`note` then says why; it also
/// says when the session lengths were estimated): `solve_levels` where its conditions hold and
/// no session lengths are asked for, else `solve_reference`.
std::optional<Result> solve_exact(const ChainRules& rules, const Options& o,
                                  const StopRequest& stop, std::string& note);

/// The exact solution state by state: (balance, mark, losses since the mark), marks in
/// increasing order, each excursion below a mark swept on its own. Its cost grows with the
/// square of the range; it is the reference the level solution is tested against, and the
/// path for the settings outside the level solution's conditions and for session lengths.
std::optional<Result> solve_reference(const ChainRules& rules, const Options& o,
                                      const StopRequest& stop, std::string& note);

/// The exact solution by levels, or nothing when its conditions do not hold (`note` says which).
///
/// Conditions: every playable stake is a multiple of 8 cents and a whole
/// multiple of the one before (so a hit wins exactly an eighth of the stake and
/// every balance is the opening balance plus a whole number of units u, u = base stake / 8),
/// the floor test on the interpreter's doubles is a threshold on the balance less the stake
/// at every level (the thresholds of two stakes may differ by the one unit where the doubles'
/// subtraction lands exactly on the floor), and the goal test a threshold on the balance. A
/// stake kept from one level to the next lets an entry climb more wins before its loss; where
/// that could carry it back above the floor that stopped its parent, the marks low enough for
/// that take their own shares of the entries (the entry distributions again with the floor of
/// that mark), past 10^8 operations for them `solve_reference`. Multipliers off the whole
/// numbers (1.5, 2.25) are left to `solve_reference`.
///
/// Method. An excursion below a mark L walks through levels k = 1, 2, ... (losses since the
/// mark); at level k the stake s_k and a hit's win g_k = s_k / 8 are fixed. An entry to level
/// k at deficit d (balance b = L - d) climbs by g_k a win; J = ceil(d / g_k) wins in a row
/// reach the mark (an exit at b + J g_k, a new mark, or L itself: a return); a loss after
/// j < J wins enters level k + 1 at b + j g_k - s_k. Without the floor, the entry distribution
/// per unit of mass at the base state, entry_k(d), does not depend on L; it lies in
/// (s_{k-1}, s_0 + ... + s_{k-1}], below s_k when s_k >= 2 s_{k-1}, so J <= 8 (a kept stake
/// adds up to 8 wins a level; at most 80 are taken). The floor ends an entry whose
/// balance less its stake is below the floor. Along a path the balance less the stake falls
/// from entry to entry (by s_k - j g_{k-1} > s_k / 2), so an entry that plays has ancestors
/// that all play: the entries of every mark are entry_k cut at the floor, with no other
/// dependence on the mark.
///
/// The marks are solved in increasing order, each once: its inflow is the base state's win
/// from the mark below plus the exits landing on it, its visits that inflow over the chance
/// of not returning. The exits landing on a mark L' from level k with J wins come from the
/// entries at b = L' - J g_k, so they are the window W_k[J](b) = sum over marks L with
/// L - b in ((J - 1) g_k, J g_k] of visits(L) entry_k(L - b), times w^J, when b plays. With
/// g_{k-1} = g, r = g_k / g and s_{k-1} = 8 g the windows satisfy
///   W_k[J](b) = l sum_{i < 8} w^i sum_{j'} W_{k-1}[j'](b + 8 g - i g),
///   j' from max(i, (J - 1) r - 8 + i) + 1 to J r - 8 + i,
/// whose terms need no mark above L'. So each mark costs a fixed number of operations per
/// level, whatever the range: the work is linear in the range, and each level keeps its
/// windows only as long as the next level reads them (memory: about 16 s_top / 8 values).
/// A window is complete at its last mark; then its entries that play count their spins and
/// stakes and send their losses on, into the next level (which its own windows hold) or, where
/// that entry does not play, into the final-balance distribution.
///
/// A stake that every later loss keeps: from its first level on the excursion is a walk at one
/// stake s = 8 g, a hit g up, a miss s down, played while the balance less s is above the
/// floor. It rises one gain at a time, so q(x), the chance of reaching x + g from x before the
/// floor, depends on the balance x alone: q(x) = w / (1 - l q(x - 8 g) ... q(x - g)), from the
/// floor up. An entry J gains short of its mark reaches it through J such passages; its first
/// arrivals at each balance are kept by how many gains short they are (at most the level's
/// `wins`), like the windows, and reach the next mark (or return) from one gain short. The
/// spins at every balance follow from the first arrivals summed over the marks by one pass
/// down after the marks (a miss from y climbs back through the balances up to y), and with them
/// the misses that end the session. Linear in the range; three values per balance.
///
/// Error: all terms are non-negative. Each mark's visits carry an absolute error bound, moved
/// through the same window sums as the visits themselves (an error mass), to which every
/// rounding adds its share (relative bounds, in units of the roundoff u, grown per operation
/// and per level). `error_bound` is that bound summed over the balances at the goal; it is of
/// first order in u, a factor 1.01 covering the rest.
///
/// `last_level_losses`, when given, receives the part of the final balances that the losses at
/// the last level that plays leave, (balance in cents, probability) by balance: where the
/// stake after it is one no balance plays, what a larger multiplier there could change.
std::optional<Result> solve_levels(
    const ChainRules& rules, const Options& o, const StopRequest& stop, std::string& note,
    std::vector<std::pair<std::int64_t, double>>* last_level_losses = nullptr);

/// The Monte Carlo estimate (at most `max_spins` spins in all; a session the budget cuts is
/// counted in `cut`, not in `samples`; with no session played to its end the probability and
/// the expectations are NaN and the interval is [0, 1]): sessions from the seeded generator, one
/// draw a spin as `randint(0, 36)` of `random.Random(seed)` gives them, a hit being one of the
/// simulator's winning numbers (every layout covers 32 numbers, so the odds are the same).
Result estimate(const ChainRules& rules, const Options& o, const StopRequest& stop);

/// What `analyse_many` gives for one settings: the result, or the problem `check` found with
/// the settings (then `problem.setting` names it and `result` is empty).
struct Answer {
    Result result;
    Problem problem;
};

/// What `analyse_many` holds: the results it keeps to the end (`lengths` of it the session
/// lengths), and the most any one call in progress holds.
struct ManyBytes {
    std::uint64_t results = 0, lengths = 0, widest_call = 0;
};
ManyBytes many_bytes(std::span<const Settings> settings, const Options& o);

/// The threads `analyse_many` runs for these settings: `threads` (0: one per usable core), no
/// more than the memory bound `o.max_bytes` holds beside the results at the largest call's
/// bound each (but one).
unsigned many_threads(std::span<const Settings> settings, const Options& o, unsigned threads);

/// `analyse` for every settings, on up to `threads` native threads (0: one per core the
/// process may run on; fewer where `many_threads` says so), the answers in the order of the
/// settings. Each settings is solved start to end
/// by one thread with the same options, so every result is bit for bit the one a single
/// `analyse` call gives, whatever the threads and their timing. `stop` is asked by one thread
/// at a time; once it says stop, or a thread fails, the rest is abandoned and `Stopped` (or
/// the failure) is thrown.
std::vector<Answer> analyse_many(std::span<const Settings> settings, const Options& o,
                                 unsigned threads, const StopRequest& stop);

}  // namespace orvanta::analysis
