// The best chance of reaching the goal that any staking plan has: a finite optimal-control
// problem on the lattice of base units.
//
// The plan stakes the same layout as the strategy (any hit returns 9 units for 8), 8 k base
// units before each spin for a whole k >= 1 of its own choosing, where the stake fits above the
// loss limit and, with a table limit, where round(stake / 4, 2) is within it. The session stops
// at the goal or when no stake fits. With the balance x whole units above the start, a hit
// moves it to x + k and a miss to x - 8 k; the goal is reached at x >= G, a stake fits while
// 8 k <= x + F (F the loss limit in whole units). Amounts are taken as the decimals they are
// written as (0.1 is a tenth), so the lattice is exact.
//
// The value V(x) = max over the stakes k of p V(x + k) + q V(x - 8 k), V = 1 at the goal and 0
// where no stake fits. Every plan ends with probability one (a run of misses reaches a balance
// where no stake fits), so this fixed point is unique. V grows with x (a plan from x played
// from x + 1 ends no lower), so a stake past the goal, k > G - x, is never better than k = G - x
// and is not looked at. Value iteration from V = 0 rises to V monotonically; the sweeps go from
// the goal downwards (Gauss-Seidel), so a sweep carries every run of hits through at once and
// only misses take a sweep each. It stops when a sweep changes nothing by more than `tolerance`;
// the largest Bellman residual of the result is then measured and returned as its certificate.
// The plan's own chain is then solved the same way for its expected spins, total staked and
// final balance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// The settings in whole base units.
struct Lattice {
    std::int64_t goal_units = 0;  // G: the goal is reached at x >= G
    std::int64_t loss_units = 0;  // F: a stake of 8 k units fits at x while 8 k <= x + F
    std::int64_t max_k = 0;       // the largest k the table limit allows (no limit: past any)
    double unit = 0.0;            // the base unit, and the start balance, as the nearest doubles
    double start = 0.0;
};

/// The lattice of settings that `check` accepts (no multipliers are looked at), or a reason
/// why it cannot be built (`problem`), for instance too many balances.
std::optional<Lattice> lattice_of(const Settings& s, std::string& problem);

struct BestPlan {
    double probability = 0.0;
    /// stakes[i]: the k of the optimal stake at x = i - loss_units (0 where none fits).
    std::vector<std::int32_t> stakes;
    double expected_spins = 0.0;
    double expected_total_staked = 0.0;  // in base units
    double expected_gain = 0.0;          // in base units (negative: a loss)
    /// values[i]: the best chance from x = i - loss_units; values[n] = 1 stands for the goal.
    std::vector<double> values;
    double residual = 0.0;          // largest Bellman residual of the value
    std::uint64_t sweeps = 0;       // of the value iteration
    std::uint64_t plan_sweeps = 0;  // of the plan's chain
};

struct BestOptions {
    double tolerance = 1e-17;  // a sweep that changes no value by more than this ends it
    std::uint64_t max_sweeps = 1'000'000;
    /// At most this many balances times stakes (the work of one sweep).
    std::uint64_t max_work = 4'000'000'000ULL;
};

/// The optimal plan on the lattice. Throws `Stopped` when asked to stop.
BestPlan best_plan(const Lattice& l, const BestOptions& o, const StopRequest& stop);

}  // namespace orvanta::analysis
