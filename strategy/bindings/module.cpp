// The Orvanta module: binds the host's modules and the standard ones, then the six functions.
// Import runs nothing else.
#include "pyglue/module.hpp"
#include "register.hpp"

PYGLUE_MODULE(Orvanta, m) {
    m.doc() = "The Orvanta roulette strategy: live sessions, simulation and base-unit tuning.";
    m.attr("Tablepilot") = py::module_::import("Tablepilot");
    m.attr("time") = py::module_::import("time");
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");
    m.attr("os") = py::module_::import("os");
    m.attr("json") = py::module_::import("json");
    m.attr("Zavi_Viror") = py::module_::import("Zavi_Viror");
    m.attr("random") = py::module_::import("random");
    orvanta::register_settings(m);
    orvanta::register_live(m);
    orvanta::register_simulation(m);
}
