// The simulator's draws as the positions of its losing draws, made in batches.
//
// A `randint(0, 36)` of the interpreter takes words of MT19937 one after another until the top
// six bits of one, tempered, are below 37; the simulator loses on 0, 25, 28, 31 and 34. Which
// block of 624 words a word belongs to matters only for the state `getstate()` shows: the
// words themselves are one sequence, x[j] = twist(x[j - 624], x[j - 623], x[j - 227]). The
// stream below keeps that sequence in one buffer (so eight words are made at once without
// regard to where a block ends), and turns each 64 words into two masks (the words a draw
// accepts and the accepted words that lose) and those into the losing draws' positions,
// counted in draws from where the stream began. A session loop then reads the length of each
// run of wins from two neighbouring positions, without a branch on where a word of flags ends.
//
// The state after any number of draws is found again from a record per 64 words (its first
// word and the draws before it) and the buffer, which keeps the block of the last draw made.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "orvanta/platform.hpp"
#include "orvanta/py_random.hpp"

namespace orvanta {

/// One 64-word chunk: bit j for its word j, set in `accepted` where the word gives a draw
/// (top bits below 37), in `losing` where it gives one of the simulator's losing numbers.
struct ChunkMasks {
    std::uint64_t accepted;
    std::uint64_t losing;
};

namespace loss_work {

inline constexpr std::size_t kChunkWords = 64;

/// The forms of the work: how the words are made, how a chunk's masks are found, and how the
/// masks become positions. Each path of the dispatch is one combination (see `LossStream`).
struct ScalarTwist {
    static void extend(std::uint32_t* x, std::size_t& made, std::size_t want) {
        for (; made < want; ++made) x[made] = mt_twist(x[made - 624], x[made - 623], x[made - 227]);
    }
};

/// The top six bits of each of 64 words, tempered.
inline void chunk_top_bits(const std::uint32_t* w, std::uint8_t* top) {
    for (std::size_t j = 0; j < kChunkWords; ++j)
        top[j] = static_cast<std::uint8_t>(mt_temper(w[j]) >> 26);
}

struct PortableMasks {
    static ChunkMasks of(const std::uint32_t* w) {
        std::uint8_t top[kChunkWords];
        chunk_top_bits(w, top);
        std::uint64_t accepted = 0, wins = 0;
        draw_masks_portable(top, kSimulatorWinning, accepted, wins);
        return {accepted, accepted & ~wins};
    }
};

/// A chunk's losing draws, counted from `base` (the draws before the chunk), written from `out`
/// on: eight entries are always written, the ones past the chunk's losses being overwritten by
/// the next chunk's, so the common chunk takes no branch on its count.
struct CountedPositions {
    static std::uint32_t* put(std::uint32_t* out, ChunkMasks m, std::uint32_t base) {
        std::uint64_t losing = m.losing;
        const int count = std::popcount(losing);
        for (int k = 0; k < 8; ++k) {
            ORVANTA_OPAQUE(losing);
            const int j = std::countr_zero(losing) & 63;  // any value past the last loss
            std::uint32_t position = base + static_cast<std::uint32_t>(std::popcount(
                                                m.accepted & ((std::uint64_t{1} << j) - 1)));
            ORVANTA_OPAQUE(position);
            out[k] = position;
            losing &= losing - 1;
        }
        for (int k = 8; k < count; ++k) {
            const int j = std::countr_zero(losing);
            out[k] = base + static_cast<std::uint32_t>(
                                std::popcount(m.accepted & ((std::uint64_t{1} << j) - 1)));
            losing &= losing - 1;
        }
        return out + count;
    }
};

#if ORVANTA_X86_SIMD
struct Sse2Masks {
    static ChunkMasks of(const std::uint32_t* w) {
        std::uint8_t top[kChunkWords];
        chunk_top_bits(w, top);
        std::uint64_t accepted = 0, wins = 0;
        simulator_draw_masks_sse2(top, accepted, wins);
        return {accepted, accepted & ~wins};
    }
};

struct Avx2Twist {
    ORVANTA_TARGET("avx2")
    static void extend(std::uint32_t* x, std::size_t& made, std::size_t want) {
        // Eight words at once: the farthest back they read is 227 words, past all eight.
        for (; made < want; made += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + made),
                                mt_twist8(x + made - 624, x + made - 227));
        }
    }
};

struct Avx2Masks {
    ORVANTA_TARGET("avx2") static ChunkMasks of(const std::uint32_t* w) {
        // Bit h of entry l: whether 16 h + l loses (0 is (0, 0), 25 is (1, 9), 28 (1, 12),
        // 31 (1, 15), 34 (2, 2)); the high table is bit h for h, 0 past 3.
        const __m256i kLosingLow = _mm256_setr_epi8(1, 0, 4, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 2,
                                                    1, 0, 4, 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0, 0, 2);
        const __m256i kLosingHigh =
            _mm256_setr_epi8(1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        std::uint64_t accepted = 0, losing = 0;
        for (unsigned half = 0; half < 2; ++half) {
            const std::uint32_t* h = w + 32 * half;
            const __m256i a = mt_top_bits8(h), b = mt_top_bits8(h + 8);
            const __m256i c = mt_top_bits8(h + 16), d = mt_top_bits8(h + 24);
            // The packs work within each half of the register; the permutation restores order.
            const __m256i top = _mm256_permutevar8x32_epi32(
                _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d)), order);
            const __m256i accept = _mm256_cmpgt_epi8(_mm256_set1_epi8(37), top);
            // The losing numbers 0, 25, 28, 31 and 34 as (top / 16, top % 16): two tables of
            // the sixteen low and the four high nibbles whose bits meet only for those.
            const __m256i low =
                _mm256_shuffle_epi8(kLosingLow, _mm256_and_si256(top, _mm256_set1_epi8(15)));
            const __m256i high = _mm256_shuffle_epi8(
                kLosingHigh, _mm256_and_si256(_mm256_srli_epi16(top, 4), _mm256_set1_epi8(15)));
            const __m256i wins =
                _mm256_cmpeq_epi8(_mm256_and_si256(low, high), _mm256_setzero_si256());
            accepted |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(accept))}
                        << (32 * half);
            losing |= std::uint64_t{~static_cast<std::uint32_t>(_mm256_movemask_epi8(wins))}
                      << (32 * half);
        }
        return {accepted, losing};  // every losing number is below 37
    }
};

/// `CountedPositions` with the bit extraction: the chunk's flags in draw order at once.
struct PextPositions {
    ORVANTA_TARGET("bmi,bmi2,popcnt")
    static std::uint32_t* put(std::uint32_t* out, ChunkMasks m, std::uint32_t base) {
        std::uint64_t losing = _pext_u64(m.losing, m.accepted);
        const auto count = static_cast<int>(_mm_popcnt_u64(losing));
        for (int k = 0; k < 8; ++k) {
            ORVANTA_OPAQUE(losing);
            std::uint32_t position = base + static_cast<std::uint32_t>(std::countr_zero(losing));
            ORVANTA_OPAQUE(position);  // stored as it is: gathering eight into a vector costs more
            out[k] = position;
            losing &= losing - 1;
        }
        for (int k = 8; k < count; ++k) {
            out[k] = base + static_cast<std::uint32_t>(std::countr_zero(losing));
            losing &= losing - 1;
        }
        return out + count;
    }
};
#endif

}  // namespace loss_work

/// The losing draws of the interpreter's generator from a state on, as positions (see above).
/// Positions count draws from the start as 32-bit numbers: a caller keeps a stream below 2**31
/// draws and starts a new one from `state_after`.
class LossStream {
  public:
    /// Chunks of 64 words a batch makes: about 1,200 draws and 160 losses.
    static constexpr int kBatchChunks = 32;
    /// Room a batch needs at `out`: its positions and the entries written past them.
    static constexpr std::size_t kBatchRoom = loss_work::kChunkWords * kBatchChunks + 8;

    explicit LossStream(const MtState& from, SimdPaths paths = active_paths())
        : from_(from), paths_(paths), words_(new std::uint32_t[kCapacity + kMtWords + 16]) {
        std::memcpy(words_.get(), from.words.data(), sizeof(std::uint32_t) * kMtWords);
        made_ = kMtWords;
        next_ = static_cast<std::size_t>(from.index);
    }

    /// The positions of the losing draws of the next batch, written from `out` on (room for
    /// `kBatchRoom` entries); returns their end. A batch may hold no loss. `oldest`: the fewest
    /// draws `state_after` will be asked for from now on, a count within the last two batches.
    std::uint32_t* next_batch(std::uint32_t* out, std::uint64_t oldest) {
        make_room(oldest);
#if ORVANTA_X86_SIMD
        using namespace loss_work;
        if (paths_.avx2 && paths_.pext) return produce_avx2_pext(out);
        if (paths_.avx2) return produce_avx2(out);
        if (paths_.pext) return produce_pext(out);
        if (paths_.sse2) return produce_sse2(out);
#endif
        return produce_portable(out);
    }

    /// Draws made so far.
    std::uint64_t draws() const { return draws_; }

    /// The generator's state after the first `draws` draws of the stream (at most `draws()`,
    /// and not before `oldest` of the last `next_batch`).
    MtState state_after(std::uint64_t draws) {
        if (draws == 0) return from_;
        const std::uint64_t word = word_of(draws - 1);
        const std::uint64_t block = word / kMtWords * kMtWords;
        // The block's words past those made so far.
        loss_work::ScalarTwist::extend(words_.get(), made_,
                                       static_cast<std::size_t>(block + kMtWords - base_));
        MtState s;
        std::memcpy(s.words.data(), words_.get() + (block - base_),
                    sizeof(std::uint32_t) * kMtWords);
        s.index = static_cast<int>(word - block) + 1;
        return s;
    }

  private:
    struct Record {
        std::uint64_t word;      // the chunk's first word, counted from the starting block's
        std::uint64_t draws;     // the draws before it
        std::uint64_t accepted;  // its words that give a draw
    };
    static constexpr std::size_t kRecords = 4 * kBatchChunks;
    static constexpr std::size_t kCapacity = 16384;  // words the buffer holds
    // How far the words are made ahead of the chunk read: far enough that the chunk's loads
    // find the words in the cache rather than in stores still under way.
    static constexpr std::size_t kAhead = 2 * loss_work::kChunkWords;

    /// The word that draw `k` came from, for a draw of the last `kRecords` chunks.
    std::uint64_t word_of(std::uint64_t k) const {
        for (std::uint64_t c = chunks_; c-- > 0;) {
            const Record& r = records_[c % kRecords];
            if (r.draws > k) continue;
            std::uint64_t accepted = r.accepted;
            for (std::uint64_t left = k - r.draws; left > 0; --left) accepted &= accepted - 1;
            return r.word + static_cast<std::uint64_t>(std::countr_zero(accepted));
        }
        return 0;  // not reached: the records reach back past every draw asked for
    }

    /// Moves the buffer's words down when a batch would pass its end, keeping the 624 words
    /// the twist reads and the block of the draw before `oldest`.
    void make_room(std::uint64_t oldest) {
        if (next_ + loss_work::kChunkWords * kBatchChunks + kAhead + 16 <= kCapacity) return;
        std::uint64_t keep = base_ + made_ - kMtWords;
        if (oldest > 0) keep = std::min(keep, word_of(oldest - 1) / kMtWords * kMtWords);
        const auto from = static_cast<std::size_t>(keep - base_);
        std::memmove(words_.get(), words_.get() + from, sizeof(std::uint32_t) * (made_ - from));
        made_ -= from;
        next_ -= from;
        base_ = keep;
    }

    template <class Twist, class Masks, class Positions>
    ORVANTA_ALWAYS_INLINE std::uint32_t* produce(std::uint32_t* out) {
        // Locals throughout: the stores of the loop could alias the members.
        std::uint32_t* const x = words_.get();
        std::size_t made = made_, next = next_;
        std::uint64_t draws = draws_, chunks = chunks_;
        const std::uint64_t base = base_;
        Record* const records = records_.data();
        for (int c = 0; c < kBatchChunks; ++c) {
            Twist::extend(x, made, next + kAhead);
            const ChunkMasks m = Masks::of(x + next);
            records[chunks % kRecords] = Record{base + next, draws, m.accepted};
            ++chunks;
            out = Positions::put(out, m, static_cast<std::uint32_t>(draws));
            draws += static_cast<std::uint64_t>(std::popcount(m.accepted));
            next += loss_work::kChunkWords;
        }
        made_ = made;
        next_ = next;
        draws_ = draws;
        chunks_ = chunks;
        return out;
    }

    std::uint32_t* produce_portable(std::uint32_t* out) {
        using namespace loss_work;
        return produce<ScalarTwist, PortableMasks, CountedPositions>(out);
    }
#if ORVANTA_X86_SIMD
    std::uint32_t* produce_sse2(std::uint32_t* out) {
        using namespace loss_work;
        return produce<ScalarTwist, Sse2Masks, CountedPositions>(out);
    }
    ORVANTA_TARGET("bmi,bmi2,popcnt") std::uint32_t* produce_pext(std::uint32_t* out) {
        using namespace loss_work;
        return produce<ScalarTwist, Sse2Masks, PextPositions>(out);
    }
    ORVANTA_TARGET("avx2,popcnt") std::uint32_t* produce_avx2(std::uint32_t* out) {
        using namespace loss_work;
        return produce<Avx2Twist, Avx2Masks, CountedPositions>(out);
    }
    ORVANTA_TARGET("avx2,bmi,bmi2,popcnt") std::uint32_t* produce_avx2_pext(std::uint32_t* out) {
        using namespace loss_work;
        return produce<Avx2Twist, Avx2Masks, PextPositions>(out);
    }
#endif

    MtState from_;
    SimdPaths paths_;
    std::unique_ptr<std::uint32_t[]> words_;  // the sequence's words from base_ on (not cleared)
    std::uint64_t base_ = 0;  // the word at words_[0], counted from the starting block's
    std::size_t made_ = 0;    // words in the buffer
    std::size_t next_ = 0;    // the next chunk's first word in the buffer
    std::uint64_t draws_ = 0;
    std::array<Record, kRecords> records_;  // written before they are read
    std::uint64_t chunks_ = 0;
};

}  // namespace orvanta
