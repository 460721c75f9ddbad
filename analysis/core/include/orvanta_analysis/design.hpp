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
// ninth multiplier applies again, as the live session applies it. The search is exhaustive
// over the candidates, so the best of them is the best of all sequences (`proven`) wherever
// every candidate was solved exactly.
//
// Candidates are solved through two narrow interfaces, so a faster exact engine can take the
// place of either: `BatchEngine` takes all candidates of one setting at once (the shared
// engine of `prefix_engine.hpp`, which works out each level once for all sequences with the
// same stakes so far), `Engine` one sequence at a time (`solve_exact`) for what the batch
// leaves. Work is shared among threads and every result lands in its own slot; the best point
// and the frontier are then read in candidate order, so the answer is the same whatever the
// number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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

/// Solves one sequence exactly, or gives nothing where it cannot (the chain has cycles, too
/// many states). Throws `Stopped` when asked to stop. Called from several threads at once.
using Engine = std::function<std::optional<Evaluation>(const Settings&, const StopRequest&)>;

/// Today's exact engine: `solve_exact`.
std::optional<Evaluation> exact_engine(const Settings& s, const StopRequest& stop);

/// More candidates than this for one setting are refused (`std::length_error`).
inline constexpr std::size_t kMaxCandidates = 20'000'000;

/// The candidate sequences for settings `s` (its multipliers are not looked at), in a fixed
/// order (depth first, smaller multipliers first). `stop` is asked every few thousand.
std::vector<Multipliers> candidates(const Settings& s, int min_multiplier,
                                    const StopRequest& stop = nullptr);

struct Point {
    Multipliers multipliers{};
    double probability = 0.0;
    double expected_spins = 0.0;
    double expected_loss = 0.0;  // in money: the opening balance less the expected final one
    bool exact = false;          // false: the engine gave nothing, the figures are zero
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

/// Solves many sequences of one setting at once; nothing for those it does not cover.
using BatchEngine = std::function<std::vector<std::optional<Evaluation>>(
    const Settings&, const std::vector<Multipliers>&, unsigned threads, const StopRequest&)>;

/// Every candidate of each setting solved, in candidate order: `sequences[u]` are the
/// candidates of `settings[u]`. `batch` (when given) takes each setting's candidates first;
/// `engine` takes the ones it leaves, all of them in one pool of threads.
std::vector<std::vector<Point>> solve_candidates(
    const std::vector<Settings>& settings, const std::vector<std::vector<Multipliers>>& sequences,
    const Engine& engine, unsigned threads, const StopRequest& stop,
    const BatchEngine& batch = nullptr);

/// The index of the best admitted point (highest objective, then highest chance, then the
/// earliest candidate), or nothing when none is admitted.
std::optional<std::size_t> best_point(const std::vector<Point>& points, const Constraints& c,
                                      Objective o);

/// The indices of the admitted points on the Pareto frontier of chance against expected spins
/// (no other admitted point has at least the chance and at least the spins, one of them more),
/// by expected spins ascending; of equal points the earliest candidate.
std::vector<std::size_t> frontier(const std::vector<Point>& points, const Constraints& c);

}  // namespace orvanta::analysis
