// The deepest point of a session below its start: hitting chances of the session's chain.
#include "orvanta_analysis/lowest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "orvanta/py_random.hpp"

namespace orvanta::analysis {
namespace {

// Finds how far a session's balance sinks below its opening, as a distribution over depths. The
// exact route asks, for one threshold after another down the grid of reachable balances, how
// likely a loss is to land at or under it; differences between neighbouring chances give the
// probability of each depth. Each such chance takes a full pass over the chain, and the same pass
// can instead collect the final balances. Random play replaces the exact route when it is asked
// for, when the stake stops changing, or when a trial pass predicts too much work. Both routes
// poll the stop request as they go and leave by an exception.
constexpr double kUnitRoundoff = 0x1p-53;

/// A mass with a first-order bound of its relative error, in units of the roundoff.
struct Mass {
    double v = 0.0;
    double e = 0.0;
};
// Two roundings are charged: one for p itself, one for the product.
Mass scaled(Mass a, double p) { return {a.v * p, a.e + 2.0}; }
void add(Mass& to, Mass a) {
    // Masses are not negative, so a sum's relative error is at most the larger of the two plus one
    // rounding. Adding to zero is exact and costs nothing.
    to.e = to.v == 0.0 ? a.e : std::max(to.e, a.e) + 1.0;
    to.v += a.v;
}

// Polls the stop request on every 65536th tick, to keep its cost out of the inner loops. It holds
// a reference, so the request must outlive it.
class Ticks {
  public:
    explicit Ticks(const StopRequest& stop) : stop_(stop) {}
    void tick() {
        if (++count_ < (1U << 16)) return;
        count_ = 0;
        if (stop_ && stop_()) throw Stopped{};
    }

  private:
    const StopRequest& stop_;
    std::uint32_t count_ = 0;
};

LowestResult estimate_lowest(const ChainRules& rules, const LowestOptions& o,
                             const StopRequest& stop) {
    Ticks ticks(stop);
    RouletteStream draws(seeded_state(o.seed));
    std::map<std::int64_t, std::uint64_t> depths;
    std::uint64_t sessions = 0, spins = 0;
    bool cut = false;
    while (sessions < o.samples && !cut) {
        std::int64_t n = rules.opening(), mark = n, m = rules.base_stake(), low = n;
        std::uint64_t k = 0, these = 0;
        while (rules.plays(n, m)) {
            // The budget is tested before the spin. A session that would exceed it is dropped
            // whole: its spins and depth are added only after the loop.
            if (spins + these >= o.max_spins) {
                cut = true;
                break;
            }
            ++these;
            ticks.tick();
            if (sim::wins(draws.next())) {
                n = rules.after_hit(n, m);
                if (ChainRules::reaches_mark(n, mark)) {
                    mark = ChainRules::new_mark(n);
                    m = rules.base_stake();
                    k = 0;
                }
            } else {
                n = ChainRules::pay_stake(n, m);
                // Taken before the test for the session's end, so the loss that ends a session
                // still counts towards its depth.
                low = std::min(low, n);
                m = rules.next_stake(m, k++);
                if (ChainRules::ends_session(m)) break;
            }
        }
        if (cut) break;
        spins += these;
        ++sessions;
        ++depths[rules.opening() - low];
    }
    LowestResult r;
    r.method = Method::monte_carlo;
    r.work = sessions;
    // With no finished session the map is empty, so the division by `sessions` is not reached.
    for (const auto& [d, c] : depths) {
        const double p = static_cast<double>(c) / static_cast<double>(sessions);
        r.depth.emplace_back(d, p);
        r.expected_depth += p * sim::cents_value(d);
    }
    if (cut) r.note = "the spin budget (max_spins) cut the estimate at " + std::to_string(sessions);
    return r;
}

}  // namespace

// The grid step: balances differ from the opening by multiples of it. A stake of 800 cents with
// `on_hit` 100 gives gcd(800, 100) = 100.
std::int64_t balance_step(const ChainRules& rules) {
    std::int64_t q = 0;
    for (const std::int64_t m : rules.stakes()) {
        if (ChainRules::never_played(m)) continue;
        const sim::HitStep h = sim::hit_step(m);
        q = std::gcd(q, m);
        q = std::gcd(q, std::llabs(h.on_hit));
        // A tie can land on either of two neighbouring cents, which brings the step down to 1.
        if (h.tie) q = std::gcd(q, std::llabs(h.on_hit + 1));
    }
    return q > 0 ? q : 1;
}

namespace {

/// One pass over the session's chain, marks in increasing order: the mass of the losses that
/// leave a balance of at most `y` (absorbed there), and with `ends` the mass of every final
/// balance.
Mass sweep(const ChainRules& rules, std::int64_t y, std::map<std::int64_t, Mass>* ends,
           std::uint64_t& work, const StopRequest& stop) {
    Ticks ticks(stop);
    const auto& stakes = rules.stakes();
    std::map<std::int64_t, Mass> inflow;  // base states of marks still to sweep
    inflow[rules.opening()] = Mass{1.0, 0.0};
    Mass hit;
    while (!inflow.empty()) {
        // Copied out before the erase. Exits lead only to higher marks, so a mark taken here has
        // its whole inflow.
        const auto [mark, in] = *inflow.begin();
        inflow.erase(inflow.begin());
        // The excursion below `mark`, per unit of mass at its base state.
        Mass back, hits;
        std::map<std::int64_t, Mass> exits, finals;
        std::map<std::int64_t, Mass> level{{mark, Mass{1.0, 0.0}}};
        for (std::size_t k = 0; k < stakes.size() && !level.empty(); ++k) {
            const std::int64_t m = stakes[k];
            std::map<std::int64_t, Mass> deeper;
            // A win may insert into `level` during this walk: map insertion keeps iterators valid,
            // and the larger key is met later with all its mass gathered.
            for (auto it = level.begin(); it != level.end(); it = level.erase(it)) {
                const std::int64_t n = it->first;
                Mass v = it->second;
                ++work;
                ticks.tick();
                if (!rules.plays(n, m)) {  // the session ends here
                    if (ends != nullptr) add(finals[n], v);
                    continue;
                }
                const std::int64_t won = rules.after_hit(n, m);
                if (won == n) {
                    v = {v.v / kLoss, v.e + 2.0};  // a hit that gains nothing repeats the state
                } else if (ChainRules::reaches_mark(won, mark)) {
                    const std::int64_t next_mark = ChainRules::new_mark(won);
                    // Mass returning to the base state is kept apart and settled once, after the
                    // excursion, instead of being walked again.
                    add(next_mark == mark ? back : exits[next_mark], scaled(v, kWin));
                } else {
                    add(level[won], scaled(v, kWin));  // a later key: this pass reaches it
                }
                const std::int64_t lost = ChainRules::pay_stake(n, m);
                // Tested before the next stake is looked at, so a loss that also ends the session
                // is still counted. Absorbed mass goes no further, so a session counts once.
                if (lost <= y) {
                    add(hits, scaled(v, kLoss));
                } else if (k + 1 < stakes.size() && !ChainRules::ends_session(stakes[k + 1])) {
                    add(deeper[lost], scaled(v, kLoss));
                } else if (ends != nullptr) {
                    add(finals[lost], scaled(v, kLoss));  // no stake left to play
                }
            }
            level = std::move(deeper);
        }
        // Returns form a geometric series: inflow 0.6 with a return chance of 0.25 gives 0.6 /
        // 0.75 = 0.8 visits. The subtraction's absolute error is divided by `escape` to make it
        // relative again.
        const double escape = 1.0 - back.v;
        const Mass visits{in.v / escape, in.e + (back.e * back.v + 1.0) / escape + 1.0};
        add(hit, Mass{visits.v * hits.v, visits.e + hits.e + 1.0});
        for (const auto& [to, x] : exits)
            add(inflow[to], Mass{visits.v * x.v, visits.e + x.e + 1.0});
        if (ends != nullptr) {
            for (const auto& [n, x] : finals)
                add((*ends)[n], Mass{visits.v * x.v, visits.e + x.e + 1.0});
        }
    }
    return hit;
}

}  // namespace

std::optional<double> chance_below(const ChainRules& rules, std::int64_t y, double& error,
                                   std::uint64_t& work, const StopRequest& stop) {
    // The sweep follows a finite list of losses, which cannot describe a stake that repeats
    // without end.
    if (rules.fixed_stake()) return std::nullopt;
    const Mass hit = sweep(rules, y, nullptr, work, stop);
    // Turns the relative bound into an absolute one; the extra one per cent is room for the
    // higher-order terms that a first-order bound drops.
    error = 1.01 * hit.v * hit.e * kUnitRoundoff;
    return hit.v;
}

// Uses the smallest integer as threshold, so no loss is absorbed and sessions run to their real
// end. The result is ordered by balance.
std::optional<std::vector<FinalMass>> session_ends(const ChainRules& rules, std::uint64_t& work,
                                                   const StopRequest& stop) {
    if (rules.fixed_stake()) return std::nullopt;
    std::map<std::int64_t, Mass> ends;
    (void)sweep(rules, std::numeric_limits<std::int64_t>::min(), &ends, work, stop);
    std::vector<FinalMass> out;
    out.reserve(ends.size());
    for (const auto& [n, m] : ends) out.push_back({n, m.v, 1.01 * m.v * m.e * kUnitRoundoff});
    return out;
}

// The settings must have passed `check`: the ChainRules constructor dereferences the opened
// session without testing it.
LowestResult lowest_balance(const Settings& s, const LowestOptions& o, const StopRequest& stop) {
    const ChainRules rules(s);
    if (o.force_monte_carlo) {
        LowestResult r = estimate_lowest(rules, o, stop);
        r.note = r.note.empty() ? "an estimate was asked for" : r.note;
        return r;
    }
    if (rules.fixed_stake()) {
        LowestResult r = estimate_lowest(rules, o, stop);
        r.note = "the chain has cycles at a fixed stake" + (r.note.empty() ? "" : "; " + r.note);
        return r;
    }
    const std::int64_t b = rules.opening(), q = balance_step(rules);
    // A pass with no balance low enough to count visits every state the session has; a
    // pass with a higher y stops its excursions earlier, so that count bounds every pass.
    LowestResult r;
    double error = 0.0;
    std::uint64_t work = 0;
    // Two cents under the opening less the loss limit, leaving room for rounding at the floor.
    const std::int64_t lowest_end = b - *sim::money_cents(rules.session().max_loss) - 2;
    (void)chance_below(rules, lowest_end - 1, error, work, stop);
    // The number of thresholds: an opening of 10000, a loss limit of 5000 and a step of 100 give
    // 5002 / 100 + 1 = 51.
    const auto steps = static_cast<std::uint64_t>((b - lowest_end) / q + 1);
    // Compared as doubles, because the integer product could wrap.
    if (static_cast<double>(work) * static_cast<double>(steps) > static_cast<double>(o.max_work)) {
        r = estimate_lowest(rules, o, stop);
        r.note = "the exact passes would visit about " + std::to_string(work * steps) +
                 " states, more than max_work=" + std::to_string(o.max_work) +
                 (r.note.empty() ? "" : "; " + r.note);
        return r;
    }
    const double first = *chance_below(rules, b - q, error, work, stop);
    // Entry 0 is 1 because the opening itself counts as depth 0.
    std::vector<double> below{1.0, first};  // [j]: chance of a loss landing at most b - j q
    double bound = error;
    // A lower threshold cannot be likelier, so the first zero ends the search.
    for (std::int64_t y = b - 2 * q; below.back() > 0.0 && y >= lowest_end; y -= q) {
        below.push_back(*chance_below(rules, y, error, work, stop));
        bound = std::max(bound, error);
    }
    // The closing zero gives the deepest threshold its whole remaining chance.
    below.push_back(0.0);
    for (std::size_t j = 0; j + 1 < below.size(); ++j) {
        // Chances 1, 0.6, 0.25, 0 give 0.4 at depth 0, 0.35 at q and 0.25 at 2q. Rounding could
        // turn a difference slightly negative, hence the clamp.
        const double p = std::max(0.0, below[j] - below[j + 1]);
        if (p == 0.0) continue;
        const std::int64_t depth = static_cast<std::int64_t>(j) * q;
        r.depth.emplace_back(depth, p);
        r.expected_depth += sim::cents_value(depth) * p;
    }
    r.method = Method::exact;
    // Each probability is the difference of two chances, so the worst pass's error counts twice.
    r.error_bound = 2.0 * bound + static_cast<double>(below.size()) * kUnitRoundoff;
    r.work = work;
    return r;
}

}  // namespace orvanta::analysis
