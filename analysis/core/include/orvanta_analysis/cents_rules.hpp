// The rule book on whole cents, as the exact chain and the estimate hold a session's amounts.
//
// Every amount of the chain is a whole number of cents n, standing for the interpreter's value
// n / 100 (the int, or the float nearest to it). Within the cents range the rule book's steps
// have closed forms there (the proof is the cents engine's, `orvanta/session.hpp`): the stake
// paid is n - m cents; a small whole multiple k of a stake is k m cents; a stake's true division
// and its multiples are exact in eighths of a cent, so a balance plus a hit's return rounds to
// the nearest cent, except at an exact half, where the interpreter's doubles decide; comparing
// cents compares the values. The loop's tests compare an amount with the interpreter's own
// doubles (the goal, the floor, the table limit): those are taken on the amounts' doubles
// with `rules::FloatRules`.
#pragma once

#include <cmath>
#include <cstdint>

#include "orvanta/rules.hpp"
#include "orvanta/session.hpp"

namespace orvanta::analysis {

/// The number policy of the rule book in whole cents (amounts not negative, below the cents
/// range).
struct CentsPolicy {
    using Cents = std::int64_t;

    /// count * stake / D cents, unrounded: a stake's true division by D and a multiple of it.
    template <int D>
    struct Share {
        Cents stake;
        Cents count;
    };
    /// base + share, unrounded.
    template <int D>
    struct Sum {
        Cents base;
        Share<D> share;
    };

    /// A whole number of cents is its own rounding.
    static constexpr Cents round2(Cents c) { return c; }
    /// The nearest cent of base + count * stake / D; at an exact half the interpreter's doubles
    /// of the same operations decide.
    template <int D>
    static Cents round2(const Sum<D>& s) {
        const auto num = static_cast<std::uint64_t>(s.share.count * s.share.stake);
        const auto q = static_cast<Cents>(num / D);
        const auto twice_r = static_cast<Cents>(2 * (num % D));
        if (twice_r != D) return s.base + q + (twice_r > D ? 1 : 0);
        using F = rules::FloatPolicy;
        const double value =
            F::round2(F::plus(sim::cents_value(s.base),
                              F::times(static_cast<double>(s.share.count),
                                       F::template divide<D>(sim::cents_value(s.share.stake)))));
        return static_cast<Cents>(std::nearbyint(value * 100.0));
    }
    static constexpr Cents minus(Cents a, Cents b) { return a - b; }
    template <int D>
    static constexpr Sum<D> plus(Cents a, const Share<D>& b) {
        return {a, b};
    }
    /// k * x for a small whole k: within an ulp of k x / 100, so it rounds to k x cents.
    static constexpr Cents times(int k, Cents x) { return k * x; }
    template <int D>
    static constexpr Share<D> times(int k, const Share<D>& x) {
        return {x.stake, k * x.count};
    }
    template <int D>
    static constexpr Share<D> divide(Cents x) {
        return {x, 1};
    }
    static constexpr bool less(Cents a, Cents b) { return a < b; }
    static constexpr bool at_least(Cents a, Cents b) { return a >= b; }
    static constexpr bool at_most(Cents a, Cents b) { return a <= b; }
    static constexpr bool is_zero(Cents x) { return x == 0; }
};

using CentsRules = rules::SessionRules<CentsPolicy>;
using rules::FloatRules;

}  // namespace orvanta::analysis
