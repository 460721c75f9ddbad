// The progression designer: the nine whole-number multipliers that give a session under the
// live rules the best chance of reaching its goal.
//
// Which sequences can change the session. The stake after k losses since the mark is fixed by
// the first k multipliers. A stake that no balance below the goal can play (it does not fit
// above the loss limit even one cent below the goal, or a quarter of it is past the table
// limit) ends the session whenever it comes up, whatever its size; so at every level the
// multipliers that give such a stake are one choice, the smallest of them stands for it, and
// the levels after it are never played (their multipliers are left at the smallest allowed).
// The candidates are the sequences of that tree: at each level, every multiplier from the
// smallest allowed up to the first that gives a stake no balance can play. Past level 9 the
// ninth multiplier applies again, as the live session applies it.
//
// The search walks that tree and leaves out whole subtrees that cannot matter. A prefix of n
// multipliers fixes the chain up to the first loss at level n; its sequence that ends there
// (the next multiplier the first one no balance can play) is a candidate, solved exactly, and
// every other sequence of the subtree plays the same chain up to that loss and something else
// from the balance it leaves. So, per unit of mass ending there at balance b, no sequence of
// the subtree gains more chance than the best chance of any plan from b (`best_possible`'s
// value, taken two units higher to cover the live rules' floor and goal on the doubles), nor
// more spins than 37 (b - floor) / (base stake) (Wald: each spin loses a 37th of its stake on
// average, every stake is at least the base stake, and no session ends below the floor). A
// subtree whose chance and spins are both bounded strictly below those of a solved sequence
// that the constraints admit holds neither the best point (for either objective) nor a point
// of the frontier, and is left out (`pruned`); the rest is solved (`solved`). Every candidate
// is one or the other, so the best of the solved ones is the best of all sequences (`proven`)
// wherever every solved one was exact. Which subtrees are left out depends on the order the
// threads find the bars in; the best point and the frontier do not.
//
// Work is shared among threads; the best point and the frontier are read in candidate order
// (the solved points carry their index in the tree), so the answer is the same whatever the
// number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"  // run_parallel

namespace orvanta::analysis {

using Multipliers = std::array<int, kLevels>;

/// The settings with these nine whole multipliers.
Settings with_multipliers(Settings s, const Multipliers& m);

/// What the designer needs of one sequence.
struct Evaluation {
    double probability = 0.0;
    double expected_spins = 0.0;
    double expected_final_balance = 0.0;  // in money
};

/// Solves one sequence exactly, or gives nothing where it cannot (too many states). Throws
/// `Stopped` when asked to stop. Called from several threads at once.
using Engine = std::function<std::optional<Evaluation>(const Settings&, const StopRequest&)>;

/// Today's exact engine: `solve_exact`.
std::optional<Evaluation> exact_engine(const Settings& s, const StopRequest& stop);

/// More candidates than this for one setting are refused by `candidates` (`std::length_error`).
inline constexpr std::size_t kMaxCandidates = 20'000'000;

/// The candidate sequences for settings `s` (its multipliers are not looked at), in a fixed
/// order (depth first, smaller multipliers first). `stop` is asked every few thousand.
std::vector<Multipliers> candidates(const Settings& s, int min_multiplier,
                                    const StopRequest& stop = nullptr);

/// The number of candidates `candidates` would list, counted without listing them.
std::uint64_t count_candidates(const Settings& s, int min_multiplier);

struct Point {
    Multipliers multipliers{};
    double probability = 0.0;
    double expected_spins = 0.0;
    double expected_loss = 0.0;  // in money: the opening balance less the expected final one
    bool exact = false;          // false: the engine gave nothing, the figures are zero
    std::uint64_t index = 0;     // the sequence's place in the candidates' order
};

struct Constraints {
    std::optional<double> min_expected_spins;
    std::optional<double> max_expected_loss;
    bool admits(const Point& p) const {
        return p.exact && (!min_expected_spins || p.expected_spins >= *min_expected_spins) &&
               (!max_expected_loss || p.expected_loss <= *max_expected_loss);
    }
};

enum class Objective { probability, expected_spins };

/// Every candidate of each setting solved with `engine`, in candidate order: `sequences[u]`
/// are the candidates of `settings[u]`. The exhaustive search, the pruned one's reference.
std::vector<std::vector<Point>> solve_candidates(
    const std::vector<Settings>& settings, const std::vector<std::vector<Multipliers>>& sequences,
    const Engine& engine, unsigned threads, const StopRequest& stop);

/// The pruned search of one setting: the solved sequences in candidate order, and how many
/// candidates there are, were solved and were left out by a bound.
struct Search {
    std::vector<Point> points;
    std::uint64_t candidates = 0, solved = 0, pruned = 0;
};

/// The bound of a subtree from its sequence that ends at its last level: what no sequence of
/// the subtree can pass.
struct Bound {
    double probability = 0.0;
    double expected_spins = 0.0;
};

/// The best chance of any whole-unit plan from every balance of settings `s` (what
/// `best_possible` gives), as the search reads it; nothing where the settings' chain is not on
/// the lattice of base units (then nothing is pruned).
class Ceiling {
  public:
    Ceiling(const Settings& s, const StopRequest& stop);
    bool applies() const { return !values_.empty(); }
    /// The bound of a subtree from the exact solution `r` of its sequence that ends at its last
    /// level and the balances that level's losses leave (`solve_levels`' `last_level_losses`):
    /// the rest of its ends are every sequence's of the subtree.
    Bound bound(const Result& r,
                const std::vector<std::pair<std::int64_t, double>>& handed_on) const;
    /// The same for the part of the subtree whose next stake is `stake`: that stake played
    /// once from where the chain hands on, then any plan.
    Bound bound(const Result& r, const std::vector<std::pair<std::int64_t, double>>& handed_on,
                std::int64_t stake) const;

  private:
    double value(std::int64_t cents) const;
    double spins_from(std::int64_t cents) const;
    ChainRules rules_;
    std::vector<double> values_;  // [x + loss units]: the best chance x units above the start
    std::int64_t opening_ = 0, unit_ = 1, loss_units_ = 0, goal_units_ = 0, base_ = 1;
    double floor_cents_ = 0.0;
};

/// More candidates than this for one setting are refused by the search's callers before any
/// work: the bound may leave most of them out, but nothing promises that it does, and the
/// search's time follows their number (2.3 million at base unit 0.1 with multipliers of 1
/// take about a minute on two cores).
inline constexpr std::uint64_t kMaxSearched = 20'000'000;

/// The values that the solves of a search hold at once, all threads together: each thread's
/// solves by levels take their share as `max_states` (a value of 8 bytes), the state-by-state
/// fallback an eighth of it (64 bytes a state), so a thread holds at most its share of about
/// 128 MB whatever the number of threads.
inline constexpr std::uint64_t kDesignStates = 16'000'000;

/// What the search must keep exact: the best point for the objective, and the frontier too
/// unless told it is not wanted (then a subtree is left out on the objective's bound alone,
/// and the frontier of the solved points is not the whole one).
struct Aim {
    Objective objective = Objective::probability;
    bool frontier = true;
};

/// The pruned search of every setting, on `threads` threads (0: as `run_parallel` takes it).
std::vector<Search> search(const std::vector<Settings>& settings, int min_multiplier,
                           const Constraints& c, const Aim& aim, unsigned threads,
                           const StopRequest& stop);

/// The index of the best admitted point (highest objective, then highest chance, then the
/// earliest candidate), or nothing when none is admitted.
std::optional<std::size_t> best_point(const std::vector<Point>& points, const Constraints& c,
                                      Objective o);

/// The indices of the admitted points on the Pareto frontier of chance against expected spins
/// (no other admitted point has at least the chance and at least the spins, one of them more),
/// by expected spins ascending; of equal points the earliest candidate.
std::vector<std::size_t> frontier(const std::vector<Point>& points, const Constraints& c);

}  // namespace orvanta::analysis
