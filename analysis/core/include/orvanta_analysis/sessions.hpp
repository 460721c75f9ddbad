// Many sessions from one bankroll: sessions played one after another, each from the bankroll
// the last one left, until a number of sessions is played, the bankroll is below the ruin level
// (what a session needs: its loss limit, or a higher level the player sets) or at the target.
//
// Method. A session started at bankroll b ends at b + d, d drawn from the session's
// final-balance distribution (`analyse`'s exact pass). The bankroll is a Markov chain on a
// lattice b0 + i q (q: the greatest common divisor of every stake and every hit's win, in
// cents); after each session the mass below the ruin level and at or above the target stays
// where it is (absorbed), the rest moves by the session's kernel. N sessions are N sparse
// convolutions of the live mass with the kernel.
//
// Where the kernel depends on the start. In cents every step of a session is a translation:
// a stake paid is n - m, a hit adds its closed-form win (no exact half cent), the mark moves to
// the balance a hit leaves, the stakes after losses do not depend on the balance. Only the two
// loop tests look at the interpreter's doubles: the goal test cents_value(n) >= b + goal (5.4 +
// 0.4 is 5.800000000000001, so 5.80 has not reached it) and the floor test cents_value(n) -
// cents_value(m) >= b - max_loss. Both are monotone in n (an IEEE sum or difference is a
// monotone function of its operands), so each is a threshold: the goal test holds from G(b)
// cents on, the floor test at stake m from F_m(b) on. A session from b plays a spin at (n, m)
// exactly when F_m(b) <= n < G(b) (and the stake passes the table limit, which does not depend
// on b). So two starts b, b' whose thresholds lie at the same offsets (G(b) - b = G(b') - b',
// F_m(b) - b = F_m(b') - b' for every listed stake) have chains that are translates of one
// another, state for state and transition for transition: the same kernel. The engine
// computes those offsets (the start's signature) for every lattice point the bankroll may
// take, solves one session per distinct signature, and gives each point its signature's kernel.
// A stake whose hit lands on an exact half cent (the doubles of the balance decide it) makes
// the kernel depend on b itself: then every start is its own signature.
//
// Error. Each kernel carries a bound of its total error (the sum over its values). Where the
// budget allows (`max_check_states`), a second solution of the same session, state by state,
// whose every final balance carries its own first-order bound (`session_ends`): the distance
// between the two plus those bounds bounds the first one's error. Past the budget, the bound
// is taken from the first solution's own: its probability's bound over the smaller of the
// chance and its complement, and the gap of its mass from 1 (the solutions bound the goal's
// mass; every other final balance is made by the same operations on the same masses, one or
// two more), and `SessionsResult::checked` says how many had the second. Each session's
// convolution adds at most (terms + 1) u relative error per value (sums of non-negative
// products); mass below kNegligible in a live state is not moved and counted in full. The
// bound of the chances of ruin and target is the sum of those over the sessions.
//
// Otherwise (a session without an exact solution, or more work than `max_work`): a Monte Carlo
// estimate of whole runs of sessions from the seeded generator, with Wilson intervals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// A run of sessions. `session.initial_balance` is the bankroll the first session starts from.
struct SessionsSettings {
    Settings session;
    std::uint64_t sessions = 30;
    /// The bankroll at which the player stops, having won enough; nothing: no target.
    std::optional<sim::Money> target;
    /// A session is started only from a bankroll of at least this; nothing: the loss limit.
    std::optional<sim::Money> ruin_level;
};

struct SessionsOptions {
    /// The single session's options (its exact pass, and the estimate's seed and samples).
    Options session;
    /// Exact while the convolutions need at most this many multiply-adds.
    std::uint64_t max_work = 40'000'000'000ULL;
    /// Exact while at most this many distinct sessions have to be solved.
    std::uint64_t max_solves = 4096;
    /// At most this many lattice points (8 bytes each, twice, and a signature's index).
    std::uint64_t max_points = 5'000'000;
    /// The second solutions that bound the sessions' errors visit at most this many states
    /// in all; past it the sessions left take their first solution's own bound.
    std::uint64_t max_check_states = 20'000'000;
    /// Exact while the distinct sessions times the first one's states are at most this.
    std::uint64_t max_solve_states = 2'000'000'000;
    /// Monte Carlo: runs of sessions, and at most this many spins in all.
    std::uint64_t runs = 20'000;
    std::uint64_t max_spins = 400'000'000;
    bool force_monte_carlo = false;
};

/// The percentiles reported of every bankroll distribution (as shares).
inline constexpr std::array<double, 7> kPercentiles = {0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99};

/// The bankroll after a number of sessions (ruined and finished runs keep their bankroll).
struct BankrollAfter {
    double mean = 0.0;                                     // money
    std::array<double, kPercentiles.size()> percentile{};  // money
    double ruined = 0.0;                                   // chance of being ruined by then
    double reached = 0.0;  // chance of having reached the target by then
};

struct SessionsResult {
    Method method = Method::exact;
    /// [k] for k = 0 (the start) to N.
    std::vector<BankrollAfter> after;
    double ruin = 0.0, target = 0.0;  // within the N sessions
    double ruin_ci_low = 0.0, ruin_ci_high = 0.0, target_ci_low = 0.0, target_ci_high = 0.0;
    double expected_sessions = 0.0;        // sessions played
    double expected_final_bankroll = 0.0;  // money
    double expected_loss = 0.0;            // money: bankroll less the expected final bankroll
    double expected_total_staked = 0.0;    // money, over every session played
    double expected_spins = 0.0;           // over every session played
    double expected_sessions_won = 0.0;    // sessions that reached their goal
    /// The loss Wald's identity gives: every unit staked loses 1/37 on average.
    double wald_loss = 0.0;
    double error_bound = 0.0;  // exact: of every chance and distribution value
    std::uint64_t solves = 0;  // exact: distinct sessions solved
    /// exact: of them, those whose error bound comes from a second solution (the rest: from
    /// the first solution's own bound).
    std::uint64_t checked = 0;
    std::uint64_t points = 0;  // exact: lattice points; Monte Carlo: runs played to their end
    std::int64_t step = 0;     // exact: the lattice step in cents
    /// (bankroll in cents, probability) after the N sessions, by bankroll.
    std::vector<std::pair<std::int64_t, double>> final_bankroll;
    std::string note;
};

/// Why the run's settings cannot be played (the session's own check first); empty when they
/// can: sessions at least 1, a target above the bankroll, a ruin level at least the loss limit
/// and at most the bankroll, amounts in whole cents.
Problem check(const SessionsSettings& s);

/// Why the estimate would exceed its bounds, naming the setting; empty when it fits. (The
/// exact engine's bounds send the work to the estimate; the estimate's refuse.)
Problem check_work(const SessionsSettings& s, const SessionsOptions& o);

/// Thrown where the estimate is needed and `check_work` refuses it, before its work.
struct WorkRefused {
    Problem problem;
    std::string why;  // why no exact answer is given
};

/// The run's figures: exact where the session is and the work fits, else the estimate
/// (`WorkRefused` when that is past its bounds).
SessionsResult analyse_sessions(const SessionsSettings& s, const SessionsOptions& o,
                                const StopRequest& stop);

/// The offsets from b of the session's loop thresholds at start b (see the file's comment),
/// with the stakes they refer to; empty (`exact` false) when the kernel depends on b itself.
struct Signature {
    std::vector<std::int64_t> stakes;
    std::int64_t goal = 0;
    std::vector<std::int64_t> floors;
    bool exact = true;
    std::int64_t start = 0;  // the start itself where the kernel depends on it (exact false)
    friend auto operator<=>(const Signature&, const Signature&) = default;
};
Signature signature(const ChainRules& rules);

/// The estimate alone (what analyse_sessions gives when no exact answer is possible).
SessionsResult estimate_sessions(const SessionsSettings& s, const SessionsOptions& o,
                                 const StopRequest& stop);

}  // namespace orvanta::analysis
