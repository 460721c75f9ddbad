// The exact odds by levels: see `solve_levels` in odds.hpp for the method and its conditions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"

namespace orvanta::analysis {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;
constexpr std::size_t kMaxWins = 80;

// The lattice: a stake of 8 units whose hit returns 9 (a win of one unit), every level's stake
// a multiple of 8 units; each stake's hit is checked to win its eighth (`hit_wins_an_eighth`).
static_assert(rules::kStake == 8 && rules::kHitReturn == 9, "the levels' lattice is in eighths");

using Index = std::int64_t;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

using Ticker = StopTicker;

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
    std::vector<double> own;      // the same at a mark whose floor cuts the entries' parents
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

/// At most this many operations for the marks that take their own shares (marks times the
/// levels' deficits).
constexpr double kMaxOwnWork = 1e8;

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

/// The mass arriving at a mark at its time: the inflow, its error mass and the roundings of
/// its terms, and the share of the mark's own visits that returns to it.
struct Inflow {
    double in = 0.0, in_error = 0.0, weighted = 0.0, back = 0.0, back_error = 0.0;
    std::size_t terms = 1;
};

/// `solve_levels`, one step a method: the lattice and its thresholds, the levels and their
/// conditions, the entry distributions, the windows' plan, then mark by mark the windows, the
/// inflow, the visits and the windows' completion, and the result.
class LevelSolution {
  public:
    LevelSolution(const ChainRules& rules, const Options& o, const StopRequest& stop,
                  std::string& note, std::vector<std::pair<std::int64_t, double>>* last)
        : rules_(rules), o_(o), ticker_(stop), note_(note), last_level_losses_(last) {}

    std::optional<Result> solve() {
        if (last_level_losses_) last_level_losses_->clear();
        if (!find_lattice()) return std::nullopt;
        if (!base_lowest_) return no_spin();
        if (!find_levels() || !entry_distributions() || !plan_windows()) return std::nullopt;
        for (Index t = 0; t < steps_; ++t) step(t);
        return finish();
    }

  private:
    Index cents_at(Index i) const { return opening_ + i * unit_; }

    bool refuse(const char* why) {
        note_ = why;
        return false;
    }

    /// The unit, the goal's threshold and the base stake's floor; false where the settings
    /// are off the lattice (`note_` says why).
    bool find_lattice() {
        const sim::Session& session = rules_.session();
        opening_ = rules_.opening();
        base_ = rules_.base_stake();
        if (!ChainRules::hit_wins_an_eighth(base_)) {
            return refuse(
                "the base stake is not a multiple of 8 cents (its eighth, a hit's win, not "
                "whole cents)");
        }
        unit_ = base_ / rules::kStake;  // cents
        // The goal: the lowest balance on the lattice from the opening up that reaches it, the
        // first above the highest balance below the goal.
        if (!(std::fabs(session.target * 100.0) < 1e14))
            return refuse("the goal is outside the lattice");
        const std::int64_t below = rules_.highest_below_goal();
        goal_ = below < opening_ ? 0 : (below - opening_) / unit_ + 1;
        // The floor: for each stake the lowest balance that plays it, a threshold on the
        // balance less the stake (checked here on the interpreter's doubles). The thresholds
        // of two stakes differ by one unit at most: only a balance less stake exactly at the
        // floor's decimal value can go either way in the doubles' subtraction.
        floor_cents_ = session.floor * 100.0;
        if (!(std::fabs(floor_cents_) < 1e14))
            return refuse("the loss limit is outside the lattice");
        base_lowest_ = lowest_playing(base_);
        if (base_lowest_ && *base_lowest_ == kNoThreshold)
            return refuse("the floor test is not a threshold on the lattice");
        if (base_lowest_) base_floor_ = *base_lowest_ - 8;
        return true;
    }

    /// The index of the lowest balance playing a stake of `cents`, or nothing.
    std::optional<Index> lowest_playing(std::int64_t cents) const {
        if (ChainRules::never_played(cents)) return std::nullopt;
        Index i =
            static_cast<Index>(std::floor((floor_cents_ + static_cast<double>(cents - opening_)) /
                                          static_cast<double>(unit_))) -
            3;
        if (i >= goal_) return std::nullopt;
        while (rules_.plays(cents_at(i), cents)) i -= 4;
        while (i < goal_ && !rules_.plays(cents_at(i), cents)) ++i;
        if (i >= goal_) return std::nullopt;
        for (Index j = i + 1; j < std::min(goal_, i + 3); ++j) {
            if (!rules_.plays(cents_at(j), cents)) return kNoThreshold;
        }
        return i;
    }

    /// Not a single spin: the session ends where it starts.
    Result no_spin() const {
        Result r;
        r.method = Method::exact;
        r.states = 1;
        r.final_balance.emplace_back(opening_, 1.0);
        r.probability = rules_.reached(opening_) ? 1.0 : 0.0;
        r.expected_final_balance = sim::cents_value(opening_);
        return r;
    }

    /// The playable levels 1..K, and the conditions of the method.
    bool find_levels() {
        const auto& stakes = rules_.stakes();
        levels_.assign(1, Level{});  // levels_[0]: the base stake
        levels_[0].cents = base_;
        levels_[0].stake = 8;
        levels_[0].gain = 1;
        levels_[0].floor = base_floor_;
        for (std::size_t k = 1;; ++k) {
            std::int64_t cents;
            if (k < stakes.size()) {
                cents = stakes[k];
            } else if (rules_.fixed_stake()) {
                cents = stakes.back();  // every later loss keeps it
            } else {
                break;  // past the listed stakes every stake is too large
            }
            const auto lowest = lowest_playing(cents);
            if (!lowest) break;  // the level never plays: its entries end the session
            const Level& previous = levels_.back();
            if (*lowest == kNoThreshold || cents % unit_ != 0 ||
                std::abs(*lowest - cents / unit_ - base_floor_) > 1)
                return refuse("the floor test is not one threshold on the lattice");
            if (cents == previous.cents && rules_.fixed_stake() &&
                std::all_of(stakes.begin() + static_cast<std::ptrdiff_t>(k - 1), stakes.end(),
                            [&](std::int64_t m) { return m == cents; })) {
                // The stake that every later loss keeps plays: its first level is the walk at
                // that stake (a level of its own when the base stake is the one kept).
                cycles_ = true;
                if (k > 1) break;
            }
            if (!ChainRules::hit_wins_an_eighth(cents) || cents % previous.cents != 0 ||
                cents / previous.cents < 1) {
                return refuse(
                    "a stake is not a whole multiple of the one before or its hit does not win "
                    "an eighth of it");
            }
            Level level;
            level.cents = cents;
            level.stake = cents / unit_;
            level.gain = level.stake / 8;
            level.ratio = cents / previous.cents;
            level.floor = *lowest - level.stake;
            levels_.push_back(std::move(level));
            if (cycles_) break;
            if (levels_.size() > 64) return refuse("too many levels");
        }
        top_ = levels_.size() - 1;  // the last playable level
        floor_ = base_floor_;       // the lowest balance any entry ends at or plays from
        for (const Level& level : levels_) floor_ = std::min(floor_, level.floor);
        if (floor_ > 0) return refuse("the floor lies above the opening balance");
        wpow_[0] = 1.0;
        for (std::size_t j = 1; j <= kMaxWins; ++j) wpow_[j] = wpow_[j - 1] * kWin;
        for (std::size_t j = 0; j <= kMaxWins; ++j) lw_[j] = kLoss * wpow_[j];
        climb_sum_[0] = 0.0;  // [J]: 1 + w + ... + w^(J - 1), the spins of a climb J wins short
        for (std::size_t j = 1; j <= kMaxWins; ++j)
            climb_sum_[j] = climb_sum_[j - 1] + wpow_[j - 1];
        return true;
    }

    /// The entry distributions, one level at a time (only two are kept): entry_k[d] per unit
    /// of mass at the base state. Only their values at whole numbers of gains are kept: the
    /// share of an entry J wins short that lands exactly on the mark.
    bool entry_distributions() {
        const double w = kWin, l = kLoss;
        std::vector<double> entry(9, 0.0), next;
        entry[8] = l;
        for (std::size_t k = 1; k <= top_; ++k) {
            Level& level = levels_[k];
            const Level& previous = levels_[k - 1];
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
            // Where a climb could carry an entry back above the floor that stopped its parent,
            // the marks below the first at which all the parent's entries play take their
            // own shares (`own_shares`).
            if (k >= 2 && !floor_cuts_in_order(previous, level))
                own_until_ =
                    std::max(own_until_, previous.floor + previous.stake + previous.highest);
            if (level.wins > static_cast<Index>(kMaxWins))
                return refuse("an entry lies more than 80 wins below the mark");
            level.on_mark.assign(at(level.wins + 1), 0.0);
            for (Index j = level.first; j <= level.wins; ++j) {
                if (j * level.gain <= level.highest)
                    level.on_mark[at(j)] = entry[at(j * level.gain)];
            }
            if (k < top_) {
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
                ticker_.tick(static_cast<std::uint64_t>(high));
            }
            // Terms per window sum of the next level: its windows gather ratio + 1 windows of
            // this level for each of `wins` climbs.
            level.terms =
                static_cast<double>(level.wins * (k < top_ ? levels_[k + 1].ratio + 1 : 1));
        }
        if (own_until_ > 0) {
            double work = 0.0;
            for (const Level& level : levels_)
                work += static_cast<double>(level.highest + level.stake);
            if (static_cast<double>(own_until_) * work > kMaxOwnWork) {
                return refuse(
                    "a kept stake lets an entry climb past the floor its parent did not play "
                    "from, at too many marks");
            }
        }
        return true;
    }

    /// The entries exactly J gains short of mark t, per unit of its visits, where the floor
    /// cuts their parents at t: the entry distributions again with only the entries that play
    /// at t climbing and losing on.
    void own_shares(Index t) {
        std::vector<double>& entry = own_entry_;
        std::vector<double>& next = own_next_;
        entry.assign(9, 0.0);
        entry[8] = kLoss;
        for (std::size_t k = 1; k <= top_; ++k) {
            Level& level = levels_[k];
            level.own.assign(at(level.wins + 1), 0.0);
            for (Index j = level.first; j <= level.wins; ++j) {
                if (j * level.gain <= level.highest) level.own[at(j)] = entry[at(j * level.gain)];
            }
            if (k == top_) break;
            const Index high = level.highest, lowest = level.floor + level.stake;
            std::vector<double>& climb = own_climb_;
            climb.assign(at(high + 1), 0.0);
            for (Index x = high; x >= 1; --x) {
                if (t - x < lowest) continue;  // does not play at t: it ends there
                const Index up = x + level.gain;
                climb[at(x)] = entry[at(x)] + (up <= high ? kWin * climb[at(up)] : 0.0);
            }
            next.assign(at(level.stake + high + 1), 0.0);
            for (Index x = 1; x <= high; ++x) next[at(x + level.stake)] = kLoss * climb[at(x)];
            std::swap(entry, next);
        }
    }

    /// The shares of mark t's own visits that enter `level` exactly J gains short.
    const std::vector<double>& shares(const Level& level, Index t) const {
        return t < own_until_ ? level.own : level.on_mark;
    }

    /// The windows W_k[J](b): the mass entering level k at balance b from the marks L with
    /// L - b in ((J - 1) g_k, J g_k], the entries J wins short of their mark. Its last mark is
    /// b + J g_k, its "time": at that mark its exits (J wins in a row) land, and then it is
    /// complete. From level k - 1 (g = g_{k-1}, r = g_k / g, s_{k-1} = 8 g):
    ///   W_k[J](b) = l sum_i w^i sum_{j'} W_{k-1}[j'](b + 8 g - i g),
    ///   j' from max(i, (J - 1) r - 8 + i) + 1 to J r - 8 + i,
    /// all of time at most b + J g_k. Each level keeps its windows in a ring over b as long as
    /// the next level reads them; beside each value an error mass (the same sums over the
    /// marks' error bounds). Plans the rings, the memory (refused past `max_states`), the
    /// walk at a kept stake and the taps.
    bool plan_windows() {
        Index widest = 1;  // overshoots are below the widest gain
        for (std::size_t k = 1; k <= top_; ++k) {
            Level& level = levels_[k];
            widest = std::max(widest, level.gain);
            // Written at b = t - J g_k, read by the next level down to b = t - J' g_{k+1} +
            // g_k, or, where this level's entries climb more than 8 wins (a kept stake), down
            // to b = t - J' g_{k+1} - (wins - 9) g_k; the last level's windows are read at
            // their own time only.
            const Index deeper = std::max<Index>(level.wins - 9, 0) * level.gain;
            level.ring = k < top_ ? std::max(level.wins * level.gain,
                                             levels_[k + 1].wins * levels_[k + 1].gain + deeper) +
                                        1
                                  : 1;
            level.count = level.wins - level.first + 1;
            cells_ += static_cast<std::uint64_t>(level.ring * level.count) * 3 /
                      2;  // a double and a float
        }
        steps_ = goal_ + widest + 1;  // marks 0 .. goal - 1, then the goal's balances
        span_ = goal_ - floor_;
        cells_ += static_cast<std::uint64_t>(span_);  // the final balances below the goal
        // The walk at a kept stake: three values per position from its lowest up to the goal.
        const Index walk_lowest = levels_[top_].floor + levels_[top_].stake;
        if (cycles_)
            cells_ += 3 * static_cast<std::uint64_t>(std::max<Index>(goal_ - walk_lowest, 0));
        if (cells_ > o_.max_states)
            return refuse("the session has more than max_states reachable states");
        if (cycles_) {
            walk_.emplace(walk_lowest, levels_[top_].gain, goal_);
            const std::size_t n = at(levels_[top_].wins + 2);
            walk_in_.assign(n, 0.0);
            walk_in_error_.assign(n, 0.0);
            walk_own_.assign(n, 0.0);
            walk_own_error_.assign(n, 0.0);
            ticker_.tick(static_cast<std::uint64_t>(goal_ - walk_lowest) * 8);
        }
        plan_taps();
        for (std::size_t k = 1; k <= top_; ++k) {
            levels_[k].window.assign(at(levels_[k].ring * levels_[k].count), 0.0);
            levels_[k].window_error.assign(at(levels_[k].ring * levels_[k].count), 0.0F);
        }
        // The visits of the last marks (the first level reads them eight units and up to
        // eight gains back), in a ring.
        recent_ = 8 + (top_ >= 1 ? levels_[1].wins * levels_[1].gain : 0) + 2;
        visits_ring_.assign(at(recent_), 0.0);
        visit_error_ring_.assign(at(recent_), 0.0);
        ends_.assign(at(span_), 0.0);  // balances floor .. goal - 1
        // The part of them that the last level's losses leave, when asked for.
        last_ends_.assign(last_level_losses_ && !walk_ ? at(span_) : 0, 0.0);
        r_.method = Method::exact;
        r_.states = cells_;
        return true;
    }

    /// W_k[J](b) = l sum_i w^i sum_{j'} W_{k-1}[j'](b + 8 g - i g), g = g_{k-1}, r = g_k / g,
    /// j' from max(i, (J - 1) r - 8 + i) + 1 to J r - 8 + i: at time t the parent's windows
    /// J g_k - (8 - i) g back, slots j' - first on.
    void plan_taps() {
        for (std::size_t k = 2; k <= top_; ++k) {
            Level& level = levels_[k];
            const Level& parent = levels_[k - 1];
            level.taps.assign(at(level.count), {});
            if (level.ratio == 1) continue;  // `kept_windows` reads the parent directly
            for (Index j = level.first; j <= level.wins; ++j) {
                for (Index i = 0; i < parent.wins; ++i) {
                    const Index from =
                        std::max({i, (j - 1) * level.ratio - 8 + i, parent.first - 1}) + 1;
                    const Index to = std::min(j * level.ratio - 8 + i, parent.wins);
                    if (from > to) continue;
                    level.taps[at(j - level.first)].push_back(
                        {j * level.gain - (8 - i) * parent.gain, from - parent.first,
                         at(to - from + 1), at(i)});
                }
            }
        }
    }

    /// The slot of W[j](t - back) at time t: `now` is t mod ring, 0 <= back < ring.
    static std::size_t slot(const Level& level, Index j, Index back) {
        if (level.ring == 1) return at(j - level.first);
        Index r = level.now - back;
        if (r < 0) r += level.ring;
        return at(r * level.count + (j - level.first));
    }

    std::size_t visit_slot(Index mark) const { return at(mark % recent_); }

    /// One mark: its windows, its inflow and visits, then the windows it completes.
    void step(Index t) {
        if (t < own_until_) own_shares(t);
        fill_windows(t);
        Inflow f;
        base_inflow(t, f);
        if (walk_) walk_inflow(t, f);
        level_inflow(t, f);
        f.in_error += (f.weighted + static_cast<double>(f.terms) * f.in) * kUnitRoundoff;
        double mass = 0.0, visit_error = 0.0;
        settle(t, f, mass, visit_error);
        visits_ring_[visit_slot(t)] = mass;
        visit_error_ring_[visit_slot(t)] = visit_error;
        if (walk_) walk_start(t, mass, visit_error);
        complete_windows(t, mass, visit_error);
        ticker_.tick(static_cast<std::uint64_t>(top_) * 64 + 1);
        for (std::size_t k = 1; k <= top_; ++k) {
            Level& level = levels_[k];
            if (++level.now == level.ring) level.now = 0;
        }
    }

    /// This time's windows, without the mark t itself (its visits are not known yet).
    void fill_windows(Index t) {
        for (std::size_t k = 1; k <= top_; ++k) {
            Level& level = levels_[k];
            if (k >= 2 && level.ratio == 1) {
                kept_windows(t, level, levels_[k - 1]);
                continue;
            }
            for (Index j = level.first; j <= level.wins; ++j) {
                const Index b = t - j * level.gain;
                double v = 0.0, e = 0.0;
                if (k == 1) {
                    const Index mark = b + 8;
                    if (mark >= 0 && mark < t) {
                        v = kLoss * visits_ring_[visit_slot(mark)];
                        e = kLoss * visit_error_ring_[visit_slot(mark)];
                    }
                } else {
                    tap_sums(t, levels_[k - 1], level.taps[at(j - level.first)], v, e);
                }
                const std::size_t here = slot(level, j, j * level.gain);
                level.window[here] = v;
                level.window_error[here] = up(e);
            }
        }
    }

    /// The windows of a level whose stake is its parent's (r = 1): W_k[J](t - J g) =
    /// l sum_{j' >= J - 8} w^(j' - J + 8) W_{k-1}[j'](t - j' g), every term the parent's
    /// window at its own time t (its entries that play), so by Horner's rule from the deepest
    /// climb up: R[m] = P[m] + w R[m + 1], W_k[J] = l R[J - 8]. One step a window instead of
    /// one tap a climb.
    void kept_windows(Index t, Level& level, const Level& parent) {
        double r = 0.0, re = 0.0;
        for (Index m = parent.wins; m >= 1; --m) {
            if (m >= parent.first && t - m * parent.gain >= parent.floor + parent.stake) {
                const std::size_t from = slot(parent, m, m * parent.gain);
                r = parent.window[from] + kWin * r;
                re = static_cast<double>(parent.window_error[from]) + kWin * re;
            } else {
                r = kWin * r;
                re = kWin * re;
            }
            const Index j = m + 8;
            if (j < level.first || j > level.wins) continue;
            const std::size_t here = slot(level, j, j * level.gain);
            level.window[here] = kLoss * r;
            level.window_error[here] = up(kLoss * re);
        }
    }

    /// A window's sum over the taps: for each climb i, a run of the parent's windows at one
    /// balance, weighted by l w^i.
    void tap_sums(Index t, const Level& parent, const std::vector<Tap>& taps, double& v,
                  double& e) const {
        for (const Tap& tap : taps) {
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
            v += lw_[tap.climb] * sv;
            e += lw_[tap.climb] * se;
        }
    }

    /// The inflow at t begins with the opening and the base state's win from t - 1.
    void base_inflow(Index t, Inflow& f) const {
        f.in = t == 0 ? 1.0 : 0.0;
        if (t >= 1) {
            f.in += kWin * visits_ring_[visit_slot(t - 1)];
            f.in_error += kWin * visit_error_ring_[visit_slot(t - 1)];
            f.weighted += 2.0 * kWin * visits_ring_[visit_slot(t - 1)];
        }
    }

    /// The walk's arrivals at t - J g from the entries of the marks below t, and per unit of
    /// t's own visits: J passages from t - J g reach t; those one gain short rise to t.
    void walk_inflow(Index t, Inflow& f) {
        const Level& level = levels_[top_];
        const Index g = level.gain;
        for (Index j = level.wins; j >= 1; --j) {
            const Index x = t - j * g;
            const double rise = walk_->rise(x - g), rise_error = walk_->rise_error(x - g);
            const double carried = rise * walk_in_[at(j + 1)];
            double v = carried, e = rise * walk_in_error_[at(j + 1)];
            // t's own share: the entries exactly j gains short and those that rose to it;
            // its relative bound in units of roundoff.
            double own = rise * walk_own_[at(j + 1)];
            double own_bound = own != 0.0 ? walk_own_error_[at(j + 1)] + rise_error + 1.0 : 0.0;
            if (j >= level.first) {
                const std::size_t here = slot(level, j, j * g);
                v += level.window[here];
                e += static_cast<double>(level.window_error[here]);
                if (shares(level, t)[at(j)] != 0.0) {
                    own += shares(level, t)[at(j)];
                    own_bound = std::max(own_bound, level.error + 1.0) + 1.0;
                }
            }
            e += (carried * (rise_error + 1.0) + v) * kUnitRoundoff;
            walk_in_[at(j)] = v;
            walk_in_error_[at(j)] = e;
            walk_own_[at(j)] = own;
            walk_own_error_[at(j)] = own_bound;
        }
        const double rise = walk_->rise(t - g), rise_error = walk_->rise_error(t - g);
        const double exit = rise * walk_in_[1];
        f.in += exit;
        f.in_error += rise * walk_in_error_[1];
        f.weighted += (rise_error + 2.0) * exit;
        ++f.terms;
        f.back += rise * walk_own_[1];
        f.back_error = std::max(f.back_error, walk_own_error_[1] + rise_error + 2.0);
    }

    /// The exits of every level's entries that play, J wins short of t, and the share of t's
    /// own visits that returns.
    void level_inflow(Index t, Inflow& f) const {
        for (std::size_t k = 1; k <= top_ - (walk_ ? 1 : 0); ++k) {
            const Level& level = levels_[k];
            for (Index j = level.first; j <= level.wins; ++j) {
                if (t < level.floor + level.stake + j * level.gain)
                    break;  // entries that do not play
                const std::size_t here = slot(level, j, j * level.gain);
                const double term = wpow_[j] * level.window[here];
                const double rounding = level.error + 2.0 * static_cast<double>(j) + 2.0;
                f.in += term;
                f.in_error += wpow_[j] * static_cast<double>(level.window_error[here]);
                f.weighted += rounding * term;
                ++f.terms;
                const double share = wpow_[j] * shares(level, t)[at(j)];
                f.back += share;
                f.back_error = std::max(f.back_error, rounding);
            }
        }
    }

    /// Where the inflow at t goes: the goal, an end (the base stake does not fit), or the
    /// mark's visits (the inflow over the chance of not returning), whose base spin counts.
    void settle(Index t, Inflow& f, double& mass, double& visit_error) {
        if (t >= goal_) {
            if (f.in > 0.0) {
                r_.final_balance.emplace_back(cents_at(t), f.in);
                won_ += f.in;
                won_error_ += f.in_error;
                ++won_terms_;
            }
        } else if (t < base_floor_ + 8) {
            ends_[at(t - floor_)] += f.in;  // the base stake does not fit above the floor
        } else {
            const double escape = 1.0 - f.back;
            mass = f.in / escape;
            f.back_error += static_cast<double>(f.terms);
            visit_error = f.in_error / escape +
                          mass * ((f.back * f.back_error + 1.0) / escape + 1.0) * kUnitRoundoff;
            spins_ += mass;
            staked_ += mass * static_cast<double>(base_);
            // A loss at the base stake enters level 1 eight units down, or ends there.
            const Index b = t - 8;
            if (top_ == 0 || b < levels_[1].floor + levels_[1].stake) {
                ends_[at(b - floor_)] += kLoss * mass;
                if (top_ == 0 && !last_ends_.empty()) last_ends_[at(b - floor_)] += kLoss * mass;
            }
        }
    }

    /// The walk's arrivals at t - J g are complete with t's own: they start their passages.
    void walk_start(Index t, double mass, double visit_error) {
        const Index g = levels_[top_].gain;
        for (Index j = 1; j <= levels_[top_].wins; ++j) {
            const double own = mass * walk_own_[at(j)];
            walk_in_[at(j)] += own;
            walk_in_error_[at(j)] += visit_error * walk_own_[at(j)] +
                                     own * (walk_own_error_[at(j)] + 1.0) * kUnitRoundoff;
            walk_->arrive(t - j * g, walk_in_[at(j)]);
        }
    }

    /// The windows of time t are complete with t's visits; the entries that play count their
    /// spins and send their losses to the next level or to an ending.
    void complete_windows(Index t, double mass, double visit_error) {
        for (std::size_t k = 1; k <= top_ - (walk_ ? 1 : 0); ++k) {
            Level& level = levels_[k];
            // The last level's losses all end; where its entries climb many wins (kept
            // stakes), they are summed a landing at a time (`end_last_losses`).
            const bool by_landing = k == top_ && level.wins > 8;
            if (by_landing) playing_.assign(at(level.wins + 2), 0.0);
            for (Index j = level.first; j <= level.wins; ++j) {
                const Index b = t - j * level.gain;
                const std::size_t here = slot(level, j, j * level.gain);
                const std::vector<double>& share = shares(level, t);
                if (mass != 0.0 && share[at(j)] != 0.0) {
                    level.window[here] += mass * share[at(j)];
                    level.window_error[here] = up(static_cast<double>(level.window_error[here]) +
                                                  visit_error * share[at(j)]);
                }
                const double v = level.window[here];
                if (v == 0.0 || b < level.floor + level.stake) continue;
                spins_ += v * climb_sum_[j];
                staked_ += v * climb_sum_[j] * static_cast<double>(level.cents);
                if (by_landing) {
                    playing_[at(j)] = v;
                } else {
                    end_losses(k, j, b, v);
                }
            }
            if (by_landing) end_last_losses(t, level);
        }
    }

    /// The last level's losses at time t: an entry j wins short loses after i < j wins at
    /// t - s - (j - i) g, so the landing d gains below t - s takes
    /// l sum_{j >= d} w^(j - d) v_j, by Horner's rule from the deepest entry up.
    void end_last_losses(Index t, const Level& level) {
        double r = 0.0;
        for (Index d = level.wins; d >= 1; --d) {
            r = playing_[at(d)] + kWin * r;
            if (r == 0.0) continue;
            const Index landing = t - level.stake - d * level.gain;
            ends_[at(landing - floor_)] += kLoss * r;
            if (!last_ends_.empty()) last_ends_[at(landing - floor_)] += kLoss * r;
        }
    }

    /// The losses of an entry at b, j wins short, that no next level plays: they end there.
    void end_losses(std::size_t k, Index j, Index b, double v) {
        const Level& level = levels_[k];
        const bool next_plays = k < top_;
        // Every loss enters a next level that plays: nothing ends here.
        if (next_plays && b - level.stake >= levels_[k + 1].floor + levels_[k + 1].stake) return;
        for (Index i = 0; i < j; ++i) {
            const Index entry = b - level.stake + i * level.gain;
            if (!next_plays || entry < levels_[k + 1].floor + levels_[k + 1].stake) {
                ends_[at(entry - floor_)] += lw_[i] * v;
                if (!next_plays && !last_ends_.empty())
                    last_ends_[at(entry - floor_)] += lw_[i] * v;
            }
        }
    }

    /// The walk's spins and the misses it ends with, the final balances and the expectations.
    Result finish() {
        if (walk_) {
            // The spins of the walk, and its misses that leave the stake below the floor.
            const double walk_spins =
                walk_->spins([&](Index b, double p) { ends_[at(b - floor_)] += p; });
            spins_ += walk_spins;
            staked_ += walk_spins * static_cast<double>(levels_[top_].cents);
        }
        Result& r = r_;
        std::vector<std::pair<std::int64_t, double>> below;
        for (Index b = floor_; b < goal_; ++b) {
            const double p = ends_[at(b - floor_)];
            if (p > 0.0) below.emplace_back(cents_at(b), p);
        }
        r.final_balance.insert(r.final_balance.begin(), below.begin(), below.end());
        if (last_level_losses_) {
            for (Index b = floor_; b < goal_ && !last_ends_.empty(); ++b) {
                const double p = last_ends_[at(b - floor_)];
                if (p > 0.0) last_level_losses_->emplace_back(cents_at(b), p);
            }
        }
        double balance = 0.0;
        for (const auto& [n, p] : r.final_balance) balance += p * sim::cents_value(n);
        r.probability = won_;
        r.expected_final_balance = balance;
        r.expected_spins = spins_;
        r.expected_total_staked = staked_ / 100.0;
        // First order in u: the propagated bounds and the final sum's roundings; a factor 1.01
        // covers the terms of second order in u (every bound here is far below 1e-3).
        r.error_bound =
            1.01 * (won_error_ + won_ * static_cast<double>(won_terms_) * kUnitRoundoff);
        return std::move(r_);
    }

    const ChainRules& rules_;
    const Options& o_;
    Ticker ticker_;
    std::string& note_;
    std::vector<std::pair<std::int64_t, double>>* last_level_losses_;
    // The lattice: balances opening + i unit, the goal from index goal_ on.
    std::int64_t opening_ = 0, base_ = 0, unit_ = 1;
    Index goal_ = 0, base_floor_ = 0, floor_ = 0;
    double floor_cents_ = 0.0;
    std::optional<Index> base_lowest_;
    // The levels, and the powers of a win their sums take.
    std::vector<Level> levels_;
    std::size_t top_ = 0;
    bool cycles_ = false;
    double wpow_[kMaxWins + 1] = {}, lw_[kMaxWins + 1] = {}, climb_sum_[kMaxWins + 1] = {};
    // The marks' plan and state.
    Index steps_ = 0, span_ = 0, recent_ = 1;
    std::uint64_t cells_ = 0;
    std::optional<FixedWalk> walk_;
    // [J]: the walk's first arrivals J gains short of their marks at time t (at t - J g),
    // their error masses, and per unit of the visits of t itself with their relative bounds.
    std::vector<double> walk_in_, walk_in_error_, walk_own_, walk_own_error_;
    std::vector<double> visits_ring_, visit_error_ring_, ends_, last_ends_;
    std::vector<double> playing_;  // [j]: the last level's entries that play, at time t
    // The marks below this one take their own shares; the buffers `own_shares` reuses.
    Index own_until_ = std::numeric_limits<Index>::min();
    std::vector<double> own_entry_, own_next_, own_climb_;
    double won_ = 0.0, won_error_ = 0.0, spins_ = 0.0, staked_ = 0.0;
    std::size_t won_terms_ = 0;
    Result r_;
};

}  // namespace

std::optional<Result> solve_levels(
    const ChainRules& rules, const Options& o, const StopRequest& stop, std::string& note,
    std::vector<std::pair<std::int64_t, double>>* last_level_losses) {
    return LevelSolution(rules, o, stop, note, last_level_losses).solve();
}

}  // namespace orvanta::analysis
