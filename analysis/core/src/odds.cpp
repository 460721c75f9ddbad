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

/// The four amounts: finite, not negative, within the analysis's range; a goal and a loss limit
/// above zero.
Problem check_amounts(const Settings& s) {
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
    return {};
}

/// The opened session: amounts in cents, a first stake that is not zero, a goal in range.
Problem check_opening(const std::optional<sim::Session>& session) {
    if (!session || !session->stake_cents || !session->opening_cents) {
        return {"base_unit", "gives amounts outside the analysis's range"};
    }
    if (sim::CentsRules::zero_stake(*session->stake_cents)) {
        return {"base_unit",
                "gives a stake round(8 * base_unit, 2) of 0, which never ends a session"};
    }
    if (!(session->target <= 2 * kLargestAmount)) return {"goal", "is too large for the analysis"};
    return {};
}

Problem check_multipliers(const std::array<double, kLevels>& multipliers) {
    for (std::size_t i = 0; i < multipliers.size(); ++i) {
        const double p = multipliers[i];
        if (!finite(p) || !(p > 0.0)) {
            return {"multipliers",
                    "element " + std::to_string(i) + " must be a positive finite number"};
        }
    }
    return {};
}

/// A finite limit that the first stake's quarter is within.
Problem check_table_limit(double limit, double first_stake) {
    if (!finite(limit)) return {"table_limit", "must be a finite number"};
    if (FloatRules::within_table(first_stake, limit)) return {};
    // The figure within_table compares with the limit, for the message.
    const double quarter =
        rules::FloatPolicy::round2(rules::FloatPolicy::divide<rules::kTableShare>(first_stake));
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.2f", quarter);
    return {"table_limit", std::string("is below the first quarter stake ") + shown +
                               " (round(8 * base_unit / 4, 2)): no spin could be played"};
}

}  // namespace

Problem check(const Settings& s) {
    if (Problem p = check_amounts(s); !p.setting.empty()) return p;
    sim::SessionState start;
    const auto session =
        sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, start);
    if (Problem p = check_opening(session); !p.setting.empty()) return p;
    if (s.multipliers) {
        if (Problem p = check_multipliers(*s.multipliers); !p.setting.empty()) return p;
    }
    // The loop asks the loss limit before the table limit: a first stake that does not fit
    // above the loss limit ends the session there, whatever the table limit.
    const bool fits = FloatRules::stake_fits(session->opening.balance.value, session->stake.value,
                                             session->floor);
    if (s.table_limit && fits) return check_table_limit(*s.table_limit, session->stake.value);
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

ChainRules::ChainRules(const Settings& s)
    : multipliers_(s.multipliers), table_limit_(s.table_limit) {
    sim::SessionState start;
    session_ = *sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, start);
    if (multipliers_) live_thresholds(s);
    opening_ = session_.opening_cents->balance;
    base_stake_ = *session_.stake_cents;
    // A spin is played from no balance above the highest below the goal, and leaves none below
    // the floor less a cent: no stake beyond their distance, a cent to spare, is ever played.
    const std::int64_t top_cents = sim::highest_below_goal(session_) + 1;
    const auto floor_cents = static_cast<std::int64_t>(std::floor(session_.floor * 100.0)) - 1;
    span_ = std::max<std::int64_t>(top_cents + 1 - floor_cents, base_stake_);
    std::int64_t m = base_stake_;
    stakes_.push_back(m);
    for (std::uint64_t k = 0; stakes_.size() < kMaxStakes; ++k) {
        const std::int64_t next = next_stake(m, k);
        if (next == m && rules::multiplier_index(k + 1) == rules::multiplier_index(k)) {
            fixed_ = true;  // every later loss keeps it
            break;
        }
        stakes_.push_back(next);
        if (ends_session(next) || next == kTooLarge) break;
        m = next;
    }
}

void ChainRules::live_thresholds(const Settings& s) {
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

std::int64_t ChainRules::next_stake(std::int64_t m, std::uint64_t k) const {
    if (m >= span_) return kTooLarge;
    if (!multipliers_) {
        const std::int64_t next = sim::CentsRules::stake_after_loss(m, rules::kSimulatorMultiplier);
        return next > span_ ? kTooLarge : next;
    }
    return stake_after(m, (*multipliers_)[static_cast<std::size_t>(rules::multiplier_index(k))]);
}

std::int64_t ChainRules::stake_after(std::int64_t m, double p) const {
    if (m >= span_) return kTooLarge;
    // On the interpreter's values: an int times an int is exact here (both below 2**53). A
    // product past the span is too large for any balance; it is bounded before the rounding,
    // which the cents range bounds.
    const double bet = sim::cents_value(m);
    if (!(p * bet * 100.0 < static_cast<double>(span_))) return kTooLarge;
    const auto cents = sim::exact_cents(FloatRules::stake_after_loss(bet, p));
    return cents ? *cents : 0;  // -0.0 is not possible for a positive product
}

bool ChainRules::plays(std::int64_t n, std::int64_t m) const {
    if (never_played(m)) return false;
    const double balance = sim::cents_value(n), bet = sim::cents_value(m);
    if (!FloatRules::below_goal(balance, session_.target)) return false;
    if (!FloatRules::stake_fits(balance, bet, session_.floor)) return false;
    return !table_limit_ || FloatRules::within_table(bet, *table_limit_);
}

std::int64_t ChainRules::after_hit(std::int64_t n, std::int64_t m) {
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
void finish(Result& r, const std::map<std::int64_t, Mass>& absorbed, const ChainRules& rules) {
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
    LengthGraph(const ChainRules& rules) : rules_(rules) {}

    /// The index of the state at balance n after k losses since the mark.
    std::uint32_t id(std::int64_t mark, std::uint64_t k, std::int64_t n) {
        const auto [it, added] =
            ids_.try_emplace(Key{mark, n, k}, static_cast<std::uint32_t>(ends_.size()));
        if (added) {
            const auto& stakes = rules_.stakes();
            const std::int64_t m = k < stakes.size() ? stakes[k] : ChainRules::kTooLarge;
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
    const ChainRules& rules_;
    std::unordered_map<Key, std::uint32_t, Hash> ids_;
    std::vector<char> ends_;         // per state: the session ends there
    std::vector<std::uint32_t> to_;  // per state: after a win, after a loss
};

// The walk below is written in eighths of the stake: a stake of 8 h, a hit that wins h.
static_assert(rules::kStake == 8 && rules::kHitReturn == 9, "the fixed stake's walk is in eighths");

/// What an excursion below one mark gives per unit of mass at its base state.
struct Excursion {
    std::vector<std::pair<std::int64_t, Mass>> exits;  // wins above the mark
    std::vector<Terminal> ends;                        // final balances
    Mass ret;                                          // back at the mark exactly
    double spins = 0.0, staked = 0.0;                  // from the base state's spin on

    void start(std::int64_t base_stake) {
        exits.clear();
        ends.clear();
        ret = {};
        spins = 1.0;
        staked = static_cast<double>(base_stake);
    }
};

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
    FixedStake(const ChainRules& rules, std::int64_t m)
        : rules_(rules), m_(m), h_(m / rules::kStake) {}
    bool exact() const { return ChainRules::hit_wins_an_eighth(m_); }

    /// Adds the outcomes per unit of mass at the base state to `x`; false, before anything is
    /// held, where its states would take `states` past `max_states`.
    bool solve(std::int64_t mark, const std::vector<std::pair<std::int64_t, Mass>>& seeds,
               Excursion& x, std::uint64_t& states, std::uint64_t max_states,
               StopTicker& check) const {
        for (const auto& [r, entries] : classes(mark, seeds)) {
            const auto top = playing_top(mark, r, states, max_states, check);
            if (!top) return false;
            const auto size = static_cast<std::size_t>(*top + 1);
            const std::vector<Mass> source = sources(mark, r, *top, entries, x.ends);
            if (size == 0) continue;
            System system{std::vector<Mass>(size), std::vector<Mass>(size * 8)};
            eliminate(source, system, check);
            back_substitute(mark, r, *top, system, x, check);
            states += size;
        }
        return true;
    }

  private:
    using Entries = std::vector<std::pair<std::int64_t, Mass>>;  // (j, mass) of d = r + j h
    /// The rows after elimination: v(j) = a(j) + sum_{i=1..8} b[8 j + i - 1] v(j - i).
    struct System {
        std::vector<Mass> a, b;
    };

    /// The entries by their class r of the deficit.
    std::map<std::int64_t, Entries> classes(
        std::int64_t mark, const std::vector<std::pair<std::int64_t, Mass>>& seeds) const {
        std::map<std::int64_t, Entries> by_class;
        for (const auto& [n, v] : seeds) {
            const std::int64_t d = mark - n;
            const std::int64_t r = (d - 1) % h_ + 1;
            by_class[r].emplace_back((d - r) / h_, v);
        }
        return by_class;
    }

    /// The last j of the class whose state plays (-1: none; the floor test is monotone in the
    /// balance at a fixed stake), or nothing where its states would pass `max_states`.
    std::optional<std::int64_t> playing_top(std::int64_t mark, std::int64_t r, std::uint64_t states,
                                            std::uint64_t max_states, StopTicker& check) const {
        std::int64_t top = -1;
        while (rules_.plays(mark - (r + (top + 1) * h_), m_)) {
            ++top;
            // Counted before any of its system is held: a fixed stake far above the floor
            // has as many states as cents between them.
            if (states + static_cast<std::uint64_t>(top + 1) > max_states) return std::nullopt;
            check.tick();
        }
        return top;
    }

    /// The entries that play, by j; those past `top` end where they enter.
    std::vector<Mass> sources(std::int64_t mark, std::int64_t r, std::int64_t top,
                              const Entries& entries, std::vector<Terminal>& ends) const {
        std::vector<Mass> source(static_cast<std::size_t>(top + 1));
        for (const auto& [j, v] : entries) {
            if (j > top) {
                ends.push_back({mark - (r + j * h_), v});  // the entry does not play
            } else {
                add(source[static_cast<std::size_t>(j)], v);
            }
        }
        return source;
    }

    /// Eliminates the rows from the top: each row's win term folded into the rows below.
    static void eliminate(const std::vector<Mass>& source, System& sys, StopTicker& check) {
        const std::size_t size = source.size();
        for (std::size_t j = size; j-- > 0;) {
            const Mass* above = j + 1 < size ? &sys.b[(j + 1) * 8] : nullptr;  // b(j + 1, 1..8)
            const Mass next_a = j + 1 < size ? sys.a[j + 1] : Mass{};
            const Mass x = above ? scaled(above[0], kWin) : Mass{};
            const double delta = 1.0 - x.v;
            const double delta_e = (x.v * x.e + 1.0) / delta;
            Mass num = source[j];
            add(num, scaled(next_a, kWin));
            sys.a[j] = {num.v / delta, num.e + delta_e + 1.0};
            for (std::size_t i = 0; i < 7; ++i) {
                const Mass up = above ? scaled(above[i + 1], kWin) : Mass{};
                sys.b[j * 8 + i] = {up.v / delta, up.e + delta_e + 1.0};
            }
            sys.b[j * 8 + 7] = {kLoss / delta, 1.0 + delta_e + 1.0};
            check.tick();
        }
    }

    /// Solves the rows from the bottom and sends each state's outcomes on: the win at j = 0 to
    /// the mark (or back to it), the losses past the top to the floor.
    void back_substitute(std::int64_t mark, std::int64_t r, std::int64_t top, const System& sys,
                         Excursion& x, StopTicker& check) const {
        const std::size_t size = sys.a.size();
        std::vector<Mass> visits(size);
        for (std::size_t j = 0; j < size; ++j) {
            Mass v = sys.a[j];
            for (std::size_t i = 1; i <= 8 && i <= j; ++i) {
                const Mass c = sys.b[j * 8 + i - 1], below = visits[j - i];
                add(v, Mass{c.v * below.v, c.e + below.e + 1.0});
            }
            visits[j] = v;
            x.spins += v.v;
            x.staked += v.v * static_cast<double>(m_);
            if (j == 0) {
                if (r == h_) {
                    add(x.ret, scaled(v, kWin));
                } else {
                    x.exits.emplace_back(mark + h_ - r, scaled(v, kWin));
                }
            }
            if (static_cast<std::int64_t>(j) + 8 > top) {
                x.ends.push_back(
                    {mark - (r + (static_cast<std::int64_t>(j) + 8) * h_), scaled(v, kLoss)});
            }
            check.tick();
        }
    }

    const ChainRules& rules_;
    std::int64_t m_, h_;
};

constexpr const char* kTooManyStates = "the session has more than max_states reachable states";

/// The state-by-state sweep: the base states by increasing mark, each mark's excursion level
/// by level (losses since the mark), then the base state's visits sent on to the marks above
/// and to the final balances.
class ReferenceSweep {
  public:
    ReferenceSweep(const ChainRules& rules, const Options& o, StopTicker& check,
                   const FixedStake* fixed)
        : rules_(rules), o_(o), check_(check), fixed_(fixed) {
        if (o.length_horizon > 0 && !fixed) graph_.emplace(rules);
        start_ = graph_ ? graph_->id(rules.opening(), 0, rules.opening()) : 0;
    }

    /// Sweeps every mark; false (with `note`) where the states pass `max_states`.
    bool run(std::string& note) {
        const std::int64_t s = rules_.base_stake();
        inflow_[rules_.opening()] = {1.0, 0.0};
        while (!inflow_.empty()) {
            const auto first = inflow_.begin();
            const std::int64_t mark = first->first;
            const Mass in = first->second;
            inflow_.erase(first);
            ++states_;
            if (!rules_.plays(mark, s)) {
                add(absorbed_[mark], in);
                continue;
            }
            if (!sweep_excursion(mark, note)) return false;
            settle(in);
        }
        return true;
    }

    Result result() const {
        Result r;
        r.method = Method::exact;
        r.states = states_;
        r.expected_spins = spins_;
        r.expected_total_staked = staked_ / 100.0;
        finish(r, absorbed_, rules_);
        return r;
    }

    /// The session lengths: the forward pass over the graph where it was kept and is not too
    /// long, else the estimate's (`note` says why).
    void add_session_lengths(Result& r, const StopRequest& stop, std::string& note) {
        // The pass moves every state's mass once a spin: past max_length_steps it is not started.
        const bool pass_too_long = graph_ && graph_->size() > 0 &&
                                   o_.length_horizon > o_.max_length_steps / graph_->size();
        if (graph_ && !pass_too_long) {
            graph_->run(start_, o_.length_horizon, r, check_);
            return;
        }
        if (o_.length_horizon == 0) return;
        const Result lengths = estimate(rules_, o_, stop);
        r.session_length = lengths.session_length;
        r.length_tail = lengths.length_tail;
        r.samples = lengths.samples;
        note = "session lengths estimated from " + std::to_string(lengths.samples) + " sessions: " +
               (fixed_          ? "the chain has cycles at a fixed stake"
                : pass_too_long ? "the forward pass over spins would take more than "
                                  "max_length_steps steps (states times spins)"
                                : "too many states for the forward pass over spins");
    }

  private:
    /// The excursion below `mark` per unit of mass at its base state, into `x_`.
    bool sweep_excursion(std::int64_t mark, std::string& note) {
        const std::size_t stakes = rules_.stakes().size();
        enter_base_state(mark);
        // Loss counts k = 1, 2, ...: the seeds arrive by increasing balance from the losses
        // at k - 1, the wins at k by non-decreasing balance (a hit step grows with the
        // balance by at most the cent of an exact half): a merge of two sorted streams.
        for (std::size_t k = 1; !seeds_.empty(); ++k) {
            if (fixed_ && k == stakes - 1) return sweep_fixed_stake(mark, note);
            if (!sweep_level(mark, k, note)) return false;
            std::swap(seeds_, next_seeds_);
            if (k + 1 >= stakes) end_past_the_stakes();
        }
        return true;
    }

    /// The base state's spin: its win to a new mark (or back to this one), its loss the first
    /// seed of level 1.
    void enter_base_state(std::int64_t mark) {
        const auto& stakes = rules_.stakes();
        const std::int64_t s = rules_.base_stake();
        x_.start(s);
        const std::int64_t base_hit = rules_.after_hit(mark, s);
        if (graph_) {
            const std::uint32_t here = graph_->id(mark, 0, mark);
            graph_->link(
                here,
                base_hit == mark ? here : graph_->id(ChainRules::new_mark(base_hit), 0, base_hit),
                graph_->id(mark, 1, ChainRules::pay_stake(mark, s)));
        }
        if (base_hit == mark) {
            x_.ret = {kWin, 1.0};
        } else {
            x_.exits.emplace_back(ChainRules::new_mark(base_hit), Mass{kWin, 1.0});
        }
        seeds_.clear();
        if (stakes.size() > 1 && ChainRules::ends_session(stakes[1])) {
            x_.ends.push_back({ChainRules::pay_stake(mark, s), {kLoss, 1.0}});
        } else {
            seeds_.emplace_back(ChainRules::pay_stake(mark, s), Mass{kLoss, 1.0});
        }
    }

    /// The level of the stake every later loss keeps, solved as a linear system.
    bool sweep_fixed_stake(std::int64_t mark, std::string& note) {
        if (!fixed_->solve(mark, seeds_, x_, states_, o_.max_states, check_) ||
            states_ > o_.max_states) {
            note = kTooManyStates;
            return false;
        }
        seeds_.clear();
        return true;
    }

    /// Level k: the states at each balance, from the seeds and from the wins at this level,
    /// by increasing balance; their losses are the next level's seeds.
    bool sweep_level(std::int64_t mark, std::size_t k, std::string& note) {
        const auto& stakes = rules_.stakes();
        const std::int64_t m = stakes[k];
        const std::int64_t lost_stake =
            k + 1 < stakes.size() ? stakes[k + 1] : ChainRules::kTooLarge;
        next_seeds_.clear();
        queue_.clear();
        std::size_t si = 0, qi = 0;
        while (si < seeds_.size() || qi < queue_.size()) {
            const std::int64_t n =
                qi >= queue_.size() || (si < seeds_.size() && seeds_[si].first <= queue_[qi].first)
                    ? seeds_[si].first
                    : queue_[qi].first;
            Mass v;
            while (si < seeds_.size() && seeds_[si].first == n) add(v, seeds_[si++].second);
            while (qi < queue_.size() && queue_[qi].first == n) add(v, queue_[qi++].second);
            if (!count_state(note)) return false;
            if (rules_.plays(n, m)) {
                play_state(mark, k, n, v, m, lost_stake);
            } else {
                x_.ends.push_back({n, v});
            }
        }
        return true;
    }

    /// Counts a state; false (with `note`) past `max_states`. Past `max_graph_states` the
    /// graph for the session lengths is given up.
    bool count_state(std::string& note) {
        ++states_;
        if (graph_ && states_ > o_.max_graph_states) graph_.reset();
        if (states_ > o_.max_states) {
            note = kTooManyStates;
            return false;
        }
        check_.tick();
        return true;
    }

    /// A state that plays at balance n, stake m, level k, with `v` visits from outside it: its
    /// win to the mark, back to the level's queue or to itself; its loss to the next level.
    void play_state(std::int64_t mark, std::size_t k, std::int64_t n, Mass v, std::int64_t m,
                    std::int64_t lost_stake) {
        const std::int64_t won = rules_.after_hit(n, m);
        if (graph_) link_state(mark, k, n, m, won);
        if (won == n) {
            // A hit that gains nothing repeats the state: 1 / (1 - P(win)) visits.
            v = {v.v / kLoss, v.e + 2.0};
        } else if (ChainRules::reaches_mark(won, mark)) {
            if (ChainRules::new_mark(won) == mark) {
                add(x_.ret, scaled(v, kWin));
            } else {
                x_.exits.emplace_back(ChainRules::new_mark(won), scaled(v, kWin));
            }
        } else {
            queue_.emplace_back(won, scaled(v, kWin));
        }
        x_.spins += v.v;
        x_.staked += v.v * static_cast<double>(m);
        if (ChainRules::ends_session(lost_stake)) {
            x_.ends.push_back({ChainRules::pay_stake(n, m), scaled(v, kLoss)});
        } else {
            next_seeds_.emplace_back(ChainRules::pay_stake(n, m), scaled(v, kLoss));
        }
    }

    /// The state's two successors in the graph.
    void link_state(std::int64_t mark, std::size_t k, std::int64_t n, std::int64_t m,
                    std::int64_t won) {
        const std::uint32_t here = graph_->id(mark, k, n);
        const std::uint32_t on_win = won == n ? here
                                     : ChainRules::reaches_mark(won, mark)
                                         ? graph_->id(ChainRules::new_mark(won), 0, won)
                                         : graph_->id(mark, k, won);
        graph_->link(here, on_win, graph_->id(mark, k + 1, ChainRules::pay_stake(n, m)));
    }

    /// Past the listed stakes every loss leaves a stake too large: those end at once.
    void end_past_the_stakes() {
        if (seeds_.empty()) return;
        for (const auto& [n, v] : seeds_) x_.ends.push_back({n, v});
        states_ += seeds_.size();
        seeds_.clear();
    }

    /// The base state's visits: its inflow over the chance of never coming back; then the
    /// excursion's outcomes times those visits.
    void settle(Mass in) {
        const double escape = 1.0 - x_.ret.v;
        const Mass visits{in.v / escape, in.e + (x_.ret.e * x_.ret.v + 1.0) / escape + 1.0};
        spins_ += visits.v * x_.spins;
        staked_ += visits.v * x_.staked;
        for (const auto& [n, v] : x_.exits) {
            add(inflow_[n], Mass{visits.v * v.v, visits.e + v.e + 1.0});
        }
        for (const auto& t : x_.ends) {
            add(absorbed_[t.balance], Mass{visits.v * t.mass.v, visits.e + t.mass.e + 1.0});
        }
    }

    const ChainRules& rules_;
    const Options& o_;
    StopTicker& check_;
    const FixedStake* fixed_;
    std::map<std::int64_t, Mass> inflow_;    // base states by mark
    std::map<std::int64_t, Mass> absorbed_;  // final balances
    Excursion x_;
    std::vector<std::pair<std::int64_t, Mass>> seeds_, next_seeds_, queue_;
    double spins_ = 0.0, staked_ = 0.0;
    std::uint64_t states_ = 0;
    std::optional<LengthGraph> graph_;
    std::uint32_t start_ = 0;
};

/// Whether the state-by-state sweep can take these rules (`note` says why not); `fixed` then
/// holds the level of a stake every later loss keeps, if there is one.
bool sweep_applies(const ChainRules& rules, std::optional<FixedStake>& fixed, std::string& note) {
    const auto& stakes = rules.stakes();
    if (rules.fixed_stake()) {
        fixed.emplace(rules, stakes.back());
        if (!fixed->exact()) {
            note =
                "a multiplier past level 9 leaves the stake unchanged, so the chain has cycles "
                "(at a stake that does not win an exact eighth)";
            return false;
        }
    }
    if (stakes.size() >= ChainRules::kMaxStakes) {
        note = "the stakes take too many losses to leave the range";
        return false;
    }
    return true;
}

/// The sessions the estimate has played to their end, and the spin budget's cut.
struct Tally {
    std::map<std::int64_t, std::uint64_t> finals;  // sessions by final balance
    std::vector<std::uint64_t> lengths;            // [t]: sessions of t spins, below the horizon
    std::uint64_t reached = 0, sessions = 0, beyond = 0, total_spins = 0, cut = 0;
    double staked = 0.0;  // in cents
};

/// Plays one session from the generator into `t`; where it would take the spins past
/// `max_spins`, nothing of it is counted and `t.cut` is 1.
void play_session(const ChainRules& rules, RouletteStream& draws, std::uint64_t max_spins, Tally& t,
                  StopTicker& check) {
    const std::int64_t s = rules.base_stake();
    std::int64_t n = rules.opening(), mark = n, m = s;
    std::uint64_t k = 0, spins = 0;
    const double staked_before = t.staked;
    while (rules.plays(n, m)) {
        if (t.total_spins + spins >= max_spins) {
            t.cut = 1;
            t.staked = staked_before;
            return;
        }
        ++spins;
        t.staked += static_cast<double>(m);
        if (sim::wins(draws.next())) {
            n = rules.after_hit(n, m);
            if (ChainRules::reaches_mark(n, mark)) {
                mark = ChainRules::new_mark(n);
                m = s;
                k = 0;
            }
        } else {
            n = ChainRules::pay_stake(n, m);
            m = rules.next_stake(m, k++);
            if (ChainRules::ends_session(m)) break;
        }
        if ((spins & 0xfff) == 0) check.tick(1U << 14);
    }
    ++t.sessions;
    t.total_spins += spins;
    t.reached += rules.reached(n) ? 1U : 0U;
    ++t.finals[n];
    if (spins < t.lengths.size()) {
        ++t.lengths[spins];
    } else {
        ++t.beyond;
    }
    check.tick(spins + 1);
}

/// The estimate from the sessions played: NaN and the interval [0, 1] where there are none.
Result summarise(const Tally& t) {
    Result r;
    r.method = Method::monte_carlo;
    r.cut = t.cut;
    if (t.sessions == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.probability = r.expected_final_balance = r.expected_spins = r.expected_total_staked = nan;
        r.ci_low = 0.0;
        r.ci_high = 1.0;
        r.session_length.assign(t.lengths.size(), 0.0);
        r.length_tail = nan;
        return r;
    }
    const double count = static_cast<double>(t.sessions);
    r.samples = t.sessions;
    r.probability = static_cast<double>(t.reached) / count;
    double balance = 0.0;
    for (const auto& [n, c] : t.finals) {
        const double p = static_cast<double>(c) / count;
        r.final_balance.emplace_back(n, p);
        balance += p * sim::cents_value(n);
    }
    r.expected_final_balance = balance;
    r.expected_spins = static_cast<double>(t.total_spins) / count;
    r.expected_total_staked = t.staked / count / 100.0;
    r.session_length.resize(t.lengths.size());
    for (std::size_t i = 0; i < t.lengths.size(); ++i) {
        r.session_length[i] = static_cast<double>(t.lengths[i]) / count;
    }
    r.length_tail = static_cast<double>(t.beyond) / count;
    std::tie(r.ci_low, r.ci_high) = wilson95(r.probability, count);
    return r;
}

}  // namespace

std::optional<Result> solve_exact(const ChainRules& rules, const Options& o,
                                  const StopRequest& stop, std::string& note) {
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

std::optional<Result> solve_reference(const ChainRules& rules, const Options& o,
                                      const StopRequest& stop, std::string& note) {
    std::optional<FixedStake> fixed;
    if (!sweep_applies(rules, fixed, note)) return std::nullopt;
    StopTicker check(stop);
    ReferenceSweep sweep(rules, o, check, fixed ? &*fixed : nullptr);
    if (!sweep.run(note)) return std::nullopt;
    Result r = sweep.result();
    sweep.add_session_lengths(r, stop, note);
    return r;
}

Result estimate(const ChainRules& rules, const Options& o, const StopRequest& stop) {
    StopTicker check(stop);
    RouletteStream draws(seeded_state(o.seed));
    Tally t;
    t.lengths.assign(o.length_horizon, 0);
    // No spin past the budget: a session that would need one is cut there (its first spin, when
    // the budget is spent) and not counted; no session follows it.
    while (t.sessions < o.samples && t.cut == 0) play_session(rules, draws, o.max_spins, t, check);
    return summarise(t);
}
Result analyse(const Settings& s, const Options& options, const StopRequest& stop) {
    const ChainRules rules(s);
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
