// _orvanta_testing: internals of the strategy module, exposed for the Python tests only.
// Built with -DORVANTA_TEST_MODULE=ON; never part of a release.
#include "pyglue/function.hpp"
#include "pyglue/module.hpp"
#include "pynum.hpp"
#include "settings.hpp"

PYGLUE_MODULE(_orvanta_testing, m) {
    m.def(
        "load_progressions",
        [](const py::module_& module) {
            return orvanta::load_progressions(pyglue::Namespace(module.attr("__dict__")));
        },
        py::arg("module"), "The session start-up's multiplier loading, against a module's namespace.");
    m.def(
        "round2", [](const py::object& x) { return orvanta::round2(x); }, py::arg("x"),
        "The native round(x, 2).");
}
