// The Add_strategy_Orvanta module: binds os, sys, the five functions and the four snippets,
// then runs the installer, which patches the host's front end.
//
// The module is initialised in two phases: the import machinery sets __file__ on the module
// before this body runs, so the run can find the module's own folder. An error that escapes
// the body fails the import unchanged.
#include "pyglue/module.hpp"
#include "register.hpp"

PYGLUE_MODULE(Add_strategy_Orvanta, m) {
    m.doc() = "Adds the Orvanta strategy to the host's web front end when imported.";
    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");
    installer::register_insertion(m);
    installer::register_removal(m);
    installer::register_snippets(m);
    installer::run_installer(m);
}
