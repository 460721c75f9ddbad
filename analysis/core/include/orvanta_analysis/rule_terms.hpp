// What the tool explains of a session, on the session's own rules: what ends a run of losses,
// and the share of each unit staked that the table keeps at the session's stakes.
//
// A run of losses from a session's start: // From the opening balance every spin loses: the balance
// falls by each stake and the stake follows the losses since the mark (`ChainRules::stakes`).
// Before every spin the live loop's tests are taken in their order (the goal, the stake above the
// loss limit, a stake that is not zero, a quarter of it within the table limit); the first that
// fails ends the run. This is what the tool explains when a session cannot reach its goal: which
// limit a run of losses meets first, and after how many losses.
#pragma once

#include <cstdint>
#include <vector>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// The loop test that ends a run of losses.
enum class RunEnd {
    goal,         // the balance already meets the goal
    loss_limit,   // the next stake would take the balance below the loss limit
    zero_stake,   // the next stake rounds to zero
    table_limit,  // a quarter of the next stake is above the table limit
};

struct LosingRun {
    RunEnd end = RunEnd::loss_limit;
    std::uint64_t losses = 0;  // spins lost before the run ends
    std::int64_t balance = 0;  // the balance, in cents, when it ends
    /// The stake not played, in cents; `ChainRules::kTooLarge` when it is past every balance.
    std::int64_t next_stake = 0;
};

/// The run of losses from the start of a session with settings that `check` accepts.
LosingRun losing_run(const Settings& s);

/// The lowest and the highest share of a stake that the table keeps on average over one spin,
/// among the stakes of `ChainRules::stakes`: 1 - kWin * (what a hit returns) / stake. A hit returns
/// nine eighths of the stake rounded to cents with the balance, so below a few cents the share
/// is above the wheel's 1/37 (and a tie at half a cent goes as the balance's double decides:
/// both are taken). A session's cost per unit staked lies between the two.
struct HouseShare {
    double low = 0.0, high = 0.0;
};
HouseShare house_share(const ChainRules& rules);

/// Where a session stands between spins: its high-water mark and its level (1 at the mark, one
/// more for each loss since).
struct MarkLevel {
    double mark = 0.0;
    std::int64_t level = 1;
};

/// `at` moved over the spins whose balances, as the session recorded them, follow
/// `balances[0]`: a spin that leaves the balance below the one before lost and raises the
/// level; any other that reaches the mark (`reaches_mark`) sets the mark there (`new_mark`)
/// and the level back to 1; a hit short of the mark leaves both.
MarkLevel follow_mark(MarkLevel at, const std::vector<double>& balances);

}  // namespace orvanta::analysis
