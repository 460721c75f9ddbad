// The session's rules one at a time, on the interpreter's own objects, for the tool's checks
// and explanations: the first stake, a stake of whole units, the stakes of a run of losses,
// the zero stake, the share of a stake the table limit bounds, the loop test that ends a
// session before its first spin, a form field's multiplier, the high-water mark a session
// opens at and the mark and level that its recorded balances show, the goal's test on a
// final balance, the amounts a round places, and whether a first stake's hit wins its eighth.
#include <cstdint>
#include <string>
#include <vector>

#include "form_field.hpp"
#include "orvanta/rules.hpp"
#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/rule_terms.hpp"
#include "pyglue/ops.hpp"
#include "pynum.hpp"
#include "register.hpp"

namespace orvanta::analysis {
namespace {

using R = ObjectRules;
using P = ObjectPolicy;  // the interpreter's operations on its objects

py::object base_stake(const py::object& base_unit) { return R::base_stake(base_unit); }

bool zero_stake(const py::object& stake) { return R::zero_stake(stake); }

/// round(bet_amount / 4, 2): the share of a stake that the table limit bounds.
py::object table_share(const py::object& stake) {
    return P::round2(P::divide<rules::kTableShare>(stake));
}

/// round(8 * k * base_unit, 2): a stake of k base stakes' units, as the interpreter makes it
/// (a plan of whole-unit stakes; k = 1 is the base stake's product, rounded once).
py::object stake_of_units(const py::object& k, const py::object& base_unit) {
    return P::round2(P::times(P::times(rules::kStake, k), base_unit));
}

/// The first `count` stakes of a run of losses from the mark: the base stake, then each
/// stake times the multiplier of the level it lost at (past the last level, the last one's).
py::list stakes_by_level(const py::object& base_unit, const py::sequence& multipliers,
                         std::int64_t count) {
    if (count < 0) throw py::value_error("count must be 0 or more, not " + std::to_string(count));
    if (py::len(multipliers) != static_cast<std::size_t>(rules::kLevels)) {
        throw py::value_error("multipliers must hold nine values, not " +
                              std::to_string(py::len(multipliers)));
    }
    py::list stakes;
    if (count == 0) return stakes;
    py::object stake = R::base_stake(base_unit);
    stakes.append(stake);
    for (std::int64_t losses = 0; losses + 1 < count; ++losses) {
        const auto index = rules::multiplier_index(static_cast<std::uint64_t>(losses));
        stake = R::stake_after_loss(stake, multipliers[static_cast<std::size_t>(index)]);
        stakes.append(stake);
    }
    return stakes;
}

/// The live loop's test that fails before the first spin, in the loop's order, or None when
/// every test holds: "goal", "loss limit", "zero stake", "table limit".
py::object opening_stop(const py::object& base_unit, const py::object& initial_balance,
                        const py::object& goal, const py::object& max_loss,
                        const py::object& table_limit) {
    const py::object balance = orvanta::round2(initial_balance);
    const py::object stake = R::base_stake(base_unit);
    if (!R::below_goal(balance, [&] { return R::target(initial_balance, goal); })) {
        return py::str("goal");
    }
    if (!R::stake_fits(balance, stake, [&] { return R::floor(initial_balance, max_loss); })) {
        return py::str("loss limit");
    }
    if (R::zero_stake(stake)) return py::str("zero stake");
    if (!table_limit.is_none() && !R::within_table(stake, table_limit)) {
        return py::str("table limit");
    }
    return py::none();
}

/// The high-water mark a session opens at: the opening's last balance, round(initial_balance,
/// 2) rounded again as the interpreter does (the other settings do not shape it).
py::object opening_mark(const py::object& initial_balance) {
    const py::object unshaped = py::int_(0);
    return R::open(unshaped, initial_balance, unshaped, unshaped).last_balance;
}

/// balance < initial_balance + goal: the loop's first test, on a balance.
bool below_goal(const py::object& balance, const py::object& initial_balance,
                const py::object& goal) {
    return R::below_goal(balance, [&] { return R::target(initial_balance, goal); });
}

/// The dozen's and the corner's amounts of one round, as the live session places them: from
/// the base unit at the mark, from the stake after a loss.
py::tuple round_amounts(const py::object& base_unit, const py::object& stake, bool at_the_mark) {
    const BetAmounts amounts =
        at_the_mark ? bet_amounts_at_mark(base_unit) : bet_amounts_after_loss(stake);
    return py::make_tuple(amounts.dozen, amounts.corner);
}

py::tuple follow_mark_of(double mark, std::int64_t level, const py::sequence& balances) {
    std::vector<double> values;
    values.reserve(py::len(balances));
    for (const py::handle balance : balances) {
        const double v = PyFloat_AsDouble(balance.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        values.push_back(v);
    }
    const MarkLevel at = follow_mark(MarkLevel{mark, level}, values);
    return py::make_tuple(at.mark, at.level);
}

}  // namespace

void register_session_rules(py::module_& m) {
    m.def("base_stake", &base_stake, py::arg("base_unit"),
          "The first stake of a session, round(8 * base_unit, 2), as the interpreter makes it.");
    m.def("zero_stake", &zero_stake, py::arg("stake"),
          "Whether a stake is the zero stake that ends a session (stake == 0).");
    m.def("table_share", &table_share, py::arg("stake"),
          "The share of a stake that the table limit bounds: round(stake / 4, 2).");
    m.def("stake_of_units", &stake_of_units, py::arg("k"), py::arg("base_unit"),
          "The stake of k times eight base units, round(8 * k * base_unit, 2), as the "
          "interpreter makes it.");
    m.def("stakes_by_level", &stakes_by_level, py::arg("base_unit"), py::arg("multipliers"),
          py::arg("count"),
          "The first `count` stakes of a run of losses from the mark at a live table with these "
          "nine multipliers, as the interpreter makes them.");
    m.def("opening_stop", &opening_stop, py::arg("base_unit"), py::arg("initial_balance"),
          py::arg("goal"), py::arg("max_loss"), py::kw_only(), py::arg("table_limit") = py::none(),
          "The live loop's test that ends a session before its first spin ('goal', 'loss "
          "limit', 'zero stake' or 'table limit'), or None when the first spin is played.");
    m.def("field_multiplier", &orvanta::field_multiplier, py::arg("raw"),
          "A form field as the strategy takes it as a multiplier: 2 for a field left empty "
          "(equal to False, ' ', '' or None, tested in that order), else int(raw).");
    m.def("opening_mark", &opening_mark, py::arg("initial_balance"),
          "The high-water mark a session opens at, from its initial balance, as the "
          "interpreter makes it.");
    m.def("below_goal", &below_goal, py::arg("balance"), py::arg("initial_balance"),
          py::arg("goal"),
          "Whether a balance is below the goal: balance < initial_balance + goal.");
    m.def("round_amounts", &round_amounts, py::arg("base_unit"), py::arg("stake"), py::kw_only(),
          py::arg("at_the_mark"),
          "The (dozen, corner) amounts one round places, as the live session places them: "
          "round(3 * base_unit, 2) and round(base_unit, 2) at the mark, round(3 * stake / 8, 2) "
          "and round(stake / 8, 2) after a loss.");
    m.def("hit_wins_an_eighth", &ChainRules::hit_wins_an_eighth, py::arg("cents"),
          "Whether a stake of this many cents is a whole number of eighths whose hit wins "
          "exactly its eighth, as the analysis' shared engines need.");
    m.def("follow_mark", &follow_mark_of, py::arg("mark"), py::arg("level"), py::arg("balances"),
          "The high-water mark and level (1 at the mark) after the spins whose balances follow "
          "balances[0], from `mark` and `level` at balances[0]: a spin that lowers the balance "
          "is a loss and raises the level; one that reaches the mark sets it and level 1.");
}

}  // namespace orvanta::analysis
