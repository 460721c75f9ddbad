#include "orvanta_analysis/best_possible.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvanta::analysis {
namespace {

/// A double as the shortest decimal that reads back as it: mantissa * 10**exponent (at most
/// 17 digits, so the mantissa fits 64 bits).
struct Decimal {
    std::int64_t mantissa = 0;
    int exponent = 0;
};

Decimal decimal_of(double v) {
    char text[64] = {};
    char* const end =
        std::to_chars(text, text + sizeof text - 1, v, std::chars_format::scientific).ptr;
    *end = '\0';
    Decimal d;
    int digits_after_point = 0;
    bool after_point = false;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        d.mantissa = d.mantissa * 10 + (*p - '0');
        if (after_point) ++digits_after_point;
    }
    const int written = p < end ? std::atoi(p + 1) : 0;
    d.exponent = written - digits_after_point;
    if (negative) d.mantissa = -d.mantissa;
    return d;
}

/// Integers up to this magnitude are doubles exactly, so a quotient of two of them is the
/// double nearest to the true quotient.
constexpr std::int64_t kExact = std::int64_t{1} << 53;

/// At most this many rounds of the exact check (each after the plan found better stakes).
constexpr int kMaxRounds = 100;
/// A round of sweeps that has not ended after this many solves the plan's chain.
constexpr std::uint64_t kSweepsBeforeSolving = 64;
/// The sweeps of the plan's own stakes after each search whose rise is below kFalling times
/// the one before.
constexpr int kHeldSweeps = 3;
constexpr double kFalling = 0.5;

/// 10**n for 0 <= n <= 18.
std::int64_t pow10(int n) {
    std::int64_t r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

/// a * b when its magnitude is at most kExact, else nothing.
std::optional<std::int64_t> exact_product(std::int64_t a, std::int64_t b) {
    if (a == 0 || b == 0) return 0;
    if (std::llabs(a) > kExact / std::llabs(b)) return std::nullopt;
    const std::int64_t r = a * b;
    if (std::llabs(r) > kExact) return std::nullopt;
    return r;
}

/// The lattice's amounts as the doubles the live loop holds: the balance x units above the
/// start is (start + x * unit) / scale, each an exact integer, divided once.
class Amounts {
  public:
    Amounts(std::int64_t start, std::int64_t unit, double scale)
        : start_(start), unit_(unit), scale_(scale) {}
    double balance(std::int64_t x) const {
        return static_cast<double>(start_ + x * unit_) / scale_;
    }
    double stake(std::int64_t k) const {
        return static_cast<double>(rules::kStake * k * unit_) / scale_;
    }
    /// Whether every balance in [low, high] and every stake up to high - low is exact.
    bool exact_over(std::int64_t low, std::int64_t high) const {
        const std::int64_t reach = std::max(std::llabs(low), std::llabs(high));
        const auto far = exact_product(reach, unit_);
        const auto wide = exact_product(rules::kStake * (high - low + 1), unit_);
        return far && wide && std::llabs(start_) <= kExact - *far;
    }

  private:
    std::int64_t start_, unit_;
    double scale_;
};

/// The live loop's tests on the lattice: the goal on the amounts as given, the floor on the
/// balance less the stake, the table limit on a quarter of the stake.
struct LoopTests {
    const Amounts& amounts;
    double target, floor;
    std::optional<double> table_limit;
    bool reached(std::int64_t x) const { return FloatRules::reached(amounts.balance(x), target); }
    bool fits(std::int64_t x, std::int64_t k) const {
        return FloatRules::stake_fits(amounts.balance(x), amounts.stake(k), floor);
    }
    bool within_table(std::int64_t k) const {
        return !table_limit || FloatRules::within_table(amounts.stake(k), *table_limit);
    }
};

/// A count with its thousands grouped (1,234,567); past 10**18 in scientific form.
std::string grouped(double count) {
    if (!(count < 1e18)) {
        char text[32] = {};
        std::snprintf(text, sizeof text, "%.3g", count);
        return text;
    }
    const std::string digits = std::to_string(static_cast<std::int64_t>(std::ceil(count)));
    std::string out;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) out += ',';
        out += digits[at];
    }
    return out;
}

/// The balances that the sweeps may still visit.
class SweepBudget {
  public:
    explicit SweepBudget(std::uint64_t balances) : left_(balances), all_(balances) {}
    /// Takes one sweep over n balances; `Unsettled` when none is left for it.
    void take(std::int64_t n) {
        const auto visits = static_cast<std::uint64_t>(n);
        if (visits > left_) {
            throw Unsettled("the values did not settle within " +
                            grouped(static_cast<double>(all_)) +
                            " balance updates, more than best_possible works out");
        }
        left_ -= visits;
    }

  private:
    std::uint64_t left_, all_;
};

/// The smallest x at which `test` holds (it holds from some x on), searched from `guess`.
template <class Test>
std::int64_t lowest_where(std::int64_t guess, const Test& test) {
    std::int64_t x = guess;
    while (test(x - 1)) --x;
    while (!test(x)) ++x;
    return x;
}

}  // namespace

double best_range_units(const Settings& s) {
    return (s.goal.value + s.max_loss.value) / s.base_unit.value;
}

std::string best_range_problem(const Settings& s) {
    const double units = best_range_units(s);
    if (units <= kMaxBestRange) return {};
    return grouped(units) + " base units of range, more than best_possible works out (at most " +
           grouped(kMaxBestRange) + ")";
}

std::optional<Lattice> lattice_of(const Settings& s, std::string& problem) {
    sim::SessionState opened;
    const auto session =
        sim::open_session(s.base_unit, s.initial_balance, s.goal, s.max_loss, opened);
    const auto target = sim::MoneyRules::target(std::optional{s.initial_balance}, s.goal);
    const auto floor = sim::MoneyRules::floor(std::optional{s.initial_balance}, s.max_loss);
    if (!session || !session->opening_cents || !target || !floor) {
        problem = "the settings do not describe a session";
        return std::nullopt;
    }
    // The balances as multiples of 10**e: cents at least, and the base unit's decimals.
    const Decimal base = decimal_of(s.base_unit.value);
    const int e = std::min(-2, base.exponent);
    if (base.mantissa <= 0 || e < -18) {
        problem = "the settings need more decimal places than the analysis takes";
        return std::nullopt;
    }
    const auto start = exact_product(session->opening_cents->balance, pow10(-2 - e));
    const auto unit = base.exponent - e <= 18
                          ? exact_product(base.mantissa, pow10(base.exponent - e))
                          : std::nullopt;
    if (!start || !unit) {
        problem = "the settings need more decimal places than the analysis takes";
        return std::nullopt;
    }
    if (problem = best_range_problem(s); !problem.empty()) return std::nullopt;
    const Amounts amounts(*start, *unit, static_cast<double>(pow10(-e)));
    const double opening = amounts.balance(0), step = s.base_unit.value;
    const double high = std::ceil((target->value - opening) / step) + 2;
    const double low = std::floor((floor->value - opening) / step) - 2;
    if (!(high - low <= kMaxBestRange + 8)) {  // the range's ends rounded out, and a margin
        problem = best_range_problem(s);
        return std::nullopt;
    }
    const auto top = static_cast<std::int64_t>(high), bottom = static_cast<std::int64_t>(low);
    if (!amounts.exact_over(bottom - 2, top + 2)) {
        problem = "the settings need more decimal places than the analysis takes";
        return std::nullopt;
    }
    const LoopTests tests{amounts, target->value, floor->value, s.table_limit};
    Lattice l;
    l.goal_units = lowest_where(top, [&](std::int64_t x) { return tests.reached(x); });
    // The stakes that fit somewhere below the goal, within the table limit (both tests are
    // monotone in k), and the lowest balance of each.
    std::int64_t lowest_landing = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t k = 1; tests.within_table(k); ++k) {
        const std::int64_t x = lowest_where(bottom + rules::kStake * k,
                                            [&](std::int64_t y) { return tests.fits(y, k); });
        if (x >= l.goal_units) break;
        l.lowest.push_back(x);
        lowest_landing = std::min(lowest_landing, x - rules::kStake * k);
    }
    l.max_k = static_cast<std::int64_t>(l.lowest.size());
    // Without any stake the balances below the goal from the start up hold no play.
    l.loss_units = l.max_k > 0 ? -lowest_landing : 0;
    l.unit = s.base_unit.value;
    l.start = opening;
    return l;
}

namespace {

/// The value iteration's state: the values, the stakes looked at per balance and the best
/// stake found, with the branch and bound that finds it.
class Bellman {
  public:
    Bellman(const Lattice& l, const StopRequest& stop) : n_(l.balances()), stop_(stop) {
        cap_.assign(static_cast<std::size_t>(n_), 0);
        v_.assign(static_cast<std::size_t>(n_) + 1, 0.0);
        v_[static_cast<std::size_t>(n_)] = 1.0;  // every balance at the goal
        stake_.assign(static_cast<std::size_t>(n_), 0);
        proven_.assign(static_cast<std::size_t>(n_), 0);
        gap_.assign(static_cast<std::size_t>(n_), 0.0);
        // The stakes looked at: those that fit (a threshold per stake), within the table limit,
        // up to the one whose hit reaches the goal exactly.
        std::int64_t fitting = 0;
        for (std::int64_t i = 0; i < n_; ++i) {
            const std::int64_t x = i - l.loss_units;
            while (fitting < l.max_k && l.lowest[static_cast<std::size_t>(fitting)] <= x) {
                ++fitting;
            }
            cap_[static_cast<std::size_t>(i)] =
                static_cast<std::int32_t>(std::min(fitting, l.goal_units - x));
        }
    }

    std::int64_t size() const { return n_; }
    std::vector<double>& values() { return v_; }
    std::vector<std::int32_t>& stakes() { return stake_; }
    std::int32_t cap(std::int64_t i) const { return cap_[static_cast<std::size_t>(i)]; }

    /// The value of stake k at balance index i.
    double value(std::int64_t i, std::int32_t k) const {
        const std::int64_t up = std::min<std::int64_t>(i + k, n_);
        return kWin * v_[static_cast<std::size_t>(up)] +
               kLoss * v_[static_cast<std::size_t>(i - rules::kStake * std::int64_t{k})];
    }

    /// The best value at index i over every stake that fits and that stake (the smallest on a
    /// tie; 0 and value 0 where none fits). The stakes next to `hint` are looked at first, then
    /// blocks that widen with their distance from it, each skipped whole where its bound is
    /// below the best so far (and split where it is not).
    double best(std::int64_t i, std::int32_t hint, std::int32_t& stake) {
        const auto si = static_cast<std::size_t>(i);
        if (hint != 0 && hint == proven_[si] && gap_[si] > drift_ + kKeptMargin) {
            // No other stake can have caught up since it was proven best: what is left of its
            // lead is carried to the next exact sweep.
            gap_[si] -= drift_;
            stake = hint;
            return value(i, hint);
        }
        Search search{*this, i};
        if (search.kmax <= 0) return 0.0;
        search.consider(search.kmax);
        const std::int32_t c = std::clamp(hint, 1, search.kmax);
        search.consider(c);
        for (std::int32_t d = 1; c - d >= 1;) {
            const std::int32_t w = std::max(1, d >> kWidening);
            search.block(std::max(1, c - d - w + 1), c - d);
            d += w;
        }
        for (std::int32_t d = 1; c + d < search.kmax;) {
            const std::int32_t w = std::max(1, d >> kWidening);
            search.block(c + d, std::min(search.kmax - 1, c + d + w - 1));
            d += w;
        }
        proven_[si] = search.stake;
        gap_[si] = search.top - search.second;
        stake = search.stake;
        return search.top;
    }

    /// Lets `best` keep a stake that its last search proved best by more than the most that
    /// any value has moved since (`drift`: since the last exact sweep began, each earlier one
    /// already taken from the lead) and a margin for the rounding; a negative drift lets it
    /// keep none.
    void allow_kept(double drift) {
        drift_ = drift < 0 ? std::numeric_limits<double>::infinity() : drift;
    }

    /// The best over a few stakes only: `hint`, its neighbours, the largest, the one whose hit
    /// lands where the next balance's stake lands, and the smallest. A guess that the exact
    /// `best` then confirms.
    double best_near(std::int64_t i, std::int32_t hint, std::int32_t& stake) {
        Search search{*this, i};
        if (search.kmax <= 0) return 0.0;
        seed(search, hint);
        stake = search.stake;
        return search.top;
    }

    /// The stakes that `best_near` looks at, into a search.
    template <class S>
    void seed(S& search, std::int32_t hint) const {
        const std::int64_t i = search.i;
        search.consider(search.kmax);
        const std::int32_t next =
            i + 1 < n_ ? stake_[static_cast<std::size_t>(i + 1)] : std::int32_t{0};
        for (const std::int32_t k :
             {hint, hint - 1, hint + 1, next, std::int32_t{1}, std::int32_t{2}, std::int32_t{3}}) {
            if (k >= 1 && k <= search.kmax) search.consider(k);
        }
        // The hit targets of the balances just above.
        for (std::int64_t j = 1; j <= kNeighbours && i + j < n_; ++j) {
            const std::int64_t k = stake_[static_cast<std::size_t>(i + j)] + j;
            if (k <= search.kmax) search.consider(static_cast<std::int32_t>(k));
        }
    }

    /// Asks to stop every few million operations.
    void tick() {
        if (work_ - ticked_ < (std::uint64_t{1} << 22)) return;
        ticked_ = work_;
        if (stop_ && stop_()) throw Stopped{};
    }

    /// The best stake at one balance found so far, and the exact search for it.
    struct Search {
        Bellman& b;
        std::int64_t i;
        std::int32_t kmax = b.cap(i);
        double top = 0.0;
        std::int32_t stake = 0;
        /// Above the value of every stake but the best: the others looked at and the bounds
        /// of the blocks skipped.
        double second = -std::numeric_limits<double>::infinity();

        void consider(std::int32_t k) {
            const double value_k = b.value(i, k);
            ++b.work_;
            if (stake == 0 || value_k > top || (value_k == top && k < stake)) {
                if (stake != 0) second = std::max(second, top);
                top = value_k;
                stake = k;
            } else {
                second = std::max(second, value_k);
            }
        }
        /// Whether [a, k_b] may hold a stake better than the best so far (or as good and
        /// smaller).
        bool open(std::int32_t a, std::int32_t k_b) {
            ++b.work_;
            const double bound = b.bound_of(i, a, k_b);
            if (bound > top || (bound == top && a < stake)) return true;
            second = std::max(second, bound);
            return false;
        }
        /// Every stake of [a, k_b] that may beat the best, by halving.
        void block(std::int32_t a, std::int32_t k_b) {
            if (a > k_b || !open(a, k_b)) return;
            if (k_b - a < kLeafStakes) {
                for (std::int32_t k = a; k <= k_b; ++k) consider(k);
                return;
            }
            const std::int32_t mid = a + (k_b - a) / 2;
            block(mid + 1, k_b);  // the larger stakes hit higher: often the better half
            block(a, mid);
        }
    };

  private:
    /// Above the value of every stake in [a, b]: V grows with the balance.
    double bound_of(std::int64_t i, std::int32_t a, std::int32_t b) const {
        const std::int64_t up = std::min<std::int64_t>(i + b, n_);
        return kWin * v_[static_cast<std::size_t>(up)] +
               kLoss * v_[static_cast<std::size_t>(i - rules::kStake * std::int64_t{a})];
    }

    /// The rounding of a stake's value moves it by less than this beyond the drift of the
    /// values it is made of (each below 1).
    static constexpr double kKeptMargin = 1e-15;
    static constexpr std::int32_t kLeafStakes = 8;
    static constexpr int kWidening = 3;
    static constexpr std::int64_t kNeighbours = 8;  // a block is an eighth of its distance wide
    std::int64_t n_;
    const StopRequest& stop_;
    std::vector<std::int32_t> cap_;
    std::vector<double> v_;  // v_[i] for i < n; v_[n] = 1 stands for every balance at the goal
    std::vector<std::int32_t> stake_;
    // The stake that the last exact search at each balance proved best and by how much.
    std::vector<std::int32_t> proven_;
    std::vector<double> gap_;
    double drift_ = std::numeric_limits<double>::infinity();
    std::uint64_t work_ = 0, ticked_ = 0;
};

/// The right-hand sides of the plan's chain: u(i) = c(i) + p u(i + k) + q u(i - 8 k) where the
/// plan stakes k at i, with u = `goal` at the goal; u(i) = terminal(i) where it stakes nothing.
struct ChainTerms {
    double goal;
    double (*per_spin)(std::int32_t k);
    double (*terminal)(std::int64_t x);
};

/// The chain of the plan `stakes` for several right-hand sides at once, solved as a banded
/// system: lower band 8 K, upper band K (K the plan's largest stake), by Gaussian elimination
/// without pivoting (I - P is diagonally dominant, an M-matrix). Only the rows that the
/// elimination still works on are held whole (a ring of 8 K + 1); every other row keeps its
/// diagonal and upper band, for the substitution back.
std::vector<std::vector<double>> banded_chain(const Lattice& l,
                                              const std::vector<std::int32_t>& stakes,
                                              std::int64_t K, std::span<const ChainTerms> terms,
                                              const StopRequest& stop) {
    const auto n = static_cast<std::int64_t>(stakes.size());
    const std::int64_t lower = rules::kStake * K, upper = K, width = lower + upper + 1;
    const std::int64_t live = std::min(n, lower + 1);  // rows col ... col + lower
    std::vector<double> ring(static_cast<std::size_t>(live * width), 0.0);
    std::vector<double> done(static_cast<std::size_t>(n * (upper + 1)), 0.0);
    const auto at = [&](std::int64_t r, std::int64_t c) -> double& {
        return ring[static_cast<std::size_t>((r % live) * width + (c - r + lower))];
    };
    const auto finished = [&](std::int64_t r, std::int64_t c) -> double& {
        return done[static_cast<std::size_t>(r * (upper + 1) + (c - r))];
    };
    std::vector<std::vector<double>> u(terms.size(),
                                       std::vector<double>(static_cast<std::size_t>(n), 0.0));
    // Row i of I - P and its right-hand sides, into the ring.
    const auto enter = [&](std::int64_t i) {
        const auto si = static_cast<std::size_t>(i);
        std::fill_n(ring.begin() + (i % live) * width, width, 0.0);
        at(i, i) = 1.0;
        const std::int32_t k = stakes[si];
        for (std::size_t t = 0; t < terms.size(); ++t) {
            u[t][si] = k == 0 ? terms[t].terminal(i - l.loss_units) : terms[t].per_spin(k);
        }
        if (k == 0) return;
        if (i + k >= n) {
            for (std::size_t t = 0; t < terms.size(); ++t) u[t][si] += kWin * terms[t].goal;
        } else {
            at(i, i + k) -= kWin;
        }
        at(i, i - rules::kStake * std::int64_t{k}) -= kLoss;
    };
    for (std::int64_t r = 0; r < live; ++r) enter(r);
    for (std::int64_t col = 0; col < n; ++col) {
        if ((col & 0xFFFF) == 0 && stop && stop()) throw Stopped{};
        const double pivot = at(col, col);
        const std::int64_t last_row = std::min(n - 1, col + lower);
        const std::int64_t last_col = std::min(n - 1, col + upper);
        for (std::int64_t r = col + 1; r <= last_row; ++r) {
            const double entry = at(r, col);
            if (entry == 0.0) continue;
            const double factor = entry / pivot;
            at(r, col) = 0.0;
            for (std::int64_t j = col + 1; j <= last_col; ++j) at(r, j) -= factor * at(col, j);
            for (auto& ut : u) {
                ut[static_cast<std::size_t>(r)] -= factor * ut[static_cast<std::size_t>(col)];
            }
        }
        for (std::int64_t j = col; j <= last_col; ++j) finished(col, j) = at(col, j);
        if (col + live < n) enter(col + live);  // into the slot that row col leaves
    }
    for (std::int64_t r = n - 1; r >= 0; --r) {
        const auto sr = static_cast<std::size_t>(r);
        for (std::int64_t j = r + 1; j <= std::min(n - 1, r + upper); ++j) {
            const double a = finished(r, j);
            if (a == 0.0) continue;
            for (auto& ut : u) ut[sr] -= a * ut[static_cast<std::size_t>(j)];
        }
        for (auto& ut : u) ut[sr] /= finished(r, r);
    }
    return u;
}

/// The same chain by downward sweeps (a run of hits within one sweep, a miss a sweep each),
/// for plans whose stakes are too large for the band: their misses end the session or move
/// far down, so the sweeps are few. `u` holds the start (its size n + 1, u[n] the goal's
/// value); returns the sweeps taken.
std::uint64_t swept_chain(const Lattice& l, const std::vector<std::int32_t>& stakes,
                          const ChainTerms& terms, double tolerance, bool relative,
                          SweepBudget& budget, const StopRequest& stop, std::vector<double>& u) {
    const auto n = static_cast<std::int64_t>(stakes.size());
    u.resize(static_cast<std::size_t>(n) + 1, 0.0);
    u[static_cast<std::size_t>(n)] = terms.goal;
    for (std::int64_t i = 0; i < n; ++i) {
        if (stakes[static_cast<std::size_t>(i)] == 0)
            u[static_cast<std::size_t>(i)] = terms.terminal(i - l.loss_units);
    }
    std::uint64_t sweeps = 0;
    for (;;) {
        budget.take(n);
        double change = 0.0;
        for (std::int64_t i = n - 1; i >= 0; --i) {
            const std::int32_t k = stakes[static_cast<std::size_t>(i)];
            if (k == 0) continue;
            const auto up = static_cast<std::size_t>(std::min<std::int64_t>(i + k, n));
            const auto down = static_cast<std::size_t>(i - rules::kStake * std::int64_t{k});
            double& here = u[static_cast<std::size_t>(i)];
            const double value = terms.per_spin(k) + kWin * u[up] + kLoss * u[down];
            const double scale = relative ? std::max(1.0, std::fabs(value)) : 1.0;
            change = std::max(change, std::fabs(value - here) / scale);
            here = value;
        }
        ++sweeps;
        if (stop && stop()) throw Stopped{};
        if (change <= tolerance) break;
    }
    u.pop_back();
    return sweeps;
}

double no_spin_cost(std::int32_t) { return 0.0; }
double one_spin(std::int32_t) { return 1.0; }
double stake_units(std::int32_t k) { return rules::kStake * static_cast<double>(k); }
double nothing_at(std::int64_t) { return 0.0; }
double balance_at(std::int64_t x) { return static_cast<double>(x); }

/// The most that any value has moved between `before` and `after`, either way (up and down
/// added, as a bound on any stake's value moving against another's).
double drift_since(const std::vector<double>& before, const std::vector<double>& after) {
    double up = 0.0, down = 0.0;
    for (std::size_t j = 0; j < before.size(); ++j) {
        up = std::max(up, after[j] - before[j]);
        down = std::max(down, before[j] - after[j]);
    }
    return up + down;
}

/// The largest stake of a plan.
std::int64_t largest_stake(const std::vector<std::int32_t>& stakes) {
    return stakes.empty() ? 0 : *std::max_element(stakes.begin(), stakes.end());
}

/// Whether the plan's chain is solved as a banded system.
bool banded(std::int64_t n, std::int64_t K, const BestOptions& o) {
    const double work = static_cast<double>(n) * rules::kStake * static_cast<double>(K) *
                        static_cast<double>(K + 1);
    return work <= static_cast<double>(o.max_band_work);
}

}  // namespace

BestPlan best_plan(const Lattice& l, const BestOptions& o, const StopRequest& stop,
                   bool with_chain) {
    BestPlan plan;
    Bellman bellman(l, stop);
    SweepBudget budget(o.max_swept);
    const std::int64_t n = bellman.size();
    std::vector<double>& v = bellman.values();
    std::vector<std::int32_t>& stakes = bellman.stakes();
    const ChainTerms chance{1.0, no_spin_cost, nothing_at};
    // Policy iteration from below: a sweep of the best stakes among a few (value iteration
    // from the goal down), then the value of that plan solved, until a sweep changes no stake;
    // then the exact best stake at every balance against those values. Where it finds a better
    // one the plan takes it and the rounds go on; where it finds none, its largest difference
    // is the residual, the certificate.
    const auto solve_plan = [&] {
        const std::int64_t K = largest_stake(stakes);
        if (banded(n, K, o)) {
            auto solved = banded_chain(l, stakes, K, std::span{&chance, 1}, stop);
            for (std::int64_t i = 0; i < n; ++i) {
                const auto si = static_cast<std::size_t>(i);
                v[si] = std::max(v[si], solved[0][si]);  // the sweeps rose from below
            }
        } else {
            std::vector<double> u(v.begin(), v.end() - 1);
            plan.plan_sweeps += swept_chain(l, stakes, chance, o.tolerance, false, budget, stop, u);
            std::copy(u.begin(), u.end(), v.begin());
        }
    };
    // One sweep from the goal down, the best stake at each balance by `find` (the values
    // above it already this sweep's). The values only rise (from below, to the fixed point);
    // returns the largest rise and the largest difference either way, and whether a stake moved.
    struct Swept {
        double rise = 0.0, difference = 0.0;
        bool moved = false;
    };
    const auto sweep = [&](auto find) {
        Swept r;
        budget.take(n);
        for (std::int64_t i = n - 1; i >= 0; --i) {
            auto& stake = stakes[static_cast<std::size_t>(i)];
            const std::int32_t before = stake;
            const double value = find(i, before, stake);
            r.moved = r.moved || stake != before;
            double& slot = v[static_cast<std::size_t>(i)];
            r.rise = std::max(r.rise, value - slot);
            r.difference = std::max(r.difference, std::fabs(value - slot));
            slot = std::max(slot, value);
            bellman.tick();
        }
        ++plan.sweeps;
        return r;
    };
    const auto near = [&](std::int64_t i, std::int32_t hint, std::int32_t& stake) {
        return bellman.best_near(i, hint, stake);
    };
    const auto exact = [&](std::int64_t i, std::int32_t hint, std::int32_t& stake) {
        return bellman.best(i, hint, stake);
    };
    // The plan's own stake only: a sweep that evaluates the plan, a few operations a balance
    // where a search looks at a dozen stakes.
    const auto held = [&](std::int64_t i, std::int32_t hint, std::int32_t& stake) {
        stake = hint;
        return hint == 0 ? 0.0 : bellman.value(i, hint);
    };
    double residual = 0.0;
    std::vector<double> proven;  // the values before the last exact sweep
    for (int round = 0;; ++round) {
        double last_rise = std::numeric_limits<double>::infinity();
        for (std::uint64_t in_round = 1;; ++in_round) {
            const Swept searched = sweep(near);
            if (searched.rise <= o.tolerance) break;
            // Between searches, a few sweeps of the plan's own stakes carry its values up at a
            // tenth of a search's cost (modified policy iteration), where its chain is too wide
            // to be solved at once, while the searches' rises fall (the plan's values lag, not
            // its stakes, which a search moves a step at a time).
            const bool settling = searched.rise < kFalling * last_rise;
            last_rise = searched.rise;
            if (settling && !banded(n, largest_stake(stakes), o)) {
                for (int h = 0; h < kHeldSweeps; ++h) {
                    if (sweep(held).rise <= o.tolerance) break;
                }
            }
            // A plan whose misses are many (small stakes) takes many sweeps: where its chain
            // is narrow, its value is solved at once.
            if (in_round % kSweepsBeforeSolving == 0 && banded(n, largest_stake(stakes), o)) {
                solve_plan();
            }
        }
        // The exact sweep: where it moves no stake and raises no value by more than the
        // tolerance, its largest difference bounds the largest Bellman residual of the final
        // values (each balance's best was taken from values that differ from the final ones
        // by no more).
        // (The tolerance: the most that the values rise within the last exact sweep.)
        bellman.allow_kept(proven.empty() ? -1.0 : drift_since(proven, v) + o.tolerance);
        proven.assign(v.begin(), v.end());
        const Swept checked = sweep(exact);
        residual = checked.difference;
        if ((!checked.moved && checked.rise <= o.tolerance) || round >= kMaxRounds) {
            break;
        }
    }
    plan.residual = residual;
    v.pop_back();  // the goal's stand-in
    plan.values = std::move(v);
    plan.stakes = std::move(stakes);
    plan.probability = best_value_at(l, plan, 0);
    const std::int64_t start = l.loss_units;
    if (!with_chain || start < 0 || start >= n) return plan;

    // The plan's own chain: expected spins, total staked and gain (terminal values 0 spins,
    // 0 staked and the gain x itself).
    const ChainTerms spins{0.0, one_spin, nothing_at}, staked{0.0, stake_units, nothing_at},
        gain{static_cast<double>(l.goal_units), no_spin_cost, balance_at};
    const std::int64_t K = largest_stake(plan.stakes);
    const auto s = static_cast<std::size_t>(start);
    if (banded(n, K, o)) {
        const ChainTerms all[] = {spins, staked, gain};
        const auto u = banded_chain(l, plan.stakes, K, all, stop);
        plan.expected_spins = u[0][s];
        plan.expected_total_staked = u[1][s];
        plan.expected_gain = u[2][s];
    } else {
        std::vector<double> u;
        std::uint64_t sweeps = 0;
        for (const auto& [terms, out] : {std::pair{&spins, &plan.expected_spins},
                                         std::pair{&staked, &plan.expected_total_staked},
                                         std::pair{&gain, &plan.expected_gain}}) {
            u.clear();
            sweeps += swept_chain(l, plan.stakes, *terms, 1e-16, true, budget, stop, u);
            *out = u[s];
        }
        plan.plan_sweeps = sweeps;
    }
    return plan;
}

}  // namespace orvanta::analysis
