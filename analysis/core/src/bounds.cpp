// What an analysis will hold, from the settings alone: see bounds.hpp.
#include "orvanta_analysis/bounds.hpp"

#include <algorithm>
#include <cmath>

namespace orvanta::analysis {
namespace {

/// The balances, in cents, between the floor and the goal: every balance a session can hold.
std::uint64_t balances(const ChainRules& rules) {
    const double span = (rules.session().target - rules.session().floor) * 100.0;
    if (!(span > 0.0)) return 1;
    if (!(span < 1e18)) return std::uint64_t{1} << 60;
    return static_cast<std::uint64_t>(std::ceil(span)) + 2;
}

/// The largest balance in cents below the goal: every stake that fits anywhere fits there.
std::int64_t top_balance(const ChainRules& rules) {
    return sim::highest_below_goal(rules.session());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace

std::uint64_t levels_values(const ChainRules& rules) {
    const std::int64_t base = rules.base_stake();
    if (!ChainRules::hit_wins_an_eighth(base)) return 0;
    const auto unit = static_cast<std::uint64_t>(base / rules::kStake);  // cents
    // The playable stakes of the levels, in units: a stake plays somewhere only below the
    // balances' span (the stakes listed stop there).
    const auto& stakes = rules.stakes();
    std::uint64_t highest = 8, peak = 0;  // a level's deepest entry below its mark
    const std::int64_t top = top_balance(rules);
    for (std::size_t k = 1; k < stakes.size(); ++k) {
        const std::int64_t cents = stakes[k];
        if (!rules.plays(top, cents)) break;  // nor does any larger one
        const std::uint64_t stake = static_cast<std::uint64_t>(cents) / unit;
        // This level's entries, its climb and the next level's entries, held at once.
        peak = std::max(peak, saturating_add(stake, saturating_mul(highest, 3)) + 3);
        highest = saturating_add(highest, stake);
    }
    return saturating_add(peak, balances(rules) / unit);
}

std::uint64_t estimate_bytes(const ChainRules& rules, const Options& o) {
    // The final balances met (a map node each) and the counts of the session lengths.
    const std::uint64_t met = std::min({balances(rules), o.samples, o.max_spins});
    return saturating_add(saturating_mul(met, 64), saturating_mul(o.length_horizon, 8 * 2));
}

std::uint64_t exact_bytes(const ChainRules& rules, const Options& o) {
    if (o.force_monte_carlo) return 0;
    const std::uint64_t range = balances(rules);
    // The levels are not tried past max_states values: a double and a float each, the final
    // balances beside them.
    const std::uint64_t levels = std::min(levels_values(rules), o.max_states);
    std::uint64_t bytes = saturating_mul(levels, 24);
    // The state-by-state solution holds no more states than it visits, nor more balances
    // than there are.
    std::uint64_t reference =
        saturating_mul(std::min(range, o.max_states), kReferenceBytesPerState);
    if (o.length_horizon > 0) {
        const std::uint64_t graph = std::min(o.max_states, o.max_graph_states);
        reference = saturating_add(reference, saturating_mul(graph, kGraphBytesPerState));
        reference = saturating_add(reference, saturating_mul(o.length_horizon, 8));
    }
    return std::max(bytes, reference);
}

std::uint64_t result_bytes(const ChainRules& rules, const Options& o) {
    // A final balance is one of the lattice's where a hit wins whole eighths, else a cent.
    const std::int64_t base = rules.base_stake();
    const std::uint64_t unit =
        ChainRules::hit_wins_an_eighth(base) ? static_cast<std::uint64_t>(base / rules::kStake) : 1;
    const std::uint64_t finals =
        std::min(balances(rules) / unit + 2, std::max(o.max_states, o.samples));
    return saturating_add(saturating_mul(finals, 16), saturating_mul(o.length_horizon, 8));
}

std::uint64_t analysis_bytes(const ChainRules& rules, const Options& o) {
    return std::max(exact_bytes(rules, o), estimate_bytes(rules, o));
}

std::uint64_t states_within(const ChainRules& rules, const Options& o, std::uint64_t budget) {
    Options trial = o;
    if (exact_bytes(rules, trial) <= budget) return o.max_states;
    // The most states whose exact solution fits beside nothing else: by halving.
    std::uint64_t lo = 0, hi = o.max_states;
    while (hi - lo > 1) {
        trial.max_states = lo + (hi - lo) / 2;
        (exact_bytes(rules, trial) <= budget ? lo : hi) = trial.max_states;
    }
    return lo;
}

}  // namespace orvanta::analysis
