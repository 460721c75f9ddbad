// Clean-up of Python objects on the way out of a failing operation.
#pragma once

#include "pyglue/pybind.hpp"

namespace pyglue {

/// Calls `fn`, dropping any Python error it raises: for clean-up while another error is on
/// its way out, which is the one the caller must see.
template <class Fn>
void quietly(Fn fn) noexcept {
    try {
        fn();
    } catch (...) {
        PyErr_Clear();
    }
}

/// Runs `use(file)` and closes the file afterwards, also when `use` raises (the error raised
/// by `use` is the one that propagates), as a `with` block on the file would.
template <class Use>
py::object with_closing(const py::object& file, Use use) {
    py::object result;
    try {
        result = use(file);
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        throw;
    }
    file.attr("close")();
    return result;
}

}  // namespace pyglue
