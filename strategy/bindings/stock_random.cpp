#include "stock_random.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pyglue/ops.hpp"

namespace orvanta {
namespace {

/// A method looked up on a class, as the import found it.
struct StockAttribute {
    PyObject* owner;
    PyObject* name;  // interned
    PyObject* original;
};

// The names a draw of `randint` goes through (randint -> randrange -> _randbelow ->
// getrandbits) and the state is read and written with, on `random.Random` and on its base.
constexpr std::array kClassNames{"randint",     "randrange", "_randbelow",
                                 "getrandbits", "getstate",  "setstate"};
constexpr std::array kBaseNames{"getrandbits", "getstate", "setstate"};

struct Stock {
    PyObject* module = nullptr;
    PyTypeObject* type = nullptr;
    PyObject* randint = nullptr;
    PyObject* randint_name = nullptr;
    PyObject* base_getstate = nullptr;  // the generator's own state, without gauss_next
    PyObject* base_setstate = nullptr;
    std::array<StockAttribute, kClassNames.size() + kBaseNames.size()> attributes{};
};

// Strong references held for the life of the process (never released: the interpreter may be
// gone when static destructors run). Nothing here is reachable from Python.
Stock& stock() {
    static Stock s;
    return s;
}

PyObject* lookup(PyObject* owner, PyObject* name) {
    // A new reference, or null (with no error pending) when the attribute is missing.
    PyObject* value = PyObject_GetAttr(owner, name);
    if (value == nullptr) PyErr_Clear();
    return value;
}

PyObject* interned(const char* name) {
    PyObject* s = PyUnicode_InternFromString(name);
    if (s == nullptr) throw py::error_already_set();
    return s;
}

/// Whether `function` is one of the `random` module's own methods of `Random` (not a
/// replacement installed before this module was imported). Judged by the names the function
/// was defined under, not by file paths, which a packaged interpreter may change.
bool defined_in_random_class(PyObject* function) {
    if (function == nullptr || !PyFunction_Check(function)) return false;
    PyObject* module = PyFunction_GetModule(function);  // borrowed
    const py::object qualname =
        py::reinterpret_steal<py::object>(PyObject_GetAttrString(function, "__qualname__"));
    if (!qualname) PyErr_Clear();
    return module != nullptr && PyUnicode_Check(module) &&
           PyUnicode_CompareWithASCIIString(module, "random") == 0 && qualname &&
           PyUnicode_Check(qualname.ptr()) &&
           PyUnicode_Tailmatch(qualname.ptr(), py::str("Random.").ptr(), 0, PY_SSIZE_T_MAX, -1) ==
               1;
}

/// Whether `method` is a method of the C generator type `base` itself.
bool native_method_of(PyObject* method, PyTypeObject* base) {
    return method != nullptr && Py_TYPE(method) == &PyMethodDescr_Type &&
           PyDescr_TYPE(method) == base;
}

}  // namespace

void choose_simd_paths() {
    const py::object request =
        py::module_::import("os").attr("environ").attr("get")("ORVANTA_SIMD", "");
    active_paths() = requested_paths(detected_paths(), request.cast<std::string>());
}

void remember_stock_random(py::handle random_module) {
    Stock& s = stock();
    py::object type = random_module.attr("Random");
    if (!PyType_Check(type.ptr())) throw py::type_error("random.Random is not a class");
    s.module = py::reinterpret_borrow<py::object>(random_module).release().ptr();
    s.type = reinterpret_cast<PyTypeObject*>(type.release().ptr());
    auto* base = reinterpret_cast<PyObject*>(s.type->tp_base);
    std::size_t i = 0;
    for (const char* name : kClassNames) {
        PyObject* key = interned(name);
        s.attributes[i++] = {reinterpret_cast<PyObject*>(s.type), key,
                             lookup(reinterpret_cast<PyObject*>(s.type), key)};
    }
    for (const char* name : kBaseNames) {
        PyObject* key = interned(name);
        s.attributes[i++] = {base, key, lookup(base, key)};
    }
    // Only what the standard library defines counts as stock: the Python methods of
    // `random.Random`, the rest from the C generator type `_random.Random`.
    bool genuine = std::string_view(s.type->tp_base->tp_name) == "_random.Random";
    for (const StockAttribute& a : s.attributes) {
        if (a.original == nullptr) {
            genuine = false;
        } else if (a.owner == base || Py_TYPE(a.original) == &PyMethodDescr_Type) {
            genuine = genuine && native_method_of(a.original, s.type->tp_base);
        } else {
            genuine = genuine && defined_in_random_class(a.original);
        }
    }
    s.randint_name = s.attributes[0].name;
    s.randint = genuine ? s.attributes[0].original : nullptr;  // null: never native draws
    s.base_getstate = s.attributes[kClassNames.size() + 1].original;
    s.base_setstate = s.attributes[kClassNames.size() + 2].original;
}

py::object stock_generator(py::handle random_now) {
    const Stock& s = stock();
    if (s.module == nullptr || random_now.ptr() != s.module || s.randint == nullptr) return {};
    const py::object bound = py::reinterpret_steal<py::object>(lookup(s.module, s.randint_name));
    if (!bound || !PyMethod_Check(bound.ptr()) || PyMethod_Function(bound.ptr()) != s.randint) {
        return {};
    }
    PyObject* generator = PyMethod_Self(bound.ptr());
    if (Py_TYPE(generator) != s.type) return {};
    for (const StockAttribute& a : s.attributes) {
        const py::object now = py::reinterpret_steal<py::object>(lookup(a.owner, a.name));
        if (a.original == nullptr || now.ptr() != a.original) return {};
    }
    const py::object dict =
        py::reinterpret_steal<py::object>(PyObject_GenericGetDict(generator, nullptr));
    if (!dict) throw py::error_already_set();
    for (const StockAttribute& a : s.attributes) {
        const int found = PyDict_Contains(dict.ptr(), a.name);
        if (found < 0) throw py::error_already_set();
        if (found != 0) return {};
    }
    return py::reinterpret_borrow<py::object>(generator);
}

GeneratorState::GeneratorState(py::handle generator)
    : generator_(py::reinterpret_borrow<py::object>(generator)) {
    const Stock& s = stock();
    if (s.base_getstate == nullptr) throw py::value_error("the random module is not known");
    const py::object state = pyglue::steal(PyObject_CallOneArg(s.base_getstate, generator.ptr()));
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != kMtWords + 1) {
        throw py::value_error("unexpected generator state");
    }
    for (std::size_t i = 0; i < kMtWords; ++i) {
        PyObject* word = PyTuple_GET_ITEM(state.ptr(), static_cast<Py_ssize_t>(i));
        words_.words[i] = static_cast<std::uint32_t>(PyLong_AsUnsignedLong(word));
    }
    words_.index = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(state.ptr(), kMtWords)));
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    if (words_.index < 0 || words_.index > kMtWords)
        throw py::value_error("unexpected generator state");
}

void GeneratorState::write(const MtState& words) const {
    py::tuple internal(kMtWords + 1);
    for (std::size_t i = 0; i < kMtWords; ++i) {
        PyObject* word = PyLong_FromUnsignedLong(words.words[i]);
        if (word == nullptr) throw py::error_already_set();
        internal[i] = py::reinterpret_steal<py::object>(word);
    }
    internal[kMtWords] = py::int_(words.index);
    pyglue::steal(PyObject_CallFunctionObjArgs(stock().base_setstate, generator_.ptr(),
                                               internal.ptr(), nullptr));
}

}  // namespace orvanta
