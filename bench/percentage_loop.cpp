// The native success percentage's loop without the interpreter: 10000 sessions of the simulator
// from a fixed generator state, timed, next to the win-bit stream alone (the floor of
// bench/simulator_bench.py) for the same number of draws. For profiling (`perf record` or
// callgrind on one round) and for trying a change of the loop quickly: the sessions reached, the
// spins and a digest of the generator's final state show whether a variant still gives the same.
// Settings with a batch plan play in batches, as the module does; others in the cents loop.
//
//     c++ -std=c++20 -O3 -ffp-contract=off -I strategy/core/include -o percentage_loop
//         bench/percentage_loop.cpp
//     ./percentage_loop [rounds] [base_unit initial_balance goal max_loss]   (0.1 500 50 250)
//
// The forms of the draws' work are the processor's (ORVANTA_SIMD is read by the modules only).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "orvanta/cents_engine.hpp"
#include "orvanta/session.hpp"
#include "orvanta/session_batches.hpp"

namespace {

using orvanta::MtState;
using orvanta::sim::SimulatorDraws;

constexpr std::uint64_t kSessions = 10000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Percentage {
    std::uint64_t reached = 0;
    std::uint64_t spins = 0;
    MtState state;
};

// As the module plays a percentage: whole sessions in batches where the settings allow (else in
// the cents loop), a session left under way through the general step.
Percentage play_percentage(const orvanta::sim::Session& s, const orvanta::sim::SessionState& start,
                           const MtState& from) {
    namespace sim = orvanta::sim;
    SimulatorDraws draws(from);
    const std::uint64_t all = std::uint64_t{1} << 62;
    std::uint64_t budget = all, played = 0;
    Percentage p;
    if (const auto plan = sim::batch_plan(s)) {
        sim::BatchSession u;
        while (played < kSessions) {
            sim::SessionCount count{kSessions - played};
            const sim::BatchStop stop = sim::play_batches(*plan, draws, budget, count, u).stop;
            played += count.finished;
            p.reached += count.reached;
            if (stop != sim::BatchStop::handoff) continue;
            sim::SessionState st = sim::session_state(s, *plan, u);
            p.reached += sim::play(s, st, draws, budget) == sim::Outcome::yes ? 1U : 0U;
            ++played;
            u = sim::BatchSession{};
        }
    }
    while (played < kSessions) {
        sim::SessionState st = start;
        sim::SessionCount count{kSessions - played};
        sim::play_in_cents(s, st, draws, budget, &count);
        played += count.finished;
        p.reached += count.reached;
        if (played == kSessions) break;
        p.reached += sim::play(s, st, draws, budget) == sim::Outcome::yes ? 1U : 0U;
        ++played;
    }
    p.spins = all - budget;
    p.state = draws.state();
    return p;
}

// The floor: as many draws, each reduced to whether it wins, in whole blocks.
std::uint64_t stream_alone(const MtState& from, std::uint64_t draws_wanted) {
    SimulatorDraws draws(from);
    std::uint64_t wins = 0;
    for (std::uint64_t left = draws_wanted; left > 0;) {
        const auto p = draws.pending();
        const auto k = std::min<std::uint64_t>(static_cast<std::uint64_t>(p.last - p.first), left);
        for (int i = 0; i < (p.last + 63) / 64; ++i)
            wins += static_cast<unsigned>(std::popcount(p.bits[i]));
        draws.take(static_cast<int>(k));
        left -= k;
    }
    return wins;
}

std::uint32_t digest(const MtState& state) {
    std::uint32_t h = static_cast<std::uint32_t>(state.index);
    for (const std::uint32_t w : state.words) h = h * 31U + w;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // An argument without a decimal point is an int, as in the interpreter's call.
    orvanta::sim::Money args[4] = {{0.1, false}, {500, true}, {50, true}, {250, true}};
    for (int i = 0; i < 4 && argc > 2 + i; ++i) {
        args[i] = {std::atof(argv[2 + i]), std::strchr(argv[2 + i], '.') == nullptr};
    }
    orvanta::sim::SessionState start;
    const auto s = orvanta::sim::open_session(args[0], args[1], args[2], args[3], start);
    if (!s || s->stake.value == 0.0) {
        std::fprintf(stderr, "these settings leave the native range\n");
        return 1;
    }
    std::mt19937 seed(12345);
    MtState from;
    for (auto& w : from.words) w = static_cast<std::uint32_t>(seed());
    from.index = orvanta::kMtWords;

    double best_loop = 1e30, best_floor = 1e30;
    Percentage p;
    std::uint64_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t = std::chrono::steady_clock::now();
        p = play_percentage(*s, start, from);
        best_loop = std::min(best_loop, seconds_since(t));
        t = std::chrono::steady_clock::now();
        sink += stream_alone(from, p.spins);
        best_floor = std::min(best_floor, seconds_since(t));
    }
    const double spins = static_cast<double>(p.spins);
    std::printf("reached %llu of %llu, %llu spins, final state %08x (wins drawn %llu)\n",
                static_cast<unsigned long long>(p.reached),
                static_cast<unsigned long long>(kSessions),
                static_cast<unsigned long long>(p.spins), digest(p.state),
                static_cast<unsigned long long>(sink / static_cast<std::uint64_t>(rounds)));
    std::printf(
        "loop %.3f ms, %.3f ns/spin; stream alone %.3f ns/spin; %.2f x floor (best of %d)\n",
        best_loop * 1e3, best_loop / spins * 1e9, best_floor / spins * 1e9, best_loop / best_floor,
        rounds);
    return 0;
}
