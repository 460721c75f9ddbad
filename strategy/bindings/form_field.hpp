// A form field as the strategy takes it as a multiplier, on the interpreter's objects: the
// rule of `orvanta/form_fields.hpp` with the interpreter's == and int(). Shared by every
// binding that reads the host's form (header only: each module compiles its own copy).
#pragma once

#include "orvanta/form_fields.hpp"
#include "pyglue/ops.hpp"

namespace orvanta {

/// The interpreter's object for an empty value.
inline py::object empty_field_value(form::EmptyValue v) {
    switch (v) {
        case form::EmptyValue::false_value:
            return py::bool_(false);
        case form::EmptyValue::space:
            return py::str(" ");
        case form::EmptyValue::empty_string:
            return py::str("");
        case form::EmptyValue::none:
            break;
    }
    return py::none();
}

/// 2 for a field left empty, else int(raw) (which raises what int() raises).
inline py::object field_multiplier(const py::object& raw) {
    const bool empty =
        form::left_empty([&](form::EmptyValue v) { return pyglue::eq(raw, empty_field_value(v)); });
    if (empty) return py::int_(form::kEmptyFieldMultiplier);
    return pyglue::steal(PyNumber_Long(raw.ptr()));
}

}  // namespace orvanta
