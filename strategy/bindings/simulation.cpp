// Simulated sessions, the success percentage and the choice of the optimal base unit.
//
// Everything here works on the Python objects it is given, with the interpreter's arithmetic,
// comparisons and rounding, and draws its numbers from `random.randint(0, 36)` as the module
// namespace binds `random` at the moment of the draw.
#include <array>

#include "orvanta/layouts.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "pynum.hpp"
#include "register.hpp"

namespace orvanta {
namespace {

using pyglue::add;
using pyglue::Arguments;
using pyglue::ge;
using pyglue::le;
using pyglue::lt;
using pyglue::mul;
using pyglue::Namespace;
using pyglue::sub;
using pyglue::truediv;

constexpr int kSessions = 10000;

py::list simulator_winning_list() {
    py::list numbers;
    for (const int n : kSimulatorWinningList) numbers.append(n);
    return numbers;
}

/// One simulated session: "yes" when the goal was reached before the loss limit, else "no".
py::object simulate_session(const Namespace& ns, py::object base_unit, py::object initial_balance,
                            py::object goal, py::object max_loss) {
    initial_balance = round2(initial_balance);
    py::object balance = round2(initial_balance);
    py::object last_balance = round2(initial_balance);
    py::object bet_amount;
    if (stake_rounds_to_zero(base_unit, &bet_amount)) refuse_zero_stake(base_unit, bet_amount);
    max_loss = round2(max_loss);
    goal = round2(goal);
    const py::list winning_numbers = simulator_winning_list();

    const py::int_ two(2), eight(kStakeUnits), nine(kHitReturnUnits), zero(0), highest(kHighestNumber);
    while (lt(balance, add(initial_balance, goal)) &&
           ge(sub(balance, bet_amount), sub(initial_balance, max_loss))) {
        balance = round2(sub(balance, bet_amount));
        py::object result = ns.get("random").attr("randint")(zero, highest);
        if (pyglue::contains(winning_numbers, result)) {
            balance = round2(add(balance, mul(nine, truediv(bet_amount, eight))));
            if (ge(balance, last_balance)) {
                last_balance = round2(balance);
                bet_amount = round2(mul(eight, base_unit));
            }
        } else {
            bet_amount = round2(mul(two, bet_amount));
        }
    }
    return py::str(ge(balance, add(initial_balance, goal)) ? "yes" : "no");
}

/// The share of 10000 sessions of `Orvanta_Simulator` that reach the goal, in percent.
py::object success_percentage(const Namespace& ns, const Arguments<6>& a) {
    if (!pyglue::truth(a[5])) {
        pyglue::builtin("print")("Please wait while calculating the probability ...");
    }
    py::object result = py::int_(0);
    const py::int_ repetition(kSessions);
    const py::str yes("yes");
    for (int i = 0; i < kSessions; ++i) {
        py::object outcome = ns.get("Orvanta_Simulator")(a[0], a[1], a[2], a[3]);
        result = pyglue::inplace_add(result, pyglue::compare_object(outcome, yes, Py_EQ));
    }
    return round2(truediv(mul(result, py::int_(100)), repetition));
}

/// The table's base unit with the best success percentage, and that percentage.
py::object optimal_base_unit(const Namespace& ns, const Arguments<7>& a) {
    const py::object &casino = a[0], &table = a[1], &currency = a[2];
    const py::object &initial_balance = a[3], &goal = a[4], &max_loss = a[5], &username = a[6];

    pyglue::builtin("print")("Please wait while calculating the optimal base unit ...");
    py::list percentages;
    py::object base_units = ns.get("Tablepilot").attr("get_base_units")(casino, table, currency);
    for (py::handle candidate : base_units) {
        const bool eligible =
            le(candidate, goal) && le(candidate, initial_balance) && le(candidate, max_loss);
        // A candidate whose stake rounds to zero cannot play a session that ends: it scores 0.
        if (eligible && !stake_rounds_to_zero(candidate)) {
            percentages.append(ns.get("Orvanta_Percentage")(candidate, initial_balance, goal,
                                                            max_loss, username, true));
        } else {
            percentages.append(py::float_(0.0));
        }
    }
    py::object max_percentage = pyglue::builtin("max")(percentages);
    py::object index = percentages.attr("index")(max_percentage);
    return py::make_tuple(base_units[index], max_percentage);
}

}  // namespace

void register_simulation(py::module_& m) {
    pyglue::def_function(
        m, "Orvanta_Simulator", std::array{"base_unit", "initial_balance", "goal", "max_loss"},
        "Plays one simulated session; \"yes\" when the goal is reached before the loss limit, "
        "else \"no\".",
        PYGLUE_HERE, [](const Namespace& ns, Arguments<4>& a) {
            return simulate_session(ns, a[0], a[1], a[2], a[3]);
        });
    pyglue::def_function(
        m, "Orvanta_Percentage",
        std::array{"base_unit", "initial_balance", "goal", "max_loss", "username",
                   "already_checked"},
        "The percentage of 10000 simulated sessions that reach the goal, to two decimals.",
        PYGLUE_HERE,
        [](const Namespace& ns, Arguments<6>& a) { return success_percentage(ns, a); });
    pyglue::def_function(
        m, "Orvanta_Optimal_Base_Unit",
        std::array{"casino", "table", "currency", "initial_balance", "goal", "max_loss",
                   "username"},
        "The table's base unit with the best success percentage, as (base unit, percentage).",
        PYGLUE_HERE,
        [](const Namespace& ns, Arguments<7>& a) { return optimal_base_unit(ns, a); });
}

}  // namespace orvanta
