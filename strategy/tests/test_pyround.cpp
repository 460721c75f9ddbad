// The native round(x, 2) against an independent oracle: the C library's exact "%.2f"
// conversion (half to even on the exact binary value) read back with strtod, which is how the
// interpreter rounds a float to two decimals.
#include "orvanta/pyround.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace orvanta {
namespace {

double oracle(double x) {
    if (!std::isfinite(x) || std::fabs(x) >= kRoundUnchangedFrom) return x;
    char text[400];
    std::snprintf(text, sizeof text, "%.2f", x);
    return std::strtod(text, nullptr);
}

void expect_same(double x) {
    const auto got = round2(x);
    if (!got) {
        EXPECT_GE(std::fabs(x), kRoundNativeBelow) << x;
        return;
    }
    const double want = oracle(x);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want))
        << "round2(" << std::hexfloat << x << ") = " << *got << ", want " << want;
}

TEST(PyRound, KnownValues) {
    EXPECT_EQ(*round2(2.675), 2.67);
    EXPECT_EQ(*round2(0.125), 0.12);
    EXPECT_EQ(*round2(0.375), 0.38);
    EXPECT_EQ(*round2(1.005), 1.0);  // 1.005 is stored below the half
    EXPECT_EQ(*round2(100.0 - 0.8), 99.2);
    const double neg_zero = *round2(-0.001);
    EXPECT_EQ(neg_zero, 0.0);
    EXPECT_TRUE(std::signbit(neg_zero));
    EXPECT_TRUE(std::signbit(*round2(-0.0)));
    EXPECT_FALSE(std::signbit(*round2(0.004)));
}

TEST(PyRound, NonFiniteAndHugeComeBackUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(*round2(inf), inf);
    EXPECT_EQ(*round2(-inf), -inf);
    EXPECT_TRUE(std::isnan(*round2(std::nan(""))));
    EXPECT_EQ(*round2(kRoundUnchangedFrom), kRoundUnchangedFrom);
    EXPECT_EQ(*round2(-DBL_MAX), -DBL_MAX);
    EXPECT_FALSE(round2(kRoundNativeBelow).has_value());
    EXPECT_FALSE(round2(-std::nextafter(kRoundUnchangedFrom, 0.0)).has_value());
}

TEST(PyRound, EveryDecimalHalfAndItsNeighbours) {
    // k / 200 for odd k are the decimal halves; the float nearest to each lies on either side
    // of it, and its neighbours test the residual's decision.
    for (std::int64_t k = -1'000'000; k <= 1'000'000; k += 1) {
        const double x = static_cast<double>(k) / 200.0;
        expect_same(x);
        expect_same(std::nextafter(x, INFINITY));
        expect_same(std::nextafter(x, -INFINITY));
    }
}

TEST(PyRound, BinaryHalvesAtEveryScale) {
    // Exact binary halves of hundredths, n + 0.5 hundredths, at magnitudes up to the native bound.
    for (double n = 0.5; n * 2 < kRoundNativeBelow * 100; n = n * 2 + 0.5) {
        for (const double v : {n, n + 1.0, n + 2.0}) {
            const double x = v / 100.0;
            expect_same(x);
            expect_same(-x);
            expect_same(std::nextafter(x, INFINITY));
            expect_same(std::nextafter(x, 0.0));
        }
    }
}

TEST(PyRound, RandomValuesOverManyMagnitudes) {
    std::mt19937_64 gen(20261222);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 46);
    for (int i = 0; i < 3'000'000; ++i) {
        expect_same(std::ldexp(mantissa(gen), exponent(gen)));
    }
    // Raw bit patterns reach subnormals and every exponent.
    for (int i = 0; i < 1'000'000; ++i) {
        const double x = std::bit_cast<double>(gen());
        if (std::isfinite(x)) expect_same(x);
    }
}

TEST(PyRound, MoneyArithmeticResults) {
    // Values the simulator produces: sums and differences of cents, and 9/8 of a stake.
    for (int cents = 1; cents <= 200'000; ++cents) {
        const double stake = cents / 100.0;
        expect_same(stake * 9.0 / 8.0);
        expect_same(9.0 * (stake / 8.0));
        expect_same(500.0 - stake);
        expect_same(0.1 * cents);
    }
}

}  // namespace
}  // namespace orvanta
