// The interpreter's `random` generator, natively: the reference MT19937 with the state the
// interpreter's `getstate()` shows (624 words and the index of the next word, 0 to 624), and
// its `randint(0, 36)`.
//
// `randint(0, 36)` of an exact `random.Random` takes the top six bits of one tempered word and
// draws again while the value is 37 or more. The stream below does that over a whole block of
// words at once: it tempers every word that is left, keeps the positions of the accepted
// values in order (branch-free compaction), and hands the values out one by one. The block is
// regenerated only when a draw needs a word past its end, exactly when the interpreter regenerates
// it, so the state read back at any point is the state the same number of `randint(0, 36)` calls
// leaves.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "orvanta/cpu.hpp"
#include "orvanta/platform.hpp"

namespace orvanta {

inline constexpr int kMtWords = 624;

/// The paths the draws of this module use: the processor's, unless narrowed once at start-up
/// (`requested_paths`, for the tests of each path).
inline SimdPaths& active_paths() {
    static SimdPaths paths = detected_paths();
    return paths;
}

/// What `random.getstate()` holds of the generator: the words and the next word's index.
struct MtState {
    std::array<std::uint32_t, kMtWords> words{};
    int index = kMtWords;
};

/// MT19937's twist of one word: the new word from the old one (`a`), the next (`b`) and the
/// one 397 on (`far`, renewed already past the first 227 words of a block).
constexpr std::uint32_t mt_twist(std::uint32_t a, std::uint32_t b, std::uint32_t far) {
    const std::uint32_t y = (a & 0x80000000U) | (b & 0x7fffffffU);
    return far ^ (y >> 1) ^ ((0U - (y & 1U)) & 0x9908b0dfU);
}

/// MT19937's next block of words, in place.
inline void mt_regenerate(std::array<std::uint32_t, kMtWords>& mt) {
    constexpr std::size_t kShift = 397, kWords = kMtWords;
    constexpr auto twist = mt_twist;
    std::size_t k = 0;
    for (; k < kWords - kShift; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kShift]);
    for (; k < kWords - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kShift - kWords]);
    mt[kWords - 1] = twist(mt[kWords - 1], mt[0], mt[kShift - 1]);
}

/// MT19937's tempering of one word.
constexpr std::uint32_t mt_temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

#if ORVANTA_X86_SIMD
/// Eight twists at once: words k to k + 7 from words k to k + 8 and the eight at `m`.
ORVANTA_TARGET("avx2") inline __m256i mt_twist8(const std::uint32_t* k, const std::uint32_t* m) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 1));
    const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i y = _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(INT32_MIN)),
                                      _mm256_and_si256(b, _mm256_set1_epi32(INT32_MAX)));
    const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(y, one), one);
    const __m256i matrix = _mm256_and_si256(odd, _mm256_set1_epi32(static_cast<int>(0x9908b0dfU)));
    return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)), matrix);
}

/// `mt_regenerate` eight words at a time (AVX2). Each step of eight reads only words of the
/// old block where the reference reads old ones (the next word, and the word 397 on before
/// 227), and only renewed ones where it reads renewed ones (the word 227 back), so the block
/// is split at 227 and the steps never straddle the split.
ORVANTA_TARGET("avx2") inline void mt_regenerate_avx2(std::array<std::uint32_t, kMtWords>& mt) {
    constexpr std::size_t kShift = 397, kWords = kMtWords, kSplit = kWords - kShift;
    constexpr auto twist = mt_twist;
    std::uint32_t* w = mt.data();
    std::size_t k = 0;
    for (; k + 8 <= kSplit; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + k), mt_twist8(w + k, w + k + kShift));
    }
    for (; k < kSplit; ++k) w[k] = twist(w[k], w[k + 1], w[k + kShift]);
    for (; k + 8 <= kWords - 1; k += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + k), mt_twist8(w + k, w + k - kSplit));
    }
    for (; k < kWords - 1; ++k) w[k] = twist(w[k], w[k + 1], w[k - kSplit]);
    w[kWords - 1] = twist(w[kWords - 1], w[0], w[kShift - 1]);
}

/// The top six bits of eight tempered words: the last step of the tempering (y ^= y >> 18)
/// leaves them as they are, so it is left out.
ORVANTA_TARGET("avx2") inline __m256i mt_top_bits8(const std::uint32_t* words) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7),
                                             _mm256_set1_epi32(static_cast<int>(0x9d2c5680U))));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15),
                                             _mm256_set1_epi32(static_cast<int>(0xefc60000U))));
    return _mm256_srli_epi32(y, 26);
}

/// Each word's top six bits, tempered, for words `from` to the end of the block (AVX2):
/// 32 words a step, packed to bytes in order.
ORVANTA_TARGET("avx2")
inline void temper_top_bits_avx2(const std::array<std::uint32_t, kMtWords>& mt, std::size_t from,
                                 std::uint8_t* top_bits) {
    std::size_t i = from;
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= mt.size(); i += 32) {
        const __m256i a = mt_top_bits8(mt.data() + i), b = mt_top_bits8(mt.data() + i + 8);
        const __m256i c = mt_top_bits8(mt.data() + i + 16), d = mt_top_bits8(mt.data() + i + 24);
        // The packs work within each half of the register: the bytes come out as the first
        // four words of a, b, c and d, then their last four; the permutation restores order.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(top_bits + i),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < mt.size(); ++i) top_bits[i] = static_cast<std::uint8_t>(mt_temper(mt[i]) >> 26);
}
#endif

/// The words a refill reads: a new block when `scan` is past the end (`scan` then 0), and
/// from `scan` on each word's top six bits, tempered, into `top_bits`. Returns `scan`.
inline std::size_t temper_words_left(std::array<std::uint32_t, kMtWords>& mt, int& scan,
                                     std::uint8_t* top_bits, SimdPaths paths = {}) {
#if ORVANTA_X86_SIMD
    if (paths.avx2) {
        if (scan >= kMtWords) {
            mt_regenerate_avx2(mt);
            scan = 0;
        }
        const auto from = static_cast<std::size_t>(scan);
        temper_top_bits_avx2(mt, from, top_bits);
        return from;
    }
#endif
    static_cast<void>(paths);
    if (scan >= kMtWords) {
        mt_regenerate(mt);
        scan = 0;
    }
    const auto from = static_cast<std::size_t>(scan);
    for (std::size_t i = from; i < mt.size(); ++i) {
        top_bits[i] = static_cast<std::uint8_t>(mt_temper(mt[i]) >> 26);
    }
    return from;
}

/// `randint(0, 36)` draws from a generator state, handed out one at a time.
class RouletteStream {
  public:
    static constexpr std::uint32_t kNumbers = 37;

    explicit RouletteStream(const MtState& state)
        : mt_(state.words), start_(state.index), scan_(state.index) {}

    /// The next `randint(0, 36)`.
    int next() {
        if (next_ == count_) refill();
        return top_bits_[accepted_[static_cast<std::size_t>(next_++)]];
    }
    int operator()() { return next(); }

    /// The draws of the current block not handed out yet: the words `first` to `last` point
    /// at, each draw being `top_bits[word]`. There is at least one: the block is refilled when
    /// none are left. The caller takes the first `k` of them with `take(k)`; a loop that keeps
    /// its own position in them saves a round trip through memory per draw.
    struct Pending {
        const std::uint16_t* first;
        const std::uint16_t* last;
        const std::uint8_t* top_bits;
    };
    Pending pending() {
        if (next_ == count_) refill();
        return {accepted_.data() + next_, accepted_.data() + count_, top_bits_.data()};
    }
    void take(std::ptrdiff_t k) { next_ += static_cast<int>(k); }

    /// The generator's state after the draws handed out so far.
    [[nodiscard]] MtState state() const {
        MtState s;
        s.words = mt_;
        s.index = next_ > 0 ? accepted_[static_cast<std::size_t>(next_ - 1)] + 1 : start_;
        return s;
    }

  private:
    void refill() {
        do {
            // Two passes: the tempering vectorises, the compaction is branch-free.
            const std::size_t from = temper_words_left(mt_, scan_, top_bits_.data());
            start_ = scan_;
            std::size_t count = 0;
            for (std::size_t i = from; i < kWords; ++i) {
                accepted_[count] = static_cast<std::uint16_t>(i);
                count += top_bits_[i] < kNumbers ? 1U : 0U;
            }
            count_ = static_cast<int>(count);
            next_ = 0;
            scan_ = kMtWords;
        } while (count_ == 0);
    }

    static constexpr std::size_t kWords = kMtWords;
    std::array<std::uint32_t, kMtWords> mt_;
    int start_;  // the index before the first draw of the current values
    int scan_;   // where the next refill starts reading words
    std::array<std::uint8_t, kMtWords> top_bits_{};   // each word's top six bits, tempered
    std::array<std::uint16_t, kMtWords> accepted_{};  // the words whose value is below 37
    int count_ = 0;
    int next_ = 0;
};

/// The words of a block of 64 that a draw accepts (top bits below 37) and the accepted ones
/// whose number is in `winning`, as bit masks: bit j for `top_bits[j]`. Portable form.
inline void draw_masks_portable(const std::uint8_t* top_bits, std::uint64_t winning,
                                std::uint64_t& accepted, std::uint64_t& wins) {
    std::uint64_t a = 0, w = 0;
    for (unsigned j = 0; j < 64; ++j) {
        const unsigned v = top_bits[j];
        const std::uint64_t accept = v < 37U ? 1U : 0U;
        a |= accept << j;
        w |= (accept & (winning >> (v & 63U))) << j;
    }
    accepted = a;
    wins = w;
}

/// Appends to a bit stream the winning flags of the accepted words of one block of 64 words,
/// in order: `pext(wins, accepted)`. `out` is the stream's current word, `bit` (0 to 63) the
/// next free bit in it; a full word is stored at `words` and the pointer advanced. Portable
/// form: four words at a time through a table of the sixteen acceptance patterns.
inline void append_wins_portable(std::uint64_t accepted, std::uint64_t wins, std::uint64_t& out,
                                 unsigned& bit, std::uint64_t*& words) {
    struct Nibbles {
        std::array<std::uint8_t, 256> packed{};  // [accepted nibble][wins nibble]
        std::array<std::uint8_t, 16> count{};
    };
    static constexpr Nibbles kTable = [] {
        Nibbles t;
        for (unsigned a = 0; a < 16; ++a) {
            for (unsigned w = 0; w < 16; ++w) {
                unsigned o = 0, k = 0;
                for (unsigned b = 0; b < 4; ++b) {
                    if (((a >> b) & 1U) == 0) continue;
                    o |= ((w >> b) & 1U) << k;
                    ++k;
                }
                t.packed[a * 16 + w] = static_cast<std::uint8_t>(o);
                t.count[a] = static_cast<std::uint8_t>(k);
            }
        }
        return t;
    }();
    for (unsigned q = 0; q < 16; ++q) {
        const auto a = static_cast<unsigned>((accepted >> (4 * q)) & 15U);
        const auto w = static_cast<unsigned>((wins >> (4 * q)) & 15U);
        const std::uint64_t v = kTable.packed[a * 16 + w];
        out |= v << bit;
        bit += kTable.count[a];
        if (bit >= 64) {
            *words++ = out;
            bit -= 64;
            out = bit == 0 ? 0 : v >> (kTable.count[a] - bit);
        }
    }
}

/// The simulator's winning numbers, 1 to 24, 26, 27, 29, 30, 32, 33, 35 and 36, as a mask.
inline constexpr std::uint64_t kSimulatorWinning = 0x1b6dfffffeU;

#if ORVANTA_X86_SIMD
/// `draw_masks_portable` for the simulator's winning numbers, sixteen words a step (SSE2,
/// which every x86-64 processor has): the losing accepted numbers are 0, 25, 28, 31 and 34.
inline void simulator_draw_masks_sse2(const std::uint8_t* top_bits, std::uint64_t& accepted,
                                      std::uint64_t& wins) {
    std::uint64_t a = 0, w = 0;
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top_bits + 16 * q));
        const __m128i accept = _mm_cmplt_epi8(b, _mm_set1_epi8(37));
        __m128i lose = _mm_cmpeq_epi8(b, _mm_setzero_si128());
        for (const char n : {char{25}, char{28}, char{31}, char{34}}) {
            lose = _mm_or_si128(lose, _mm_cmpeq_epi8(b, _mm_set1_epi8(n)));
        }
        a |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(accept)))
             << (16 * q);
        w |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(lose, accept))))
             << (16 * q);
    }
    accepted = a;
    wins = w;
}
#endif

#if ORVANTA_X86_SIMD
/// `simulator_draw_masks_sse2` thirty-two words a step (AVX2).
ORVANTA_TARGET("avx2")
inline void simulator_draw_masks_avx2(const std::uint8_t* top_bits, std::uint64_t& accepted,
                                      std::uint64_t& wins) {
    std::uint64_t a = 0, w = 0;
    for (unsigned q = 0; q < 2; ++q) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top_bits + 32 * q));
        const __m256i accept = _mm256_cmpgt_epi8(_mm256_set1_epi8(37), b);
        __m256i lose = _mm256_cmpeq_epi8(b, _mm256_setzero_si256());
        lose = _mm256_or_si256(lose, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(25)));
        lose = _mm256_or_si256(lose, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(28)));
        lose = _mm256_or_si256(lose, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(31)));
        lose = _mm256_or_si256(lose, _mm256_cmpeq_epi8(b, _mm256_set1_epi8(34)));
        a |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(accept))} << (32 * q);
        w |= std::uint64_t{static_cast<std::uint32_t>(
                 _mm256_movemask_epi8(_mm256_andnot_si256(lose, accept)))}
             << (32 * q);
    }
    accepted = a;
    wins = w;
}

/// `append_wins_portable` with the processor's bit extraction (BMI2).
ORVANTA_TARGET("bmi2,popcnt")
inline void append_wins_pext(std::uint64_t accepted, std::uint64_t wins, std::uint64_t& out,
                             unsigned& bit, std::uint64_t*& words) {
    const std::uint64_t v = _pext_u64(wins, accepted);
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(accepted));
    out |= v << bit;
    if (bit + count >= 64) {
        *words++ = out;
        out = bit == 0 ? 0 : v >> (64 - bit);
    }
    bit = (bit + count) & 63U;
}
#endif

/// `randint(0, 36)` draws reduced to one bit each: whether the number drawn is in a set of
/// winning numbers. The simulator needs nothing else of a draw, and a stream of bits lets it
/// see a whole run of wins at once (`std::countr_zero` of the bits' complement).
///
/// Same generator, same blocks and the same state after the same number of draws as
/// `RouletteStream`. A refill renews the block when it is used up (AVX2 where the processor has
/// it), tempers every word that is left, turns each 64 words' top bits into two masks,
/// accepted and winning (AVX2 or SSE2 compares for the simulator's numbers), and appends the
/// winning flags of the accepted words in order (`pext`, or four words at a time through a
/// table). Which word a draw came from is not kept:
/// the state and a draw's number are found again from the words' top bits, scanning forward
/// from where the previous such question left off, so a caller that asks after every draw
/// pays about one word per draw.
template <std::uint64_t Winning>
class HitStream {
  public:
    /// `paths`: the forms of the work to use (within the processor's: cpu.hpp), all portable
    /// when none is set.
    explicit HitStream(const MtState& state, SimdPaths paths = active_paths())
        : mt_(state.words), start_(state.index), scan_(state.index), paths_(paths) {}

    /// The draws of the current block not handed out yet, `first` to `last` (at least one;
    /// the block is refilled when none are left): draw k wins when bit k % 64 of
    /// `bits[k / 64]` is set. The bits past `last` are zero, up to the end of the word after
    /// the last one that holds a draw, so a caller may read two words from any k below `last`.
    struct Pending {
        const std::uint64_t* bits;
        int first;
        int last;
    };
    Pending pending() {
        if (next_ == count_) refill();
        return current();
    }
    /// The forms of the work in use.
    SimdPaths paths() const { return paths_; }

    /// The same without a refill: empty when the block's draws are all handed out.
    Pending current() const { return {bits_.data(), next_, count_}; }
    void take(int k) { next_ += k; }

    /// The next draw's number.
    int next() {
        if (next_ == count_) refill();
        return top_bits_[static_cast<std::size_t>(word_of(next_++))];
    }
    int operator()() { return next(); }

    /// The generator's state after the draws handed out so far.
    [[nodiscard]] MtState state() const {
        MtState s;
        s.words = mt_;
        s.index = next_ > 0 ? word_of(next_ - 1) + 1 : start_;
        return s;
    }

  private:
    static constexpr std::uint8_t kRejected = 63;  // top bits of a word that no draw accepts

    void masks(const std::uint8_t* top_bits, std::uint64_t& accepted, std::uint64_t& wins) const {
#if ORVANTA_X86_SIMD
        if constexpr (Winning == kSimulatorWinning) {
            if (paths_.avx2) {
                simulator_draw_masks_avx2(top_bits, accepted, wins);
                return;
            }
            if (paths_.sse2) {
                simulator_draw_masks_sse2(top_bits, accepted, wins);
                return;
            }
        }
#endif
        draw_masks_portable(top_bits, Winning, accepted, wins);
    }
    void append(std::uint64_t accepted, std::uint64_t wins, std::uint64_t& out, unsigned& bit,
                std::uint64_t*& words) const {
#if ORVANTA_X86_SIMD
        if (paths_.pext) {
            append_wins_pext(accepted, wins, out, bit, words);
            return;
        }
#endif
        append_wins_portable(accepted, wins, out, bit, words);
    }

    /// The word that draw k (0 for the first of the block) came from. Scans on from the
    /// previous answer when k is not below it.
    int word_of(int k) const {
        if (k < cursor_draws_) {
            cursor_word_ = start_;
            cursor_draws_ = 0;
        }
        for (;;) {
            const bool accepted =
                top_bits_[static_cast<std::size_t>(cursor_word_)] < RouletteStream::kNumbers;
            if (accepted && cursor_draws_ == k) return cursor_word_;
            cursor_draws_ += accepted ? 1 : 0;
            ++cursor_word_;
        }
    }

    void refill() {
        do {
            const std::size_t from = temper_words_left(mt_, scan_, top_bits_.data(), paths_);
            start_ = scan_;
            // The words before `from` count as rejected; so do the padding words past the end.
            for (std::size_t i = from / 64 * 64; i < from; ++i) top_bits_[i] = kRejected;
            std::uint64_t* words = bits_.data();
            std::uint64_t out = 0;
            unsigned bit = 0;
            for (std::size_t chunk = from / 64; chunk < kBitWords - 1; ++chunk) {
                std::uint64_t accepted = 0, wins = 0;
                masks(top_bits_.data() + 64 * chunk, accepted, wins);
                append(accepted, wins, out, bit, words);
            }
            const auto count = static_cast<std::size_t>(words - bits_.data()) * 64 + bit;
            *words++ = out;
            if (words < bits_.data() + kBitWords) *words = 0;
            count_ = static_cast<int>(count);
            next_ = 0;
            cursor_word_ = start_;
            cursor_draws_ = 0;
            scan_ = kMtWords;
        } while (count_ == 0);
    }

    static constexpr std::size_t kWords = kMtWords;
    static constexpr std::size_t kBitWords = (kWords + 63) / 64 + 1;
    std::array<std::uint32_t, kMtWords> mt_;
    int start_;        // the index before the first draw of the current block
    int scan_;         // where the next refill starts reading words
    SimdPaths paths_;  // the forms of the work in use
    // Each word's top six bits, tempered; padded with rejected values to whole blocks of 64.
    std::array<std::uint8_t, 64 * (kBitWords - 1)> top_bits_ = [] {
        std::array<std::uint8_t, 64 * (kBitWords - 1)> t{};
        for (auto& v : t) v = kRejected;
        return t;
    }();
    std::array<std::uint64_t, kBitWords> bits_{};  // the draws' winning flags
    int count_ = 0;
    int next_ = 0;
    mutable int cursor_word_ = 0;   // `word_of`'s position: a word,
    mutable int cursor_draws_ = 0;  // and the draws of the block before it
};

}  // namespace orvanta
