// Operations on Python objects with exactly the interpreter's semantics.
//
// Each helper does what the corresponding Python expression does: `add(a, b)` is `a + b`,
// `lt(a, b)` is the truth value of `a < b` (the comparison's result object tested for truth,
// so no identity shortcut), and so on. Errors come back as py::error_already_set.
#pragma once

#include <string_view>

#include "pyglue/pybind.hpp"

namespace pyglue {

/// Takes ownership of a new reference, or throws the pending Python error for a null one.
inline py::object steal(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object inplace_add(py::handle a, py::handle b) {
    return steal(PyNumber_InPlaceAdd(a.ptr(), b.ptr()));
}
inline py::object sub(py::handle a, py::handle b) {
    return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}
inline py::object mul(py::handle a, py::handle b) {
    return steal(PyNumber_Multiply(a.ptr(), b.ptr()));
}
inline py::object truediv(py::handle a, py::handle b) {
    return steal(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}

/// `bool(o)`.
inline bool truth(py::handle o) {
    const int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

/// The result object of a rich comparison, `a <op> b`.
inline py::object compare_object(py::handle a, py::handle b, int op) {
    return steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

/// The truth of a rich comparison, as an `if a <op> b:` statement sees it.
inline bool compare(py::handle a, py::handle b, int op) { return truth(compare_object(a, b, op)); }
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
inline bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }
inline bool eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
inline bool ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

/// `item in container`.
inline bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

/// `o[index]` for a Python int index.
inline py::object item(py::handle o, Py_ssize_t index) {
    return steal(PyObject_GetItem(o.ptr(), py::int_(index).ptr()));
}

/// A built-in (`print`, `open`, `max`, ...) as the running interpreter has it now.
py::object builtin(const char* name);

/// Raises `type(message)`: sets the Python error and throws it as py::error_already_set.
[[noreturn]] void raise(PyObject* type, std::string_view message);

}  // namespace pyglue
