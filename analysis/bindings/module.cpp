// orvanta_lab._analysis: the native analysis behind the orvanta_lab package.
#include "pyglue/module.hpp"
#include "register.hpp"

// Calls each area's register function once on the new module; an area without a call here has no
// functions in Python.
PYGLUE_MODULE(_analysis, m) {
    m.doc() = "Exact odds of an Orvanta session (native core of orvanta_lab).";
    orvanta::analysis::register_odds(m);
    orvanta::analysis::register_best_possible(m);
    orvanta::analysis::register_design(m);
    orvanta::analysis::register_sessions(m);
    orvanta::analysis::register_rule_terms(m);
    orvanta::analysis::register_session_rules(m);
}
