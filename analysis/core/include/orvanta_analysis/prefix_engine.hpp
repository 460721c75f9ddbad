// Many multiplier sequences of one setting solved together, sharing the work of their common
// stake prefixes.
//
// The chain is the one `solve_exact` solves: base states at the marks (the high-water mark,
// rising), and from each an excursion of losses and of wins below the mark. Where every stake
// is a whole multiple of 8 cents, a hit returns exactly 9/8 of its stake, so an excursion seen
// from its mark L (the deficit D = L - balance, the level k = losses since the mark) is the
// same from every mark but for the loss limit: a state plays while L - D is at least the lowest
// balance at which the level's stake fits (found once per stake from `Rules::plays`, the
// interpreter's own test). Level k of an excursion depends only on the stakes of levels 0 to k:
// the sequences form a tree by their stakes, and each level is worked out once per node of it.
// While the deficits of a level stay within the loss limit from the lowest mark, the level is
// worked out once for every mark together; past that, once per mark.
//
// Per sequence, from the excursions: the chance of returning to the mark, the exits to higher
// marks by how far above the mark they land, and the expected spins and stake per visit of the
// base state; a forward pass over the marks gives the chance of reaching the goal and the
// expected spins. The expected loss is the expected total staked over 37 (every hit returns
// exactly 9/8 of its stake, so each spin loses a 37th of its stake on average).
#pragma once

#include <optional>
#include <vector>

#include "orvanta_analysis/design.hpp"

namespace orvanta::analysis {

/// Whether the shared solution applies to settings `s` for whole multipliers: the first stake
/// a whole multiple of 8 cents and within the cents range, played at the opening balance.
bool prefix_engine_applies(const Settings& s);

/// The sequences solved together; nothing for a sequence the method does not cover (a stake
/// that the ninth multiplier leaves unchanged, so the chain has cycles at it). Runs on `threads`
/// threads; the figures of each sequence do not depend on their number. Throws `Stopped`, and
/// `std::length_error` where the marks times the balances below them are too many to hold.
std::vector<std::optional<Evaluation>> prefix_engine(const Settings& s,
                                                     const std::vector<Multipliers>& sequences,
                                                     unsigned threads, const StopRequest& stop);

}  // namespace orvanta::analysis
