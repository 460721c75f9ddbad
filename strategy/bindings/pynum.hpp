// Money arithmetic on Python objects, as the interpreter does it.
#pragma once

#include <type_traits>

#include "orvanta/rules.hpp"
#include "pyglue/ops.hpp"

namespace orvanta {

/// round(x, 2) of the interpreter: natively for an exact float, unchanged for an exact int,
/// through the built-in `round` for everything else.
py::object round2(py::handle x);

/// Whether a base unit's first stake, round(8 * base_unit, 2), equals zero. A session at a
/// zero stake never moves its balance, so it would never end.
bool stake_rounds_to_zero(py::handle base_unit, py::object* stake = nullptr);

/// Raises ValueError naming a base unit whose stake rounds to zero.
[[noreturn]] void refuse_zero_stake(py::handle base_unit, py::handle stake);

/// The amounts one round places on each dozen and on each corner, rounded to cents.
struct BetAmounts {
    py::object dozen;
    py::object corner;
};

/// A round at the mark: round(3 * base_unit, 2) a dozen, round(base_unit, 2) a corner.
BetAmounts bet_amounts_at_mark(py::handle base_unit);

/// A round after a loss: round(3 * stake / 8, 2) a dozen, round(stake / 8, 2) a corner.
BetAmounts bet_amounts_after_loss(py::handle stake);

/// The rule book's number policy on Python objects: each operation is the interpreter's own,
/// on the objects as they are. A threshold may be given as a function that makes it, called
/// where the comparison needs it: after the operand before it, as the interpreter evaluates
/// `balance - bet_amount >= initial_balance - max_loss` left to right at every test.
struct ObjectPolicy {
    template <class T>
    static py::object value(const T& x) {
        if constexpr (std::is_base_of_v<py::handle, T>) {  // an object (callable or not)
            return py::reinterpret_borrow<py::object>(x);
        } else {  // a function that makes it
            return x();
        }
    }
    static py::object round2(py::handle x) { return orvanta::round2(x); }
    static py::object plus(py::handle a, py::handle b) { return pyglue::add(a, b); }
    static py::object minus(py::handle a, py::handle b) { return pyglue::sub(a, b); }
    static py::object times(int k, py::handle x) { return pyglue::mul(py::int_(k), x); }
    static py::object times(py::handle k, py::handle x) { return pyglue::mul(k, x); }
    template <int D>
    static py::object divide(py::handle x) {
        return pyglue::truediv(x, py::int_(D));
    }
    template <class B>
    static bool less(py::handle a, const B& b) {
        return pyglue::lt(a, value(b));
    }
    template <class B>
    static bool at_least(py::handle a, const B& b) {
        return pyglue::ge(a, value(b));
    }
    template <class B>
    static bool at_most(py::handle a, const B& b) {
        return pyglue::le(a, value(b));
    }
    static bool is_zero(py::handle x) { return pyglue::eq(x, py::int_(0)); }
};

using ObjectRules = rules::SessionRules<ObjectPolicy>;

}  // namespace orvanta
