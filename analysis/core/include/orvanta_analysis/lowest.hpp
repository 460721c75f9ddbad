// The lowest balance of a session: the distribution of its deepest point below the start (the
// smallest balance after any spin, against the balance it started with).
//
// Method. The deepest point is at least x below the start b exactly when some spin's loss
// leaves a balance of at most y = b - x (a hit only raises the balance). For each y on the
// session's lattice the chance of that is a hitting probability of the session's chain
// (balance, mark, losses since the mark) with one more absorbing end: a loss landing at or
// below y. It is solved as the exact odds solve the session state by state: marks in
// increasing order (a mark only rises); below a mark the excursion is acyclic in (losses,
// balance), so one forward pass per mark gives each state's expected visits, and the base
// state's return to its own mark is the geometric series in-flow / (1 - P(return)). The
// deepest point's distribution is the differences of those chances from one y to the next.
//
// Error: all terms are non-negative; each mass carries a first-order bound of its relative
// error (one or two roundings an operation, the division by its condition number), and
// `error_bound` bounds every chance's absolute error.
//
// A stake that every later loss keeps (cycles at a fixed stake), or more work than
// `max_work` state visits: the estimate from seeded sessions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

struct LowestOptions {
    /// Exact while the passes visit at most this many states in all.
    std::uint64_t max_work = 300'000'000;
    /// The estimate: sessions, seed, and at most this many spins in all.
    std::uint64_t samples = 200'000;
    std::uint64_t seed = 0;
    std::uint64_t max_spins = 400'000'000;
    bool force_monte_carlo = false;
};

struct LowestResult {
    Method method = Method::exact;
    /// (depth below the start in cents, probability), by depth; depth 0: never below.
    std::vector<std::pair<std::int64_t, double>> depth;
    double expected_depth = 0.0;  // money
    double error_bound = 0.0;     // exact: of every probability
    std::uint64_t work = 0;       // exact: states visited; Monte Carlo: sessions played
    std::string note;
};

/// The deepest point of one session with these settings.
LowestResult lowest_balance(const Settings& s, const LowestOptions& o, const StopRequest& stop);

/// The chance that a loss leaves a balance of at most `y` cents in a session with these rules
/// (`error` gets its bound), or nothing where the chain has cycles at a fixed stake.
std::optional<double> chance_below(const ChainRules& rules, std::int64_t y, double& error,
                                   std::uint64_t& work, const StopRequest& stop);

/// A final balance of a session (cents), its probability, and a bound of that's absolute error.
struct FinalMass {
    std::int64_t balance;
    double p;
    double error;
};

/// The session's final-balance distribution from the same pass over the chain, every value
/// with its own error bound (first order, from the relative bounds the masses carry); nothing
/// where the chain has cycles at a fixed stake. `work` counts the states visited.
std::optional<std::vector<FinalMass>> session_ends(const ChainRules& rules, std::uint64_t& work,
                                                   const StopRequest& stop);

/// The lattice step, in cents, of the balances a session passes through: every stake and
/// every hit's win is a multiple of it.
std::int64_t balance_step(const ChainRules& rules);

}  // namespace orvanta::analysis
