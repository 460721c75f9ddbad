// Session settings taken from Python objects as the analysis reads them: an int or a float
// (a bool is refused), a table limit of None or a number, and the check of `check` reported
// as a ValueError naming the setting.
#pragma once

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "orvanta_analysis/odds.hpp"
#include "pyglue/pybind.hpp"

namespace orvanta::analysis::args {

inline std::string shown(const py::handle& value) { return py::repr(value).cast<std::string>(); }

[[noreturn]] inline void refuse(const std::string& setting, const py::handle& value, const std::string& reason) {
    throw py::value_error(setting + "=" + shown(value) + ": " + setting + " " + reason);
}

inline std::string type_name(const py::handle& value) {
    return std::string(py::str(py::type::handle_of(value).attr("__name__")));
}

inline double number(const char* setting, const py::handle& value, bool& is_int) {
    if (PyBool_Check(value.ptr())) refuse(setting, value, "must be a number, not a bool");
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0 || v >= (1LL << 52) || v <= -(1LL << 52)) {
            refuse(setting, value, "is too large for the analysis (at most 1e9)");
        }
        is_int = true;
        return static_cast<double>(v);
    }
    if (PyFloat_Check(value.ptr())) {
        is_int = false;
        const double v = PyFloat_AsDouble(value.ptr());
        return v == 0.0 ? 0.0 : v;
    }
    throw py::type_error(std::string(setting) + " must be an int or a float, not " + type_name(value));
}

inline sim::Money money(const char* setting, const py::handle& value) {
    bool is_int = false;
    const double v = number(setting, value, is_int);
    return sim::Money{v, is_int};
}

inline std::optional<double> table_limit(const py::handle& value) {
    if (value.is_none()) return std::nullopt;
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
        const double v = PyLong_AsDouble(value.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::numeric_limits<double>::max();  // past every stake
        }
        return v;
    }
    bool is_int = false;
    return number("table_limit", value, is_int);
}

/// The four amounts and the table limit, checked as the exact odds check them.
struct Amounts {
    py::object base_unit, initial_balance, goal, max_loss, table_limit;

    Settings settings() const {
        Settings s;
        s.base_unit = money("base_unit", base_unit);
        s.initial_balance = money("initial_balance", initial_balance);
        s.goal = money("goal", goal);
        s.max_loss = money("max_loss", max_loss);
        s.table_limit = args::table_limit(table_limit);
        return s;
    }

    /// Raises the ValueError for what `check` finds (`multipliers` names their object).
    void refuse_problem(const Problem& problem, const py::handle& multipliers = py::none()) const {
        if (problem.setting.empty()) return;
        const py::handle value = problem.setting == "base_unit"         ? base_unit
                                 : problem.setting == "initial_balance" ? initial_balance
                                 : problem.setting == "goal"            ? goal
                                 : problem.setting == "max_loss"        ? max_loss
                                 : problem.setting == "multipliers"     ? multipliers
                                                                        : table_limit;
        refuse(problem.setting, value, problem.reason);
    }
};

/// Runs `work(stop)` without the interpreter's lock; every few milliseconds the lock is taken
/// back for a moment to see whether Ctrl-C was pressed, which stops the work (`Stopped`) and
/// raises KeyboardInterrupt here.
template <class Work>
void without_lock(Work work) {
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        const StopRequest stop = [&]() {
            const auto now = Clock::now();
            if (now - last < std::chrono::milliseconds(5)) return false;
            last = now;
            py::gil_scoped_acquire acquire;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                return true;
            }
            return false;
        };
        try {
            work(stop);
        } catch (const Stopped&) {
            interrupted = true;
        }
    }
    if (interrupted) throw py::error_already_set();
}

}  // namespace orvanta::analysis::args
