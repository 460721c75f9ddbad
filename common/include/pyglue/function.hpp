// Exported module functions that behave like plain Python `def` functions.
//
// * Arguments are bound the way the interpreter binds a def whose parameters are all required:
//   positionally or by keyword, with the interpreter's TypeError messages for a wrong argument
//   list, raised before the body runs.
// * The body sees the module namespace through a Namespace, which looks every name up at the
//   moment of use, so a name rebound in the module after import is what the next call uses.
// * A Python exception leaving the body propagates unchanged and gains one traceback entry
//   named `<module>.<function>`.
// * `inspect.signature` works: the docstring starts with the text signature.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "pyglue/pybind.hpp"

namespace pyglue {

/// The globals of a module, looked up name by name at the moment of use.
class Namespace {
  public:
    explicit Namespace(py::dict globals) : globals_(std::move(globals)) {}

    /// The object bound to `name` now: the module's globals first, then the built-ins, as
    /// a name in a function body of the module would resolve. NameError when neither has it.
    [[nodiscard]] py::object get(const char* name) const;

    /// Whether `name` is bound, now, to exactly `object` in the module's globals.
    [[nodiscard]] bool binds(const char* name, py::handle object) const;

    [[nodiscard]] const py::dict& globals() const { return globals_; }

  private:
    py::dict globals_;
};

/// Binds a vectorcall argument list (`nargs` positional values, then one value for each name
/// in `kwnames`) to `params` (ASCII names), every one required, into `out` (borrowed
/// references). Keyword names are compared as str objects, as the interpreter compares them.
/// Raises TypeError, with the interpreter's message, for a wrong argument list.
void bind_arguments(const char* function_name, std::span<const char* const> params,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out);

/// Adds a traceback entry for `qualified_name` to the pending Python exception.
void add_traceback_entry(const char* qualified_name, const char* file, int line, PyObject* globals);

/// Sets the pending Python error for the C++ exception being handled (inside a catch block).
void set_error_from_current_exception() noexcept;

/// The C++ exception being handled (inside a catch block) as a Python error object, translated
/// the way the exported functions report it.
py::error_already_set current_error();

/// `name(p1, p2, ...)\n--\n\n`: the text signature the interpreter reads from a docstring.
std::string text_signature(const char* name, std::span<const char* const> params);

template <std::size_t N>
using Arguments = std::array<py::object, N>;

/// Where an exported function is defined, for its traceback entries.
struct SourceLocation {
    const char* file;
    int line;
};

#define PYGLUE_HERE (::pyglue::SourceLocation{__FILE__, __LINE__})

namespace detail {

/// The static description of one exported function; `Body` (a captureless lambda, so a type
/// of its own) makes each instantiation unique.
template <std::size_t N, class Body>
struct Exported {
    static inline PyMethodDef def{};
    static inline std::array<const char*, N> params{};
    static inline std::string doc;
    static inline std::string qualified;
    static inline SourceLocation where{};

    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) noexcept {
        std::array<PyObject*, N> raw{};
        try {
            bind_arguments(def.ml_name, params, args, nargs, kwnames, raw);
        } catch (...) {
            set_error_from_current_exception();
            return nullptr;  // a wrong argument list: no entry, the body never ran
        }
        PyObject* globals = PyModule_GetDict(module);  // borrowed
        try {
            Arguments<N> bound;
            for (std::size_t i = 0; i < N; ++i) {
                bound[i] = py::reinterpret_borrow<py::object>(raw[i]);
            }
            return Body{}(Namespace(py::reinterpret_borrow<py::dict>(globals)), bound)
                .release()
                .ptr();
        } catch (...) {
            set_error_from_current_exception();
        }
        add_traceback_entry(qualified.c_str(), where.file, where.line, globals);
        return nullptr;
    }
};

}  // namespace detail

/// Defines `name` in module `m` as a plain built-in function of the module. `body` is a
/// captureless lambda `py::object(const Namespace&, Arguments<N>&)`.
template <std::size_t N, class Body>
void def_function(py::module_& m, const char* name, const std::array<const char*, N>& params,
                  const char* doc, SourceLocation where, Body /*body*/) {
    static_assert(std::is_empty_v<Body>, "the body must not capture anything");
    using E = detail::Exported<N, Body>;
    if (E::def.ml_name == nullptr) {  // the description is made once, whatever imports follow
        E::params = params;
        E::doc = text_signature(name, params) + doc;
        E::qualified = py::str(m.attr("__name__")).cast<std::string>() + "." + name;
        E::where = where;
        E::def.ml_name = name;
        E::def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&E::call));
        E::def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        E::def.ml_doc = E::doc.c_str();
    }
    py::object function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&E::def, m.ptr(), m.attr("__name__").ptr()));
    if (!function) throw py::error_already_set();
    m.attr(name) = function;
}

}  // namespace pyglue
