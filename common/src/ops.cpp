/*
 * Looks up built-in names and raises Python errors from C++, with both failures leaving as
 * error_already_set.
 */
#include "pyglue/ops.hpp"

#include <string>

namespace pyglue {

py::object builtin(const char* name) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* value = builtins != nullptr ? PyDict_GetItemString(builtins, name) : nullptr;
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

void raise(PyObject* type, std::string_view message) {
    // The copy supplies the terminating null that PyErr_SetString needs and a string_view may
    // lack.
    const std::string text(message);
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

}  // namespace pyglue
