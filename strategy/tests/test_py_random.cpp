// The native generator against the reference MT19937 (the C++ library's std::mt19937) and
// against the interpreter's own draws after a known seed.
#include "orvanta/py_random.hpp"

#include "orvanta/loss_stream.hpp"
#include "paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvanta {
namespace {

/// The reference seeding of MT19937 with one word (std::mt19937's default seed is 5489).
MtState seeded_by_word(std::uint32_t seed) {
    MtState s;
    s.words[0] = seed;
    for (std::uint32_t i = 1; i < kMtWords; ++i) {
        const std::uint32_t prev = s.words[i - 1];
        s.words[i] = 1812433253U * (prev ^ (prev >> 30)) + i;
    }
    s.index = kMtWords;
    return s;
}

/// The reference seeding with a key, as the interpreter's `random.seed(n)` does for a small n.
MtState seeded_by_key(const std::vector<std::uint32_t>& key) {
    MtState s = seeded_by_word(19650218U);
    std::uint32_t i = 1, j = 0;
    const auto n = static_cast<std::uint32_t>(kMtWords);
    const auto len = static_cast<std::uint32_t>(key.size());
    for (std::uint32_t k = n > len ? n : len; k > 0; --k) {
        const std::uint32_t prev = s.words[i - 1];
        s.words[i] = (s.words[i] ^ ((prev ^ (prev >> 30)) * 1664525U)) + key[j] + j;
        ++i;
        ++j;
        if (i >= n) {
            s.words[0] = s.words[n - 1];
            i = 1;
        }
        if (j >= len) j = 0;
    }
    for (std::uint32_t k = n - 1; k > 0; --k) {
        const std::uint32_t prev = s.words[i - 1];
        s.words[i] = (s.words[i] ^ ((prev ^ (prev >> 30)) * 1566083941U)) - i;
        ++i;
        if (i >= n) {
            s.words[0] = s.words[n - 1];
            i = 1;
        }
    }
    s.words[0] = 0x80000000U;
    return s;
}

/// The interpreter's draw, word by word: getrandbits(6) while the value is 37 or more.
struct ReferenceDraws {
    MtState s;
    std::uint32_t word() {
        if (s.index >= kMtWords) {
            mt_regenerate(s.words);
            s.index = 0;
        }
        return mt_temper(s.words[static_cast<std::size_t>(s.index++)]);
    }
    int next() {
        for (;;) {
            const std::uint32_t v = word() >> 26;
            if (v < 37) return static_cast<int>(v);
        }
    }
};

TEST(PyRandom, WordsMatchTheReferenceGenerator) {
    MtState s = seeded_by_word(5489U);
    std::mt19937 reference;  // default seed 5489
    for (int block = 0; block < 3; ++block) {
        mt_regenerate(s.words);
        for (const std::uint32_t w : s.words) ASSERT_EQ(mt_temper(w), reference());
    }
}

TEST(PyRandom, DrawsMatchTheInterpreterAfterSeed12345) {
    // random.seed(12345); [random.randint(0, 36) for _ in range(20)] and the index after them.
    const std::vector<int> expected{26, 0,  19, 23, 12, 17, 36, 27, 10, 23,
                                    7,  27, 16, 35, 11, 35, 11, 22, 5,  33};
    RouletteStream stream(seeded_by_key({12345U}));
    for (const int want : expected) EXPECT_EQ(stream.next(), want);
    const MtState after = stream.state();
    EXPECT_EQ(after.index, 32);
    EXPECT_EQ(after.words[0], 1060008160U);
    EXPECT_EQ(after.words[623], 229380103U);
}

template <std::uint64_t kWinning>
void expect_hit_stream_exact(int index, SimdPaths paths) {
    MtState start = seeded_by_key({77U});
    mt_regenerate(start.words);
    start.index = index;
    ReferenceDraws reference{start};
    HitStream<kWinning> stream(start, paths);
    EXPECT_EQ(stream.state().index, start.index);
    std::mt19937 g(static_cast<std::uint32_t>(index));
    for (int step = 0; step < 4000; ++step) {
        if (g() % 3 == 0) {
            ASSERT_EQ(stream.next(), reference.next()) << "step " << step;
        } else {
            const auto p = stream.pending();
            ASSERT_LT(p.first, p.last);
            const int k = 1 + static_cast<int>(g() % static_cast<std::uint32_t>(p.last - p.first));
            for (int d = p.first; d < p.first + k; ++d) {
                const bool wins = ((p.bits[d / 64] >> (d % 64)) & 1U) != 0;
                ASSERT_EQ(wins, ((kWinning >> reference.next()) & 1U) != 0) << "step " << step;
            }
            for (int d = p.last; d < (p.last + 63) / 64 * 64 + 64; ++d) {
                ASSERT_EQ((p.bits[d / 64] >> (d % 64)) & 1U, 0U) << "bit past the last draw";
            }
            stream.take(k);
        }
        const MtState got = stream.state();
        ASSERT_EQ(got.index, reference.s.index) << "step " << step;
        ASSERT_EQ(got.words, reference.s.words) << "step " << step;
    }
}

class PyRandomFromIndex : public testing::TestWithParam<int> {};

TEST_P(PyRandomFromIndex, StateAfterEveryDrawIsTheInterpreters) {
    MtState start = seeded_by_key({2024U, 7U});
    mt_regenerate(start.words);
    start.index = GetParam();
    ReferenceDraws reference{start};
    RouletteStream stream(start);
    EXPECT_EQ(stream.state().index, start.index);
    EXPECT_EQ(stream.state().words, start.words);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(stream.next(), reference.next()) << "draw " << i;
        const MtState got = stream.state();
        ASSERT_EQ(got.index, reference.s.index) << "draw " << i;
        ASSERT_EQ(got.words, reference.s.words) << "draw " << i;
    }
}

TEST_P(PyRandomFromIndex, HitStreamGivesTheSameDrawsAndStates) {
    // Draws taken one at a time and in blocks of bits, mixed: each bit is whether the value
    // the reference draws is a winning one, and the state after every step is the reference's.
    // Every form of the work this processor can run.
    for (const SimdPaths paths : runnable_paths()) {
        SCOPED_TRACE(paths_name(paths));
        expect_hit_stream_exact<kSimulatorWinning>(GetParam(), paths);
        expect_hit_stream_exact<0x1000000001U>(GetParam(), paths);  // 0 and 36: few wins
    }
}

/// The losing draws' positions against the reference draws one by one, over enough batches
/// that the stream's buffer is moved down several times; and the state after a number of draws
/// the stream may be asked for (from the last batch's oldest on) against the reference's.
void expect_loss_stream_exact(int index, SimdPaths paths) {
    MtState start = seeded_by_key({31U, 4U});
    mt_regenerate(start.words);
    start.index = index;
    LossStream stream(start, paths);
    ReferenceDraws reference{start};
    std::vector<MtState> states{start};  // the reference's state after each draw
    const auto draw = [&] {
        const int v = reference.next();
        states.push_back(reference.s);
        return v;
    };
    EXPECT_EQ(stream.state_after(0).index, start.index);
    EXPECT_EQ(stream.state_after(0).words, start.words);
    std::vector<std::uint32_t> positions(LossStream::kBatchRoom);
    std::mt19937 g(static_cast<std::uint32_t>(index) + 1U);
    std::uint64_t oldest = 0;
    for (int batch = 0; batch < 24; ++batch) {
        const std::uint64_t before = stream.draws();
        const std::uint32_t* end = stream.next_batch(positions.data(), oldest);
        for (const std::uint32_t* at = positions.data(); at < end; ++at) {
            for (;;) {
                const int v = draw();
                if (((kSimulatorWinning >> v) & 1U) == 0) break;
            }
            ASSERT_EQ(*at, states.size() - 2) << "batch " << batch;
        }
        while (states.size() - 1 < stream.draws()) draw();  // the batch's wins after its last loss
        ASSERT_EQ(states.size() - 1, stream.draws()) << "batch " << batch;
        // Asked for any count from `oldest` on, the draws' state: at the batch's end, at its
        // last loss, and at random counts between.
        const std::uint64_t last = end > positions.data() ? end[-1] + 1U : before;
        for (const std::uint64_t k :
             {stream.draws(), last, oldest + g() % (stream.draws() - oldest + 1),
              oldest + g() % (stream.draws() - oldest + 1)}) {
            const MtState got = stream.state_after(k);
            ASSERT_EQ(got.index, states[k].index) << "batch " << batch << " after " << k;
            ASSERT_EQ(got.words, states[k].words) << "batch " << batch << " after " << k;
        }
        // The next batch's oldest: after the last loss here (where a session loop goes on) or
        // earlier, back to the batch's start.
        oldest = before + g() % (last - before + 1);
    }
}

TEST_P(PyRandomFromIndex, LossStreamGivesTheLosingDrawsAndStates) {
    for (const SimdPaths paths : runnable_paths()) {
        SCOPED_TRACE(paths_name(paths));
        expect_loss_stream_exact(GetParam(), paths);
        if (testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Indices, PyRandomFromIndex, testing::Values(0, 1, 300, 620, 623, 624));

TEST(PyRandom, BitWorkFormsAgree) {
    // The SSE2 masks and the processor's bit extraction against the portable forms, on blocks
    // of top bits with every value, and runs of rejected and winning words.
    std::mt19937 g(3);
    std::array<std::uint8_t, 64> top{};
    std::uint64_t stream_a[4]{}, stream_b[4]{};
    std::uint64_t out_a = 0, out_b = 0;
    unsigned bit_a = 0, bit_b = 0;
    std::uint64_t* words_a = stream_a;
    std::uint64_t* words_b = stream_b;
    for (int block = 0; block < 20000; ++block) {
        const int shape = block % 4;
        for (auto& v : top) {
            const auto r = static_cast<std::uint8_t>(g() % 64U);
            v = shape == 0   ? r
                : shape == 1 ? (r < 32 ? r : 63)
                : shape == 2 ? 63
                             : static_cast<std::uint8_t>(1 + r % 24);
        }
        std::uint64_t accepted = 0, wins = 0;
        draw_masks_portable(top.data(), kSimulatorWinning, accepted, wins);
#if ORVANTA_X86_SIMD
        std::uint64_t a2 = 0, w2 = 0;
        simulator_draw_masks_sse2(top.data(), a2, w2);
        ASSERT_EQ(a2, accepted);
        ASSERT_EQ(w2, wins);
        if (detected_paths().avx2) {
            simulator_draw_masks_avx2(top.data(), a2, w2);
            ASSERT_EQ(a2, accepted);
            ASSERT_EQ(w2, wins);
        }
#endif
        append_wins_portable(accepted, wins, out_a, bit_a, words_a);
#if ORVANTA_X86_SIMD
        if (detected_paths().pext) {
            append_wins_pext(accepted, wins, out_b, bit_b, words_b);
        } else {
            append_wins_portable(accepted, wins, out_b, bit_b, words_b);
        }
#else
        append_wins_portable(accepted, wins, out_b, bit_b, words_b);
#endif
        ASSERT_EQ(bit_a, bit_b);
        ASSERT_EQ(out_a, out_b);
        ASSERT_EQ(words_a - stream_a, words_b - stream_b);
        for (long k = 0; k < words_a - stream_a; ++k) ASSERT_EQ(stream_a[k], stream_b[k]);
        // Keep the streams short: restart them once they hold a couple of words.
        if (words_a - stream_a >= 2) {
            words_a = stream_a;
            words_b = stream_b;
        }
    }
}

#if ORVANTA_X86_SIMD
TEST(PyRandom, VectorTwistAndTemperingMatchTheReference) {
    if (!detected_paths().avx2) GTEST_SKIP() << "the processor has no AVX2";
    MtState scalar = seeded_by_key({99U, 1U});
    MtState vector = scalar;
    std::array<std::uint8_t, kMtWords> top{};
    for (int block = 0; block < 50; ++block) {
        mt_regenerate(scalar.words);
        mt_regenerate_avx2(vector.words);
        ASSERT_EQ(vector.words, scalar.words) << "block " << block;
        const auto from = static_cast<std::size_t>(block * 37 % kMtWords);  // any start
        top.fill(200);
        temper_top_bits_avx2(vector.words, from, top.data());
        for (std::size_t i = 0; i < top.size(); ++i) {
            ASSERT_EQ(top[i], i < from ? 200 : mt_temper(scalar.words[i]) >> 26) << "word " << i;
        }
    }
}
#endif

TEST(CpuDispatch, DecisionsFromTheProcessorsAnswers) {
    // ebx, edx, ecx of leaf 0 for the two vendors.
    constexpr std::uint32_t kAmd[3] = {0x68747541U, 0x69746e65U, 0x444d4163U};
    constexpr std::uint32_t kIntel[3] = {0x756e6547U, 0x49656e69U, 0x6c65746eU};
    constexpr std::uint32_t kOsxsave = 1U << 27, kAvx = 1U << 28, kPopcnt = 1U << 23;
    constexpr std::uint32_t kAvx2 = 1U << 5, kBmi1 = 1U << 3, kBmi2 = (1U << 8) | kBmi1;
    const auto answers = [](const std::uint32_t (&vendor)[3], std::uint32_t family_eax,
                            std::uint32_t ecx, std::uint32_t ebx7, std::uint64_t xcr0) {
        CpuidAnswers a;
        a.max_leaf = 13;
        for (int i = 0; i < 3; ++i) a.vendor[i] = vendor[i];
        a.leaf1_eax = family_eax;
        a.leaf1_ecx = ecx;
        a.leaf7_ebx = ebx7;
        a.xcr0 = xcr0;
        return a;
    };
    constexpr std::uint32_t kAll = kOsxsave | kAvx | kPopcnt;
    constexpr std::uint32_t kZen3 = 0x00a00f11U;  // family 0xf + 0xa = 0x19
    constexpr std::uint32_t kZen2 = 0x00830f10U;  // family 0xf + 0x8 = 0x17
    constexpr std::uint32_t kIntelFamily6 = 0x000906eaU;
    struct Case {
        const char* what;
        CpuidAnswers a;
        bool x86;
        SimdPaths want;
    };
    const Case cases[] = {
        {"not x86-64", answers(kIntel, kIntelFamily6, kAll, kAvx2 | kBmi2, 7), false, {}},
        {"AMD family 0x19", answers(kAmd, kZen3, kAll, kAvx2 | kBmi2, 7), true, {true, true, true}},
        {"AMD family 0x17: pext in microcode",
         answers(kAmd, kZen2, kAll, kAvx2 | kBmi2, 7),
         true,
         {true, true, false}},
        {"Intel", answers(kIntel, kIntelFamily6, kAll, kAvx2 | kBmi2, 7), true, {true, true, true}},
        {"the OS does not save YMM",
         answers(kIntel, kIntelFamily6, kAll, kAvx2 | kBmi2, 3),
         true,
         {true, false, true}},
        {"no OSXSAVE",
         answers(kIntel, kIntelFamily6, kAvx | kPopcnt, kAvx2 | kBmi2, 7),
         true,
         {true, false, true}},
        {"no AVX flag",
         answers(kIntel, kIntelFamily6, kOsxsave | kPopcnt, kAvx2 | kBmi2, 7),
         true,
         {true, false, true}},
        {"no AVX2, no BMI2",
         answers(kIntel, kIntelFamily6, kAll, 0, 7),
         true,
         {true, false, false}},
        {"BMI2 without popcnt",
         answers(kIntel, kIntelFamily6, kOsxsave | kAvx, kBmi2, 7),
         true,
         {true, false, false}},
        {"BMI2 without BMI1",
         answers(kIntel, kIntelFamily6, kAll, kAvx2 | (kBmi2 & ~kBmi1), 7),
         true,
         {true, true, false}},
        {"AVX2 without popcnt",
         answers(kIntel, kIntelFamily6, kOsxsave | kAvx, kAvx2, 7),
         true,
         {true, false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_paths(c.a, c.x86), c.want) << c.what;
    }
    CpuidAnswers old = answers(kIntel, kIntelFamily6, kAll, kAvx2 | kBmi2, 7);
    old.max_leaf = 6;  // leaf 7 not there: its answer is not to be read
    EXPECT_EQ(decide_paths(old, true), (SimdPaths{true, false, false}));
}

TEST(CpuDispatch, RequestsOnlyNarrowThePaths) {
    const SimdPaths all{true, true, true}, sse_only{true, false, false};
    EXPECT_EQ(requested_paths(all, "portable"), SimdPaths{});
    EXPECT_EQ(requested_paths(all, "sse2"), sse_only);
    EXPECT_EQ(requested_paths(all, "pext"), (SimdPaths{true, false, true}));
    EXPECT_EQ(requested_paths(all, "avx2"), (SimdPaths{true, true, false}));
    EXPECT_EQ(requested_paths(all, "all"), all);
    EXPECT_EQ(requested_paths(all, ""), all);
    EXPECT_EQ(requested_paths(sse_only, "avx2"), sse_only);  // never what the processor lacks
    EXPECT_EQ(requested_paths(sse_only, "pext"), sse_only);
}

TEST(PyRandom, RejectedWordsAtTheEndOfABlockAreNotConsumed) {
    // Find a block whose last word is rejected: after the last accepted draw of the block the
    // index stops right behind it, not at the end, until the next draw is asked for.
    MtState s = seeded_by_word(1U);
    for (int block = 0; block < 200; ++block) {
        mt_regenerate(s.words);
        if ((mt_temper(s.words[kMtWords - 1]) >> 26) < 37) continue;
        int last_accepted = kMtWords - 1;
        while ((mt_temper(s.words[static_cast<std::size_t>(last_accepted)]) >> 26) >= 37) {
            --last_accepted;
        }
        MtState start = s;
        start.index = last_accepted;
        RouletteStream stream(start);
        stream.next();
        EXPECT_EQ(stream.state().index, last_accepted + 1);
        EXPECT_EQ(stream.state().words, s.words);
        ReferenceDraws reference{stream.state()};
        EXPECT_EQ(stream.next(), reference.next());
        EXPECT_EQ(stream.state().index, reference.s.index);
        EXPECT_EQ(stream.state().words, reference.s.words);
        return;
    }
    FAIL() << "no block ends in a rejected word";
}

}  // namespace
}  // namespace orvanta
