// best_possible(): the optimal plan on the lattice of base units, without the interpreter's
// lock, handed back as a dict.
#include "orvanta_analysis/best_possible.hpp"

#include <cstdint>
#include <string>

#include "register.hpp"
#include "settings_args.hpp"

namespace orvanta::analysis {
namespace {

// Settings are refused in steps, all before the search starts: the general check, then the range
// the search would have to cover, then the mapping onto a lattice. Only the search itself runs
// without the interpreter's lock, so its outcome is kept in local C++ values and turned into
// Python objects or an exception once the lock is back. Stakes are stored by lattice index, and
// index loss_units is the starting balance, so the dict shifts each index by that amount.
py::dict best_possible(const py::object& base_unit, const py::object& initial_balance,
                       const py::object& goal, const py::object& max_loss,
                       const py::object& table_limit) {
    const args::Amounts amounts{base_unit, initial_balance, goal, max_loss, table_limit};
    const Settings s = amounts.settings();
    amounts.refuse_problem(check(s));
    // The range is the work's measure: the settings that set it, as typed, name the refusal.
    const auto refuse = [&](const std::string& reason) {
        throw py::value_error("base_unit=" + args::shown(base_unit) +
                              ", goal=" + args::shown(goal) +
                              ", max_loss=" + args::shown(max_loss) + ": " + reason);
    };
    if (const std::string wide = best_range_problem(s); !wide.empty()) refuse(wide);
    std::string problem;
    const auto lattice = lattice_of(s, problem);
    if (!lattice) throw py::value_error(problem);
    BestPlan plan;
    std::string unsettled;
    args::without_lock([&](const StopRequest& stop) {
        try {
            plan = best_plan(*lattice, BestOptions{}, stop);
        } catch (const Unsettled& e) {
            // Only the text leaves the lambda: refuse() reads the Python arguments to build its
            // message, which needs the lock.
            unsettled = e.what();
        }
    });
    if (!unsettled.empty()) refuse(unsettled);
    py::dict d;
    d["probability"] = plan.probability;
    d["goal_units"] = lattice->goal_units;
    d["loss_units"] = lattice->loss_units;
    d["max_k"] = lattice->max_k;
    py::list stakes;  // (units above the start, k) where a stake fits
    for (std::size_t i = 0; i < plan.stakes.size(); ++i) {
        if (plan.stakes[i] != 0) {
            // With loss_units = 10, index 0 becomes -10 and index 12 becomes 2. Balances with a
            // zero stake are left out, so a missing balance means that the plan stakes nothing
            // there.
            stakes.append(
                py::make_tuple(static_cast<std::int64_t>(i) - lattice->loss_units, plan.stakes[i]));
        }
    }
    d["stakes"] = stakes;
    const std::int64_t start = lattice->loss_units;
    // The bounds are tested before the cast to an unsigned index; a start outside the table gives
    // 0, the same value as no stake.
    d["first_k"] = start >= 0 && start < static_cast<std::int64_t>(plan.stakes.size())
                       ? plan.stakes[static_cast<std::size_t>(start)]
                       : 0;
    d["expected_spins"] = plan.expected_spins;
    d["expected_total_staked_units"] = plan.expected_total_staked;
    d["expected_gain_units"] = plan.expected_gain;
    d["residual"] = plan.residual;
    d["sweeps"] = plan.sweeps;
    d["plan_sweeps"] = plan.plan_sweeps;
    return d;
}

}  // namespace

void register_best_possible(py::module_& m) {
    m.def(
        "best_possible", &best_possible, py::arg("base_unit"), py::arg("initial_balance"),
        py::arg("goal"), py::arg("max_loss"), py::kw_only(), py::arg("table_limit") = py::none(),
        "The best chance of reaching the goal over every plan of whole-unit stakes, with its plan. "
        "Returns a dict; the plan's balances are whole base units above the start.");
}

}  // namespace orvanta::analysis
