// The best chance of reaching the goal that any staking plan has: a finite optimal-control
// problem on the lattice of base units.
//
// The plan stakes the same layout as the strategy (any hit returns 9 units for 8), 8 k base
// units before each spin for a whole k >= 1 of its own choosing. With the balance x whole
// units above the start, a hit moves it to x + k and a miss to x - 8 k. The balance at x is the
// double nearest to round(initial_balance, 2) + x * base_unit (the base unit taken as the
// decimal it is written as, so 0.1 is a tenth) and a stake of k is the double nearest to
// 8 k base units: for a base unit of whole cents these are the interpreter's values that the
// live loop holds. The loop's own tests then decide, on those doubles and on the amounts as
// given (not rounded): the goal is reached at balance >= initial_balance + goal, a stake fits
// while balance - stake >= initial_balance - max_loss and, with a table limit, while
// round(stake / 4, 2) <= table_limit. The session stops at the goal or when no stake fits.
//
// The value V(x) = max over the stakes k of p V(x + k) + q V(x - 8 k), V = 1 at the goal and 0
// where no stake fits. Every plan ends with probability one (a run of misses reaches a balance
// where no stake fits), so this fixed point is unique. V grows with x (a plan from x played
// from x + 1 ends no lower, every test being monotone in the balance), so a stake past the
// goal is never better than the one that reaches it exactly, and is not looked at.
//
// Method. Value iteration from V = 0 rises to V monotonically; the sweeps go from the goal
// downwards (Gauss-Seidel), so a sweep carries every run of hits through at once and only
// misses take a sweep each. The best stake at a balance is found by branch and bound over the
// stakes: V grows with the balance, so over a block of stakes [a, b] no value passes
// p V(x + b) + q V(x - 8 a), and a block whose bound is below the best stake found so far is
// skipped whole (the rounding of that bound is monotone too, so the skip is exact in the
// doubles). The optimal stakes are bold (the largest that fits, or the one whose hit reaches
// the goal) or small steps up to a balance from which a bold stake is better, so the blocks
// between them fall away near the top of the search and the work per balance stays small.
// The same exact maximum gives the residual of the result, its certificate. Between searches a
// few sweeps of the plan's own stakes carry its values up (modified policy iteration), and an
// exact sweep keeps without a search the stake that the last one proved best by more than the
// values have moved since (every stake's value moves by no more than its two values do).
//
// The plan's own chain (expected spins, total staked, final balance) is a sparse linear
// system in the balances; it is solved directly, as a banded system (a hit moves up by k, a
// miss down by 8 k, so its band is 9 times the plan's largest stake), where that band is
// narrow, and by the same downward sweeps where the stakes are large (each miss of a bold stake
// ends the session or moves far down, so the sweeps are few).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// The settings in whole base units.
struct Lattice {
    std::int64_t goal_units = 0;  // G: the goal is reached at x >= G
    std::int64_t loss_units = 0;  // the lowest balance a miss can leave is x = -loss_units
    std::int64_t max_k = 0;       // the largest k that fits below the goal and the table limit
    /// lowest[k - 1]: the lowest x at which a stake of k fits (increasing in k), k <= max_k.
    std::vector<std::int64_t> lowest;
    double unit = 0.0;  // the base unit, and the start balance, as the nearest doubles
    double start = 0.0;
    /// The balances x = -loss_units ... goal_units - 1 (none when the goal is reached at once).
    std::int64_t balances() const { return goal_units > -loss_units ? goal_units + loss_units : 0; }
};

/// Past this many base units of range (the goal and the loss limit over the base unit) the
/// settings are refused before any work: the work grows about linearly with the range (10^6
/// units in some 5 s on one core), the memory by some 40 bytes a unit, and where the plan's
/// chain is solved as a banded system by 8 bytes a unit times its largest stake K and a ring
/// of 8 K rows (at most some 180 MB at the bound: see `max_band_work`).
inline constexpr double kMaxBestRange = 2'000'000;

/// The base units of range of the settings, (goal + max_loss) / base_unit, as the work's
/// estimate before it starts.
double best_range_units(const Settings& s);

/// Why the range is refused (empty when it is not): the units and the bound.
std::string best_range_problem(const Settings& s);

/// The sweeps over the balances that one call may take in all (the value iteration's and the
/// plan's chain's), as balances visited: past it the work stops with `Unsettled` rather than
/// hand back values that have not settled.
inline constexpr std::uint64_t kMaxSweptBalances = 2'000'000'000ULL;

/// The values or the plan's chain did not settle within the sweeps allowed.
struct Unsettled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The lattice of settings that `check` accepts (no multipliers are looked at), or a reason
/// why it cannot be built (`problem`), for instance too many balances.
std::optional<Lattice> lattice_of(const Settings& s, std::string& problem);

struct BestPlan {
    double probability = 0.0;
    /// values[i]: V at x = i - loss_units, the best chance from that balance.
    std::vector<double> values;
    /// stakes[i]: the k of the optimal stake at x = i - loss_units (0 where none fits).
    std::vector<std::int32_t> stakes;
    double expected_spins = 0.0;
    double expected_total_staked = 0.0;  // in base units
    double expected_gain = 0.0;          // in base units (negative: a loss)
    double residual = 0.0;               // largest Bellman residual of the value
    std::uint64_t sweeps = 0;            // of the value iteration
    std::uint64_t plan_sweeps = 0;       // of the plan's chain (0: solved as a banded system)
};

struct BestOptions {
    double tolerance = 1e-17;  // a sweep that changes no value by more than this ends it
    /// The balances all sweeps may visit (`Unsettled` past it).
    std::uint64_t max_swept = kMaxSweptBalances;
    /// The plan's chain is solved as a banded system while the band's work (balances times
    /// band times the largest stake) is at most this.
    std::uint64_t max_band_work = 2'000'000'000ULL;
};

/// The best chance from every balance of the lattice, with the plan, or the value only
/// (`with_chain` false: no expected spins, staked or gain). Throws `Stopped` when asked to stop
/// and `Unsettled` when the sweeps pass `max_swept`.
BestPlan best_plan(const Lattice& l, const BestOptions& o, const StopRequest& stop,
                   bool with_chain = true);

/// V at a balance x whole units above the start: 1 at the goal, 0 below the lattice.
inline double best_value_at(const Lattice& l, const BestPlan& plan, std::int64_t x) {
    if (x >= l.goal_units) return 1.0;
    const std::int64_t i = x + l.loss_units;
    if (i < 0 || i >= static_cast<std::int64_t>(plan.values.size())) return 0.0;
    return plan.values[static_cast<std::size_t>(i)];
}

}  // namespace orvanta::analysis
