// Session settings taken from Python objects as every analysis reads them: what the
// interpreter takes as an int (`operator.index`) or a float (`float()`; a bool is refused), a
// table limit of None or a number, and the check of `check` reported as a ValueError naming
// the setting; the work run without the interpreter's lock.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "orvanta_analysis/odds.hpp"
#include "pyglue/pybind.hpp"

namespace orvanta::analysis::args {

inline std::string shown(const py::handle& value) { return py::repr(value).cast<std::string>(); }

[[noreturn]] inline void refuse(const std::string& setting, const py::handle& value,
                                const std::string& reason) {
    throw py::value_error(setting + "=" + shown(value) + ": " + setting + " " + reason);
}

inline std::string type_name(const py::handle& value) {
    return std::string(py::str(py::type::handle_of(value).attr("__name__")));
}

/// What the interpreter takes as an int (`operator.index`: int, numpy's ints) as an int
/// object; nothing for anything else (a float, numpy's bool, a str).
inline py::object as_int(const py::handle& value) {
    if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        return py::object();
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(index);
}

/// Whether `float(value)` is the value's own float: a float, or a number type with
/// `__float__` (numpy's floats); a str, which float() would parse, is not.
inline bool has_float(const py::handle& value) {
    if (PyFloat_Check(value.ptr())) return true;
    const PyNumberMethods* methods = Py_TYPE(value.ptr())->tp_as_number;
    // numpy's bool has a float() but is a truth value, as a bool is.
    const std::string name = Py_TYPE(value.ptr())->tp_name;
    const bool truth = name == "numpy.bool" || name == "numpy.bool_";
    return !PyBool_Check(value.ptr()) && !truth && methods != nullptr &&
           methods->nb_float != nullptr && !PyIndex_Check(value.ptr());
}

/// An int or a float as the interpreter's money value: what `operator.index` takes as an int,
/// what `float()` takes as a float. Bools are refused: here they are not numbers.
inline double number(const char* setting, const py::handle& value, bool& is_int) {
    if (PyBool_Check(value.ptr())) refuse(setting, value, "must be a number, not a bool");
    if (const py::object index = as_int(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (overflow != 0 || v >= (1LL << 52) || v <= -(1LL << 52)) {
            refuse(setting, value, "is too large for the analysis (at most 1e9)");
        }
        is_int = true;
        return static_cast<double>(v);
    }
    if (has_float(value)) {
        is_int = false;
        const double v = PyFloat_AsDouble(value.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return v == 0.0 ? 0.0 : v;  // -0.0 is the zero it equals
    }
    throw py::type_error(std::string(setting) + " must be an int or a float, not " +
                         type_name(value));
}

/// A count or a seed: what the interpreter takes as an int (`operator.index`), bools aside,
/// from 0 to below 2**63.
inline std::uint64_t count(const char* name, const py::handle& value) {
    const py::object index = type_name(value) == "bool" ? py::object() : as_int(value);
    if (!index) {
        throw py::type_error(std::string(name) + " must be an int, not " + type_name(value));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < 0) refuse(name, value, "must be a non-negative int below 2**63");
    return static_cast<std::uint64_t>(v);
}

/// The most threads an analysis starts.
inline constexpr std::uint64_t kMaxThreads = 1024;

/// A thread count: a count (0: one per core the process may run on) of at most kMaxThreads.
inline unsigned threads(const py::handle& value) {
    const std::uint64_t n = count("threads", value);
    if (n > kMaxThreads) refuse("threads", value, "must be at most " + std::to_string(kMaxThreads));
    return static_cast<unsigned>(n);
}

/// A flag by its truth value, as the interpreter's `if` takes it.
inline bool truth(const py::handle& value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

/// An int taken as a double (a big one may round; past the double's range, nothing).
inline std::optional<double> int_as_double(const py::object& index) {
    const double v = PyLong_AsDouble(index.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

inline sim::Money money(const char* setting, const py::handle& value) {
    bool is_int = false;
    const double v = number(setting, value, is_int);
    return sim::Money{v, is_int};
}

/// A table limit: None for none, an int past the double's range past every stake.
inline std::optional<double> table_limit(const py::handle& value) {
    if (value.is_none()) return std::nullopt;
    if (const py::object index = as_int(value)) {
        return int_as_double(index).value_or(std::numeric_limits<double>::max());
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

/// Hands the memory the work freed back to the system: the allocator keeps the pages of
/// every thread's arena otherwise, so that a process that ran a large analysis on many threads
/// would go on holding it.
inline void return_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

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
        } catch (...) {
            return_memory();
            throw;
        }
        return_memory();
    }
    if (interrupted) throw py::error_already_set();
}

}  // namespace orvanta::analysis::args
