/*
 * Turns a base unit or a running stake into cent-rounded bet amounts using Python's own
 * arithmetic, with `round2` as the shared rounding step. The zero test can hand back the stake it
 * computed, which the refusal then quotes.
 */
#include "pynum.hpp"

#include <utility>

#include "orvanta/layouts.hpp"
#include "orvanta/pyround.hpp"

namespace orvanta {

py::object round2(py::handle x) {
    if (PyFloat_CheckExact(x.ptr())) {
        // An empty native result falls through to the built-in `round` below.
        if (const auto r = orvanta::round2(PyFloat_AS_DOUBLE(x.ptr()))) return py::float_(*r);
    } else if (PyLong_CheckExact(x.ptr())) {
        // A bool fails this exact check and goes to the built-in, which returns a plain int.
        return py::reinterpret_borrow<py::object>(x);
    }
    return pyglue::builtin("round")(x, 2);
}

bool stake_rounds_to_zero(py::handle base_unit, py::object* stake) {
    py::object amount = ObjectRules::base_stake(base_unit);
    const bool zero = ObjectRules::zero_stake(amount);
    if (stake != nullptr) *stake = std::move(amount);
    return zero;
}

void refuse_zero_stake(py::handle base_unit, py::handle stake) {
    PyErr_Format(PyExc_ValueError,
                 "base unit %R gives a stake of %R per spin (eight units, rounded to the cent); "
                 "a session at a zero stake never ends",
                 base_unit.ptr(), stake.ptr());
    throw py::error_already_set();
}

BetAmounts bet_amounts_at_mark(py::handle base_unit) {
    py::object dozen = round2(pyglue::mul(py::int_(kDozenUnits), base_unit));
    return {std::move(dozen), round2(base_unit)};
}

BetAmounts bet_amounts_after_loss(py::handle stake) {
    const py::int_ eight(kStakeUnits);
    // Rounding comes last: a stake of 10.0 gives 30.0 / 8 = 3.75 a dozen and 1.25 a corner.
    py::object dozen = round2(pyglue::truediv(pyglue::mul(py::int_(kDozenUnits), stake), eight));
    return {std::move(dozen), round2(pyglue::truediv(stake, eight))};
}

}  // namespace orvanta
