// The interpreter's money values natively, and the same values in whole cents.
//
// Every money value is what the interpreter would hold: an int or a float. An int is kept as a
// double holding an integral value of magnitude below 2**52, so it is exact, the sum or
// difference of two of them is exact, and a comparison with a float is exact (the interpreter
// compares an int with a float exactly, too). A float is the double itself; float operations
// are the same IEEE operations the interpreter performs, inf and nan included. round(x, 2) is
// the exact native form of `pyround.hpp`. Where a value would leave that range (an int of 2**52
// or more, a float that the native rounding must leave to the interpreter), the operation
// gives nothing: the caller leaves that step to the interpreter's objects. `MoneyPolicy` is
// the rule book's policy over these values.
//
// A float that came out of round(x, 2) is exactly n / 100 (the double nearest to it) for an
// integer n; while every amount is below 2**40 cents, the interpreter's roundings of a spin
// have closed forms in cents, proved at `CentsPolicy`, which keeps the dependency chain from
// one spin to the next down to integer additions.
#pragma once

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "orvanta/pyround.hpp"
#include "orvanta/rules.hpp"

namespace orvanta::sim {

/// An interpreter money value: an int (integral, magnitude below 2**52) or a float.
struct Money {
    double value = 0.0;
    bool is_int = false;
    friend bool operator==(const Money&, const Money&) = default;
};

/// Ints at or above this magnitude are left to the interpreter.
inline constexpr double kIntLimit = 4503599627370496.0;  // 2**52

inline std::optional<Money> int_money(double v) {
    if (!(std::fabs(v) < kIntLimit)) return std::nullopt;
    return Money{v, true};
}

/// round(x, 2).
inline std::optional<Money> rounded(Money x) {
    if (x.is_int) return x;
    if (const auto r = round2(x.value)) return Money{*r, false};
    return std::nullopt;
}

/// a - b and a + b: int with int stays int, anything with a float is a float.
inline std::optional<Money> minus(Money a, Money b) {
    if (a.is_int && b.is_int) return int_money(a.value - b.value);
    return Money{a.value - b.value, false};
}
inline std::optional<Money> plus(Money a, Money b) {
    if (a.is_int && b.is_int) return int_money(a.value + b.value);
    return Money{a.value + b.value, false};
}

/// k * x for a small int k.
inline std::optional<Money> times(int k, Money x) {
    if (x.is_int) return int_money(k * x.value);
    return Money{k * x.value, false};
}

/// x / d for a small int d: the true division always gives a float (an int below 2**53
/// divides exactly as its double does, correctly rounded).
inline Money divided(Money x, int d) { return Money{x.value / d, false}; }

/// The rule book on the interpreter's values: an amount is a value, or nothing where a step
/// left the native range (and every step from nothing gives nothing). Comparisons are on the
/// values themselves and need both of them.
struct MoneyPolicy {
    using Amount = std::optional<Money>;
    static Amount round2(const Amount& x) { return x ? rounded(*x) : std::nullopt; }
    static Amount plus(const Amount& a, const Amount& b) {
        return a && b ? sim::plus(*a, *b) : std::nullopt;
    }
    static Amount minus(const Amount& a, const Amount& b) {
        return a && b ? sim::minus(*a, *b) : std::nullopt;
    }
    static Amount times(int k, const Amount& x) { return x ? sim::times(k, *x) : std::nullopt; }
    template <int D>
    static Amount divide(const Amount& x) {
        return x ? Amount{divided(*x, D)} : std::nullopt;
    }
    static bool less(const Amount& a, const Amount& b) { return a && b && a->value < b->value; }
    static bool at_least(const Amount& a, const Amount& b) {
        return a && b && a->value >= b->value;
    }
    static bool at_most(const Amount& a, const Amount& b) { return a && b && a->value <= b->value; }
    static bool is_zero(const Amount& x) { return x && x->value == 0.0; }
};

using MoneyRules = rules::SessionRules<MoneyPolicy>;

/// Amounts below this many cents (about 1.1e10 in money) take the cents loop.
inline constexpr std::int64_t kCentsLimit = std::int64_t{1} << 40;

/// The cents n of a float that is exactly the double nearest to n / 100, else nothing.
inline std::optional<std::int64_t> exact_cents(double v) {
    if (!(std::fabs(v) < static_cast<double>(kCentsLimit) / 100.0)) return std::nullopt;
    // For such a float v * 100 lies within a millionth of n, so rounding it half away from
    // zero finds n; for any other float the check below fails whatever integer is found.
    const double c = v * 100.0;
    const auto n = static_cast<std::int64_t>(c < 0.0 ? c - 0.5 : c + 0.5);
    if (std::bit_cast<std::uint64_t>(static_cast<double>(n) / 100.0) !=
        std::bit_cast<std::uint64_t>(v)) {
        return std::nullopt;  // not a two-decimal float (or -0.0)
    }
    return n;
}

/// The cents of an int or an exactly two-decimal float amount.
inline std::optional<std::int64_t> money_cents(Money m) {
    if (m.is_int) {
        if (!(std::fabs(m.value) * 100.0 < static_cast<double>(kCentsLimit))) return std::nullopt;
        return static_cast<std::int64_t>(m.value) * 100;
    }
    return exact_cents(m.value);
}

/// The interpreter's value of n cents: the float nearest to n / 100, which is the int n / 100
/// itself when n is a multiple of 100.
inline double cents_value(std::int64_t n) { return static_cast<double>(n) / 100.0; }

/// Integer bounds around 100 * x for a comparison of an amount in cents with the double x:
/// an amount at or below `below` is certainly below x, one at or above `above` certainly
/// above it (even after a float subtraction's tiny error), and in between the doubles decide.
struct CentsBounds {
    std::int64_t below;
    std::int64_t above;
};

inline CentsBounds cents_bounds(double x) {
    constexpr std::int64_t kLowest = INT64_MIN, kHighest = INT64_MAX;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (x == kInf) return {kHighest, kHighest};
    if (x == -kInf) return {kLowest, kLowest};
    // nan, and magnitudes past the cents range: the doubles decide every time.
    if (!(std::fabs(x) < static_cast<double>(kCentsLimit) / 100.0)) return {kLowest, kHighest};
    const double c = x * 100.0;
    return {static_cast<std::int64_t>(std::floor(c)) - 2,
            static_cast<std::int64_t>(std::ceil(c)) + 2};
}

/// The rule book in whole cents: an amount is a count of cents n, standing for the
/// interpreter's value n / 100 (an int, or the float nearest to it).
///
/// Why the closed forms are exact: let a = n / 100 and b = m / 100 as doubles (each within half
/// an ulp of the decimal, exact for an int; every value of the spin stays below 2**36, where an
/// ulp is at most 2**-16).
/// * round(a - b, 2): the computed a - b is within 1.5 ulp (far below 0.005) of (n - m) / 100,
///   so it rounds to n - m cents. Equal n and m give a - b = +0.0 exactly, as n - m = 0 does.
///   Two ints give the int n - m exactly.
/// * round(a + 9 * (b / 8), 2): b / 8 is exact; the computed sum is within about 3 ulp (far
///   below 1/8 cent) of (n + 9m/8) / 100. With 9m = 8q + r (0 <= r < 8) the true value is
///   n + q + r/8 cents: below a half for r < 4, above for r > 4, so it rounds to n + q or
///   n + q + 1 (`hit_step`). Only r = 4 is an exact half, where the double's own error
///   decides, and a zero result may carry a sign: those are computed with the doubles.
/// * round(2 * b, 2) is 2m cents (2 * b is exact and nearest to 2m / 100); for an int, 2m.
/// * n -> n / 100 is strictly increasing here, so comparing cents compares the values, and an
///   int amount k is 100k cents exactly.
/// * The loop tests are decided in cents away from their bounds (`CentsBounds`), and on the
///   doubles a and b themselves, the interpreter's values, near them.
struct CentsPolicy {
    using Amount = std::int64_t;
    /// a - b before its rounding: round(a - b, 2) is a - b cents, and a comparison near a
    /// bound is decided on the doubles a - b.
    struct Difference {
        std::int64_t a, b;
    };
    /// An amount in eighths of a cent: a stake divided by 8, and a sum with it.
    struct Eighths {
        std::int64_t v;
    };
    /// A double that amounts are compared with (the goal's or the floor's), with its bounds.
    struct Threshold {
        CentsBounds bounds;
        double value;
    };
    static Threshold threshold(double x) { return {cents_bounds(x), x}; }

    static constexpr std::int64_t round2(std::int64_t n) { return n; }
    static constexpr std::int64_t round2(Difference d) { return d.a - d.b; }
    /// Half a cent or more up, less down; the exact half (`is_half`) is left to the doubles.
    static constexpr std::int64_t round2(Eighths e) { return (e.v >> 3) + ((e.v & 7) > 4 ? 1 : 0); }
    static constexpr bool is_half(Eighths e) { return (e.v & 7) == 4; }

    static constexpr Difference minus(std::int64_t a, std::int64_t b) { return {a, b}; }
    static constexpr Eighths plus(std::int64_t a, Eighths e) { return {8 * a + e.v}; }
    static constexpr std::int64_t times(int k, std::int64_t m) { return k * m; }
    static constexpr Eighths times(int k, Eighths e) { return {k * e.v}; }
    template <int D>
    static constexpr Eighths divide(std::int64_t m) {
        static_assert(D == 8, "in cents, only the stake's eighths are exact");
        return {m};
    }

    static bool less(std::int64_t n, const Threshold& t) {
        return n <= t.bounds.below || (n < t.bounds.above && cents_value(n) < t.value);
    }
    static bool at_least(std::int64_t n, const Threshold& t) {
        return n >= t.bounds.above || (n > t.bounds.below && cents_value(n) >= t.value);
    }
    static bool at_least(Difference d, const Threshold& t) {
        const std::int64_t v = d.a - d.b;
        return v >= t.bounds.above ||
               (v > t.bounds.below && cents_value(d.a) - cents_value(d.b) >= t.value);
    }
    static constexpr bool at_least(std::int64_t a, std::int64_t b) { return a >= b; }
    static constexpr bool at_most(std::int64_t a, std::int64_t b) { return a <= b; }
    static constexpr bool is_zero(std::int64_t n) { return n == 0; }
    /// The greatest n with `less(n, t)`: the doubles decide only between the bounds, so it is
    /// found from the bound below in a few steps. Without bounds (nan, or a threshold past the
    /// cents range) every amount is below a positive threshold and none below the others.
    static std::int64_t highest_below(const Threshold& t) {
        if (t.bounds.below == INT64_MIN && t.bounds.above == INT64_MAX) {
            return t.value > 0.0 ? INT64_MAX - 1 : INT64_MIN;
        }
        std::int64_t n = t.bounds.below;
        while (n < t.bounds.above && less(n + 1, t)) ++n;
        return n;
    }
};

using CentsRules = rules::SessionRules<CentsPolicy>;

/// What a hit at a stake of m cents does to the balance in cents, stake included:
/// round(balance - bet + 9 * (bet / 8), 2) is balance - m + q (+ 1 when r > 4) with 9m = 8q + r,
/// except at the exact half r = 4 (`tie`), which the doubles decide.
struct HitStep {
    std::int64_t on_hit;  // the change of the balance
    bool tie;
    bool runs;  // no tie, a gain, and the stake in the cents range: see `play_in_cents`
};

/// The hit's step from the rules in cents: a balance's whole cents, the stake paid included,
/// pass through the rounding as they are, so from every balance n the hit gives
/// n - m + round(9 * (m / 8)), and the step is what a hit from a paid balance of 0 gives,
/// less the stake.
inline HitStep hit_step(std::int64_t m) {
    const CentsPolicy::Eighths total = CentsRules::hit_total(std::int64_t{0}, m);
    const std::int64_t on_hit = CentsPolicy::round2(total) - m;
    const bool tie = CentsPolicy::is_half(total);
    return {on_hit, tie, !tie && on_hit > 0 && m < kCentsLimit};
}

}  // namespace orvanta::sim
