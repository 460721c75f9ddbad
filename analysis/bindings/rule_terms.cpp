// rule_terms(): the session's rules as the analysis plays them, for the tool's explanations:
// the first stake, the stakes by losses since the mark, what ends a run of losses and the
// share of a stake the table keeps.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/rule_terms.hpp"
#include "register.hpp"

namespace orvanta::analysis {
namespace {

// Restates the rules of a session as plain values for a Python caller. The checked settings feed
// both a ChainRules, which supplies the stakes and the share kept, and a run of losses worked out
// from the same settings; the number of losses in that run then picks its next stake from the
// list. Stakes are in cents up to ChainRules::kTooLarge, and from there the amount is worked out
// again in floating point.
const char* end_name(RunEnd end) {
    switch (end) {
        case RunEnd::goal:
            return "goal";
        case RunEnd::loss_limit:
            return "loss limit";
        case RunEnd::zero_stake:
            return "zero stake";
        case RunEnd::table_limit:
            return "table limit";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default label, so
    // a compiler can warn when a new RunEnd lacks a case.
    return "loss limit";
}

/// The stakes by losses since the mark, in money; one past every balance (which the rules
/// hold as `ChainRules::kTooLarge`) as the interpreter's product, round(prog * bet_amount, 2).
std::vector<double> stakes_in_money(const Settings& s, const ChainRules& rules) {
    std::vector<double> stakes;
    for (const std::int64_t m : rules.stakes()) {
        if (m < ChainRules::kTooLarge) {
            stakes.push_back(sim::cents_value(m));
            continue;
        }
        // The list holds one stake per number of losses, starting at none. With 4 entries so far,
        // the last is the stake after 3 losses, and 3 selects the multiplier that leads to the
        // fifth entry. It needs an earlier entry to build on, so the first stake must lie below
        // kTooLarge.
        const auto losses = static_cast<std::uint64_t>(stakes.size() - 1);
        const double multiplier =
            s.multipliers
                ? (*s.multipliers)[static_cast<std::size_t>(rules::multiplier_index(losses))]
                : rules::kSimulatorMultiplier;
        // Multiplies the previous entry in money, not the rules' value, which at this size is only
        // a marker and no amount.
        stakes.push_back(FloatRules::stake_after_loss(stakes.back(), multiplier));
    }
    return stakes;
}

py::dict rule_terms_at(const py::object& base_unit, const py::object& initial_balance,
                       const py::object& goal, const py::object& max_loss,
                       const py::object& multipliers, const py::object& table_limit) {
    const Settings s =
        settings_from(base_unit, initial_balance, goal, max_loss, multipliers, table_limit);
    const ChainRules rules(s);
    const std::vector<double> stakes = stakes_in_money(s, rules);
    const LosingRun run = losing_run(s);
    py::dict losing;
    losing["end"] = end_name(run.end);
    losing["losses"] = run.losses;
    losing["balance"] = sim::cents_value(run.balance);
    // A run can last longer than the list, because the last stake may stay fixed for later losses.
    // The index is therefore capped: with 6 stakes and 9 losses, min(9, 5) takes stakes[5].
    losing["next_stake"] =
        stakes[std::min<std::uint64_t>(run.losses, static_cast<std::uint64_t>(stakes.size() - 1))];
    py::dict d;
    d["base_stake"] = sim::cents_value(rules.base_stake());
    py::list listed;
    for (const double stake : stakes) listed.append(stake);
    d["stakes"] = listed;
    d["fixed_stake"] = rules.fixed_stake();
    d["losing_run"] = losing;
    const HouseShare share = house_share(rules);
    d["house_share"] = py::make_tuple(share.low, share.high);
    return d;
}

}  // namespace

// The text below is where a Python caller learns the keys of the dict, so a key changed in
// rule_terms_at() has to be changed here too.
void register_rule_terms(py::module_& m) {
    m.def("rule_terms", &rule_terms_at, py::arg("base_unit"), py::arg("initial_balance"),
          py::arg("goal"), py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(),
          "The session's rules at these settings, as analyse() plays them: base_stake (the "
          "first stake), stakes (after 0, 1, 2, ... losses since the mark, up to and with a "
          "zero stake or one past every balance), fixed_stake (the last of them stays for every "
          "later "
          "loss) and losing_run (a run of losses from the start: which test ends it, 'loss "
          "limit', 'table limit', 'zero stake' or 'goal', after how many losses, the balance "
          "and the stake not played) and house_share (the "
          "lowest and the highest share of a stake the table keeps over a spin, among the "
          "stakes).");
}

}  // namespace orvanta::analysis
