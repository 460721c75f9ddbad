#include "orvanta_analysis/best_possible.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace orvanta::analysis {
namespace {

__extension__ typedef __int128 Wide;

/// A double as the shortest decimal that reads back as it: mantissa * 10**exponent.
struct Decimal {
    Wide mantissa = 0;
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

Wide pow10(int n) {
    Wide r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

/// Past this many balances the lattice is refused.
constexpr std::int64_t kMaxBalances = 50'000'000;
/// Scalings up to 10**kMaxScale keep every amount (at most 1e9, 17 digits) inside 128 bits.
constexpr int kMaxScale = 26;

}  // namespace

std::optional<Lattice> lattice_of(const Settings& s, std::string& problem) {
    const Decimal base = decimal_of(s.base_unit.value), goal = decimal_of(s.goal.value),
                  loss = decimal_of(s.max_loss.value);
    // A table limit past every stake of the range is no limit.
    std::optional<Decimal> limit;
    if (s.table_limit && *s.table_limit < 1e12) limit = decimal_of(*s.table_limit);
    int e = -2;  // cents at least, for the table's rounding
    for (const Decimal* d : {&base, &goal, &loss}) e = std::min(e, d->exponent);
    if (limit) e = std::min(e, limit->exponent);
    const auto scaled = [&](const Decimal& d, Wide& out) {
        const int shift = d.exponent - e;
        if (shift > kMaxScale || e < -kMaxScale) return false;
        out = d.mantissa * pow10(shift);
        return true;
    };
    Wide b = 0, g = 0, f = 0, t = 0;
    if (!scaled(base, b) || !scaled(goal, g) || !scaled(loss, f) || (limit && !scaled(*limit, t))) {
        problem = "the settings need more decimal places than the analysis takes";
        return std::nullopt;
    }
    if (b <= 0 || g <= 0 || f < 0) {
        problem = "the settings do not describe a session";
        return std::nullopt;
    }
    Lattice l;
    const Wide goal_units = (g + b - 1) / b, loss_units = f / b;
    if (goal_units + loss_units > kMaxBalances) {
        problem = "the goal and the loss limit span more than 50,000,000 base units";
        return std::nullopt;
    }
    l.goal_units = static_cast<std::int64_t>(goal_units);
    l.loss_units = static_cast<std::int64_t>(loss_units);
    // No stake beyond this is ever useful: 8 k <= x + F with x < G.
    const std::int64_t useful = std::max<std::int64_t>((l.goal_units - 1 + l.loss_units) / 8, 0);
    l.max_k = useful;
    if (limit) {
        // round(2 k b, 2) <= limit, half to even on the decimal value: true for k up to some
        // largest one (the rounding is monotone).
        const Wide cent = pow10(-2 - e);
        const auto fits = [&](std::int64_t k) {
            const Wide quarter = 2 * static_cast<Wide>(k) * b;
            Wide q = quarter / cent;
            const Wide r = quarter % cent;
            if (2 * r > cent || (2 * r == cent && (q & 1) != 0)) ++q;
            return q * cent <= t;
        };
        std::int64_t lo = 0, hi = useful;  // the largest k that fits lies in [lo, hi]
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo + 1) / 2;
            if (fits(mid)) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        l.max_k = lo;
    }
    l.unit = s.base_unit.value;
    l.start = s.initial_balance.value;
    return l;
}

BestPlan best_plan(const Lattice& l, const BestOptions& o, const StopRequest& stop) {
    const std::int64_t G = l.goal_units, F = l.loss_units;
    const std::int64_t n = G + F;  // balances x = -F ... G - 1, at index x + F
    BestPlan plan;
    plan.stakes.assign(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0);
    if (n <= 0) return plan;
    // The stakes looked at, per balance: up to the loss limit, the table limit and the goal.
    std::vector<std::int32_t> cap(static_cast<std::size_t>(n));
    std::uint64_t work = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t x = i - F;
        const std::int64_t k = std::min({i / 8, l.max_k, G - x});
        cap[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::max<std::int64_t>(k, 0));
        work += static_cast<std::uint64_t>(std::max<std::int64_t>(k, 0));
    }
    if (work > o.max_work) throw std::length_error("the plan has too many balances and stakes");
    // v[i] for i < n; v[n] = 1 stands for every balance at the goal.
    std::vector<double> v(static_cast<std::size_t>(n) + 1, 0.0);
    v[static_cast<std::size_t>(n)] = 1.0;
    const double p = kWin, q = kLoss;
    const auto at = [&](std::int64_t i) { return v[static_cast<std::size_t>(std::min(i, n))]; };
    std::uint64_t ticks = 0;
    const auto tick = [&](std::uint64_t w) {
        ticks += w;
        if (ticks < (1U << 20)) return;
        ticks = 0;
        if (stop && stop()) throw Stopped{};
    };
    // The value of the best stake at index i, and that stake (the smallest on a tie).
    const auto best_at = [&](std::int64_t i, std::int32_t& stake) {
        double best = 0.0;
        stake = 0;
        const std::int32_t kmax = cap[static_cast<std::size_t>(i)];
        for (std::int32_t k = 1; k <= kmax; ++k) {
            const double value = p * at(i + k) + q * v[static_cast<std::size_t>(i - 8 * k)];
            if (value > best) {
                best = value;
                stake = k;
            }
        }
        return best;
    };
    for (;;) {
        double change = 0.0;
        for (std::int64_t i = n - 1; i >= 0; --i) {
            std::int32_t stake;
            tick(static_cast<std::uint64_t>(cap[static_cast<std::size_t>(i)]) + 1);
            const double value = best_at(i, stake);
            double& slot = v[static_cast<std::size_t>(i)];
            change = std::max(change, std::fabs(value - slot));
            slot = value;
        }
        ++plan.sweeps;
        if (change <= o.tolerance || plan.sweeps >= o.max_sweeps) break;
    }
    // The certificate and the plan, from the final values.
    double residual = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::int32_t stake;
        const double value = best_at(i, stake);
        residual = std::max(residual, std::fabs(value - v[static_cast<std::size_t>(i)]));
        plan.stakes[static_cast<std::size_t>(i)] = stake;
    }
    plan.residual = residual;
    plan.probability = v[static_cast<std::size_t>(F)];
    // The plan's own chain: expected spins, total staked and gain, by the same sweeps (their
    // terminal values are 0 spins, 0 staked and the gain x itself).
    std::vector<double> spins(static_cast<std::size_t>(n) + 1, 0.0), staked(spins), gain(spins);
    gain[static_cast<std::size_t>(n)] = static_cast<double>(G);
    for (std::int64_t i = 0; i < n; ++i) {
        if (plan.stakes[static_cast<std::size_t>(i)] == 0)
            gain[static_cast<std::size_t>(i)] = static_cast<double>(i - F);
    }
    for (;;) {
        double change = 0.0;
        for (std::int64_t i = n - 1; i >= 0; --i) {
            const std::int32_t k = plan.stakes[static_cast<std::size_t>(i)];
            if (k == 0) continue;
            const auto up = static_cast<std::size_t>(std::min<std::int64_t>(i + k, n));
            const auto down = static_cast<std::size_t>(i - 8 * k);
            const auto here = static_cast<std::size_t>(i);
            const double t = 1.0 + p * spins[up] + q * spins[down];
            const double st = 8.0 * k + p * staked[up] + q * staked[down];
            const double ga = p * gain[up] + q * gain[down];
            change =
                std::max({change, std::fabs(t - spins[here]) / t, std::fabs(st - staked[here]) / st,
                          std::fabs(ga - gain[here]) / std::max(1.0, std::fabs(ga))});
            spins[here] = t;
            staked[here] = st;
            gain[here] = ga;
        }
        ++plan.plan_sweeps;
        tick(static_cast<std::uint64_t>(n));
        if (change <= 1e-16 || plan.plan_sweeps >= o.max_sweeps) break;
    }
    plan.expected_spins = spins[static_cast<std::size_t>(F)];
    plan.expected_total_staked = staked[static_cast<std::size_t>(F)];
    plan.expected_gain = gain[static_cast<std::size_t>(F)];
    plan.values = std::move(v);
    return plan;
}

}  // namespace orvanta::analysis
