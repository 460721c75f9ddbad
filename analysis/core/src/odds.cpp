#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/bounds.hpp"
#include "orvanta_analysis/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

namespace orvanta::analysis {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
/// The largest amount (in money) the analysis takes: far inside the cents range.
constexpr double kLargestAmount = 1e9;

bool finite(double v) { return std::isfinite(v); }

}  // namespace

Problem check(const Settings& s) {
    const std::pair<const char*, sim::Money> amounts[] = {{"base_unit", s.base_unit},
                                                          {"initial_balance", s.initial_balance},
                                                          {"goal", s.goal},
                                                          {"max_loss", s.max_loss}};
    for (const auto& [name, m] : amounts) {
        if (!finite(m.value)) return {name, "must be a finite number"};
        if (m.value < 0.0) return {name, "must not be negative"};
        if (m.value > kLargestAmount) return {name, "is too large for the analysis (at most 1e9)"};
    }
    if (!(s.goal.value > 0.0)) return {"goal", "must be above zero"};
    if (!(s.max_loss.value > 0.0)) return {"max_loss", "must be above zero"};
    sim::SessionState start;
    const auto session =
        sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, start);
    if (!session || !session->stake_cents || !session->opening_cents) {
        return {"base_unit", "gives amounts outside the analysis's range"};
    }
    if (*session->stake_cents == 0) {
        return {"base_unit",
                "gives a stake round(8 * base_unit, 2) of 0, which never ends a session"};
    }
    if (!(session->target <= 2 * kLargestAmount)) return {"goal", "is too large for the analysis"};
    if (s.multipliers) {
        for (std::size_t i = 0; i < s.multipliers->size(); ++i) {
            const double p = (*s.multipliers)[i];
            if (!finite(p) || !(p > 0.0)) {
                return {"multipliers",
                        "element " + std::to_string(i) + " must be a positive finite number"};
            }
        }
    }
    if (s.table_limit) {
        const double limit = *s.table_limit;
        if (!finite(limit)) return {"table_limit", "must be a finite number"};
        if (!FloatRules::within_table(session->stake.value, limit)) {
            // The figure within_table compares with the limit, for the message.
            const double quarter = rules::FloatPolicy::round2(
                rules::FloatPolicy::divide<rules::kTableShare>(session->stake.value));
            char shown[64];
            std::snprintf(shown, sizeof shown, "%.2f", quarter);
            return {"table_limit", std::string("is below the first quarter stake ") + shown +
                                       " (round(8 * base_unit / 4, 2)): no spin could be played"};
        }
    }
    return {};
}

std::pair<double, double> wilson95(double p, double n) {
    // Wilson's interval: sound near 0 and 1, where the normal one is not.
    const double z = 1.959963984540054;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z / (1 + z * z / n) * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

Problem check(const Options& o, std::uint64_t memory) {
    const std::uint64_t fits = memory / kBytesPerState;
    if (o.max_states > fits) {
        return {"max_states", "is more states than this machine's memory holds (at most " +
                                  std::to_string(fits) + " here, about " +
                                  std::to_string(kBytesPerState) + " bytes each)"};
    }
    return {};
}

Rules::Rules(const Settings& s) : multipliers_(s.multipliers), table_limit_(s.table_limit) {
    sim::SessionState start;
    session_ = *sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, start);
    if (multipliers_) live_thresholds(s);
    opening_ = session_.opening_cents->balance;
    base_stake_ = *session_.stake_cents;
    // A balance below the goal is below target + 1 cent; one above the floor is at least the
    // floor less a cent: no stake beyond their distance is ever played.
    const auto target_cents = static_cast<std::int64_t>(std::ceil(session_.target * 100.0)) + 1;
    const auto floor_cents = static_cast<std::int64_t>(std::floor(session_.floor * 100.0)) - 1;
    span_ = std::max<std::int64_t>(target_cents - floor_cents, base_stake_);
    std::int64_t m = base_stake_;
    stakes_.push_back(m);
    for (std::uint64_t k = 0; stakes_.size() < kMaxStakes; ++k) {
        const std::int64_t next = next_stake(m, k);
        if (next == m && rules::multiplier_index(k + 1) == rules::multiplier_index(k)) {
            fixed_ = true;  // every later loss keeps it
            break;
        }
        stakes_.push_back(next);
        if (next == 0 || next == kTooLarge) break;
        m = next;
    }
}

void Rules::live_thresholds(const Settings& s) {
    // The live loop tests the balance against initial_balance + goal and the balance less the
    // stake against initial_balance - max_loss on the amounts as given; the simulator rounds
    // the goal and the loss limit to cents first (its opening keeps those).
    const auto target = sim::MoneyRules::target(std::optional{s.initial_balance}, s.goal);
    const auto floor = sim::MoneyRules::floor(std::optional{s.initial_balance}, s.max_loss);
    if (target) {
        session_.target = target->value;
        session_.target_bounds = sim::cents_bounds(session_.target);
    }
    if (floor) {
        session_.floor = floor->value;
        session_.floor_bounds = sim::cents_bounds(session_.floor);
    }
}

std::int64_t Rules::next_stake(std::int64_t m, std::uint64_t k) const {
    if (m >= span_) return kTooLarge;
    if (!multipliers_) {
        const std::int64_t next = sim::CentsRules::stake_after_loss(m, rules::kSimulatorMultiplier);
        return next > span_ ? kTooLarge : next;
    }
    return stake_after(m, (*multipliers_)[static_cast<std::size_t>(rules::multiplier_index(k))]);
}

std::int64_t Rules::stake_after(std::int64_t m, double p) const {
    if (m >= span_) return kTooLarge;
    // On the interpreter's values: an int times an int is exact here (both below 2**53). A
    // product past the span is too large for any balance; it is bounded before the rounding,
    // which the cents range bounds.
    const double bet = sim::cents_value(m);
    if (!(p * bet * 100.0 < static_cast<double>(span_))) return kTooLarge;
    const auto cents = sim::exact_cents(FloatRules::stake_after_loss(bet, p));
    return cents ? *cents : 0;  // -0.0 is not possible for a positive product
}

bool Rules::plays(std::int64_t n, std::int64_t m) const {
    if (ends_session(m) || m < 0 || m >= kTooLarge) return false;
    const double balance = sim::cents_value(n), bet = sim::cents_value(m);
    if (!FloatRules::below_goal(balance, session_.target)) return false;
    if (!FloatRules::stake_fits(balance, bet, session_.floor)) return false;
    return !table_limit_ || FloatRules::within_table(bet, *table_limit_);
}

std::int64_t Rules::after_hit(std::int64_t n, std::int64_t m) {
    const std::int64_t paid = pay_stake(n, m);
    const auto total = sim::CentsRules::hit_total(paid, m);
    if (!sim::CentsPolicy::is_half(total)) return sim::CentsPolicy::round2(total);
    // An exact half of a cent: the interpreter's doubles decide, as in the session loop.
    const double balance = FloatRules::collect_hit(sim::cents_value(paid), sim::cents_value(m));
    return static_cast<std::int64_t>(std::nearbyint(balance * 100.0));
}

MtState seeded_state(std::uint64_t seed) {
    // init_genrand(19650218) and init_by_array over the seed's 32-bit words, low word first:
    // what `random.seed(n)` does for a non-negative int n.
    std::array<std::uint32_t, kMtWords> mt{};
    mt[0] = 19650218U;
    for (std::uint32_t i = 1; i < kMtWords; ++i) {
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
    }
    std::vector<std::uint32_t> key;
    for (std::uint64_t v = seed; v != 0; v >>= 32) key.push_back(static_cast<std::uint32_t>(v));
    if (key.empty()) key.push_back(0);
    std::uint32_t i = 1, j = 0;
    const auto key_length = static_cast<std::uint32_t>(key.size());
    for (std::uint32_t k = std::max<std::uint32_t>(kMtWords, key_length); k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + j;
        ++i;
        ++j;
        if (i >= kMtWords) {
            mt[0] = mt[kMtWords - 1];
            i = 1;
        }
        if (j >= key_length) j = 0;
    }
    for (std::uint32_t k = kMtWords - 1; k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - i;
        ++i;
        if (i >= kMtWords) {
            mt[0] = mt[kMtWords - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000U;
    MtState state;
    state.words = mt;
    state.index = kMtWords;
    return state;
}

namespace {

/// An expected number of visits with a first-order bound of its relative error, in units of
/// the unit roundoff.
struct Mass {
    double v = 0.0;
    double e = 0.0;
};

Mass scaled(Mass a, double p) { return {a.v * p, a.e + 2.0}; }  // p itself is rounded once
void add(Mass& to, Mass a) {
    to.e = to.v == 0.0 ? a.e : std::max(to.e, a.e) + 1.0;
    to.v += a.v;
}

struct Terminal {
    std::int64_t balance;
    Mass mass;
};

/// The final-balance distribution and the expectations from the absorbed mass.
void finish(Result& r, const std::map<std::int64_t, Mass>& absorbed, const Rules& rules) {
    double won = 0.0, won_error = 0.0, balance = 0.0;
    std::size_t terms = 0;
    for (const auto& [n, mass] : absorbed) {
        r.final_balance.emplace_back(n, mass.v);
        balance += mass.v * sim::cents_value(n);
        if (rules.reached(n)) {
            won += mass.v;
            won_error += mass.v * mass.e;
            ++terms;
        }
    }
    r.probability = won;
    r.expected_final_balance = balance;
    r.error_bound = (won_error + won * static_cast<double>(terms)) * kUnitRoundoff;
}

/// The chain as a graph, for the session lengths: every state by an index, with the indices
/// of its two successors, and a forward pass over spins that moves the mass of every state.
class LengthGraph {
  public:
    LengthGraph(const Rules& rules) : rules_(rules) {}

    /// The index of the state at balance n after k losses since the mark.
    std::uint32_t id(std::int64_t mark, std::uint64_t k, std::int64_t n) {
        const auto [it, added] =
            ids_.try_emplace(Key{mark, n, k}, static_cast<std::uint32_t>(ends_.size()));
        if (added) {
            const auto& stakes = rules_.stakes();
            const std::int64_t m = k < stakes.size() ? stakes[k] : Rules::kTooLarge;
            ends_.push_back(rules_.plays(n, m) ? 0 : 1);
            to_.push_back(0);
            to_.push_back(0);
        }
        return it->second;
    }
    void link(std::uint32_t from, std::uint32_t on_win, std::uint32_t on_loss) {
        to_[2 * std::size_t{from}] = on_win;
        to_[2 * std::size_t{from} + 1] = on_loss;
    }

    std::uint64_t size() const { return ends_.size(); }

    void run(std::uint32_t start, std::uint64_t horizon, Result& r, StopTicker& check) {
        const std::size_t count = ends_.size();
        std::vector<double> now(count, 0.0), next(count, 0.0);
        now[start] = 1.0;
        std::size_t lo = start, hi = start + 1;  // the indices that may hold mass
        r.session_length.assign(horizon, 0.0);
        for (std::uint64_t t = 0; t < horizon && lo < hi; ++t) {
            std::size_t next_lo = count, next_hi = 0;
            double ended = 0.0;
            for (std::size_t i = lo; i < hi; ++i) {
                const double mass = now[i];
                if (mass == 0.0) continue;
                now[i] = 0.0;
                if (ends_[i] != 0) {
                    ended += mass;
                    continue;
                }
                const std::uint32_t w = to_[2 * i], l = to_[2 * i + 1];
                next[w] += mass * kWin;
                next[l] += mass * kLoss;
                next_lo = std::min<std::size_t>(next_lo, std::min(w, l));
                next_hi = std::max<std::size_t>(next_hi, std::max(w, l) + std::size_t{1});
            }
            r.session_length[t] = ended;
            check.tick(hi - lo);
            std::swap(now, next);
            lo = next_lo;
            hi = std::max(next_lo, next_hi);
        }
        double tail = 0.0;
        for (std::size_t i = lo; i < hi; ++i) tail += now[i];
        r.length_tail = tail;
    }

  private:
    struct Key {
        std::int64_t mark, balance;
        std::uint64_t losses;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = static_cast<std::uint64_t>(k.mark) * 0x9e3779b97f4a7c15ULL;
            h ^=
                static_cast<std::uint64_t>(k.balance) + 0x7f4a7c159e3779b9ULL + (h << 6) + (h >> 2);
            h ^= k.losses * 0x94d049bb133111ebULL + (h << 6) + (h >> 2);
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    const Rules& rules_;
    std::unordered_map<Key, std::uint32_t, Hash> ids_;
    std::vector<char> ends_;         // per state: the session ends there
    std::vector<std::uint32_t> to_;  // per state: after a win, after a loss
};

// The walk below is written in eighths of the stake: a stake of 8 h, a hit that wins h.
static_assert(rules::kStake == 8 && rules::kHitReturn == 9, "the fixed stake's walk is in eighths");

/// The excursion's part at a stake that every later loss keeps (m cents, a hit winning
/// h = m / 8 exactly): a walk on the deficit d below the mark, d - h on a win, d + 8h on a
/// loss, that leaves at the mark or ends at the floor. Its deficits fall apart into classes
/// d = r + j h (0 < r <= h); per class the visits v solve the banded system
///   v(j) = s(j) + w v(j + 1) + l v(j - 8),  0 <= j <= J (the states that play),
/// with s the entries from the level before. Eliminated from the top, each row becomes
///   v(j) = a(j) + sum_{i=1..8} b(j, i) v(j - i),  a, b >= 0,
/// dividing by delta(j) = 1 - w b(j + 1, 1) >= 1 - l (b(j + 1, 1) is at most l / w); then
/// solved from the bottom. Every term is non-negative; each value carries its first-order
/// relative error bound as the rest of the solution does. False when the stake does not
/// win an exact eighth.
class FixedStake {
  public:
    FixedStake(const Rules& rules, std::int64_t m) : rules_(rules), m_(m), h_(m / rules::kStake) {}
    bool exact() const { return Rules::hit_wins_an_eighth(m_); }

    /// Adds the outcomes per unit of mass at the base state; false, before anything is held,
    /// where its states would take `states` past `max_states`.
    bool solve(std::int64_t mark, const std::vector<std::pair<std::int64_t, Mass>>& seeds,
               std::vector<std::pair<std::int64_t, Mass>>& exits, std::vector<Terminal>& ends,
               Mass& ret, double& spins, double& staked, std::uint64_t& states,
               std::uint64_t max_states, StopTicker& check) {
        std::map<std::int64_t, std::vector<std::pair<std::int64_t, Mass>>> classes;
        for (const auto& [n, v] : seeds) {
            const std::int64_t d = mark - n;
            const std::int64_t r = (d - 1) % h_ + 1;
            classes[r].emplace_back((d - r) / h_, v);
        }
        for (const auto& [r, entries] : classes) {
            // The states that play: deficits r + j h for j = 0..top (the floor test is
            // monotone in the balance at a fixed stake).
            std::int64_t top = -1;
            while (rules_.plays(mark - (r + (top + 1) * h_), m_)) {
                ++top;
                // Counted before any of its system is held: a fixed stake far above the floor
                // has as many states as cents between them.
                if (states + static_cast<std::uint64_t>(top + 1) > max_states) return false;
                check.tick();
            }
            const auto size = static_cast<std::size_t>(top + 1);
            std::vector<Mass> source(size);
            for (const auto& [j, v] : entries) {
                if (j > top) {
                    ends.push_back({mark - (r + j * h_), v});  // the entry does not play
                } else {
                    add(source[static_cast<std::size_t>(j)], v);
                }
            }
            if (size == 0) continue;
            std::vector<Mass> a(size), b(size * 8), visits(size);
            for (std::size_t j = size; j-- > 0;) {
                const Mass* above = j + 1 < size ? &b[(j + 1) * 8] : nullptr;  // b(j + 1, 1..8)
                const Mass next_a = j + 1 < size ? a[j + 1] : Mass{};
                const Mass x = above ? scaled(above[0], kWin) : Mass{};
                const double delta = 1.0 - x.v;
                const double delta_e = (x.v * x.e + 1.0) / delta;
                Mass num = source[j];
                add(num, scaled(next_a, kWin));
                a[j] = {num.v / delta, num.e + delta_e + 1.0};
                for (std::size_t i = 0; i < 7; ++i) {
                    const Mass up = above ? scaled(above[i + 1], kWin) : Mass{};
                    b[j * 8 + i] = {up.v / delta, up.e + delta_e + 1.0};
                }
                b[j * 8 + 7] = {kLoss / delta, 1.0 + delta_e + 1.0};
                check.tick();
            }
            for (std::size_t j = 0; j < size; ++j) {
                Mass v = a[j];
                for (std::size_t i = 1; i <= 8 && i <= j; ++i) {
                    const Mass c = b[j * 8 + i - 1], below = visits[j - i];
                    add(v, Mass{c.v * below.v, c.e + below.e + 1.0});
                }
                visits[j] = v;
                spins += v.v;
                staked += v.v * static_cast<double>(m_);
                if (j == 0) {
                    if (r == h_) {
                        add(ret, scaled(v, kWin));
                    } else {
                        exits.emplace_back(mark + h_ - r, scaled(v, kWin));
                    }
                }
                if (static_cast<std::int64_t>(j) + 8 > top) {
                    ends.push_back(
                        {mark - (r + (static_cast<std::int64_t>(j) + 8) * h_), scaled(v, kLoss)});
                }
                check.tick();
            }
            states += size;
        }
        return true;
    }

  private:
    const Rules& rules_;
    std::int64_t m_, h_;
};

}  // namespace

std::optional<Result> solve_exact(const Rules& rules, const Options& o, const StopRequest& stop,
                                  std::string& note) {
    std::string why;
    // The levels hold their values from the start: past max_states they are not tried.
    const bool levels_fit = levels_values(rules) <= o.max_states;
    if (o.length_horizon == 0) {
        if (levels_fit) {
            if (auto r = solve_levels(rules, o, stop, why)) return r;
        }
        return solve_reference(rules, o, stop, note);
    }
    // Session lengths come from the state-by-state solution's pass over spins; where it has
    // too many states, the levels give the rest and the lengths are estimated.
    if (auto r = solve_reference(rules, o, stop, note)) return r;
    if (!levels_fit) return std::nullopt;
    auto r = solve_levels(rules, o, stop, why);
    if (!r) return std::nullopt;
    const Result lengths = estimate(rules, o, stop);
    r->session_length = lengths.session_length;
    r->length_tail = lengths.length_tail;
    r->samples = lengths.samples;
    note = "session lengths estimated from " + std::to_string(lengths.samples) +
           " sessions: too many states for the forward pass over spins";
    return r;
}

std::optional<Result> solve_reference(const Rules& rules, const Options& o, const StopRequest& stop,
                                      std::string& note) {
    const auto& stakes = rules.stakes();
    // A stake that every later loss keeps: its level is solved as a linear system.
    std::optional<FixedStake> fixed;
    if (rules.fixed_stake()) {
        fixed.emplace(rules, stakes.back());
        if (!fixed->exact()) {
            note =
                "a multiplier past level 9 leaves the stake unchanged, so the chain has cycles "
                "(at a stake that does not win an exact eighth)";
            return std::nullopt;
        }
    }
    const std::size_t fixed_level = stakes.size() - 1;
    if (stakes.size() >= Rules::kMaxStakes) {
        note = "the stakes take too many losses to leave the range";
        return std::nullopt;
    }
    StopTicker check(stop);
    Result r;
    std::map<std::int64_t, Mass> inflow;    // base states by mark
    std::map<std::int64_t, Mass> absorbed;  // final balances
    inflow[rules.opening()] = {1.0, 0.0};
    const std::int64_t s = rules.base_stake();
    // Per unit of mass at the base state: the excursion's results.
    std::vector<std::pair<std::int64_t, Mass>> exits;  // wins above the mark
    std::vector<Terminal> ends;
    std::vector<std::pair<std::int64_t, Mass>> seeds, next_seeds, queue;
    double spins = 0.0, staked = 0.0;
    std::uint64_t states = 0;
    std::optional<LengthGraph> graph;
    if (o.length_horizon > 0 && !fixed) graph.emplace(rules);
    const std::uint32_t start = graph ? graph->id(rules.opening(), 0, rules.opening()) : 0;
    while (!inflow.empty()) {
        const auto first = inflow.begin();
        const std::int64_t mark = first->first;
        const Mass in = first->second;
        inflow.erase(first);
        ++states;
        if (!rules.plays(mark, s)) {
            add(absorbed[mark], in);
            continue;
        }
        exits.clear();
        ends.clear();
        Mass ret;  // back at the mark exactly
        double unit_spins = 1.0, unit_staked = static_cast<double>(s);
        const std::int64_t base_hit = rules.after_hit(mark, s);
        if (graph) {
            const std::uint32_t here = graph->id(mark, 0, mark);
            graph->link(here,
                        base_hit == mark ? here : graph->id(Rules::new_mark(base_hit), 0, base_hit),
                        graph->id(mark, 1, Rules::pay_stake(mark, s)));
        }
        if (base_hit == mark) {
            ret = {kWin, 1.0};
        } else {
            exits.emplace_back(Rules::new_mark(base_hit), Mass{kWin, 1.0});
        }
        seeds.clear();
        if (stakes.size() > 1 && Rules::ends_session(stakes[1])) {
            ends.push_back({Rules::pay_stake(mark, s), {kLoss, 1.0}});
        } else {
            seeds.emplace_back(Rules::pay_stake(mark, s), Mass{kLoss, 1.0});
        }
        // Loss counts k = 1, 2, ...: the seeds arrive by increasing balance from the losses
        // at k - 1, the wins at k by non-decreasing balance (a hit step grows with the
        // balance by at most the cent of an exact half): a merge of two sorted streams.
        for (std::size_t k = 1; !seeds.empty(); ++k) {
            if (fixed && k == fixed_level) {
                if (!fixed->solve(mark, seeds, exits, ends, ret, unit_spins, unit_staked, states,
                                  o.max_states, check) ||
                    states > o.max_states) {
                    note = "the session has more than max_states reachable states";
                    return std::nullopt;
                }
                seeds.clear();
                break;
            }
            const std::int64_t m = stakes[k];
            const std::int64_t lost_stake =
                k + 1 < stakes.size() ? stakes[k + 1] : Rules::kTooLarge;
            next_seeds.clear();
            queue.clear();
            std::size_t si = 0, qi = 0;
            while (si < seeds.size() || qi < queue.size()) {
                std::int64_t n;
                Mass v;
                if (qi >= queue.size() ||
                    (si < seeds.size() && seeds[si].first <= queue[qi].first)) {
                    n = seeds[si].first;
                } else {
                    n = queue[qi].first;
                }
                while (si < seeds.size() && seeds[si].first == n) add(v, seeds[si++].second);
                while (qi < queue.size() && queue[qi].first == n) add(v, queue[qi++].second);
                ++states;
                if (graph && states > o.max_graph_states) graph.reset();
                if (states > o.max_states) {
                    note = "the session has more than max_states reachable states";
                    return std::nullopt;
                }
                check.tick();
                if (!rules.plays(n, m)) {
                    ends.push_back({n, v});
                    continue;
                }
                const std::int64_t won = rules.after_hit(n, m);
                if (graph) {
                    const std::uint32_t here = graph->id(mark, k, n);
                    const std::uint32_t on_win = won == n ? here
                                                 : Rules::reaches_mark(won, mark)
                                                     ? graph->id(Rules::new_mark(won), 0, won)
                                                     : graph->id(mark, k, won);
                    graph->link(here, on_win, graph->id(mark, k + 1, Rules::pay_stake(n, m)));
                }
                if (won == n) {
                    // A hit that gains nothing repeats the state: 1 / (1 - P(win)) visits.
                    v = {v.v / kLoss, v.e + 2.0};
                } else if (Rules::reaches_mark(won, mark)) {
                    if (Rules::new_mark(won) == mark) {
                        add(ret, scaled(v, kWin));
                    } else {
                        exits.emplace_back(Rules::new_mark(won), scaled(v, kWin));
                    }
                } else {
                    queue.emplace_back(won, scaled(v, kWin));
                }
                unit_spins += v.v;
                unit_staked += v.v * static_cast<double>(m);
                if (Rules::ends_session(lost_stake)) {
                    ends.push_back({Rules::pay_stake(n, m), scaled(v, kLoss)});
                } else {
                    next_seeds.emplace_back(Rules::pay_stake(n, m), scaled(v, kLoss));
                }
            }
            std::swap(seeds, next_seeds);
            if (k + 1 >= stakes.size() && !seeds.empty()) {
                // Past the listed stakes every loss leaves a stake too large: those end at once.
                for (const auto& [n, v] : seeds) ends.push_back({n, v});
                states += seeds.size();
                seeds.clear();
            }
        }
        // The base state's visits: its inflow over the chance of never coming back.
        const double escape = 1.0 - ret.v;
        const Mass visits{in.v / escape, in.e + (ret.e * ret.v + 1.0) / escape + 1.0};
        spins += visits.v * unit_spins;
        staked += visits.v * unit_staked;
        for (const auto& [n, v] : exits) {
            add(inflow[n], Mass{visits.v * v.v, visits.e + v.e + 1.0});
        }
        for (const auto& t : ends) {
            add(absorbed[t.balance], Mass{visits.v * t.mass.v, visits.e + t.mass.e + 1.0});
        }
    }
    r.method = Method::exact;
    r.states = states;
    r.expected_spins = spins;
    r.expected_total_staked = staked / 100.0;
    finish(r, absorbed, rules);
    // The pass moves every state's mass once a spin: past max_length_steps it is not started.
    const bool pass_too_long =
        graph && graph->size() > 0 && o.length_horizon > o.max_length_steps / graph->size();
    if (graph && !pass_too_long) {
        graph->run(start, o.length_horizon, r, check);
    } else if (o.length_horizon > 0) {
        const Result lengths = estimate(rules, o, stop);
        r.session_length = lengths.session_length;
        r.length_tail = lengths.length_tail;
        r.samples = lengths.samples;
        note = "session lengths estimated from " + std::to_string(lengths.samples) + " sessions: " +
               (fixed           ? "the chain has cycles at a fixed stake"
                : pass_too_long ? "the forward pass over spins would take more than "
                                  "max_length_steps steps (states times spins)"
                                : "too many states for the forward pass over spins");
    }
    return r;
}

Result estimate(const Rules& rules, const Options& o, const StopRequest& stop) {
    StopTicker check(stop);
    RouletteStream draws(seeded_state(o.seed));
    Result r;
    r.method = Method::monte_carlo;
    std::map<std::int64_t, std::uint64_t> finals;
    std::vector<std::uint64_t> lengths(o.length_horizon, 0);
    std::uint64_t reached = 0, sessions = 0, beyond = 0, total_spins = 0;
    double staked = 0.0;
    const std::int64_t s = rules.base_stake();
    std::uint64_t cut = 0;
    // No spin past the budget: a session that would need one is cut there (its first spin, when
    // the budget is spent) and not counted; no session follows it.
    while (sessions < o.samples && cut == 0) {
        std::int64_t n = rules.opening(), mark = n, m = s;
        std::uint64_t k = 0, spins = 0;
        const double staked_before = staked;
        while (rules.plays(n, m)) {
            if (total_spins + spins >= o.max_spins) {
                cut = 1;
                break;
            }
            ++spins;
            staked += static_cast<double>(m);
            if (sim::wins(draws.next())) {
                n = rules.after_hit(n, m);
                if (Rules::reaches_mark(n, mark)) {
                    mark = Rules::new_mark(n);
                    m = s;
                    k = 0;
                }
            } else {
                n = Rules::pay_stake(n, m);
                m = rules.next_stake(m, k++);
                if (Rules::ends_session(m)) break;
            }
            if ((spins & 0xfff) == 0) check.tick(1U << 14);
        }
        if (cut != 0) {
            staked = staked_before;
            break;
        }
        ++sessions;
        total_spins += spins;
        reached += rules.reached(n) ? 1U : 0U;
        ++finals[n];
        if (spins < lengths.size()) {
            ++lengths[spins];
        } else {
            ++beyond;
        }
        check.tick(spins + 1);
    }
    r.cut = cut;
    if (sessions == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.probability = r.expected_final_balance = r.expected_spins = r.expected_total_staked = nan;
        r.ci_low = 0.0;
        r.ci_high = 1.0;
        r.session_length.assign(lengths.size(), 0.0);
        r.length_tail = nan;
        return r;
    }
    const double count = static_cast<double>(sessions);
    r.samples = sessions;
    r.probability = static_cast<double>(reached) / count;
    double balance = 0.0;
    for (const auto& [n, c] : finals) {
        const double p = static_cast<double>(c) / count;
        r.final_balance.emplace_back(n, p);
        balance += p * sim::cents_value(n);
    }
    r.expected_final_balance = balance;
    r.expected_spins = static_cast<double>(total_spins) / count;
    r.expected_total_staked = staked / count / 100.0;
    r.session_length.resize(lengths.size());
    for (std::size_t t = 0; t < lengths.size(); ++t) {
        r.session_length[t] = static_cast<double>(lengths[t]) / count;
    }
    r.length_tail = static_cast<double>(beyond) / count;
    std::tie(r.ci_low, r.ci_high) = wilson95(r.probability, count);
    return r;
}

Result analyse(const Settings& s, const Options& options, const StopRequest& stop) {
    const Rules rules(s);
    std::string note;
    Options o = options;
    o.max_states = states_within(rules, options, options.max_bytes);
    if (!o.force_monte_carlo) {
        if (auto exact = solve_exact(rules, o, stop, note)) {
            exact->note = note;
            return *exact;
        }
    } else {
        note = "an estimate was asked for";
    }
    Result r = estimate(rules, o, stop);
    if (o.max_states < options.max_states && !o.force_monte_carlo) {
        note += " (the memory bound of " + std::to_string(options.max_bytes >> 20) + " MB holds " +
                std::to_string(o.max_states) + ")";
    }
    r.note = note;
    return r;
}

}  // namespace orvanta::analysis
