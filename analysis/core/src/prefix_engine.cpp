#include "orvanta_analysis/prefix_engine.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvanta::analysis {
namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The lattice: a stake of 8 g whose hit returns 9 g (a win of one g, g the base stake's eighth),
// every stake a multiple of the base stake; each stake's hit is checked to win its eighth.
static_assert(rules::kStake == 8 && rules::kHitReturn == 9, "the engine's lattice is in eighths");
/// At most this many (mark, balance) masses in a level worked out mark by mark.
constexpr double kMaxMarkBalances = 1.2e7;

/// Floor division for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

/// One level of the excursions of a node of the stake tree, for all marks at once (`shared`)
/// or mark by mark. `parent` is the level before it on the path. The buffers are reused from
/// one node to the next at the same depth, so they keep their capacity.
struct Level {
    const Level* parent = nullptr;
    bool shared = true;
    // Shared: the mass entering the next level by deficit (in units g), and this level's exits
    // (by overshoot in g), spins and stake per visit of the base state.
    std::vector<double> next;
    std::vector<double> exits;
    double spins = 0.0, staked = 0.0;
    // Mark by mark: the same per mark, mark j's entries at [off[j], off[j + 1]).
    std::vector<double> next_flat;
    std::vector<std::size_t> next_off;
    std::vector<std::pair<std::int32_t, double>> exit_flat;
    std::vector<std::size_t> exit_off;
    std::vector<double> spins_m, staked_m;
};

struct Node {
    std::int64_t stake = 0;
    std::vector<std::size_t> children;
    std::vector<std::size_t> terminals;  // sequences whose next stake no balance can play
    // Sequences whose next stake stays the same at every later loss: (sequence, stake).
    std::vector<std::pair<std::size_t, std::int64_t>> cycles;
    std::size_t leaves = 0;  // sequences in the subtree
};

class Solver {
  public:
    explicit Solver(const Rules& rules) : rules_(rules) {
        opening_ = rules.opening();
        s0_ = rules.base_stake();
        g_ = s0_ / rules::kStake;
        // The largest balance below the goal.
        std::int64_t lo = opening_, hi = Rules::kTooLarge;
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (rules.reached(mid) ? hi : lo) = mid;
        }
        top_ = lo;
        marks_ = static_cast<std::size_t>((top_ - opening_) / g_ + 1);
        lowest(s0_);
    }

    /// The lowest balance at which stake m is played, kNever where none below the goal is.
    std::int64_t lowest(std::int64_t m) {
        const auto it = lowest_.find(m);
        if (it != lowest_.end()) return it->second;
        std::int64_t result = kNever;
        if (m > 0 && m < Rules::kTooLarge && rules_.plays(top_, m)) {
            std::int64_t lo = -Rules::kTooLarge, hi = top_;  // plays(hi), not plays(lo)
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (rules_.plays(mid, m) ? hi : lo) = mid;
            }
            result = hi;
        }
        lowest_.emplace(m, result);
        return result;
    }

    std::size_t marks() const { return marks_; }
    /// The balances from the lowest at which the first stake fits up to the largest below the
    /// goal.
    std::int64_t span() const { return top_ - lowest_.at(s0_); }
    std::int64_t g() const { return g_; }
    std::int64_t s0() const { return s0_; }
    double opening_money() const { return sim::cents_value(opening_); }

    /// Level 0: the base state at every mark.
    void root(Level& out) const {
        out.shared = true;
        out.spins = 1.0;
        out.staked = static_cast<double>(s0_);
        out.exits.assign(2, 0.0);
        out.exits[1] = kWin;  // a hit at the base stake lands one g above the mark
        out.next.assign(9, 0.0);
        out.next[8] = kLoss;  // a miss leaves the base stake, 8 g, below it
    }

    /// Level k at stake m (cents), from the level before it.
    void level(const Level& in, std::int64_t m, Level& out) {
        out.parent = &in;
        const std::int64_t h = m / rules::kStake / g_,
                           step = m / g_;  // a hit's gain and the stake, in g
        const std::int64_t low = lowest(m);
        // Deficits that play at the lowest mark and at the highest.
        const std::int64_t cap_low = floor_div(opening_ - low, g_);
        const std::int64_t cap_high =
            floor_div(opening_ + static_cast<std::int64_t>(marks_ - 1) * g_ - low, g_);
        if (in.shared) {
            std::int64_t top = static_cast<std::int64_t>(in.next.size()) - 1;
            while (top > 0 && in.next[static_cast<std::size_t>(top)] == 0.0) --top;
            if (top <= cap_low) {
                out.shared = true;
                std::vector<double>& w = work_;
                w.assign(in.next.begin(), in.next.begin() + top + 1);
                out.exits.assign(static_cast<std::size_t>(h), 0.0);
                out.next.assign(static_cast<std::size_t>(
                                    std::max<std::int64_t>(std::min(top + step, cap_high) + 1, 1)),
                                0.0);
                run(
                    w, top, h, step, m, static_cast<std::int64_t>(out.next.size()) - 1, out.spins,
                    out.staked,
                    [&](std::int64_t o, double v) { out.exits[static_cast<std::size_t>(o)] += v; },
                    out.next.data());
                return;
            }
        }
        out.shared = false;
        by_mark(out);
        std::vector<double>& w = work_;
        for (std::size_t j = 0; j < marks_; ++j) {
            out.next_off[j] = out.next_flat.size();
            out.exit_off[j] = out.exit_flat.size();
            const std::int64_t cap =
                floor_div(opening_ + static_cast<std::int64_t>(j) * g_ - low, g_);
            if (cap < 1) continue;
            const auto [source, size] = entries(in, j);
            const std::int64_t top = std::min<std::int64_t>(cap, size - 1);
            if (top < 1) continue;
            w.assign(source, source + top + 1);
            const std::size_t base = out.next_flat.size();
            const std::int64_t next_top = std::min(top + step, cap);
            out.next_flat.resize(base + static_cast<std::size_t>(next_top + 1), 0.0);
            double* next = out.next_flat.data() + base;
            run(
                w, top, h, step, m, next_top, out.spins_m[j], out.staked_m[j],
                [&](std::int64_t o, double v) {
                    out.exit_flat.emplace_back(static_cast<std::int32_t>(o), v);
                },
                next);
        }
        out.next_off[marks_] = out.next_flat.size();
        out.exit_off[marks_] = out.exit_flat.size();
    }

    /// A level worked out mark by mark, empty.
    void by_mark(Level& out) const {
        out.next_flat.clear();
        out.next_off.assign(marks_ + 1, 0);
        out.exit_flat.clear();
        out.exit_off.assign(marks_ + 1, 0);
        out.spins_m.assign(marks_, 0.0);
        out.staked_m.assign(marks_, 0.0);
    }

    /// The entries into the next level of mark j: its own, or those every mark shares.
    static std::pair<const double*, std::int64_t> entries(const Level& in, std::size_t j) {
        if (in.shared) return {in.next.data(), static_cast<std::int64_t>(in.next.size())};
        return {in.next_flat.data() + in.next_off[j],
                static_cast<std::int64_t>(in.next_off[j + 1] - in.next_off[j])};
    }

    /// The last level at a stake m that every further loss keeps: a miss stays at the level,
    /// one stake deeper. Every move is a multiple of the hit's gain h, so the deficits fall
    /// into h classes by their remainder, and in each the visits solve a banded system: one
    /// step up for a hit, eight down for a miss. Always mark by mark (the loss limit ends the
    /// run of misses at every mark).
    void cycle(const Level& in, std::int64_t m, Level& out) {
        out.parent = &in;
        out.shared = false;
        const std::int64_t h = m / rules::kStake / g_;
        const std::int64_t low = lowest(m);
        by_mark(out);
        std::vector<double>& band = work_;  // per row: the columns i - 8 ... i + 1
        std::vector<double> rhs;
        for (std::size_t j = 0; j < marks_; ++j) {
            out.exit_off[j] = out.exit_flat.size();
            const std::int64_t cap =
                floor_div(opening_ + static_cast<std::int64_t>(j) * g_ - low, g_);
            if (cap < 1) continue;
            const auto [source, size] = entries(in, j);
            double spins = 0.0, staked = 0.0;
            for (std::int64_t r = 0; r < h; ++r) {
                // The deficits r + a h from the lowest above 0 up to the cap.
                const std::int64_t first = r == 0 ? 1 : 0;
                if (r + first * h > cap) continue;
                const auto n = static_cast<std::size_t>((cap - r) / h - first + 1);
                band.assign(10 * n, 0.0);
                rhs.assign(n, 0.0);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int64_t d = r + (static_cast<std::int64_t>(i) + first) * h;
                    rhs[i] = d < size ? source[d] : 0.0;
                    band[10 * i + 8] = 1.0;
                    if (i + 1 < n) band[10 * i + 9] = -kWin;  // the hit from one h deeper
                    if (i >= 8) band[10 * i] = -kLoss;        // the miss from 8 h closer
                }
                // Gaussian elimination within the band (no pivoting: the matrix is an M-matrix,
                // diagonally dominant by columns); U keeps one diagonal above.
                for (std::size_t k = 0; k < n; ++k) {
                    const double pivot = band[10 * k + 8];
                    for (std::size_t i = k + 1; i <= std::min(k + 8, n - 1); ++i) {
                        double& below = band[10 * i + 8 - (i - k)];
                        if (below == 0.0) continue;
                        const double factor = below / pivot;
                        below = 0.0;
                        band[10 * i + 9 - (i - k)] -= factor * band[10 * k + 9];
                        rhs[i] -= factor * rhs[k];
                    }
                }
                for (std::size_t i = n; i-- > 0;) {
                    const double above = i + 1 < n ? band[10 * i + 9] * rhs[i + 1] : 0.0;
                    rhs[i] = (rhs[i] - above) / band[10 * i + 8];
                }
                for (std::size_t i = 0; i < n; ++i) {
                    spins += rhs[i];
                    staked += rhs[i] * static_cast<double>(m);
                }
                // The lowest deficit of the class, r or h, is within one hit of the mark: its
                // hits exit.
                out.exit_flat.emplace_back(static_cast<std::int32_t>(h - (r + first * h)),
                                           kWin * rhs[0]);
            }
            out.spins_m[j] = spins;
            out.staked_m[j] = staked;
        }
        out.exit_off[marks_] = out.exit_flat.size();
    }

    /// The figures of the sequence whose last played level is `last`.
    Evaluation finish(const Level& last) const {
        // The excursion's exits and expectations per visit of a base state: the shared levels'
        // for every mark, plus each mark's own.
        std::vector<double> exits;
        double spins = 0.0, staked = 0.0;
        std::vector<const Level*> own;
        for (const Level* l = &last; l != nullptr; l = l->parent) {
            if (l->shared) {
                if (exits.size() < l->exits.size()) exits.resize(l->exits.size(), 0.0);
                for (std::size_t o = 0; o < l->exits.size(); ++o) exits[o] += l->exits[o];
                spins += l->spins;
                staked += l->staked;
            } else {
                own.push_back(l);
            }
        }
        std::vector<std::pair<std::int32_t, double>> shared_exits;
        for (std::size_t o = 1; o < exits.size(); ++o) {
            if (exits[o] != 0.0) shared_exits.emplace_back(static_cast<std::int32_t>(o), exits[o]);
        }
        const double shared_return = exits.empty() ? 0.0 : exits[0];
        if (marks_ == 0) return {};
        std::vector<double> inflow(marks_, 0.0);
        inflow.front() = 1.0;
        double won = 0.0, total_spins = 0.0, total_staked = 0.0;
        const auto land = [&](std::size_t j, std::int32_t o, double mass) {
            const std::size_t t = j + static_cast<std::size_t>(o);
            if (t >= marks_) {
                won += mass;
            } else {
                inflow[t] += mass;
            }
        };
        for (std::size_t j = 0; j < marks_; ++j) {
            const double in = inflow[j];
            if (in == 0.0) continue;
            double back = shared_return, unit_spins = spins, unit_staked = staked;
            for (const Level* l : own) {
                for (std::size_t e = l->exit_off[j]; e < l->exit_off[j + 1]; ++e) {
                    if (l->exit_flat[e].first == 0) back += l->exit_flat[e].second;
                }
                unit_spins += l->spins_m[j];
                unit_staked += l->staked_m[j];
            }
            const double visits = in / (1.0 - back);
            total_spins += visits * unit_spins;
            total_staked += visits * unit_staked;
            for (const auto& [o, v] : shared_exits) land(j, o, visits * v);
            for (const Level* l : own) {
                for (std::size_t e = l->exit_off[j]; e < l->exit_off[j + 1]; ++e) {
                    const auto [o, v] = l->exit_flat[e];
                    if (o != 0) land(j, o, visits * v);
                }
            }
        }
        Evaluation e;
        e.probability = won;
        e.expected_spins = total_spins;
        // Every spin loses a 37th of its stake on average.
        e.expected_final_balance = opening_money() - total_staked / 100.0 / 37.0;
        return e;
    }

  private:
    /// One level's sweep over the deficits, from the deepest: a hit moves a state h closer to
    /// the mark (or past it: an exit), a miss sends it `step` deeper into the next level.
    template <class Exit>
    static void run(std::vector<double>& w, std::int64_t top, std::int64_t h, std::int64_t step,
                    std::int64_t m, std::int64_t next_cap, double& spins, double& staked, Exit exit,
                    double* next) {
        double sp = 0.0, st = 0.0;
        for (std::int64_t i = top; i >= 1; --i) {
            const double v = w[static_cast<std::size_t>(i)];
            if (v == 0.0) continue;
            sp += v;
            st += v * static_cast<double>(m);
            const std::int64_t up = i - h;
            if (up <= 0) {
                exit(-up, kWin * v);
            } else {
                w[static_cast<std::size_t>(up)] += kWin * v;
            }
            const std::int64_t down = i + step;
            if (down <= next_cap) next[static_cast<std::size_t>(down)] += kLoss * v;
        }
        spins = sp;
        staked = st;
    }

    const Rules& rules_;
    std::int64_t opening_ = 0, s0_ = 0, g_ = 1, top_ = 0;
    std::size_t marks_ = 0;
    std::map<std::int64_t, std::int64_t> lowest_;
    std::vector<double> work_;
};

}  // namespace

bool prefix_engine_applies(const Settings& s) {
    const Rules rules(with_multipliers(s, Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2}));
    const std::int64_t s0 = rules.base_stake();
    return Rules::hit_wins_an_eighth(s0) && s0 < Rules::kTooLarge &&
           rules.plays(rules.opening(), s0) && !rules.reached(rules.opening());
}

std::vector<std::optional<Evaluation>> prefix_engine(const Settings& s,
                                                     const std::vector<Multipliers>& sequences,
                                                     unsigned threads, const StopRequest& stop) {
    std::vector<std::optional<Evaluation>> out(sequences.size());
    if (sequences.empty() || !prefix_engine_applies(s)) return out;
    const Rules rules(with_multipliers(s, Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2}));
    Solver solver(rules);
    if (solver.marks() == 0) return out;
    // A level worked out mark by mark holds up to marks x balances masses; past this bound the
    // tree's levels would not fit in memory.
    const double balances = static_cast<double>(solver.span() / solver.g() + 1);
    if (static_cast<double>(solver.marks()) * balances > kMaxMarkBalances) {
        throw std::length_error("the designer would hold " + std::to_string(solver.marks()) +
                                " marks of " + std::to_string(static_cast<std::int64_t>(balances)) +
                                " balances each");
    }
    // The tree of stakes. Every stake a multiple of the first keeps the deficits on its
    // lattice; the stakes from the last played level on are never looked at.
    std::vector<Node> nodes(1);
    nodes[0].stake = solver.s0();
    std::map<std::pair<std::size_t, std::int64_t>, std::size_t> child_of;
    for (std::size_t c = 0; c < sequences.size(); ++c) {
        if ((c & 0xfff) == 0xfff && stop && stop()) throw Stopped{};
        const Rules r(with_multipliers(s, sequences[c]));
        const auto& stakes = r.stakes();
        std::size_t played = 0;
        while (played < stakes.size() && solver.lowest(stakes[played]) != kNever) ++played;
        // Every listed stake played: the last one repeats at every later loss (a cycle), or
        // the list was cut short (not solved here).
        const bool cyclic = played == stakes.size() && r.fixed_stake();
        if (played == 0 || (played == stakes.size() && !cyclic)) continue;
        if (cyclic && played == 1) continue;  // the base stake itself repeats: not a progression
        if (cyclic) --played;
        bool lattice = true;
        const std::size_t last = cyclic ? played : played - 1;  // the last stake looked at
        for (std::size_t k = 0; k <= last; ++k) {
            lattice =
                lattice && stakes[k] % solver.s0() == 0 && Rules::hit_wins_an_eighth(stakes[k]);
        }
        if (!lattice) continue;
        std::size_t at = 0;
        ++nodes[0].leaves;
        for (std::size_t k = 1; k < played; ++k) {
            const auto key = std::make_pair(at, stakes[k]);
            auto it = child_of.find(key);
            if (it == child_of.end()) {
                it = child_of.emplace(key, nodes.size()).first;
                nodes.push_back(Node{stakes[k], {}, {}, {}, 0});
                nodes[at].children.push_back(it->second);
            }
            at = it->second;
            ++nodes[at].leaves;
        }
        if (cyclic) {
            nodes[at].cycles.emplace_back(c, stakes[played]);
        } else {
            nodes[at].terminals.push_back(c);
        }
    }
    Level root;
    solver.root(root);
    for (const std::size_t c : nodes[0].terminals) out[c] = solver.finish(root);
    Level tail;
    for (const auto& [c, m] : nodes[0].cycles) {
        solver.cycle(root, m, tail);
        out[c] = solver.finish(tail);
    }
    // The subtrees of the root's children are the work items, the largest first (the answers
    // do not depend on the order, only the balance of the threads does).
    std::vector<std::size_t> items = nodes[0].children;
    std::stable_sort(items.begin(), items.end(), [&](std::size_t a, std::size_t b) {
        return nodes[a].leaves > nodes[b].leaves;
    });
    // `lowest` is filled for every stake of the tree above, so the threads only read it.
    run_parallel(
        items.size(), threads,
        [&](std::size_t item, const StopRequest& halt) {
            Solver local = solver;  // its own copy of the table of lowest balances and buffers
            std::vector<std::unique_ptr<Level>> levels;  // by depth, reused along the walk
            const auto walk = [&](const auto& self, std::size_t index, const Level& above,
                                  std::size_t depth) -> void {
                if (halt && halt()) throw Stopped{};
                if (levels.size() <= depth) levels.push_back(std::make_unique<Level>());
                Level& here = *levels[depth];
                local.level(above, nodes[index].stake, here);
                for (const std::size_t c : nodes[index].terminals) out[c] = local.finish(here);
                if (!nodes[index].cycles.empty()) {
                    if (levels.size() <= depth + 1) levels.push_back(std::make_unique<Level>());
                    Level& last = *levels[depth + 1];
                    for (const auto& [c, m] : nodes[index].cycles) {
                        local.cycle(here, m, last);
                        out[c] = local.finish(last);
                    }
                }
                for (const std::size_t child : nodes[index].children)
                    self(self, child, here, depth + 1);
            };
            walk(walk, items[item], root, 0);
        },
        stop);
    return out;
}

}  // namespace orvanta::analysis
