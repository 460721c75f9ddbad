// The binding areas of orvanta_lab._analysis.
#pragma once

#include "orvanta_analysis/odds.hpp"
#include "pyglue/pybind.hpp"

namespace orvanta::analysis {

void register_odds(py::module_& m);           // analyse
void register_best_possible(py::module_& m);  // best_possible
void register_design(py::module_& m);         // design
void register_sessions(py::module_& m);       // sessions
void register_rule_terms(py::module_& m);     // rule_terms
void register_session_rules(py::module_& m);  // base_stake, opening_stop, follow_mark, ...

/// A session's settings from their Python objects as analyse() takes them (odds.cpp): a bad
/// one raises the ValueError naming it, or a TypeError.
Settings settings_from(const py::object& base_unit, const py::object& initial_balance,
                       const py::object& goal, const py::object& max_loss,
                       const py::object& multipliers, const py::object& table_limit);

}  // namespace orvanta::analysis
