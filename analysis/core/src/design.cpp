#include "orvanta_analysis/design.hpp"
#include "orvanta_analysis/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include "orvanta_analysis/best_possible.hpp"

namespace orvanta::analysis {

Settings with_multipliers(Settings s, const Multipliers& m) {
    std::array<double, kLevels> values{};
    for (std::size_t i = 0; i < kLevels; ++i) values[i] = static_cast<double>(m[i]);
    s.multipliers = values;
    return s;
}

namespace {

/// The stakes the live rules give, and which of them some balance below the goal can play.
class StakeRules {
  public:
    explicit StakeRules(const Settings& s)
        : any_(with_multipliers(s, Multipliers{1, 1, 1, 1, 1, 1, 1, 1, 1})) {
        // The highest balance below the goal: every stake that fits anywhere fits there. A
        // goal reached at the opening leaves the cent below it.
        top_ = any_.reached(any_.opening()) ? any_.opening() - 1 : any_.highest_below_goal();
    }

    std::int64_t base() const { return any_.base_stake(); }

    bool playable(std::int64_t m) const { return any_.plays(top_, m); }

    /// The stake after a loss at stake m under multiplier p.
    std::int64_t after(std::int64_t m, int p) const {
        return any_.stake_after(m, static_cast<double>(p));
    }

  private:
    ChainRules any_;
    std::int64_t top_ = 0;
};

// Throws at the cap instead of returning a truncated list, and polls stop once per 4096 sequences
// to keep polling cheap.
void emit(const Multipliers& m, std::vector<Multipliers>& out, const StopRequest& stop) {
    if (out.size() >= kMaxCandidates) throw std::length_error("too many candidate sequences");
    out.push_back(m);
    if ((out.size() & 0xfff) == 0 && stop && stop()) throw Stopped{};
}

// Depth-first walk where `stake` is the one played at this level and prefix[0..level) is already
// chosen. The loop has no upper bound of its own: it ends when a multiplier makes the next stake
// unplayable, so stakes must grow with p. Taking after() as stake times p, with base 100, a
// largest playable stake of 500 and low 2, it emits sequences starting 2 2 2, 2 3, 3 2, 4 2, 5 2
// and 6, each padded with 2.
void grow(StakeRules& rules, int low, std::size_t level, std::int64_t stake, Multipliers& prefix,
          std::vector<Multipliers>& out, const StopRequest& stop) {
    if (level == kLevels) {
        emit(prefix, out, stop);
        return;
    }
    for (int p = low;; ++p) {
        prefix[level] = p;
        const std::int64_t next = rules.after(stake, p);
        if (!rules.playable(next)) {
            // This and every larger multiplier end the session when the stake comes up.
            for (std::size_t j = level + 1; j < kLevels; ++j) prefix[j] = low;
            emit(prefix, out, stop);
            return;
        }
        grow(rules, low, level + 1, next, prefix, out, stop);
    }
}

}  // namespace

std::optional<Evaluation> exact_engine(const Settings& s, const StopRequest& stop) {
    std::string note;
    const auto r = solve_exact(ChainRules(s), Options{}, stop, note);
    if (!r) return std::nullopt;
    return Evaluation{r->probability, r->expected_spins, r->expected_final_balance};
}

std::vector<Multipliers> candidates(const Settings& s, int min_multiplier,
                                    const StopRequest& stop) {
    StakeRules rules(s);
    std::vector<Multipliers> out;
    Multipliers prefix{};
    prefix.fill(min_multiplier);
    if (!rules.playable(rules.base())) {
        out.push_back(prefix);  // no spin is played: every sequence is the same
        return out;
    }
    grow(rules, min_multiplier, 0, rules.base(), prefix, out, stop);
    return out;
}

namespace {

/// The candidates' tree of one setting: how many candidates lie below each (level, stake).
class Tree {
  public:
    Tree(const Settings& s, int low) : rules_(s), low_(low) {}
    const StakeRules& rules() const { return rules_; }
    int low() const { return low_; }
    /// The candidates whose first `level` multipliers give `stake` at that level (a stake
    /// some balance plays); the one that ends at this level is the last of them.
    std::uint64_t count(std::size_t level, std::int64_t stake) {
        if (level == kLevels) return 1;
        const auto key = std::make_pair(level, stake);
        if (const auto it = counts_.find(key); it != counts_.end()) return it->second;
        std::uint64_t n = 1;  // the sequence that ends here
        for (int p = low_;; ++p) {
            const std::int64_t next = rules_.after(stake, p);
            if (!rules_.playable(next)) break;
            n += count(level + 1, next);
        }
        counts_.emplace(key, n);
        return n;
    }
    /// The same, once `count` has seen it (safe from several threads).
    std::uint64_t counted(std::size_t level, std::int64_t stake) const {
        return level == kLevels ? 1 : counts_.at(std::make_pair(level, stake));
    }
    /// The multiplier at `level` that ends the session there, after `stake`.
    int ending(std::int64_t stake) const {
        int p = low_;
        while (rules_.playable(rules_.after(stake, p))) ++p;
        return p;
    }

  private:
    StakeRules rules_;
    int low_;
    std::map<std::pair<std::size_t, std::int64_t>, std::uint64_t> counts_;
};

/// The solved points of one setting and the bars they set, shared by the threads.
class Board {
  public:
    Board(const Constraints& c, const Aim& aim, double opening)
        : constraints_(c), aim_(aim), opening_(opening) {}

    /// Records a solved sequence (`r` nothing: not exact).
    void record(const Multipliers& m, std::uint64_t index, const std::optional<Result>& r) {
        Point p;
        p.multipliers = m;
        p.index = index;
        if (r) {
            p.exact = true;
            p.probability = r->probability;
            p.expected_spins = r->expected_spins;
            p.expected_loss = opening_ - r->expected_final_balance;
        }
        std::lock_guard<std::mutex> guard(lock_);
        points_.push_back(p);
        if (!constraints_.admits(p)) return;
        // Keep the bars a staircase: no bar has both the chance and the spins of another.
        for (const auto& [q, t] : bars_) {
            if (q >= p.probability && t >= p.expected_spins) return;
        }
        std::erase_if(bars_, [&](const std::pair<double, double>& b) {
            return b.first <= p.probability && b.second <= p.expected_spins;
        });
        bars_.emplace_back(p.probability, p.expected_spins);
    }

    /// Whether a subtree whose sequences are bounded by `b` holds nothing the answer needs:
    /// the constraints admit none of it, or an admitted point beats its bound, by more than
    /// the rounding of either, on the objective (and, where the frontier is asked for, on the
    /// other measure too).
    bool excludes(const Bound& b) const {
        const double spins = b.expected_spins * (1.0 + 1e-9) + 1e-9;
        const double chance = b.probability + 1e-9;
        if (constraints_.min_expected_spins && spins < *constraints_.min_expected_spins)
            return true;
        const bool by_chance = aim_.frontier || aim_.objective == Objective::probability;
        const bool by_spins = aim_.frontier || aim_.objective == Objective::expected_spins;
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [q, t] : bars_) {
            if ((!by_chance || q > chance) && (!by_spins || t > spins)) return true;
        }
        return false;
    }

    void prune(std::uint64_t n) { pruned_ += n; }

    Search result(std::uint64_t candidates) {
        Search s;
        s.points = std::move(points_);
        std::sort(s.points.begin(), s.points.end(),
                  [](const Point& a, const Point& b) { return a.index < b.index; });
        s.candidates = candidates;
        s.solved = s.points.size();
        s.pruned = pruned_;
        return s;
    }

  private:
    const Constraints& constraints_;
    Aim aim_;
    double opening_;
    mutable std::mutex lock_;
    std::vector<Point> points_;
    std::vector<std::pair<double, double>> bars_;  // (chance, spins) of admitted points
    std::atomic<std::uint64_t> pruned_{0};
};

/// One setting's search: its tree, its ceiling and its board.
struct Setting {
    Settings settings;
    Tree tree;
    std::optional<Ceiling> ceiling;
    Board board;
    std::uint64_t candidates = 0;
};

/// A node of the tree: the first `level` multipliers, the stake they give at that level, and
/// the index of the first candidate below it; once its last candidate is solved, the bound of
/// its subtree and those of its children's subtrees (`children` in order).
struct Node {
    Multipliers prefix{};
    std::size_t level = 0;
    std::int64_t stake = 0;
    std::uint64_t first = 0;
    Bound bound;
    std::vector<Bound> children;
};

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
constexpr Bound kNoBound{kUnbounded, kUnbounded};

/// The children of a node that some balance plays, each with its first candidate.
std::vector<Node> children(const Setting& u, const Node& node) {
    std::vector<Node> out;
    std::uint64_t first = node.first;
    for (int p = u.tree.low();; ++p) {
        const std::int64_t next = u.tree.rules().after(node.stake, p);
        if (!u.tree.rules().playable(next)) break;
        Node child;
        child.prefix = node.prefix;
        child.prefix[node.level] = p;
        child.level = node.level + 1;
        child.stake = next;
        child.first = first;
        first += u.tree.counted(child.level, next);
        out.push_back(child);
    }
    return out;
}

/// Solves the node's sequence that ends at its level (its last candidate), records it, and
/// sets the bounds of its subtree and of its children's.
void solve_end(Setting& u, Node& node, const Options& o, const StopRequest& stop) {
    Multipliers m = node.prefix;
    const int low = u.tree.low();
    if (node.level < kLevels) {
        m[node.level] = u.tree.ending(node.stake);
        for (std::size_t j = node.level + 1; j < kLevels; ++j) m[j] = low;
    }
    const ChainRules rules(with_multipliers(u.settings, m));
    std::string note;
    std::vector<std::pair<std::int64_t, double>> losses;
    auto r = solve_levels(rules, o, stop, note, &losses);
    const bool bounded = r.has_value() && node.level < kLevels && u.ceiling && u.ceiling->applies();
    if (!r) r = solve_exact(rules, o, stop, note);
    u.board.record(m, node.first + u.tree.counted(node.level, node.stake) - 1, r);
    node.bound = bounded ? u.ceiling->bound(*r, losses) : kNoBound;
    node.children.clear();
    if (node.level == kLevels) return;
    for (const Node& child : children(u, node)) {
        node.children.push_back(bounded ? u.ceiling->bound(*r, losses, child.stake) : kNoBound);
    }
}

/// The subtree below a node whose last candidate is solved: left out, or its children looked
/// at, the most promising first; a child whose bound (one spin at its stake from where the
/// node's chain hands on) excludes it is left out without a solve.
void explore(Setting& u, const Node& node, const Options& o, const StopRequest& stop) {
    if (u.board.excludes(node.bound)) {
        u.board.prune(u.tree.counted(node.level, node.stake) - 1);
        return;
    }
    if (node.level == kLevels) return;
    std::vector<Node> kids = children(u, node);
    std::vector<Node> open;
    for (std::size_t k = 0; k < kids.size(); ++k) {
        if (u.board.excludes(node.children[k])) {
            u.board.prune(u.tree.counted(kids[k].level, kids[k].stake));
            continue;
        }
        solve_end(u, kids[k], o, stop);
        open.push_back(std::move(kids[k]));
    }
    std::stable_sort(open.begin(), open.end(), [](const Node& a, const Node& b) {
        return a.bound.probability > b.bound.probability;
    });
    for (const Node& child : open) explore(u, child, o, stop);
}

}  // namespace

std::uint64_t count_candidates(const Settings& s, int min_multiplier) {
    Tree tree(s, min_multiplier);
    if (!tree.rules().playable(tree.rules().base())) return 1;
    return tree.count(0, tree.rules().base());
}

Ceiling::Ceiling(const Settings& s, const StopRequest& stop)
    : rules_(with_multipliers(s, Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2})) {
    const ChainRules& rules = rules_;
    base_ = rules.base_stake();
    // The chain on whole base units: its unit, an eighth of the base stake, is the base unit.
    if (!ChainRules::hit_wins_an_eighth(base_) ||
        std::fabs(static_cast<double>(base_ / rules::kStake) - s.base_unit.value * 100.0) > 1e-6)
        return;
    Settings wider = s;
    // A cent more of table limit: the lattice rounds the quarter stake on the decimals, the
    // session on the doubles, which may differ at an exact half cent.
    if (wider.table_limit) *wider.table_limit += 0.01;
    std::string problem;
    const auto lattice = lattice_of(wider, problem);
    if (!lattice) return;
    BestPlan plan;
    try {
        plan = best_plan(*lattice, BestOptions{}, stop, /*with_chain=*/false);
    } catch (const std::length_error&) {
        return;  // too large to bound: everything is solved
    } catch (const Unsettled&) {
        return;
    }
    values_ = std::move(plan.values);
    opening_ = rules.opening();
    unit_ = base_ / rules::kStake;
    loss_units_ = lattice->loss_units;
    goal_units_ = lattice->goal_units;
    floor_cents_ = rules.session().floor * 100.0;
}

double Ceiling::value(std::int64_t cents) const {
    // Three units up: one for the floor's and one for the goal's test on the doubles, one for
    // an opening balance off the whole cents of the lattice's start. The value grows with the
    // balance, so this bounds the value of the balance itself.
    constexpr std::int64_t kSlack = 3;
    const std::int64_t x = (cents - opening_) / unit_ + kSlack;
    if (x >= goal_units_) return 1.0;
    const std::int64_t i = x + loss_units_;
    if (i < 0) return 0.0;
    const auto n = static_cast<std::int64_t>(values_.size());
    return i >= n ? 1.0 : values_[static_cast<std::size_t>(i)];
}

double Ceiling::spins_from(std::int64_t cents) const {
    // Each spin loses a 37th of its stake, at least the base stake, on average, and the
    // session ends above the floor (a cent covers the doubles' test).
    const double room = std::max(0.0, static_cast<double>(cents) - floor_cents_ + 1.0);
    return 37.0 * room / static_cast<double>(base_);
}

Bound Ceiling::bound(const Result& r, const std::vector<std::pair<std::int64_t, double>>& handed_on,
                     std::int64_t stake) const {
    Bound b;
    b.probability = r.probability;
    b.expected_spins = r.expected_spins;
    // The balances come in increasing order, all below the goal, and a stake that fits above
    // the floor at one fits at every higher one: the session ends below the first that plays.
    const auto first = std::partition_point(
        handed_on.begin(), handed_on.end(),
        [&](const std::pair<std::int64_t, double>& e) { return !rules_.plays(e.first, stake); });
    for (auto it = first; it != handed_on.end(); ++it) {
        const auto [cents, p] = *it;
        b.probability += p * (kWin * value(ChainRules::after_hit(cents, stake)) +
                              kLoss * value(ChainRules::pay_stake(cents, stake)));
        b.expected_spins += p * spins_from(cents);
    }
    return b;
}

Bound Ceiling::bound(const Result& r,
                     const std::vector<std::pair<std::int64_t, double>>& handed_on) const {
    Bound b;
    b.probability = r.probability;
    b.expected_spins = r.expected_spins;
    for (const auto& [cents, p] : handed_on) {
        b.probability += p * value(cents);
        b.expected_spins += p * spins_from(cents);
    }
    return b;
}

std::vector<Search> search(const std::vector<Settings>& settings, int min_multiplier,
                           const Constraints& c, const Aim& aim, unsigned threads,
                           const StopRequest& stop) {
    std::vector<std::unique_ptr<Setting>> units;
    for (const Settings& s : settings) {
        const double opening = sim::cents_value(
            ChainRules(with_multipliers(s, Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2})).opening());
        units.push_back(std::unique_ptr<Setting>(
            new Setting{s, Tree(s, min_multiplier), std::nullopt, Board(c, aim, opening), 0}));
    }
    // Each thread's solves hold their share of the states.
    const unsigned workers =
        threads == 0 ? std::max(1U, std::thread::hardware_concurrency()) : threads;
    Options o;
    o.max_states = std::min<std::uint64_t>(o.max_states, kDesignStates / workers);
    // The trees' counts and the ceilings, one setting a work item.
    run_parallel(
        units.size(), threads,
        [&](std::size_t k, const StopRequest& halt) {
            Setting& u = *units[k];
            const StakeRules& rules = u.tree.rules();
            if (!rules.playable(rules.base())) {
                u.candidates = 1;
                return;
            }
            u.candidates = u.tree.count(0, rules.base());
            u.ceiling.emplace(u.settings, halt);
        },
        stop);
    // The roots' last candidates, then their children's, then the children's subtrees, the
    // most promising first.
    struct Item {
        std::size_t unit;
        Node node;
    };
    std::vector<Item> roots, items;
    for (std::size_t k = 0; k < units.size(); ++k) {
        Setting& u = *units[k];
        Node root;
        root.prefix.fill(min_multiplier);
        root.stake = u.tree.rules().base();
        // No spin is played: the one sequence stands for the root itself.
        if (!u.tree.rules().playable(root.stake)) root.level = kLevels;
        roots.push_back({k, root});
    }
    run_parallel(
        roots.size(), threads,
        [&](std::size_t k, const StopRequest& halt) {
            solve_end(*units[roots[k].unit], roots[k].node, o, halt);
        },
        stop);
    for (const Item& root : roots) {
        Setting& u = *units[root.unit];
        if (root.node.level == kLevels) continue;
        if (u.board.excludes(root.node.bound)) {
            u.board.prune(u.candidates - 1);
            continue;
        }
        const std::vector<Node> kids = children(u, root.node);
        for (std::size_t k = 0; k < kids.size(); ++k) {
            if (u.board.excludes(root.node.children[k])) {
                u.board.prune(u.tree.counted(kids[k].level, kids[k].stake));
            } else {
                items.push_back({root.unit, kids[k]});
            }
        }
    }
    run_parallel(
        items.size(), threads,
        [&](std::size_t k, const StopRequest& halt) {
            solve_end(*units[items[k].unit], items[k].node, o, halt);
        },
        stop);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.node.bound.probability > b.node.bound.probability;
    });
    run_parallel(
        items.size(), threads,
        [&](std::size_t k, const StopRequest& halt) {
            explore(*units[items[k].unit], items[k].node, o, halt);
        },
        stop);
    std::vector<Search> out;
    for (auto& u : units) out.push_back(u->board.result(u->candidates));
    return out;
}

std::vector<std::vector<Point>> solve_candidates(
    const std::vector<Settings>& settings, const std::vector<std::vector<Multipliers>>& sequences,
    const Engine& engine, unsigned threads, const StopRequest& stop) {
    std::vector<std::vector<Point>> points(settings.size());
    std::vector<std::pair<std::size_t, std::size_t>> items;  // (setting, candidate)
    std::vector<double> opening(settings.size());
    for (std::size_t u = 0; u < settings.size(); ++u) {
        points[u].resize(sequences[u].size());
        opening[u] = sim::cents_value(
            ChainRules(with_multipliers(settings[u], Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2}))
                .opening());
        for (std::size_t i = 0; i < sequences[u].size(); ++i) items.emplace_back(u, i);
    }
    run_parallel(
        items.size(), threads,
        [&](std::size_t item, const StopRequest& halt) {
            const auto [u, i] = items[item];
            Point& p = points[u][i];
            p.multipliers = sequences[u][i];
            p.index = i;
            const auto e = engine(with_multipliers(settings[u], sequences[u][i]), halt);
            if (!e) return;
            p.exact = true;
            p.probability = e->probability;
            p.expected_spins = e->expected_spins;
            p.expected_loss = opening[u] - e->expected_final_balance;
        },
        stop);
    return points;
}

std::optional<std::size_t> best_point(const std::vector<Point>& points, const Constraints& c,
                                      Objective o) {
    std::optional<std::size_t> best;
    // Pairs compare in order, so the second figure matters only when the first is exactly equal.
    const auto key = [&](const Point& p) {
        return o == Objective::probability ? std::pair{p.probability, p.expected_spins}
                                           : std::pair{p.expected_spins, p.probability};
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!c.admits(points[i])) continue;
        // The strict comparison keeps the earliest point on a full tie.
        if (!best || key(points[i]) > key(points[*best])) best = i;
    }
    return best;
}

std::vector<std::size_t> frontier(const std::vector<Point>& points, const Constraints& c) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (c.admits(points[i])) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Point &p = points[a], &q = points[b];
        if (p.expected_spins != q.expected_spins) return p.expected_spins > q.expected_spins;
        return p.probability > q.probability;
    });
    std::vector<std::size_t> out;
    for (const std::size_t i : order) {
        // Going from most spins to fewest, a point must raise the probability to stay. Of (100
        // spins, 0.3), (80, 0.5) and (60, 0.4) the last is dropped, since 80 spins at 0.5 beats it
        // on both; equal points leave one.
        if (out.empty() || points[i].probability > points[out.back()].probability) out.push_back(i);
    }
    // The result runs from fewest spins and highest probability to most spins and lowest.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace orvanta::analysis
