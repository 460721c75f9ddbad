// Which of the processor's vector and bit instructions the draws use, decided at run time.
//
// Every x86-64 processor has SSE2. AVX2 needs the processor's flag and the operating system's
// consent (OSXSAVE, and XCR0 showing that it saves the XMM and YMM registers on a switch), and
// popcnt beside it.
// The bit extraction (BMI2 `pext`) is used only where it takes one step: not on the AMD
// families before 0x19, which run it in microcode at tens of cycles a bit.
//
// `decide_paths` is a pure function of the answers of cpuid and xgetbv, so its decisions can
// be tested on any machine; `detected_paths` asks the processor this code runs on.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvanta/platform.hpp"

namespace orvanta {

/// What cpuid and xgetbv answered.
struct CpuidAnswers {
    std::uint32_t max_leaf = 0;                  // leaf 0: eax
    std::uint32_t vendor[3] = {0, 0, 0};         // leaf 0: ebx, edx, ecx
    std::uint32_t leaf1_eax = 0, leaf1_ecx = 0;  // leaf 1: family and features
    std::uint32_t leaf7_ebx = 0;                 // leaf 7, subleaf 0: extended features
    std::uint64_t xcr0 = 0;                      // xgetbv(0), when OSXSAVE is set
};

/// The forms of the draws' work in use. `sse2` off means the portable forms throughout.
struct SimdPaths {
    bool sse2 = false;
    bool avx2 = false;
    bool pext = false;
    friend bool operator==(const SimdPaths&, const SimdPaths&) = default;
};

constexpr SimdPaths decide_paths(const CpuidAnswers& a, bool x86_64) {
    SimdPaths p;
    if (!x86_64) return p;
    p.sse2 = true;
    const bool osxsave = ((a.leaf1_ecx >> 27) & 1U) != 0;
    const bool avx = ((a.leaf1_ecx >> 28) & 1U) != 0;
    const bool popcnt = ((a.leaf1_ecx >> 23) & 1U) != 0;
    const bool ymm_saved = osxsave && (a.xcr0 & 6U) == 6U;
    const bool leaf7 = a.max_leaf >= 7;
    // The AVX2 forms count bits with popcnt, which every processor with AVX2 has.
    p.avx2 = leaf7 && avx && ymm_saved && popcnt && ((a.leaf7_ebx >> 5) & 1U) != 0;
    // The bit extraction comes with the bit manipulations of BMI1 (trailing zeros, lowest bit
    // cleared), which its forms use too.
    const bool bmi2 = leaf7 && ((a.leaf7_ebx >> 3) & 1U) != 0 && ((a.leaf7_ebx >> 8) & 1U) != 0;
    // "AuthenticAMD" as ebx, edx, ecx.
    const bool amd =
        a.vendor[0] == 0x68747541U && a.vendor[1] == 0x69746e65U && a.vendor[2] == 0x444d4163U;
    const std::uint32_t family = ((a.leaf1_eax >> 8) & 15U) + ((a.leaf1_eax >> 20) & 255U);
    p.pext = bmi2 && popcnt && !(amd && family < 0x19);
    return p;
}

/// The paths a request names, within what the processor has: "portable", "sse2", "pext"
/// (SSE2 and the bit extraction), "avx2" (AVX2 without the bit extraction) or "all".
/// Anything else (or nothing) leaves `detected` as it is.
constexpr SimdPaths requested_paths(SimdPaths detected, std::string_view request) {
    SimdPaths p;
    if (request == "portable") return p;
    if (request == "sse2") {
        p.sse2 = detected.sse2;
    } else if (request == "pext") {
        p.sse2 = detected.sse2;
        p.pext = detected.pext;
    } else if (request == "avx2") {
        p.sse2 = detected.sse2;
        p.avx2 = detected.avx2;
    } else {
        return detected;
    }
    return p;
}

/// Asks the processor this code runs on.
inline CpuidAnswers query_cpu() {
    CpuidAnswers a;
#if ORVANTA_X86
    std::uint32_t r[4] = {0, 0, 0, 0};  // eax, ebx, ecx, edx
    const auto cpuid = [&r](std::uint32_t leaf) {
#if ORVANTA_MSVC
        int regs[4];
        __cpuidex(regs, static_cast<int>(leaf), 0);
        for (int i = 0; i < 4; ++i) r[i] = static_cast<std::uint32_t>(regs[i]);
#else
        __cpuid_count(leaf, 0, r[0], r[1], r[2], r[3]);
#endif
    };
    cpuid(0);
    a.max_leaf = r[0];
    a.vendor[0] = r[1];
    a.vendor[1] = r[3];
    a.vendor[2] = r[2];
    if (a.max_leaf >= 1) {
        cpuid(1);
        a.leaf1_eax = r[0];
        a.leaf1_ecx = r[2];
    }
    if (a.max_leaf >= 7) {
        cpuid(7);
        a.leaf7_ebx = r[1];
    }
    if (((a.leaf1_ecx >> 27) & 1U) != 0) {
#if ORVANTA_MSVC
        a.xcr0 = _xgetbv(0);
#else
        std::uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        a.xcr0 = (std::uint64_t{hi} << 32) | lo;
#endif
    }
#endif
    return a;
}

/// The paths of this processor.
inline SimdPaths detected_paths() {
    static const SimdPaths paths = decide_paths(query_cpu(), ORVANTA_X86 != 0);
    return paths;
}

}  // namespace orvanta
