// The interpreter's round(x, 2) for a float, computed natively.
//
// The interpreter rounds the exact binary value of x to two decimals, half to even, and returns
// the float nearest to that decimal. Natively: p = x * 100 rounded, e its exact residual (fma),
// n = p rounded to an integer half to even; p - n is exact, and only when it is exactly one half
// can the residual e move the true value x * 100 off the tie, which moves n by one. The result
// n / 100 is one correctly rounded division. Needs round-to-nearest and no value-changing
// optimisations (no fast-math, no contraction).
#pragma once

#include <cmath>
#include <optional>

namespace orvanta {

/// Finite magnitudes from here on are already integers: round returns them unchanged.
inline constexpr double kRoundUnchangedFrom = 4503599627370496.0;  // 2**52
/// Below this magnitude x * 100 stays well inside the range where p - n is exact.
inline constexpr double kRoundNativeBelow = 22517998136852.48;  // 2**51 / 100

/// round(x, 2) as the interpreter computes it, or nothing for the few magnitudes in
/// [2**51 / 100, 2**52) where the caller must ask the interpreter.
inline std::optional<double> round2(double x) {
    const double magnitude = std::fabs(x);
    if (!(magnitude < kRoundNativeBelow)) {  // also inf and nan
        if (!(magnitude < kRoundUnchangedFrom)) return x;
        return std::nullopt;
    }
    const double p = x * 100.0;
    const double e = std::fma(x, 100.0, -p);
    double n = std::nearbyint(p);
    const double d = p - n;
    // p = n + d. On a tie of p (|d| one half, n the even neighbour) the residual decides:
    // the true value lies past the tie, away from n, only when e points away from n.
    if (d == 0.5 && e > 0.0) {
        n += 1.0;
    } else if (d == -0.5 && e < 0.0) {
        n -= 1.0;
    }
    if (n == 0.0) return std::copysign(0.0, x);
    return n / 100.0;
}

}  // namespace orvanta
