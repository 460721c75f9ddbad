#include "orvanta_analysis/design.hpp"
#include "orvanta_analysis/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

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
        // The largest balance in cents below the goal: every stake that fits anywhere fits there.
        std::int64_t lo = any_.opening(), hi = Rules::kTooLarge;
        if (any_.reached(lo)) {
            top_ = lo - 1;
            return;
        }
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            (any_.reached(mid) ? hi : lo) = mid;
        }
        top_ = lo;
    }

    std::int64_t base() const { return any_.base_stake(); }

    bool playable(std::int64_t m) const { return any_.plays(top_, m); }

    /// The stake after a loss at stake m under multiplier p.
    std::int64_t after(std::int64_t m, int p) const {
        return any_.stake_after(m, static_cast<double>(p));
    }

  private:
    Rules any_;
    std::int64_t top_ = 0;
};

void emit(const Multipliers& m, std::vector<Multipliers>& out, const StopRequest& stop) {
    if (out.size() >= kMaxCandidates) throw std::length_error("too many candidate sequences");
    out.push_back(m);
    if ((out.size() & 0xfff) == 0 && stop && stop()) throw Stopped{};
}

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
    const auto r = solve_exact(Rules(s), Options{}, stop, note);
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

std::vector<std::vector<Point>> solve_candidates(
    const std::vector<Settings>& settings, const std::vector<std::vector<Multipliers>>& sequences,
    const Engine& engine, unsigned threads, const StopRequest& stop, const BatchEngine& batch) {
    std::vector<std::vector<Point>> points(settings.size());
    std::vector<std::pair<std::size_t, std::size_t>>
        items;  // (setting, candidate) left to `engine`
    std::vector<double> opening(settings.size());
    for (std::size_t u = 0; u < settings.size(); ++u) {
        points[u].resize(sequences[u].size());
        opening[u] = sim::cents_value(
            Rules(with_multipliers(settings[u], Multipliers{2, 2, 2, 2, 2, 2, 2, 2, 2})).opening());
        std::vector<std::optional<Evaluation>> done;
        if (batch) done = batch(settings[u], sequences[u], threads, stop);
        for (std::size_t i = 0; i < sequences[u].size(); ++i) {
            Point& p = points[u][i];
            p.multipliers = sequences[u][i];
            if (i < done.size() && done[i]) {
                p.exact = true;
                p.probability = done[i]->probability;
                p.expected_spins = done[i]->expected_spins;
                p.expected_loss = opening[u] - done[i]->expected_final_balance;
            } else {
                items.emplace_back(u, i);
            }
        }
    }
    run_parallel(
        items.size(), threads,
        [&](std::size_t item, const StopRequest& halt) {
            const auto [u, i] = items[item];
            Point& p = points[u][i];
            p.multipliers = sequences[u][i];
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
    const auto key = [&](const Point& p) {
        return o == Objective::probability ? std::pair{p.probability, p.expected_spins}
                                           : std::pair{p.expected_spins, p.probability};
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!c.admits(points[i])) continue;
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
        if (out.empty() || points[i].probability > points[out.back()].probability) out.push_back(i);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace orvanta::analysis
