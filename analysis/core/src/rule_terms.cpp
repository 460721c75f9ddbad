#include "orvanta_analysis/rule_terms.hpp"

#include <algorithm>
#include <vector>

namespace orvanta::analysis {
namespace {

/// The test of the live loop that fails first at balance n and stake m, if any.
std::optional<RunEnd> failing_test(const Settings& s, const ChainRules& rules, std::int64_t n,
                                   std::int64_t m) {
    const double balance = sim::cents_value(n);
    if (!FloatRules::below_goal(balance, rules.session().target)) return RunEnd::goal;
    if (m >= ChainRules::kTooLarge ||
        !FloatRules::stake_fits(balance, sim::cents_value(m), rules.session().floor)) {
        return RunEnd::loss_limit;
    }
    if (ChainRules::ends_session(m)) return RunEnd::zero_stake;
    if (s.table_limit && !FloatRules::within_table(sim::cents_value(m), *s.table_limit)) {
        return RunEnd::table_limit;
    }
    return std::nullopt;
}

/// Losses at a stake that every later loss keeps, taken at once: all but the last few that
/// the loss limit leaves room for (the loop's own test then decides those).
std::uint64_t losses_to_skip(const ChainRules& rules, std::int64_t n, std::int64_t m) {
    const auto floor_cents = static_cast<std::int64_t>(rules.session().floor * 100.0);
    const std::int64_t room = (n - floor_cents) / m - 2;
    return room > 0 ? static_cast<std::uint64_t>(room) : 0;
}

}  // namespace

LosingRun losing_run(const Settings& s) {
    const ChainRules rules(s);
    const std::vector<std::int64_t>& stakes = rules.stakes();
    LosingRun run;
    run.balance = rules.opening();
    for (std::size_t level = 0;; ++level) {
        const std::int64_t m = stakes[std::min(level, stakes.size() - 1)];
        run.next_stake = m;
        if (const auto end = failing_test(s, rules, run.balance, m)) {
            run.end = *end;
            return run;
        }
        if (level + 1 >= stakes.size() && rules.fixed_stake()) {
            const std::uint64_t skip = losses_to_skip(rules, run.balance, m);
            run.balance -= static_cast<std::int64_t>(skip) * m;
            run.losses += skip;
        }
        run.balance = ChainRules::pay_stake(run.balance, m);
        ++run.losses;
    }
}

HouseShare house_share(const ChainRules& rules) {
    HouseShare share{1.0, 0.0};
    for (const std::int64_t m : rules.stakes()) {
        if (ChainRules::never_played(m)) continue;
        // The cents a balance holds before the stake decide a tie at half a cent: a hundred
        // of them cover every case.
        for (std::int64_t paid = 0; paid < 100; ++paid) {
            const std::int64_t n = m + paid;
            const auto returned = static_cast<double>(ChainRules::after_hit(n, m) - paid);
            const double kept = 1.0 - kWin * returned / static_cast<double>(m);
            share.low = std::min(share.low, kept);
            share.high = std::max(share.high, kept);
        }
    }
    if (share.low > share.high) share = {};
    return share;
}

MarkLevel follow_mark(MarkLevel at, const std::vector<double>& balances) {
    for (std::size_t i = 1; i < balances.size(); ++i) {
        if (balances[i] < balances[i - 1]) {  // the stake was lost
            ++at.level;
        } else if (FloatRules::reaches_mark(balances[i], at.mark)) {
            at.mark = FloatRules::new_mark(balances[i]);
            at.level = 1;
        }
    }
    return at;
}

}  // namespace orvanta::analysis
