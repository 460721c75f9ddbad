// Money arithmetic on Python objects, as the interpreter does it.
#pragma once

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

}  // namespace orvanta
