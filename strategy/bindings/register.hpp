// The binding areas of the strategy module, each registering its functions in module order.
#pragma once

#include "pyglue/pybind.hpp"

namespace orvanta {

void register_settings(py::module_& m);    // read_data_from_file, process_data
void register_live(py::module_& m);        // Orvanta_Strategy
void register_simulation(py::module_& m);  // Orvanta_Simulator, Orvanta_Percentage, ...

}  // namespace orvanta
