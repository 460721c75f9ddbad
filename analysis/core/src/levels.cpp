// The exact odds by levels: see `solve_levels` in odds.hpp for the method and its conditions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {
namespace {

constexpr double kUnitRoundoff = 0x1p-53;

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
    static constexpr std::uint64_t kEvery = std::uint64_t{1} << 18;
    const StopRequest& stop_;
    std::uint64_t count_ = 0;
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
    Index wins = 0;          // an entry at most this many wins below the mark
    Index same_below = 0;    // cross[j] equals cross[same_below] for j < same_below
    std::vector<double> entry;  // [d]: mass entering the level at deficit d per unit at the mark
    std::vector<double> exits;  // [o * wins + J - 1]: exits at overshoot o from entries 1..J wins short
    double error = 0.0;      // relative error bound of every value above, in units of roundoff
};

/// The levels' cross sums: cross[j][b] is the mass entering the level at balance b from the
/// marks above b + j gains (the walkers that j wins leave still below their mark).
struct Cross {
    Index first = 0;
    std::vector<std::vector<double>> rows;  // j = first .. wins - 1
    const std::vector<double>* row(Index j) const {
        if (rows.empty()) return nullptr;
        const Index r = std::max(j, first) - first;
        return r < static_cast<Index>(rows.size()) ? &rows[at(r)] : nullptr;
    }
};

}  // namespace

std::optional<Result> solve_levels(const Rules& rules, const Options& o, const StopRequest& stop,
                                   std::string& note) {
    const sim::Session& session = rules.session();
    const std::int64_t opening = rules.opening();
    const std::int64_t base = rules.base_stake();
    if (base <= 0 || base % 8 != 0) {
        note = "the base stake is not a whole number of eighths of a cent";
        return std::nullopt;
    }
    const std::int64_t unit = base / 8;  // cents
    const auto cents_at = [&](Index i) { return opening + i * unit; };

    // The goal: the lowest balance on the lattice that reaches it (the test is monotone).
    const double target_cents = session.target * 100.0;
    if (!(std::fabs(target_cents) < 1e14)) {
        note = "the goal is outside the lattice";
        return std::nullopt;
    }
    Index goal = static_cast<Index>(std::floor((target_cents - static_cast<double>(opening)) /
                                               static_cast<double>(unit))) - 3;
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
        Index i = static_cast<Index>(std::floor((floor_cents + static_cast<double>(cents - opening)) /
                                                static_cast<double>(unit))) - 3;
        if (i >= goal) return std::nullopt;
        while (rules.plays(cents_at(i), cents)) i -= 4;
        while (i < goal && !rules.plays(cents_at(i), cents)) ++i;
        if (i >= goal) return std::nullopt;
        for (Index j = i + 1; j < std::min(goal, i + 3); ++j) {
            if (!rules.plays(cents_at(j), cents)) return Index{-1} << 62;  // not a threshold
        }
        return i;
    };
    const auto base_lowest = lowest_playing(base);
    const auto& stakes = rules.stakes();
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
    if (*base_lowest == (Index{-1} << 62)) {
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
        if (*lowest == (Index{-1} << 62) || cents % unit != 0 ||
            std::abs(*lowest - cents / unit - base_floor) > 1) {
            note = "the floor test is not one threshold on the lattice";
            return std::nullopt;
        }
        if (cents == previous.cents) {
            cycles = true;
            break;
        }
        if (cents % 8 != 0 || cents % previous.cents != 0 || cents / previous.cents < 2) {
            note = "a stake is not a whole multiple (at least 2) of the one before or not a whole number of eighths";
            return std::nullopt;
        }
        Level level;
        level.cents = cents;
        level.stake = cents / unit;
        level.gain = level.stake / 8;
        level.ratio = cents / previous.cents;
        level.floor = *lowest - level.stake;
        levels.push_back(std::move(level));
        if (levels.size() > 64) {
            note = "too many levels";
            return std::nullopt;
        }
    }
    if (cycles) {
        note = "a multiplier past level 9 leaves the stake unchanged, so the chain has cycles";
        return std::nullopt;
    }
    const std::size_t top = levels.size() - 1;  // the last playable level
    Index floor = base_floor;  // the lowest balance any entry ends at or plays from
    for (const Level& level : levels) floor = std::min(floor, level.floor);
    if (floor > 0) {
        note = "the floor lies above the opening balance";
        return std::nullopt;
    }
    // A hit wins exactly an eighth of the stake at every playable level.
    for (const Level& level : levels) {
        if (rules.after_hit(opening, level.cents) != opening + level.cents / 8) {
            note = "a hit does not win an eighth of the stake";
            return std::nullopt;
        }
    }

    // Memory: the mark arrays, the levels' kernels and two levels of cross sums.
    const Index span = goal - floor;  // balances floor .. goal - 1
    Index widest = 1;
    std::uint64_t cells = 0;
    {
        Index highest = 0;
        for (std::size_t k = 1; k <= top; ++k) {
            highest += levels[k - 1].stake;
            widest = std::max(widest, levels[k].gain);
            cells += static_cast<std::uint64_t>(highest + 1 + 8 * levels[k].gain);
        }
        cells += static_cast<std::uint64_t>(4 * (goal + widest + 2)) + static_cast<std::uint64_t>(2 * widest);
        cells += static_cast<std::uint64_t>(2 * 8 * span);
    }
    if (cells > o.max_states) {
        note = "the session has more than max_states reachable states";
        return std::nullopt;
    }
    Ticker ticker(stop);
    const double w = kWin, l = kLoss;
    double wpow[9], lw[9];
    wpow[0] = 1.0;
    for (int j = 1; j < 9; ++j) wpow[j] = wpow[j - 1] * w;
    for (int j = 0; j < 9; ++j) lw[j] = l * wpow[j];

    // The kernels: entries of level k at deficit d per unit of mass at the base state. An
    // entry is left by a win at most `wins` times before the mark is reached; a loss after j
    // wins enters level k + 1 at d - j * gain + stake.
    Index stride = 0;  // every deficit and overshoot past level 0 is a multiple of it
    for (std::size_t k = 1; k <= top; ++k) {
        Level& level = levels[k];
        const Level& previous = levels[k - 1];
        if (k == 1) {
            level.lowest = level.highest = 8;
            level.entry.assign(9, 0.0);
            level.entry[8] = l;
            level.error = 1.0;
        } else {
            // level k - 1's climb: climb[x] = sum_j w^j entry[x + j gain] for x >= 1
            const Index from_high = previous.highest;
            std::vector<double> climb(at(from_high + 1), 0.0);
            for (Index x = from_high; x >= 1; --x) {
                const Index up = x + previous.gain;
                climb[at(x)] = previous.entry[at(x)] + (up <= from_high ? w * climb[at(up)] : 0.0);
            }
            level.lowest = previous.stake + 1;
            level.highest = previous.stake + from_high;
            level.entry.assign(at(level.highest + 1), 0.0);
            for (Index x = 1; x <= from_high; ++x) level.entry[at(x + previous.stake)] = l * climb[at(x)];
            level.error = previous.error + 3.0 * static_cast<double>(previous.wins + 1) + 2.0;
        }
        level.wins = (level.highest + level.gain - 1) / level.gain;
        level.same_below = (level.lowest - 1) / level.gain;
        stride = std::gcd(stride, level.gain);
        ticker.tick(static_cast<std::uint64_t>(level.highest));
    }
    stride = std::gcd(stride, Index{8});
    if (stride == 0) stride = 1;
    // exits[o * wins + J - 1] = sum_{J' = 1..J} w^J' entry[J' gain - o]: the exits at overshoot o
    // from the entries at most J wins short of the mark.
    for (std::size_t k = 1; k <= top; ++k) {
        Level& level = levels[k];
        level.exits.assign(at(level.gain * level.wins), 0.0);
        for (Index ov = 0; ov < level.gain; ++ov) {
            double sum = 0.0;
            for (Index j = 1; j <= level.wins; ++j) {
                const Index d = j * level.gain - ov;
                if (d >= 1 && d <= level.highest) sum += wpow[j] * level.entry[at(d)];
                level.exits[at(ov * level.wins + j - 1)] = sum;
            }
        }
        level.error += 2.0 * 8.0 + 2.0 + 8.0;  // the powers, the products and the sums
    }
    // Every level up to K whole: the exits of levels 1..K added up, by overshoot.
    std::vector<std::vector<double>> whole(top + 1);
    std::vector<double> whole_error(top + 1, 0.0);
    for (std::size_t k = 1; k <= top; ++k) {
        const Level& level = levels[k];
        whole[k].assign(at(level.gain), 0.0);
        if (k > 1) std::copy(whole[k - 1].begin(), whole[k - 1].end(), whole[k].begin());
        for (Index ov = 0; ov < level.gain; ++ov) whole[k][at(ov)] += level.exits[at(ov * level.wins + level.wins - 1)];
        whole_error[k] = std::max(whole_error[k - 1], level.error) + 1.0;
    }

    // The marks in increasing order: the base state's inflow, its visits (the inflow over the
    // chance of not coming back), and its excursion's exits pushed to the marks above. The
    // inflow sums are compensated (hi + lo); `error` carries each inflow's absolute error bound.
    const Index cellsize = goal + widest + 2;
    std::vector<double> hi(at(cellsize), 0.0), lo(at(cellsize), 0.0), error(at(cellsize), 0.0);
    std::vector<double> visits(at(goal), 0.0);
    std::vector<double> absorbed(at(goal), 0.0);  // marks where the base stake does not play
    std::uint64_t pushes = 0;
    hi[0] = 1.0;
    const auto push = [&](Index to, double t, double relative) {
        const double s = hi[at(to)] + t;
        const double bb = s - hi[at(to)];
        lo[at(to)] += (hi[at(to)] - (s - bb)) + (t - bb);
        hi[at(to)] = s;
        error[at(to)] += relative * t;
    };
    for (Index i = 0; i < goal; ++i) {
        const double in = hi[at(i)] + lo[at(i)];
        if (in == 0.0) continue;
        const double in_error = error[at(i)] + kUnitRoundoff * in;
        if (i < base_floor + 8) {
            absorbed[at(i)] = in;
            continue;
        }
        // Levels 1..whole_top have every entry playing; `part` (when not 0) some of them.
        std::size_t whole_top = 0, part = 0;
        Index cut = 0;  // the deepest playing entry of `part`
        for (std::size_t k = 1; k <= top; ++k) {
            const Index c = i - levels[k].floor - levels[k].stake;
            if (c >= levels[k].highest) {
                whole_top = k;
                continue;
            }
            if (c >= levels[k].lowest) {
                part = k;
                cut = c;
            }
            break;
        }
        const auto part_exit = [&](Index ov) {
            const Level& level = levels[part];
            const Index j = std::min(level.wins, (cut + ov) / level.gain);
            return j >= 1 ? level.exits[at(ov * level.wins + j - 1)] : 0.0;
        };
        double back = whole_top > 0 ? whole[whole_top][0] : 0.0;
        double back_error = whole_top > 0 ? whole_error[whole_top] : 0.0;
        if (part != 0) {
            back += part_exit(0);
            back_error = std::max(back_error, levels[part].error) + 1.0;
        }
        const double escape = 1.0 - back;
        const double mass = in / escape;
        const double mass_error =
            in_error / escape + mass * ((back * back_error + 1.0) / escape + 1.0) * kUnitRoundoff;
        visits[at(i)] = mass;
        const double relative = mass_error / mass;
        push(i + 1, mass * w, relative + 2.0 * kUnitRoundoff);
        if (whole_top > 0) {
            const auto& kernel = whole[whole_top];
            const double rel = relative + (whole_error[whole_top] + 1.0) * kUnitRoundoff;
            const Index n = static_cast<Index>(kernel.size());
            for (Index ov = stride; ov < n; ov += stride) push(i + ov, mass * kernel[at(ov)], rel);
            pushes += static_cast<std::uint64_t>(n / stride);
        }
        if (part != 0) {
            const double rel = relative + (levels[part].error + 1.0) * kUnitRoundoff;
            for (Index ov = stride; ov < levels[part].gain; ov += stride) {
                const double q = part_exit(ov);
                if (q != 0.0) push(i + ov, mass * q, rel);
            }
            pushes += static_cast<std::uint64_t>(levels[part].gain / stride);
        }
        ticker.tick(static_cast<std::uint64_t>(widest / stride) + 1);
    }

    Result r;
    r.method = Method::exact;
    r.states = cells;
    // The goal: every inflow at or past the goal's balance. Each cell's value is hi + lo
    // rounded once; the compensated sums' own error is below u * value + (n u)^2 * value
    // for n pushes into a cell, covered by the final factor.
    double won = 0.0, won_error = 0.0;
    std::vector<double> ends(at(span), 0.0);  // balances floor .. goal - 1
    for (Index i = 0; i < goal; ++i) ends[at(i - floor)] += absorbed[at(i)];

    // The offline pass over balances, level by level: the cross sums of the visits at the
    // marks with the levels' entries give every ending below the goal, the spins and stakes.
    double spins = 0.0, staked = 0.0;
    for (Index i = 0; i < goal; ++i) {
        spins += visits[at(i)];
    }
    staked = spins * static_cast<double>(base);
    const auto visit = [&](Index mark) { return mark >= 0 && mark < goal ? visits[at(mark)] : 0.0; };
    Cross previous_cross, cross;
    for (std::size_t k = 1; k <= top + 1; ++k) {
        const bool plays = k <= top;
        // Endings: entries of level k that do not play, from entries of level k - 1 that do.
        const Index end_high = plays ? std::min(levels[k].floor + levels[k].stake, goal) : goal;
        if (k == 1) {
            for (Index b = base_floor; b < end_high; ++b) ends[at(b - floor)] += l * visit(b + 8);
        } else {
            const Level& parent = levels[k - 1];
            for (Index j = 0; j < parent.wins; ++j) {
                const std::vector<double>* row = previous_cross.row(j);
                if (row == nullptr) continue;
                const Index shift = parent.stake - j * parent.gain;
                for (Index b = parent.floor + j * parent.gain; b < end_high; ++b) {
                    const Index c = b + shift;
                    if (c < goal) ends[at(b - floor)] += lw[j] * (*row)[at(c - floor)];
                }
            }
        }
        ticker.tick(static_cast<std::uint64_t>(span));
        if (!plays) break;
        // This level's cross sums.
        const Level& level = levels[k];
        cross.first = level.same_below;
        cross.rows.assign(at(std::max<Index>(level.wins - level.same_below, 0)), {});
        for (Index j = level.same_below; j < level.wins; ++j) {
            std::vector<double>& row = cross.rows[at(j - level.same_below)];
            row.assign(at(span), 0.0);
            if (k == 1) {
                if (j * level.gain < 8) {
                    for (Index b = floor; b < goal; ++b) row[at(b - floor)] = l * visit(b + 8);
                }
            } else {
                const Level& parent = levels[k - 1];
                const Index offset = std::max<Index>(j * level.ratio - 8, 0);
                for (Index jj = 0; jj < parent.wins; ++jj) {
                    const std::vector<double>* from = previous_cross.row(offset + jj);
                    if (from == nullptr || offset + jj >= parent.wins) continue;
                    const Index shift = parent.stake - jj * parent.gain;
                    const Index b_high = std::min(goal, goal - shift);
                    for (Index b = floor; b < b_high; ++b) {
                        const Index c = b + shift;
                        if (c >= floor) row[at(b - floor)] += lw[jj] * (*from)[at(c - floor)];
                    }
                }
            }
            ticker.tick(static_cast<std::uint64_t>(span * (k == 1 ? 1 : levels[k - 1].wins)));
        }
        // Spins at this level: the entries that play, j wins up.
        double level_spins = 0.0;
        for (Index j = 0; j < level.wins; ++j) {
            const std::vector<double>* row = cross.row(j);
            if (row == nullptr) continue;
            double sum = 0.0;
            for (Index b = level.floor + level.stake; b < goal; ++b) sum += (*row)[at(b - floor)];
            level_spins += wpow[j] * sum;
        }
        spins += level_spins;
        staked += level_spins * static_cast<double>(level.cents);
        std::swap(previous_cross, cross);
    }

    for (Index b = floor; b < goal; ++b) {
        const double p = ends[at(b - floor)];
        if (p > 0.0) r.final_balance.emplace_back(cents_at(b), p);
    }
    std::size_t terms = 0;
    for (Index i = goal; i < cellsize; ++i) {
        const double p = hi[at(i)] + lo[at(i)];
        if (p == 0.0) continue;
        r.final_balance.emplace_back(cents_at(i), p);
        won += p;
        won_error += error[at(i)] + kUnitRoundoff * p;
        ++terms;
    }
    double balance = 0.0;
    for (const auto& [n, p] : r.final_balance) balance += p * sim::cents_value(n);
    const double n_push = static_cast<double>(widest / stride + 2);
    const double compensation = (n_push * kUnitRoundoff) * (n_push * kUnitRoundoff);
    r.probability = won;
    r.expected_final_balance = balance;
    r.expected_spins = spins;
    r.expected_total_staked = staked / 100.0;
    // First order in u: the propagated bounds, the final sum's roundings, the compensated sums'
    // second-order remainder; a factor 1.01 covers the terms of second order in u.
    r.error_bound = 1.01 * (won_error + won * (static_cast<double>(terms) * kUnitRoundoff + compensation));
    (void)pushes;
    return r;
}

}  // namespace orvanta::analysis
