#include "turns.hpp"

#include <algorithm>
#include <cmath>

#include "pyglue/ops.hpp"

namespace orvanta {
namespace {

using std::chrono::nanoseconds;

// Bounds of the time between turns: a tiny switch interval must not make the native work
// spend its time handing the generator back and forth, a huge one must not delay Ctrl-C.
constexpr nanoseconds kShortestPeriod{20'000};
constexpr nanoseconds kLongestPeriod{25'000'000};

/// A Python function that does nothing: calling it enters the evaluation loop, which serves
/// a thread waiting for the lock and pending signal handlers before the function's body.
PyObject* checkpoint_function() {
    // A strong reference held for the life of the process, never reachable from Python.
    static PyObject* const function = [] {
        const py::object builtins = py::reinterpret_borrow<py::object>(PyEval_GetBuiltins());
        py::dict globals;
        globals["__builtins__"] = builtins;
        const py::object code =
            pyglue::steal(Py_CompileString("lambda: None", "<orvanta checkpoint>", Py_eval_input));
        return pyglue::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()))
            .release()
            .ptr();
    }();
    return function;
}

}  // namespace

nanoseconds InterpreterTurns::checkpoint_period() {
    const py::object interval = py::module_::import("sys").attr("getswitchinterval")();
    const double seconds = PyFloat_AsDouble(interval.ptr());
    if (seconds == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    const double quarter = std::isfinite(seconds) ? seconds * 0.25e9 : 0.0;
    const double bounded = std::clamp(quarter, static_cast<double>(kShortestPeriod.count()),
                                      static_cast<double>(kLongestPeriod.count()));
    return nanoseconds{static_cast<nanoseconds::rep>(bounded)};
}

bool InterpreterTurns::alone() {
    // A thread that asks for the lock, from Python or from native code, has its thread state
    // in the interpreter's list before it waits.
    PyThreadState* first =
        PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(PyThreadState_Get()));
    return first == nullptr || PyThreadState_Next(first) == nullptr;
}

void InterpreterTurns::give() {
    pyglue::steal(PyObject_CallNoArgs(checkpoint_function()));
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    last_ = Clock::now();
    next_ = last_ + period_;
}

}  // namespace orvanta
