// What an analysis will hold, worked out from the settings before any of it is taken: the
// exact solutions and the estimate are asked to stay within their bounds (`Options`) before
// they start, and a batch runs no more threads at once than the memory budget holds.
#pragma once

#include <cstdint>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// The most memory one call of the analysis (a batch, a design, all its threads together)
/// is let take: past it a call runs on fewer threads, or is refused.
inline constexpr std::uint64_t kMemoryBudget = Options{}.max_bytes;

/// The values (doubles) the level solution holds at once at its peak for these rules, worked
/// out from their stakes: the entry distributions of its levels and the final balances below
/// the goal (its windows it counts itself). 0 where its lattice does not apply (it then stops
/// before holding anything).
std::uint64_t levels_values(const ChainRules& rules);

/// The most bytes the exact solutions hold at once with these options: the levels (by
/// `levels_values`, not tried past `max_states`), the state-by-state solution (up to
/// `max_states` states, at most one per balance, and with session lengths the forward pass
/// over spins up to `max_graph_states`). 0 for an estimate asked for.
std::uint64_t exact_bytes(const ChainRules& rules, const Options& o);

/// The most bytes the estimate holds at once: a final balance met per session at most, and
/// the counts of the session lengths.
std::uint64_t estimate_bytes(const ChainRules& rules, const Options& o);

/// The most bytes the result of one `analyse` call keeps: its final balances (on the lattice
/// of a hit's eighths where it has one, else of cents) and its session lengths.
std::uint64_t result_bytes(const ChainRules& rules, const Options& o);

/// The most bytes one `analyse` call holds at once: the larger of the two.
std::uint64_t analysis_bytes(const ChainRules& rules, const Options& o);

/// The largest state limit, at most `o.max_states`, whose exact solutions fit in `budget`
/// bytes: past it the answer is the estimate.
std::uint64_t states_within(const ChainRules& rules, const Options& o, std::uint64_t budget);

/// Bytes per state of the state-by-state solution at its peak (measured near 33).
inline constexpr std::uint64_t kReferenceBytesPerState = 40;
/// Bytes per state of the forward pass over spins (its graph and two mass vectors).
inline constexpr std::uint64_t kGraphBytesPerState = 96;

}  // namespace orvanta::analysis
