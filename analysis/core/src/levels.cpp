// The exact odds by levels: see `solve_levels` in odds.hpp for the method and its conditions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
constexpr std::size_t kMaxWins = 80;

// The lattice: a stake of 8 units whose hit returns 9 (a win of one unit), every level's stake
// a multiple of 8 units; each stake's hit is checked to win its eighth (`hit_wins_an_eighth`).
static_assert(rules::kStake == 8 && rules::kHitReturn == 9, "the levels' lattice is in eighths");

using Index = std::int64_t;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

/// Asks for a stop at most every few milliseconds of work.
class Ticker {
  public:
    explicit Ticker(const StopRequest& stop) : stop_(stop) {}
    void tick(std::uint64_t work) {
        count_ += work;
        if (count_ < kEvery) return;
        count_ = 0;
        if (stop_ && stop_()) throw Stopped{};
    }

  private:
    static constexpr std::uint64_t kEvery = std::uint64_t{1} << 14;
    const StopRequest& stop_;
    std::uint64_t count_ = 0;
};

/// An error bound kept as a float: rounded up, so it stays a bound.
float up(double e) {
    const float f = static_cast<float>(e);
    if (!(static_cast<double>(f) < e)) return f;
    // The next float up: e >= 0, so f is 0 or a positive finite float.
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) + 1U);
}

/// One run of a parent level's windows that a window sum reads: `length` slots from `first`,
/// `back` balances before the current time, weighted by l w^climb.
struct Tap {
    Index back = 0, first = 0;
    std::size_t length = 0, climb = 0;
};

/// One level of losses since the mark, k >= 1, in units of the base stake's win (an eighth of
/// the base stake): every quantity of the level is a whole number of units.
struct Level {
    std::int64_t cents = 0;  // the stake
    Index stake = 0;         // the stake in units
    Index gain = 0;          // a hit's win in units: stake / 8
    Index ratio = 0;         // stake over the previous level's stake (a whole number >= 2)
    Index floor = 0;         // an entry at balance b plays when b - stake >= floor
    Index lowest = 0;        // entries lie at deficits lowest..highest below the mark
    Index highest = 0;
    Index first = 0;  // entries are first..wins wins short of the mark
    Index wins = 0;
    std::vector<double> on_mark;  // [J]: the entry at deficit J gain per unit at the mark
    double error = 0.0;           // relative error bound of the windows, in units of roundoff
    double terms = 0.0;           // terms of a window sum of the next level
    Index ring = 0, count = 0, now = 0;
    std::vector<double> window;          // [(b mod ring) * count + J - first]
    std::vector<float> window_error;     // the same slots, each rounded up to a float
    std::vector<std::vector<Tap>> taps;  // [J - first]: the parent's runs of a window sum
};

/// Whether the floor cuts the entries of `level` only where it cut their parents: an entry
/// j < parent.wins wins up from its parent and one stake down ends with its balance less its
/// stake below the parent's by at least 2 units (the floors of two levels differ by 2 at
/// most), so an entry that plays has parents that all play. Where a stake kept from one level
/// to the next lets the climb undo that, it is enough that the parent's entries all play at
/// the lowest mark (the opening balance, index 0), so at every mark.
bool floor_cuts_in_order(const Level& parent, const Level& level) {
    if ((parent.wins - 1) * parent.gain <= level.stake - 2) return true;
    return -parent.highest >= parent.floor + parent.stake;
}

/// `lowest_playing`'s answer when the floor test is not a threshold near the floor.
constexpr Index kNoThreshold = Index{-1} << 62;

/// The walk at a stake that every later loss keeps (a ninth multiplier that leaves it
/// unchanged): from position x (a balance, in units) a hit moves it up by the gain g, a miss
/// down by the stake 8 g, and the walk plays while x is at least `lowest`. The walk only rises
/// by single gains, so from x it passes x + g, x + 2 g, ... in turn: the chance q(x) of reaching
/// x + g before the floor ends the walk depends on x alone, not on the mark (every position
/// below the mark is inside its excursion), and
///   q(x) = w / (1 - l q(x - 8 g) ... q(x - g)),  q(x) = 0 below `lowest`.
/// An entry J gains short of its mark reaches it (or the mark above) through J such passages.
/// The expected spins at each position then follow from the first arrivals at it, summed over
/// all marks, by one pass down: a spin at y sends its miss to y - 8 g, from where the walk
/// climbs back through the positions up to y.
struct FixedWalk {
    Index lowest = 0, gain = 1, top = 0;
    std::vector<double> q;         // [x - lowest]: the chance of rising by one gain
    std::vector<double> q_error;   // its relative error bound, in units of roundoff
    std::vector<double> arrivals;  // [x - lowest]: the first arrivals at x, every mark summed

    FixedWalk(Index lowest_position, Index gain_units, Index highest)
        : lowest(lowest_position), gain(gain_units), top(std::max(highest, lowest_position)) {
        const std::size_t n = at(top - lowest + 1);
        q.assign(n, 0.0);
        q_error.assign(n, 0.0);
        arrivals.assign(n, 0.0);
        for (Index x = lowest; x <= top; ++x) {
            double product = 1.0, error = 0.0;
            for (Index i = 1; i <= rules::kStake; ++i) {
                product *= rise(x - i * gain);
                error += rise_error(x - i * gain) + 1.0;
            }
            const double lost = kLoss * product;
            const double kept = 1.0 - lost;
            q[at(x - lowest)] = kWin / kept;
            // The denominator's relative error is lost / kept times that of the product, which
            // stays below 1 / 10 in this game: the bounds settle near 20 u.
            q_error[at(x - lowest)] = lost / kept * (error + 2.0) + 3.0;
        }
    }
    double rise(Index x) const { return x < lowest || x > top ? 0.0 : q[at(x - lowest)]; }
    double rise_error(Index x) const {
        return x < lowest || x > top ? 0.0 : q_error[at(x - lowest)];
    }
    void arrive(Index x, double mass) {
        if (x >= lowest && x <= top) arrivals[at(x - lowest)] += mass;
    }
    /// The expected spins at every position from the arrivals (in place), highest first; each
    /// spin's miss that lands below `lowest` ends the session there: `end(balance, mass)`.
    template <class End>
    double spins(End end) {
        double total = 0.0;
        for (Index x = top; x >= lowest; --x) {
            // A miss from y = x + i g lands at x - (8 - i) g and climbs to x through 8 - i
            // passages; i = 0 is x's own miss.
            double from_above = 0.0, climb = 1.0;
            for (Index i = rules::kStake; i >= 1; --i) {
                const Index y = x + i * gain;
                if (y <= top) from_above += arrivals[at(y - lowest)] * climb;
                climb *= rise(x - (rules::kStake - i + 1) * gain);
            }
            double& visits = arrivals[at(x - lowest)];
            visits = (visits + kLoss * from_above) / (1.0 - kLoss * climb);
            total += visits;
            const Index landing = x - rules::kStake * gain;
            if (landing < lowest) end(landing, kLoss * visits);
        }
        return total;
    }
};

}  // namespace

std::optional<Result> solve_levels(
    const Rules& rules, const Options& o, const StopRequest& stop, std::string& note,
    std::vector<std::pair<std::int64_t, double>>* last_level_losses) {
    const sim::Session& session = rules.session();
    const std::int64_t opening = rules.opening();
    const std::int64_t base = rules.base_stake();
    if (!Rules::hit_wins_an_eighth(base)) {
        note =
            "the base stake is not a multiple of 8 cents (its eighth, a hit's win, not whole "
            "cents)";
        return std::nullopt;
    }
    const std::int64_t unit = base / rules::kStake;  // cents
    const auto cents_at = [&](Index i) { return opening + i * unit; };

    // The goal: the lowest balance on the lattice that reaches it (the test is monotone).
    const double target_cents = session.target * 100.0;
    if (!(std::fabs(target_cents) < 1e14)) {
        note = "the goal is outside the lattice";
        return std::nullopt;
    }
    Index goal = static_cast<Index>(std::floor((target_cents - static_cast<double>(opening)) /
                                               static_cast<double>(unit))) -
                 3;
    goal = std::max<Index>(goal, 0);
    while (goal > 0 && rules.reached(cents_at(goal))) goal -= 4;
    while (!rules.reached(cents_at(goal))) ++goal;

    // The floor: for each stake the lowest balance that plays it, a threshold on the balance
    // less the stake (checked here on the interpreter's doubles). The thresholds of two stakes
    // differ by one unit at most: only a balance less stake exactly at the floor's decimal
    // value can go either way in the doubles' subtraction.
    const double floor_cents = session.floor * 100.0;
    if (!(std::fabs(floor_cents) < 1e14)) {
        note = "the loss limit is outside the lattice";
        return std::nullopt;
    }
    // The index of the lowest balance playing a stake of `cents`, or nothing.
    const auto lowest_playing = [&](std::int64_t cents) -> std::optional<Index> {
        if (cents <= 0 || cents >= Rules::kTooLarge) return std::nullopt;
        Index i =
            static_cast<Index>(std::floor((floor_cents + static_cast<double>(cents - opening)) /
                                          static_cast<double>(unit))) -
            3;
        if (i >= goal) return std::nullopt;
        while (rules.plays(cents_at(i), cents)) i -= 4;
        while (i < goal && !rules.plays(cents_at(i), cents)) ++i;
        if (i >= goal) return std::nullopt;
        for (Index j = i + 1; j < std::min(goal, i + 3); ++j) {
            if (!rules.plays(cents_at(j), cents)) return kNoThreshold;
        }
        return i;
    };
    const auto base_lowest = lowest_playing(base);
    const auto& stakes = rules.stakes();
    if (last_level_losses) last_level_losses->clear();
    if (!base_lowest) {
        // Not a single spin: the session ends where it starts.
        Result r;
        r.method = Method::exact;
        r.states = 1;
        r.final_balance.emplace_back(opening, 1.0);
        r.probability = rules.reached(opening) ? 1.0 : 0.0;
        r.expected_final_balance = sim::cents_value(opening);
        return r;
    }
    if (*base_lowest == kNoThreshold) {
        note = "the floor test is not a threshold on the lattice";
        return std::nullopt;
    }
    const Index base_floor = *base_lowest - 8;

    // The playable levels 1..K, and the conditions of the method.
    std::vector<Level> levels(1);  // levels[0]: the base stake
    levels[0].cents = base;
    levels[0].stake = 8;
    levels[0].gain = 1;
    levels[0].floor = base_floor;
    bool cycles = false;
    for (std::size_t k = 1;; ++k) {
        std::int64_t cents;
        if (k < stakes.size()) {
            cents = stakes[k];
        } else if (rules.fixed_stake()) {
            cents = stakes.back();  // every later loss keeps it
        } else {
            break;  // past the listed stakes every stake is too large
        }
        const auto lowest = lowest_playing(cents);
        if (!lowest) break;  // the level never plays: its entries end the session
        const Level& previous = levels.back();
        if (*lowest == kNoThreshold || cents % unit != 0 ||
            std::abs(*lowest - cents / unit - base_floor) > 1) {
            note = "the floor test is not one threshold on the lattice";
            return std::nullopt;
        }
        if (cents == previous.cents && rules.fixed_stake() &&
            std::all_of(stakes.begin() + static_cast<std::ptrdiff_t>(k - 1), stakes.end(),
                        [&](std::int64_t m) { return m == cents; })) {
            // The stake that every later loss keeps plays: its first level is the walk at
            // that stake (a level of its own when the base stake is the one kept).
            cycles = true;
            if (k > 1) break;
        }
        if (!Rules::hit_wins_an_eighth(cents) || cents % previous.cents != 0 ||
            cents / previous.cents < 1) {
            note =
                "a stake is not a whole multiple of the one before or its hit does not win an "
                "eighth of it";
            return std::nullopt;
        }
        Level level;
        level.cents = cents;
        level.stake = cents / unit;
        level.gain = level.stake / 8;
        level.ratio = cents / previous.cents;
        level.floor = *lowest - level.stake;
        levels.push_back(std::move(level));
        if (cycles) break;
        if (levels.size() > 64) {
            note = "too many levels";
            return std::nullopt;
        }
    }
    const std::size_t top = levels.size() - 1;  // the last playable level
    Index floor = base_floor;  // the lowest balance any entry ends at or plays from
    for (const Level& level : levels) floor = std::min(floor, level.floor);
    if (floor > 0) {
        note = "the floor lies above the opening balance";
        return std::nullopt;
    }

    const double w = kWin, l = kLoss;
    double wpow[kMaxWins + 1], lw[kMaxWins + 1], climb_sum[kMaxWins + 1];
    wpow[0] = 1.0;
    for (std::size_t j = 1; j <= kMaxWins; ++j) wpow[j] = wpow[j - 1] * w;
    for (std::size_t j = 0; j <= kMaxWins; ++j) lw[j] = l * wpow[j];
    climb_sum[0] = 0.0;  // [J]: 1 + w + ... + w^(J - 1), the spins of a climb J wins short
    for (std::size_t j = 1; j <= kMaxWins; ++j) climb_sum[j] = climb_sum[j - 1] + wpow[j - 1];
    Ticker ticker(stop);

    // The entry distributions, one level at a time (only two are kept): entry_k[d] per unit of
    // mass at the base state. Only their values at whole numbers of gains are kept: the share
    // of an entry J wins short that lands exactly on the mark.
    {
        std::vector<double> entry(9, 0.0), next;
        entry[8] = l;
        for (std::size_t k = 1; k <= top; ++k) {
            Level& level = levels[k];
            const Level& previous = levels[k - 1];
            if (k == 1) {
                level.lowest = level.highest = 8;
                level.error = 2.0;  // l, rounded, times the visits
            } else {
                level.lowest = previous.stake + 1;
                level.highest = previous.stake + previous.highest;
                // The windows' sums and the entry kernel's climb, whichever rounds more.
                level.error = previous.error + previous.terms +
                              3.0 * static_cast<double>(previous.wins + 1) + 3.0;
            }
            level.wins = (level.highest + level.gain - 1) / level.gain;
            level.first = (level.lowest + level.gain - 1) / level.gain;
            if (k >= 2 && !floor_cuts_in_order(previous, level)) {
                note =
                    "a kept stake lets an entry climb past the floor its parent did not play "
                    "from";
                return std::nullopt;
            }
            if (level.wins > static_cast<Index>(kMaxWins)) {
                note = "an entry lies more than 80 wins below the mark";
                return std::nullopt;
            }
            level.on_mark.assign(at(level.wins + 1), 0.0);
            for (Index j = level.first; j <= level.wins; ++j) {
                if (j * level.gain <= level.highest)
                    level.on_mark[at(j)] = entry[at(j * level.gain)];
            }
            if (k < top) {
                // The climb of this level feeds the next: entry_{k+1}[x + stake] = l climb[x].
                const Index high = level.highest;
                std::vector<double> climb(at(high + 1), 0.0);
                for (Index x = high; x >= 1; --x) {
                    const Index up = x + level.gain;
                    climb[at(x)] = entry[at(x)] + (up <= high ? w * climb[at(up)] : 0.0);
                }
                next.assign(at(level.stake + high + 1), 0.0);
                for (Index x = 1; x <= high; ++x) next[at(x + level.stake)] = l * climb[at(x)];
                std::swap(entry, next);
                ticker.tick(static_cast<std::uint64_t>(high));
            }
            // Terms per window sum of the next level: its windows gather ratio + 1 windows of
            // this level for each of `wins` climbs.
            level.terms = static_cast<double>(level.wins * (k < top ? levels[k + 1].ratio + 1 : 1));
        }
    }

    // The windows W_k[J](b): the mass entering level k at balance b from the marks L with
    // L - b in ((J - 1) g_k, J g_k], the entries J wins short of their mark. Its last mark is
    // b + J g_k, its "time": at that mark its exits (J wins in a row) land, and then it is
    // complete. From level k - 1 (g = g_{k-1}, r = g_k / g, s_{k-1} = 8 g):
    //   W_k[J](b) = l sum_i w^i sum_{j'} W_{k-1}[j'](b + 8 g - i g),
    //   j' from max(i, (J - 1) r - 8 + i) + 1 to J r - 8 + i,
    // all of time at most b + J g_k. Each level keeps its windows in a ring over b as long as
    // the next level reads them; beside each value an error mass (the same sums over the
    // marks' error bounds).
    Index widest = 1;  // overshoots are below the widest gain
    std::uint64_t cells = 0;
    for (std::size_t k = 1; k <= top; ++k) {
        Level& level = levels[k];
        widest = std::max(widest, level.gain);
        // Written at b = t - J g_k, read by the next level down to b = t - J' g_{k+1} + g_k,
        // or, where this level's entries climb more than 8 wins (a kept stake), down to
        // b = t - J' g_{k+1} - (wins - 9) g_k; the last level's windows are read at their own
        // time only.
        const Index deeper = std::max<Index>(level.wins - 9, 0) * level.gain;
        level.ring = k < top ? std::max(level.wins * level.gain,
                                        levels[k + 1].wins * levels[k + 1].gain + deeper) +
                                   1
                             : 1;
        level.count = level.wins - level.first + 1;
        cells +=
            static_cast<std::uint64_t>(level.ring * level.count) * 3 / 2;  // a double and a float
    }
    const Index steps = goal + widest + 1;  // marks 0 .. goal - 1, then the goal's balances
    const Index span = goal - floor;
    cells += static_cast<std::uint64_t>(span);  // the final balances below the goal
    // The walk at a kept stake: three values per position from its lowest up to the goal.
    const Index walk_lowest = levels[top].floor + levels[top].stake;
    if (cycles) cells += 3 * static_cast<std::uint64_t>(std::max<Index>(goal - walk_lowest, 0));
    if (cells > o.max_states) {
        note = "the session has more than max_states reachable states";
        return std::nullopt;
    }
    std::optional<FixedWalk> walk;
    // [J]: the walk's first arrivals J gains short of their marks at time t (at t - J g),
    // their error masses, and per unit of the visits of t itself with their relative bounds.
    std::vector<double> walk_in, walk_in_error, walk_own, walk_own_error;
    if (cycles) {
        walk.emplace(walk_lowest, levels[top].gain, goal);
        const std::size_t n = at(levels[top].wins + 2);
        walk_in.assign(n, 0.0);
        walk_in_error.assign(n, 0.0);
        walk_own.assign(n, 0.0);
        walk_own_error.assign(n, 0.0);
        ticker.tick(static_cast<std::uint64_t>(goal - walk_lowest) * 8);
    }
    for (std::size_t k = 2; k <= top; ++k) {
        // W_k[J](b) = l sum_i w^i sum_{j'} W_{k-1}[j'](b + 8 g - i g), g = g_{k-1}, r = g_k / g,
        // j' from max(i, (J - 1) r - 8 + i) + 1 to J r - 8 + i: at time t the parent's
        // windows J g_k - (8 - i) g back, slots j' - first on.
        Level& level = levels[k];
        const Level& parent = levels[k - 1];
        level.taps.assign(at(level.count), {});
        for (Index j = level.first; j <= level.wins; ++j) {
            for (Index i = 0; i < parent.wins; ++i) {
                const Index from =
                    std::max({i, (j - 1) * level.ratio - 8 + i, parent.first - 1}) + 1;
                const Index to = std::min(j * level.ratio - 8 + i, parent.wins);
                if (from > to) continue;
                level.taps[at(j - level.first)].push_back({j * level.gain - (8 - i) * parent.gain,
                                                           from - parent.first, at(to - from + 1),
                                                           at(i)});
            }
        }
    }
    for (std::size_t k = 1; k <= top; ++k) {
        levels[k].window.assign(at(levels[k].ring * levels[k].count), 0.0);
        levels[k].window_error.assign(at(levels[k].ring * levels[k].count), 0.0F);
    }
    // The slot of W[j](t - back) at time t: `now` is t mod ring, 0 <= back < ring.
    const auto slot = [](const Level& level, Index j, Index back) {
        if (level.ring == 1) return at(j - level.first);
        Index r = level.now - back;
        if (r < 0) r += level.ring;
        return at(r * level.count + (j - level.first));
    };

    // The visits of the last marks (the first level reads them eight units and up to eight
    // gains back), in a ring.
    Index recent = 8 + (top >= 1 ? levels[1].wins * levels[1].gain : 0) + 2;
    std::vector<double> visits_ring(at(recent), 0.0), visit_error_ring(at(recent), 0.0);
    const auto visit_slot = [&](Index mark) { return at(mark % recent); };
    std::vector<double> ends(at(span), 0.0);  // balances floor .. goal - 1
    // The part of them that the last level's losses leave, when asked for.
    std::vector<double> last_ends(last_level_losses && !walk ? at(span) : 0, 0.0);
    double won = 0.0, won_error = 0.0, spins = 0.0, staked = 0.0;
    std::size_t won_terms = 0;
    Result r;
    r.method = Method::exact;
    r.states = cells;
    for (Index t = 0; t < steps; ++t) {
        // This time's windows, without the mark t itself (its visits are not known yet).
        for (std::size_t k = 1; k <= top; ++k) {
            Level& level = levels[k];
            for (Index j = level.first; j <= level.wins; ++j) {
                const Index b = t - j * level.gain;
                double v = 0.0, e = 0.0;
                if (k == 1) {
                    const Index mark = b + 8;
                    if (mark >= 0 && mark < t) {
                        v = l * visits_ring[visit_slot(mark)];
                        e = l * visit_error_ring[visit_slot(mark)];
                    }
                } else {
                    // The taps: for each climb i, a run of the parent's windows at one balance.
                    const Level& parent = levels[k - 1];
                    for (const Tap& tap : level.taps[at(j - level.first)]) {
                        // Only the parent's entries that play send losses on.
                        if (t - tap.back < parent.floor + parent.stake) continue;
                        Index row = parent.now - tap.back;
                        if (row < 0) row += parent.ring;
                        const std::size_t from = at(row * parent.count + tap.first);
                        double sv = 0.0, se = 0.0;
                        for (std::size_t n = 0; n < tap.length; ++n) {
                            sv += parent.window[from + n];
                            se += static_cast<double>(parent.window_error[from + n]);
                        }
                        v += lw[tap.climb] * sv;
                        e += lw[tap.climb] * se;
                    }
                }
                const std::size_t here = slot(level, j, j * level.gain);
                level.window[here] = v;
                level.window_error[here] = up(e);
            }
        }
        // The inflow at t: the base state's win from t - 1 and the exits of every level's
        // entries that play, J wins short of t; and the share of t's own visits that returns.
        double in = t == 0 ? 1.0 : 0.0, in_error = 0.0, weighted = 0.0, back = 0.0,
               back_error = 0.0;
        std::size_t terms = 1;
        if (t >= 1) {
            in += w * visits_ring[visit_slot(t - 1)];
            in_error += w * visit_error_ring[visit_slot(t - 1)];
            weighted += 2.0 * w * visits_ring[visit_slot(t - 1)];
        }
        if (walk) {
            // The walk's arrivals at t - J g from the entries of the marks below t, and per
            // unit of t's own visits: J passages from t - J g reach t.
            const Level& level = levels[top];
            const Index g = level.gain;
            for (Index j = level.wins; j >= 1; --j) {
                const Index x = t - j * g;
                const double rise = walk->rise(x - g), rise_error = walk->rise_error(x - g);
                const double carried = rise * walk_in[at(j + 1)];
                double v = carried, e = rise * walk_in_error[at(j + 1)];
                // t's own share: the entries exactly j gains short and those that rose to it;
                // its relative bound in units of roundoff.
                double own = rise * walk_own[at(j + 1)];
                double own_bound = own != 0.0 ? walk_own_error[at(j + 1)] + rise_error + 1.0 : 0.0;
                if (j >= level.first) {
                    const std::size_t here = slot(level, j, j * g);
                    v += level.window[here];
                    e += static_cast<double>(level.window_error[here]);
                    if (level.on_mark[at(j)] != 0.0) {
                        own += level.on_mark[at(j)];
                        own_bound = std::max(own_bound, level.error + 1.0) + 1.0;
                    }
                }
                e += (carried * (rise_error + 1.0) + v) * kUnitRoundoff;
                walk_in[at(j)] = v;
                walk_in_error[at(j)] = e;
                walk_own[at(j)] = own;
                walk_own_error[at(j)] = own_bound;
            }
            const double rise = walk->rise(t - g), rise_error = walk->rise_error(t - g);
            const double exit = rise * walk_in[1];
            in += exit;
            in_error += rise * walk_in_error[1];
            weighted += (rise_error + 2.0) * exit;
            ++terms;
            back += rise * walk_own[1];
            back_error = std::max(back_error, walk_own_error[1] + rise_error + 2.0);
        }
        for (std::size_t k = 1; k <= top - (walk ? 1 : 0); ++k) {
            const Level& level = levels[k];
            for (Index j = level.first; j <= level.wins; ++j) {
                if (t < level.floor + level.stake + j * level.gain)
                    break;  // entries that do not play
                const std::size_t here = slot(level, j, j * level.gain);
                const double term = wpow[j] * level.window[here];
                const double rounding = level.error + 2.0 * static_cast<double>(j) + 2.0;
                in += term;
                in_error += wpow[j] * static_cast<double>(level.window_error[here]);
                weighted += rounding * term;
                ++terms;
                const double share = wpow[j] * level.on_mark[at(j)];
                back += share;
                back_error = std::max(back_error, rounding);
            }
        }
        in_error += (weighted + static_cast<double>(terms) * in) * kUnitRoundoff;
        double mass = 0.0, visit_error = 0.0;
        if (t >= goal) {
            if (in > 0.0) {
                r.final_balance.emplace_back(cents_at(t), in);
                won += in;
                won_error += in_error;
                ++won_terms;
            }
        } else if (t < base_floor + 8) {
            ends[at(t - floor)] += in;  // the base stake does not fit above the floor
        } else {
            const double escape = 1.0 - back;
            mass = in / escape;
            back_error += static_cast<double>(terms);
            visit_error = in_error / escape +
                          mass * ((back * back_error + 1.0) / escape + 1.0) * kUnitRoundoff;
            spins += mass;
            staked += mass * static_cast<double>(base);
            // A loss at the base stake enters level 1 eight units down, or ends there.
            const Index b = t - 8;
            if (top == 0 || b < levels[1].floor + levels[1].stake) {
                ends[at(b - floor)] += l * mass;
                if (top == 0 && !last_ends.empty()) last_ends[at(b - floor)] += l * mass;
            }
        }
        visits_ring[visit_slot(t)] = mass;
        visit_error_ring[visit_slot(t)] = visit_error;
        if (walk) {
            // The arrivals at t - J g are complete with t's own: they start their passages.
            const Index g = levels[top].gain;
            for (Index j = 1; j <= levels[top].wins; ++j) {
                const double own = mass * walk_own[at(j)];
                walk_in[at(j)] += own;
                walk_in_error[at(j)] += visit_error * walk_own[at(j)] +
                                        own * (walk_own_error[at(j)] + 1.0) * kUnitRoundoff;
                walk->arrive(t - j * g, walk_in[at(j)]);
            }
        }
        // The windows of time t are complete with t's visits; the entries that play count
        // their spins and send their losses to the next level or to an ending.
        for (std::size_t k = 1; k <= top - (walk ? 1 : 0); ++k) {
            Level& level = levels[k];
            for (Index j = level.first; j <= level.wins; ++j) {
                const Index b = t - j * level.gain;
                const std::size_t here = slot(level, j, j * level.gain);
                if (mass != 0.0 && level.on_mark[at(j)] != 0.0) {
                    level.window[here] += mass * level.on_mark[at(j)];
                    level.window_error[here] = up(static_cast<double>(level.window_error[here]) +
                                                  visit_error * level.on_mark[at(j)]);
                }
                const double v = level.window[here];
                if (v == 0.0 || b < level.floor + level.stake) continue;
                spins += v * climb_sum[j];
                staked += v * climb_sum[j] * static_cast<double>(level.cents);
                const bool next_plays = k < top;
                // Every loss enters a next level that plays: nothing ends here.
                if (next_plays && b - level.stake >= levels[k + 1].floor + levels[k + 1].stake)
                    continue;
                for (Index i = 0; i < j; ++i) {
                    const Index entry = b - level.stake + i * level.gain;
                    if (!next_plays || entry < levels[k + 1].floor + levels[k + 1].stake) {
                        ends[at(entry - floor)] += lw[i] * v;
                        if (!next_plays && !last_ends.empty())
                            last_ends[at(entry - floor)] += lw[i] * v;
                    }
                }
            }
        }
        ticker.tick(static_cast<std::uint64_t>(top) * 64 + 1);
        for (std::size_t k = 1; k <= top; ++k) {
            Level& level = levels[k];
            if (++level.now == level.ring) level.now = 0;
        }
    }

    if (walk) {
        // The spins of the walk, and its misses that leave the stake below the floor.
        const double walk_spins = walk->spins([&](Index b, double p) { ends[at(b - floor)] += p; });
        spins += walk_spins;
        staked += walk_spins * static_cast<double>(levels[top].cents);
    }
    std::vector<std::pair<std::int64_t, double>> below;
    for (Index b = floor; b < goal; ++b) {
        const double p = ends[at(b - floor)];
        if (p > 0.0) below.emplace_back(cents_at(b), p);
    }
    r.final_balance.insert(r.final_balance.begin(), below.begin(), below.end());
    if (last_level_losses) {
        last_level_losses->clear();
        for (Index b = floor; b < goal && !last_ends.empty(); ++b) {
            const double p = last_ends[at(b - floor)];
            if (p > 0.0) last_level_losses->emplace_back(cents_at(b), p);
        }
    }
    double balance = 0.0;
    for (const auto& [n, p] : r.final_balance) balance += p * sim::cents_value(n);
    r.probability = won;
    r.expected_final_balance = balance;
    r.expected_spins = spins;
    r.expected_total_staked = staked / 100.0;
    // First order in u: the propagated bounds and the final sum's roundings; a factor 1.01
    // covers the terms of second order in u (every bound here is far below 1e-3).
    r.error_bound = 1.01 * (won_error + won * static_cast<double>(won_terms) * kUnitRoundoff);
    return r;
}

}  // namespace orvanta::analysis
