// What the native code asks of the compiler and the processor, decided in one place.
//
// ORVANTA_X86            1 on x86-64 (GCC, Clang, MSVC), else 0
// ORVANTA_MSVC           1 for Microsoft's compiler itself (not clang-cl), else 0
// ORVANTA_X86_SIMD       1 where the SSE2 and AVX2 forms of the draws' work are compiled: every
//                        x86-64 processor has SSE2; AVX2 and the bit extraction (BMI2) are
//                        chosen at run time (cpu.hpp), in functions compiled for them alone
// ORVANTA_TARGET(f)      compiles one function for the instruction set extensions `f`
// ORVANTA_ALWAYS_INLINE  an inline function that the compiler must inline
// ORVANTA_NOINLINE       a function kept apart, so that its locals have the registers
// ORVANTA_INLINE_ASM     1 where a few lines of inline assembly are used (GCC and Clang on
//                        x86-64); ORVANTA_NO_INLINE_ASM asks for the C++ forms instead (the
//                        sanitizer builds, which cannot see inside the assembly)
// ORVANTA_OPAQUE(x)      a value the optimiser may not reason about (GCC and Clang, unless
//                        ORVANTA_NO_INLINE_ASM): keeps a loop of fixed length from being split
//                        into branches on where its value runs out
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define ORVANTA_MSVC 1
#else
#define ORVANTA_MSVC 0
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define ORVANTA_X86 1
#define ORVANTA_X86_SIMD 1
#include <emmintrin.h>
#include <immintrin.h>
#if ORVANTA_MSVC
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#else
#define ORVANTA_X86 0
#define ORVANTA_X86_SIMD 0
#endif

#if ORVANTA_X86 && !ORVANTA_MSVC
#define ORVANTA_TARGET(features) __attribute__((target(features)))
#else
#define ORVANTA_TARGET(features)
#endif

#if ORVANTA_MSVC
#define ORVANTA_ALWAYS_INLINE __forceinline
#define ORVANTA_NOINLINE __declspec(noinline)
#else
#define ORVANTA_ALWAYS_INLINE inline __attribute__((always_inline))
#define ORVANTA_NOINLINE __attribute__((noinline))
#endif

#if ORVANTA_X86 && (defined(__GNUC__) || defined(__clang__)) && !defined(ORVANTA_NO_INLINE_ASM)
#define ORVANTA_INLINE_ASM 1
#else
#define ORVANTA_INLINE_ASM 0
#endif

#if (defined(__GNUC__) || defined(__clang__)) && !defined(ORVANTA_NO_INLINE_ASM)
#define ORVANTA_OPAQUE(x) __asm__("" : "+r"(x))
#else
#define ORVANTA_OPAQUE(x) static_cast<void>(x)
#endif
