// Many sessions from one bankroll: the exact chain on the bankroll's lattice and the estimate.
#include "orvanta_analysis/sessions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>

#include "orvanta/py_random.hpp"
#include "orvanta_analysis/lowest.hpp"

namespace orvanta::analysis {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
/// Live mass below this is left where it is (and counted in the error bound in full).
constexpr double kNegligible = 1e-20;
/// At most this many sessions in a run.
constexpr std::uint64_t kMaxSessions = 1'000'000;

/// The settings of a session started from a bankroll of n cents: the first as the player gave
/// it, every later one from the interpreter's float of the bankroll the last one left.
Settings session_at(const SessionsSettings& s, std::int64_t n, bool first) {
    Settings at = s.session;
    if (!first) at.initial_balance = sim::Money{sim::cents_value(n), false};
    return at;
}

std::optional<std::int64_t> cents_of(const sim::Money& m) { return sim::money_cents(m); }

/// The run's amounts in cents.
struct Bounds {
    std::int64_t start = 0;  // the bankroll before the first session
    std::int64_t ruin = 0;   // a session starts only at or above this
    std::optional<std::int64_t> target;
    std::int64_t goal = 0, max_loss = 0;  // the session's, after its opening roundings
};

Bounds bounds_of(const SessionsSettings& s) {
    const ChainRules first(s.session);
    Bounds b;
    b.start = first.opening();
    b.goal = *cents_of(first.session().goal);
    b.max_loss = *cents_of(first.session().max_loss);
    b.ruin = s.ruin_level ? *cents_of(*s.ruin_level) : b.max_loss;
    if (s.target) b.target = *cents_of(*s.target);
    return b;
}

bool live(const Bounds& b, std::int64_t n) { return n >= b.ruin && (!b.target || n < *b.target); }

/// The most a session can gain: its goal, then the last hit's overshoot (an eighth of a stake
/// that fits between the floor and the goal, and a cent of rounding).
std::int64_t most_gained(const Bounds& b) {
    return b.goal + (b.goal + b.max_loss) / rules::kStake + 2;
}
/// The most a session can lose: its loss limit and a cent the floor's doubles may let by.
std::int64_t most_lost(const Bounds& b) { return b.max_loss + 1; }

/// One session's kernel on the lattice: the probability of ending at start + (first + j) q.
struct Kernel {
    std::int64_t first = 0;
    std::vector<double> p;
    double relative_error = 0.0;  // of every value, as a share of it
    double won = 0.0, staked = 0.0, spins = 0.0;
};

std::optional<Kernel> kernel_of(const Result& r, std::int64_t start, std::int64_t q) {
    Kernel k;
    if (r.final_balance.empty()) return std::nullopt;
    const std::int64_t lo = r.final_balance.front().first - start;
    const std::int64_t hi = r.final_balance.back().first - start;
    if (lo % q != 0 || hi % q != 0) return std::nullopt;
    k.first = lo / q;
    k.p.assign(static_cast<std::size_t>((hi - lo) / q + 1), 0.0);
    double total = 0.0;
    for (const auto& [n, p] : r.final_balance) {
        const std::int64_t d = n - start - lo;
        if (d % q != 0) return std::nullopt;
        k.p[static_cast<std::size_t>(d / q)] += p;
        total += p;
    }
    const double share = std::min(r.probability, 1.0 - r.probability);
    const double relative = share > 0.0 ? r.error_bound / share : 0.0;
    k.relative_error = relative + std::fabs(1.0 - total) +
                       static_cast<double>(r.final_balance.size() + 16) * kUnitRoundoff;
    k.won = r.probability;
    k.staked = r.expected_total_staked;
    k.spins = r.expected_spins;
    return k;
}

/// The smallest n in [from, to) where `holds` is true, given that it is false before some point
/// and true from it on; `to` when it never holds there. Nothing when `holds(from)` already holds
/// (the window does not bracket the threshold).
template <class Test>
std::optional<std::int64_t> threshold_in(std::int64_t from, std::int64_t to, Test holds) {
    if (from >= to) return to;
    if (holds(from)) return std::nullopt;
    for (std::int64_t n = from + 1; n < to; ++n) {
        if (holds(n)) return n;
    }
    return to;
}

/// The percentile values of a distribution given as (value, probability) by value.
template <class Values>
std::array<double, kPercentiles.size()> percentiles_of(const Values& values) {
    std::array<double, kPercentiles.size()> out{};
    double cdf = 0.0;
    std::size_t next = 0;
    double last = 0.0;
    for (const auto& [value, p] : values) {
        cdf += p;
        last = value;
        while (next < kPercentiles.size() && cdf >= kPercentiles[next] * (1.0 - 1e-12)) {
            out[next++] = value;
        }
    }
    while (next < kPercentiles.size()) out[next++] = last;
    return out;
}

class StopEvery {
  public:
    explicit StopEvery(const StopRequest& stop) : stop_(stop) {}
    void tick(std::uint64_t work) {
        done_ += work;
        if (done_ < kEvery) return;
        done_ = 0;
        if (stop_ && stop_()) throw Stopped{};
    }

  private:
    static constexpr std::uint64_t kEvery = std::uint64_t{1} << 20;
    const StopRequest& stop_;
    std::uint64_t done_ = 0;
};

/// The exact chain, or nothing with `note` saying why not.
class Chain {
  public:
    Chain(const SessionsSettings& s, const SessionsOptions& o, const StopRequest& stop)
        : s_(s), o_(o), stop_(stop), b_(bounds_of(s)) {}

    std::optional<SessionsResult> run(std::string& note) {
        const ChainRules first(s_.session);
        q_ = balance_step(first);
        if (!lay_out(note) || !classify(note) || !solve(note) || !fits(note)) return std::nullopt;
        return convolve();
    }

  private:
    std::int64_t index_of(std::int64_t n) const { return (n - origin_) / q_; }
    std::int64_t value_at(std::int64_t i) const { return origin_ + i * q_; }

    /// The lattice: from the lowest bankroll a session from the ruin level can leave to the
    /// highest one the last session can reach.
    bool lay_out(std::string& note) {
        const std::int64_t low = std::min(b_.ruin, b_.start) - most_lost(b_) - 2 * q_;
        const auto n = static_cast<std::int64_t>(s_.sessions);
        const std::int64_t top_live =
            b_.target ? *b_.target - 1 : b_.start + (n - 1) * most_gained(b_);
        const std::int64_t high = top_live + most_gained(b_) + 2 * q_;
        // The lattice is anchored at the first bankroll.
        const std::int64_t below = (b_.start - low + q_ - 1) / q_;
        origin_ = b_.start - below * q_;
        const std::uint64_t points = static_cast<std::uint64_t>((high - origin_) / q_ + 1);
        if (points > o_.max_points) {
            note = "the bankroll's lattice has " + std::to_string(points) +
                   " points, more than the exact chain's " + std::to_string(o_.max_points);
            return false;
        }
        points_ = static_cast<std::size_t>(points);
        live_lo_ = std::max<std::int64_t>(0, (b_.ruin - origin_ + q_ - 1) / q_);
        live_hi_ =
            std::min<std::int64_t>(static_cast<std::int64_t>(points_), index_of(top_live) + 1);
        return true;
    }

    /// Each live lattice point's signature, and the distinct ones.
    bool classify(std::string& note) {
        StopEvery check(stop_);
        kind_.assign(points_, -1);
        std::map<Signature, int> seen;
        for (std::int64_t i = live_lo_; i < live_hi_; ++i) {
            const std::int64_t n = value_at(i);
            const ChainRules rules(session_at(s_, n, n == b_.start));
            Signature sig = signature(rules);
            if (!sig.exact) sig.start = n;
            auto [it, fresh] = seen.emplace(std::move(sig), static_cast<int>(starts_.size()));
            if (fresh) {
                if (starts_.size() >= o_.max_solves) {
                    note = "more than " + std::to_string(o_.max_solves) +
                           " distinct sessions to solve (the session's outcomes depend on the "
                           "bankroll it starts from)";
                    return false;
                }
                starts_.push_back(n);
            }
            kind_[static_cast<std::size_t>(i)] = it->second;
            check.tick(64);
        }
        return true;
    }

    bool solve(std::string& note) {
        for (const std::int64_t n : starts_) {
            const ChainRules rules(session_at(s_, n, n == b_.start));
            std::string why;
            const auto r = solve_exact(rules, o_.session, stop_, why);
            if (!r) {
                note = "one session has no exact solution: " + why;
                return false;
            }
            auto k = kernel_of(*r, n, q_);
            if (!k || k->first < -most_lost(b_) / q_ - 1 ||
                k->first + static_cast<std::int64_t>(k->p.size()) - 1 > most_gained(b_) / q_) {
                note = "a session's final balances leave the bankroll's lattice";
                return false;
            }
            bound_by_second_solution(rules, n, *k);
            kernels_.push_back(std::move(*k));
            const double states =
                static_cast<double>(r->states) * static_cast<double>(starts_.size());
            if (kernels_.size() == 1 && states > static_cast<double>(o_.max_solve_states)) {
                note = std::to_string(starts_.size()) + " distinct sessions of " +
                       std::to_string(r->states) + " states each are more than max_solve_states=" +
                       std::to_string(o_.max_solve_states);
                return false;
            }
        }
        return true;
    }

    /// Where the budget allows, the kernel's error bound from a second solution whose every
    /// value carries its own bound (`session_ends`): the distance of the two plus that bound
    /// bounds the kernel's total error, whatever the first solution's rounding.
    void bound_by_second_solution(const ChainRules& rules, std::int64_t start, Kernel& k) {
        if (checked_work_ >= o_.max_check_states || rules.fixed_stake()) return;
        std::uint64_t work = 0;
        const auto ends = session_ends(rules, work, stop_);
        checked_work_ += work;
        if (!ends) return;
        std::vector<double> other(k.p.size(), 0.0);
        double distance = 0.0;
        for (const FinalMass& e : *ends) {
            distance += e.error;
            const std::int64_t d = e.balance - start;
            const std::int64_t j = d % q_ == 0 ? d / q_ - k.first : -1;
            if (j < 0 || j >= static_cast<std::int64_t>(k.p.size())) {
                distance += e.p;  // a final balance the first solution does not have
                continue;
            }
            other[static_cast<std::size_t>(j)] += e.p;
        }
        for (std::size_t j = 0; j < k.p.size(); ++j) distance += std::fabs(k.p[j] - other[j]);
        // The distance's own sums: at most a roundoff of each term's size per term.
        distance += 2.0 * static_cast<double>(ends->size() + k.p.size() + 4) * kUnitRoundoff;
        k.relative_error = 1.01 * distance;
        ++checked_;
    }

    /// The convolutions' multiply-adds: after k sessions the live mass lies within k sessions'
    /// greatest loss and gain of the start.
    bool fits(std::string& note) {
        std::size_t widest = 0;
        for (const Kernel& k : kernels_) widest = std::max(widest, k.p.size());
        const std::int64_t down = most_lost(b_) / q_ + 1, up = most_gained(b_) / q_ + 1;
        const std::int64_t start = index_of(b_.start);
        double work = 0.0;
        for (std::uint64_t k = 0; k < s_.sessions; ++k) {
            const auto reach = static_cast<std::int64_t>(k);
            const std::int64_t lo = std::max(live_lo_, start - reach * down);
            const std::int64_t hi = std::min(live_hi_, start + reach * up + 1);
            if (hi > lo) work += static_cast<double>(hi - lo) * static_cast<double>(widest);
            work += static_cast<double>(points_);  // the figures after the session
        }
        work_ = work;
        if (work > static_cast<double>(o_.max_work)) {
            note = "the exact chain needs about " +
                   std::to_string(static_cast<std::uint64_t>(work)) +
                   " multiply-adds, more than max_work=" + std::to_string(o_.max_work);
            return false;
        }
        return true;
    }

    SessionsResult convolve() {
        StopEvery check(stop_);
        SessionsResult r;
        r.method = Method::exact;
        r.solves = starts_.size();
        r.checked = checked_;
        r.points = points_;
        r.step = q_;
        std::vector<double> now(points_, 0.0), next(points_, 0.0);
        const std::int64_t start = index_of(b_.start);
        now[static_cast<std::size_t>(start)] = 1.0;
        r.after.push_back(after_of(now, 0.0));
        std::int64_t lo = start, hi = start + 1;  // the indices that may hold live mass
        double error = 0.0, staked = 0.0, spins = 0.0, won = 0.0, played = 0.0;
        for (std::uint64_t k = 0; k < s_.sessions; ++k) {
            next = now;
            const std::int64_t from = std::max(lo, live_lo_), to = std::min(hi, live_hi_);
            for (std::int64_t i = from; i < to; ++i) {
                // Negligible mass stays where it is; the rest moves by its session's kernel.
                if (now[static_cast<std::size_t>(i)] >= kNegligible)
                    next[static_cast<std::size_t>(i)] = 0.0;
            }
            std::int64_t next_lo = lo, next_hi = hi;
            for (std::int64_t i = from; i < to; ++i) {
                const double v = now[static_cast<std::size_t>(i)];
                if (v == 0.0) continue;
                if (v < kNegligible) {
                    error += v;
                    continue;
                }
                const auto kind = static_cast<std::size_t>(kind_[static_cast<std::size_t>(i)]);
                const Kernel& kern = kernels_[kind];
                if (i + kern.first < 0 ||
                    i + kern.first + static_cast<std::int64_t>(kern.p.size()) >
                        static_cast<std::int64_t>(points_)) {
                    throw std::logic_error("a session's final balances leave the lattice");
                }
                double* out = next.data() + (i + kern.first);
                const double* p = kern.p.data();
                const std::size_t count = kern.p.size();
                for (std::size_t j = 0; j < count; ++j) out[j] += v * p[j];
                next_lo = std::min(next_lo, i + kern.first);
                next_hi = std::max(next_hi, i + kern.first + static_cast<std::int64_t>(count));
                played += v;
                staked += v * kern.staked;
                spins += v * kern.spins;
                won += v * kern.won;
                error += v * (kern.relative_error + static_cast<double>(count + 2) * kUnitRoundoff);
                check.tick(count);
            }
            lo = next_lo;
            hi = next_hi;
            std::swap(now, next);
            r.after.push_back(after_of(now, error));
        }
        r.expected_sessions = played;
        r.expected_total_staked = staked;
        r.expected_spins = spins;
        r.expected_sessions_won = won;
        r.wald_loss = staked / (kHighestNumber + 1);
        r.error_bound = 1.01 * (error + static_cast<double>(points_) * kUnitRoundoff);
        finish(r, now);
        return r;
    }

    BankrollAfter after_of(const std::vector<double>& mass, double error) const {
        BankrollAfter a;
        std::vector<std::pair<double, double>> values;
        double mean = 0.0;
        for (std::size_t i = 0; i < mass.size(); ++i) {
            if (mass[i] == 0.0) continue;
            const std::int64_t n = value_at(static_cast<std::int64_t>(i));
            values.emplace_back(sim::cents_value(n), mass[i]);
            mean += mass[i] * sim::cents_value(n);
            if (n < b_.ruin) a.ruined += mass[i];
            if (b_.target && n >= *b_.target) a.reached += mass[i];
        }
        (void)error;
        // Sums of chances that are 1 in exact arithmetic may round past it.
        a.ruined = std::min(a.ruined, 1.0);
        a.reached = std::min(a.reached, 1.0);
        a.mean = mean;
        a.percentile = percentiles_of(values);
        return a;
    }

    void finish(SessionsResult& r, const std::vector<double>& mass) const {
        for (std::size_t i = 0; i < mass.size(); ++i) {
            if (mass[i] > 0.0)
                r.final_bankroll.emplace_back(value_at(static_cast<std::int64_t>(i)), mass[i]);
        }
        const BankrollAfter& last = r.after.back();
        r.ruin = last.ruined;
        r.target = last.reached;
        r.expected_final_bankroll = last.mean;
        r.expected_loss = sim::cents_value(b_.start) - last.mean;
    }

    const SessionsSettings& s_;
    const SessionsOptions& o_;
    const StopRequest& stop_;
    Bounds b_;
    std::int64_t q_ = 1, origin_ = 0, live_lo_ = 0, live_hi_ = 0;
    std::size_t points_ = 0;
    double work_ = 0.0;
    std::uint64_t checked_ = 0, checked_work_ = 0;
    std::vector<int> kind_;
    std::vector<std::int64_t> starts_;
    std::vector<Kernel> kernels_;
};

/// One session of the estimate from the bankroll the rules open with: its final balance, or
/// nothing when the spin budget would be passed.
struct Played {
    std::int64_t balance = 0;
    std::uint64_t spins = 0;
    double staked = 0.0;  // cents
    bool reached = false;
};

std::optional<Played> play_session(const ChainRules& rules, RouletteStream& draws,
                                   std::uint64_t budget) {
    Played out;
    std::int64_t n = rules.opening(), mark = n, m = rules.base_stake();
    std::uint64_t k = 0;
    while (rules.plays(n, m)) {
        if (out.spins >= budget) return std::nullopt;
        ++out.spins;
        out.staked += static_cast<double>(m);
        if (sim::wins(draws.next())) {
            n = rules.after_hit(n, m);
            if (ChainRules::reaches_mark(n, mark)) {
                mark = ChainRules::new_mark(n);
                m = rules.base_stake();
                k = 0;
            }
        } else {
            n = ChainRules::pay_stake(n, m);
            m = rules.next_stake(m, k++);
            if (ChainRules::ends_session(m)) break;
        }
    }
    out.balance = n;
    out.reached = rules.reached(n);
    return out;
}

}  // namespace

Signature signature(const ChainRules& rules) {
    Signature sig;
    const std::int64_t b = rules.opening();
    for (const std::int64_t m : rules.stakes()) {
        if (!ChainRules::never_played(m) && sim::hit_step(m).tie) sig.exact = false;
    }
    sig.stakes = rules.stakes();
    const std::int64_t g = rules.highest_below_goal() + 1;
    sig.goal = g - b;
    const std::int64_t floor_cents = std::llround(rules.session().floor * 100.0);
    for (const std::int64_t m : rules.stakes()) {
        if (ChainRules::never_played(m)) {
            sig.floors.push_back(sig.goal);
            continue;
        }
        // Below the goal a spin at stake m plays from the floor test's threshold on, or never
        // (a stake past the table limit, or one that does not fit below the goal).
        const std::int64_t near = floor_cents + m;
        const std::int64_t to = std::min(near + 4, g);
        const auto f = threshold_in(std::min(near - 3, g), to,
                                    [&](std::int64_t n) { return rules.plays(n, m); });
        if (!f || (*f == to && to < g && rules.plays(g - 1, m))) {
            sig.exact = false;  // the window does not hold the threshold
            return sig;
        }
        sig.floors.push_back((*f == to ? g : *f) - b);
    }
    return sig;
}

Problem check(const SessionsSettings& s) {
    if (Problem p = check(s.session); !p.setting.empty()) return p;
    if (s.sessions == 0) return {"sessions", "must be at least 1"};
    if (s.sessions > kMaxSessions) {
        return {"sessions", "must be at most " + std::to_string(kMaxSessions)};
    }
    const ChainRules first(s.session);
    const std::int64_t start = first.opening();
    const std::int64_t loss = *cents_of(first.session().max_loss);
    if (s.ruin_level) {
        const auto r = cents_of(*s.ruin_level);
        if (!r || sim::cents_value(*r) != s.ruin_level->value) {
            return {"ruin_level", "must be a whole number of cents"};
        }
        if (*r < loss) {
            return {"ruin_level",
                    "must be at least the loss limit (a session from a smaller bankroll could "
                    "lose more than the bankroll)"};
        }
        if (*r > start) return {"ruin_level", "must be at most the bankroll"};
    } else if (loss > start) {
        return {"max_loss",
                "must be at most the bankroll (the first session could lose more "
                "than the bankroll)"};
    }
    if (s.target) {
        const auto t = cents_of(*s.target);
        if (!t || sim::cents_value(*t) != s.target->value) {
            return {"target", "must be a whole number of cents"};
        }
        if (*t <= start) return {"target", "must be above the bankroll"};
    }
    return {};
}

Problem check_work(const SessionsSettings& s, const SessionsOptions& o) {
    if (o.runs == 0) return {"runs", "must be at least 1"};
    // The estimate keeps every run's bankroll after every session.
    const double values = static_cast<double>(o.runs) * static_cast<double>(s.sessions + 1);
    if (values > 2e8) {
        return {"runs", "times sessions + 1 must be at most 200,000,000 (8 bytes each)"};
    }
    return {};
}

SessionsResult estimate_sessions(const SessionsSettings& s, const SessionsOptions& o,
                                 const StopRequest& stop) {
    StopEvery check(stop);
    const Bounds b = bounds_of(s);
    RouletteStream draws(seeded_state(o.session.seed));
    const std::size_t columns = static_cast<std::size_t>(s.sessions + 1);
    std::vector<std::int64_t> bankrolls;  // run by run, after 0 to N sessions
    std::uint64_t spins = 0, runs = 0, cut = 0, won = 0, played = 0;
    double staked = 0.0;
    while (runs < o.runs && cut == 0) {
        const std::size_t row = bankrolls.size();
        bankrolls.resize(row + columns);
        std::int64_t n = b.start;
        bankrolls[row] = n;
        std::uint64_t run_spins = 0, run_won = 0, run_played = 0;
        double run_staked = 0.0;
        for (std::size_t k = 1; k < columns; ++k) {
            if (live(b, n)) {
                const ChainRules rules(session_at(s, n, k == 1));
                const auto one = play_session(rules, draws, o.max_spins - spins - run_spins);
                if (!one) {
                    cut = 1;
                    break;
                }
                n = one->balance;
                run_spins += one->spins;
                run_staked += one->staked;
                run_won += one->reached ? 1U : 0U;
                ++run_played;
                check.tick(one->spins + 64);
            }
            bankrolls[row + k] = n;
        }
        if (cut != 0) {
            bankrolls.resize(row);
            break;
        }
        ++runs;
        spins += run_spins;
        staked += run_staked;
        won += run_won;
        played += run_played;
    }
    SessionsResult r;
    r.method = Method::monte_carlo;
    r.points = runs;
    if (runs == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.ruin = r.target = r.expected_sessions = r.expected_final_bankroll = nan;
        r.expected_loss = r.expected_total_staked = r.expected_spins = r.wald_loss = nan;
        r.ruin_ci_high = r.target_ci_high = 1.0;
        r.note = "the spin budget (max_spins) ends before the first run of sessions";
        return r;
    }
    const double count = static_cast<double>(runs);
    std::vector<std::int64_t> column(runs);
    for (std::size_t k = 0; k < columns; ++k) {
        BankrollAfter a;
        double mean = 0.0;
        std::uint64_t ruined = 0, reached = 0;
        for (std::size_t i = 0; i < runs; ++i) {
            const std::int64_t n = bankrolls[i * columns + k];
            column[i] = n;
            mean += sim::cents_value(n);
            ruined += n < b.ruin ? 1U : 0U;
            reached += b.target && n >= *b.target ? 1U : 0U;
        }
        std::sort(column.begin(), column.end());
        std::vector<std::pair<double, double>> values;
        values.reserve(runs);
        for (const std::int64_t n : column) values.emplace_back(sim::cents_value(n), 1.0 / count);
        a.mean = mean / count;
        a.percentile = percentiles_of(values);
        a.ruined = static_cast<double>(ruined) / count;
        a.reached = static_cast<double>(reached) / count;
        r.after.push_back(a);
    }
    std::map<std::int64_t, std::uint64_t> finals;
    for (std::size_t i = 0; i < runs; ++i) ++finals[bankrolls[i * columns + columns - 1]];
    for (const auto& [n, c] : finals)
        r.final_bankroll.emplace_back(n, static_cast<double>(c) / count);
    const BankrollAfter& last = r.after.back();
    r.ruin = last.ruined;
    r.target = last.reached;
    std::tie(r.ruin_ci_low, r.ruin_ci_high) = wilson95(r.ruin, count);
    std::tie(r.target_ci_low, r.target_ci_high) = wilson95(r.target, count);
    r.expected_sessions = static_cast<double>(played) / count;
    r.expected_sessions_won = static_cast<double>(won) / count;
    r.expected_total_staked = staked / count / 100.0;
    r.expected_spins = static_cast<double>(spins) / count;
    r.wald_loss = r.expected_total_staked / (kHighestNumber + 1);
    r.expected_final_bankroll = last.mean;
    r.expected_loss = sim::cents_value(b.start) - last.mean;
    if (cut != 0) r.note = "the spin budget (max_spins) cut the runs at " + std::to_string(runs);
    return r;
}

SessionsResult analyse_sessions(const SessionsSettings& s, const SessionsOptions& o,
                                const StopRequest& stop) {
    std::string note;
    if (!o.force_monte_carlo) {
        if (auto exact = Chain(s, o, stop).run(note)) return *exact;
    } else {
        note = "an estimate was asked for";
    }
    if (Problem p = check_work(s, o); !p.setting.empty()) throw WorkRefused{p, note};
    SessionsResult r = estimate_sessions(s, o, stop);
    r.note = r.note.empty() ? note : note + "; " + r.note;
    return r;
}

}  // namespace orvanta::analysis
