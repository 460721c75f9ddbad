// The interpreter's `random` generator, natively: the reference MT19937 with the state the
// interpreter's `getstate()` shows (624 words and the index of the next word, 0 to 624), and
// its `randint(0, 36)`.
//
// `randint(0, 36)` of an exact `random.Random` takes the top six bits of one tempered word and
// draws again while the value is 37 or more. The stream below does that over a whole block of
// words at once: it tempers every word that is left, keeps the positions of the accepted
// values in order (branch-free compaction), and hands the values out one by one. The block is regenerated only when a draw needs a word past its end, exactly when
// the interpreter regenerates it, so the state read back at any point is the state the same
// number of `randint(0, 36)` calls leaves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvanta {

inline constexpr int kMtWords = 624;

/// What `random.getstate()` holds of the generator: the words and the next word's index.
struct MtState {
    std::array<std::uint32_t, kMtWords> words{};
    int index = kMtWords;
};

/// MT19937's next block of words, in place.
inline void mt_regenerate(std::array<std::uint32_t, kMtWords>& mt) {
    constexpr std::size_t kShift = 397, kWords = kMtWords;
    constexpr std::uint32_t kMatrix = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;
    const auto twist = [](std::uint32_t a, std::uint32_t b, std::uint32_t m) {
        const std::uint32_t y = (a & kUpper) | (b & kLower);
        return m ^ (y >> 1) ^ ((0U - (y & 1U)) & kMatrix);
    };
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

/// `randint(0, 36)` draws from a generator state, handed out one at a time.
class RouletteStream {
public:
    static constexpr std::uint32_t kNumbers = 37;

    explicit RouletteStream(const MtState& state) : mt_(state.words), start_(state.index),
                                                     scan_(state.index) {}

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
            if (scan_ >= kMtWords) {
                mt_regenerate(mt_);
                scan_ = 0;
            }
            start_ = scan_;
            const auto from = static_cast<std::size_t>(scan_);
            // Two passes: the tempering vectorises, the compaction is branch-free.
            for (std::size_t i = from; i < kWords; ++i) {
                top_bits_[i] = static_cast<std::uint8_t>(mt_temper(mt_[i]) >> 26);
            }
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
    std::array<std::uint8_t, kMtWords> top_bits_{};    // each word's top six bits, tempered
    std::array<std::uint16_t, kMtWords> accepted_{};  // the words whose value is below 37
    int count_ = 0;
    int next_ = 0;
};

/// `randint(0, 36)` draws reduced to one bit each: whether the number drawn is in a set of
/// winning numbers. The simulator needs nothing else of a draw, and a stream of bits lets it
/// see a whole run of wins at once (`std::countr_zero` of the bits' complement).
///
/// Same generator, same blocks and the same state after the same number of draws as
/// `RouletteStream`. A refill tempers every word that is left (the pass vectorises), compacts
/// each accepted word's class byte (accepted, winning) in draw order, branch-free, and packs
/// the winning flags eight at a time into bits. Which word a draw came from is not kept: the
/// state and a draw's number are found again from the words' top bits, scanning forward from
/// where the previous such question left off, so a caller that asks after every draw pays
/// about one word per draw.
template <std::uint64_t Winning>
class HitStream {
public:
    explicit HitStream(const MtState& state) : mt_(state.words), start_(state.index),
                                               scan_(state.index) {}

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
    static constexpr std::uint8_t kAccepted = 1, kWins = 2;

    /// The class of each value of a word's top six bits: accepted (below 37), and winning.
    static constexpr std::array<std::uint8_t, 64> kClass = [] {
        std::array<std::uint8_t, 64> c{};
        for (std::uint32_t v = 0; v < c.size(); ++v) {
            const bool accepted = v < RouletteStream::kNumbers;
            const bool wins = accepted && ((Winning >> v) & 1U) != 0;
            c[v] = static_cast<std::uint8_t>((accepted ? kAccepted : 0U) | (wins ? kWins : 0U));
        }
        return c;
    }();

    /// The word that draw k (0 for the first of the block) came from. Scans on from the
    /// previous answer when k is not below it.
    int word_of(int k) const {
        if (k < cursor_draws_) {
            cursor_word_ = start_;
            cursor_draws_ = 0;
        }
        for (;;) {
            const bool accepted = top_bits_[static_cast<std::size_t>(cursor_word_)] < RouletteStream::kNumbers;
            if (accepted && cursor_draws_ == k) return cursor_word_;
            cursor_draws_ += accepted ? 1 : 0;
            ++cursor_word_;
        }
    }

    void refill() {
        do {
            if (scan_ >= kMtWords) {
                mt_regenerate(mt_);
                scan_ = 0;
            }
            start_ = scan_;
            const auto from = static_cast<std::size_t>(scan_);
            for (std::size_t i = from; i < kWords; ++i) {
                top_bits_[i] = static_cast<std::uint8_t>(mt_temper(mt_[i]) >> 26);
            }
            std::size_t count = 0;
            for (std::size_t i = from; i < kWords; ++i) {
                const std::uint8_t c = kClass[top_bits_[i]];
                classes_[count] = c;
                count += c & kAccepted;
            }
            // Zero classes up to the end of the last word of bits, then pack: the multiply
            // moves the low bit of byte j to bit 56 + j (the partial products of different
            // bytes land on distinct bits below 56 or past 63, so nothing carries).
            const std::size_t words = (count + 63) / 64;
            for (std::size_t i = count; i < words * 64; ++i) classes_[i] = 0;
            for (std::size_t w = 0; w < words; ++w) {
                std::uint64_t packed = 0;
                for (std::size_t b = 0; b < 8; ++b) {
                    std::uint64_t eight = 0;
                    for (std::size_t j = 0; j < 8; ++j) {
                        eight |= std::uint64_t{classes_[64 * w + 8 * b + j]} << (8 * j);
                    }
                    const std::uint64_t flags = (eight >> 1) & 0x0101010101010101U;
                    packed |= ((flags * 0x0102040810204080U) >> 56) << (8 * b);
                }
                bits_[w] = packed;
            }
            bits_[words] = 0;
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
    int start_;  // the index before the first draw of the current block
    int scan_;   // where the next refill starts reading words
    std::array<std::uint8_t, kMtWords> top_bits_{};     // each word's top six bits, tempered
    std::array<std::uint8_t, 64 * kBitWords> classes_{};  // accepted words' classes, in order
    std::array<std::uint64_t, kBitWords> bits_{};       // the draws' winning flags
    int count_ = 0;
    int next_ = 0;
    mutable int cursor_word_ = 0;   // `word_of`'s position: a word,
    mutable int cursor_draws_ = 0;  // and the draws of the block before it
};

}  // namespace orvanta
