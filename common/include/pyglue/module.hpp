// PYGLUE_MODULE(name, m) { ... }: the module's entry point and execution slot.
//
// Like PYBIND11_MODULE (multi-phase initialisation, so `__file__` and the other spec attributes
// are set before the body runs; a completed module is reused by a later import), except that
// an exception raised by the body fails the import unchanged, as a failing statement in a
// Python module's body would, instead of being wrapped in an ImportError.
#pragma once

#include "pyglue/pybind.hpp"

namespace pyglue {

using ModuleBody = void (*)(py::module_&);

/// Runs `body` on the module object being initialised; 0, or -1 with the body's error set.
int exec_module(PyObject* module, ModuleBody body) noexcept;

}  // namespace pyglue

#define PYGLUE_MODULE(name, variable)                                               \
    PYBIND11_MODULE_PYINIT(name)                                                    \
    static void PYBIND11_CONCAT(pyglue_body_, name)(::pybind11::module_&);          \
    int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject * module) {                  \
        return ::pyglue::exec_module(module, &PYBIND11_CONCAT(pyglue_body_, name)); \
    }                                                                               \
    void PYBIND11_CONCAT(pyglue_body_, name)(::pybind11::module_ & (variable))
