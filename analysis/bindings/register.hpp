// The binding areas of orvanta_lab._analysis.
#pragma once

#include "pyglue/pybind.hpp"

namespace orvanta::analysis {

void register_odds(py::module_& m);           // analyse
void register_files(py::module_& m);          // rewrite_file
void register_best_possible(py::module_& m);  // best_possible
void register_design(py::module_& m);         // design
void register_sessions(py::module_& m);       // sessions

}  // namespace orvanta::analysis
