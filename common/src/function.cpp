/*
 * Supports the exported functions around their bodies: arguments are bound first, names are looked
 * up while the body runs, and a C++ exception is turned into a Python error on the way out. The
 * steps communicate through the interpreter's pending error, so the error has to be set before a
 * traceback entry can be added to it. All of it needs the GIL.
 */
#include "pyglue/function.hpp"

#include <frameobject.h>

#include <new>
#include <string>
#include <vector>

namespace pyglue {

py::object Namespace::get(const char* name) const {
    // This look-up suppresses its own errors, so null simply means not found and the built-ins are
    // tried next.
    PyObject* value = PyDict_GetItemString(globals_.ptr(), name);  // borrowed
    if (value == nullptr) {
        PyObject* builtins = PyEval_GetBuiltins();
        value = builtins != nullptr ? PyDict_GetItemString(builtins, name) : nullptr;
    }
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    // The dictionary's reference is only borrowed; taking one keeps the object alive if the name
    // is rebound during the call.
    return py::reinterpret_borrow<py::object>(value);
}

bool Namespace::binds(const char* name, py::handle object) const {
    // Compares identity, not equality, and skips the built-ins; an unbound name gives null, which
    // matches no real object.
    return PyDict_GetItemString(globals_.ptr(), name) == object.ptr();
}

namespace {

[[noreturn]] void type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    throw py::error_already_set();
}

std::string quoted_list(const std::vector<std::string>& names) {
    // 'a' / 'a' and 'b' / 'a', 'b', and 'c', as the interpreter writes them.
    const std::size_t count = names.size();
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += count == 2 ? " and " : (i + 1 == count ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

/// Whether keyword `key` (a str, or a subclass of it) names parameter `param`, compared as the
/// interpreter compares them: code points for an exact str, the subclass's own `==` otherwise.
bool keyword_matches(PyObject* key, const char* param) {
    if (PyUnicode_CheckExact(key)) return PyUnicode_CompareWithASCIIString(key, param) == 0;
    const py::str name(param);
    // A subclass may run its own Python code here, so the comparison can raise.
    const int equal = PyObject_RichCompareBool(key, name.ptr(), Py_EQ);
    if (equal < 0) throw py::error_already_set();
    return equal != 0;
}

}  // namespace

void bind_arguments(const char* function_name, std::span<const char* const> params,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out) {
    const std::string fn = std::string(function_name) + "()";
    const auto n = static_cast<Py_ssize_t>(params.size());

    // Null in `out` means not yet filled, so the caller must pass it zeroed. Surplus positional
    // values are left out because there is no slot for them; they are reported further down.
    for (Py_ssize_t i = 0; i < nargs && i < n; ++i) out[static_cast<std::size_t>(i)] = args[i];

    // Keywords are matched before the positional count is checked, as the interpreter does.
    // A keyword is compared as the str object it is, never through UTF-8: a name holding a lone
    // surrogate is an unknown keyword, not an encoding error.
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // An index equal to the parameter count means no match so far, and it also keeps the inner
        // loop going.
        std::size_t index = params.size();
        for (std::size_t j = 0; j < params.size() && index == params.size(); ++j) {
            if (keyword_matches(key, params[j])) index = j;
        }
        if (index == params.size()) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                         function_name, key);
            throw py::error_already_set();
        }
        // The slot may have been filled by a positional value or by an earlier keyword.
        if (out[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'",
                         function_name, key);
            throw py::error_already_set();
        }
        // Keyword values follow the positional ones: for f(1, b=2), nargs is 1 and the first
        // keyword's value is args[1].
        out[index] = args[nargs + k];
    }

    // Three values for two parameters give "f() takes 2 positional arguments but 3 were given".
    if (nargs > n) {
        type_error(fn + " takes " + std::to_string(n) + " positional argument" +
                   (n == 1 ? "" : "s") + " but " + std::to_string(nargs) +
                   (nargs == 1 ? " was" : " were") + " given");
    }

    // Collects every gap before raising, so one message names them all.
    std::vector<std::string> missing;
    for (std::size_t j = 0; j < params.size(); ++j) {
        if (out[j] == nullptr) missing.emplace_back(params[j]);
    }
    if (!missing.empty()) {
        type_error(fn + " missing " + std::to_string(missing.size()) +
                   " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                   quoted_list(missing));
    }
}

void set_error_from_current_exception() noexcept {
    try {
        // Rethrowing lets the handlers sort the exception by type. The specific ones must come
        // first, since they too derive from std::exception and would otherwise all become
        // SystemError.
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

void add_traceback_entry(const char* qualified_name, const char* file, int line,
                         PyObject* globals) {
#if PY_VERSION_HEX >= 0x030C0000
    // The error is set aside because the code and frame objects below should be created with none
    // pending; it is put back before the entry is added.
    PyObject* exc = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
#endif
    // An empty code object that is never executed: it only carries the file, name and line that
    // the traceback shows.
    PyCodeObject* code = PyCode_NewEmpty(file, qualified_name, line);
    PyFrameObject* frame =
        code != nullptr ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    // A failure to build the entry must not replace the exception being reported.
    PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    PyErr_Restore(type, value, tb);
#endif
    // PyTraceBack_Here extends the pending exception's traceback. Without a frame the exception
    // goes on with no entry.
    if (frame != nullptr) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
}

py::error_already_set current_error() {
    // The constructor below takes over the pending Python error, so one must be set first.
    set_error_from_current_exception();
    return py::error_already_set();
}

std::string text_signature(const char* name, std::span<const char* const> params) {
    std::string sig = std::string(name) + "(";
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) sig += ", ";
        sig += params[i];
    }
    // The interpreter recognises a signature only by this exact ending; the caller appends the
    // readable text after it.
    return sig + ")\n--\n\n";
}

}  // namespace pyglue
