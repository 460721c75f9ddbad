/*
 * Runs a module's body at most once per spec name, caching the module only after success, and
 * reports failures as a Python error with -1.
 */
#include "pyglue/module.hpp"

#include "pyglue/function.hpp"

namespace pyglue {

int exec_module(PyObject* module, ModuleBody body) noexcept {
    try {
        py::detail::ensure_internals();
        auto m = py::reinterpret_borrow<py::module_>(module);
        if (py::detail::get_cached_module(m.attr("__spec__").attr("name")) == nullptr) {
            body(m);
            py::detail::cache_completed_module(m);
        }
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace pyglue
