// Settings for the analysis tests: amounts as the interpreter's ints or floats, the simulator's
// rules.
#pragma once

#include <optional>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis::testing {

inline sim::Money i(double v) { return {v, true}; }
inline sim::Money f(double v) { return {v, false}; }

inline Settings simulator(sim::Money base, sim::Money balance, sim::Money goal, sim::Money loss) {
    return Settings{base, balance, goal, loss, std::nullopt, std::nullopt};
}

}  // namespace orvanta::analysis::testing
