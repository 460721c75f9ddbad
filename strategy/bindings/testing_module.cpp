// _orvanta_testing: internals of the strategy module, exposed for the Python tests only.
// Built with -DORVANTA_TEST_MODULE=ON; never part of a release.
#include <algorithm>
#include <bit>
#include <vector>

#include "orvanta/cents_engine.hpp"
#include "orvanta/loss_stream.hpp"
#include "orvanta/session.hpp"
#include "pyglue/function.hpp"
#include "pyglue/module.hpp"
#include "pynum.hpp"
#include "settings.hpp"
#include "stock_random.hpp"

namespace {

/// The `random` module's generator state, read for native draws; ValueError where its draws
/// are not the stock ones.
orvanta::GeneratorState random_module_state() {
    const py::object generator = orvanta::stock_generator(py::module_::import("random"));
    if (!generator) throw py::value_error("the random module's draws are not the stock ones");
    return orvanta::GeneratorState(generator);
}

}  // namespace

PYGLUE_MODULE(_orvanta_testing, m) {
    orvanta::remember_stock_random(py::module_::import("random"));
    orvanta::choose_simd_paths();
    m.def(
        "simd_paths",
        [](bool detected) {
            const orvanta::SimdPaths p =
                detected ? orvanta::detected_paths() : orvanta::active_paths();
            py::dict d;
            d["sse2"] = p.sse2;
            d["avx2"] = p.avx2;
            d["pext"] = p.pext;
            return d;
        },
        py::arg("detected") = false,
        "The forms of the draws' work in use (or, with detected=True, those of the processor).");
    m.def(
        "hit_stream",
        [](long long count) {
            // `count` randint(0, 36) draws from the `random` module's generator as the native
            // simulation makes them, reduced to whether each wins, in whole blocks: the floor
            // of the simulation's cost. The state is written back. Returns the wins.
            const orvanta::GeneratorState saved = random_module_state();
            orvanta::sim::SimulatorDraws stream(saved.words());
            long long wins = 0;
            for (long long left = count; left > 0;) {
                const auto p = stream.pending();
                const long long k = std::min<long long>(p.last - p.first, left);
                const auto words = static_cast<std::size_t>((p.last + 63) / 64);
                for (std::size_t i = 0; i < words; ++i) wins += std::popcount(p.bits[i]);
                stream.take(static_cast<int>(k));
                left -= k;
            }
            saved.write(stream.state());
            return wins;
        },
        py::arg("count"), "The simulator's win-bit stream alone, natively.");
    m.def(
        "loss_stream",
        [](long long count) {
            // At least `count` draws of the `random` module's generator made as the sessions in
            // batches make them: the positions of the losing draws, in whole batches (the state
            // is written back after `count` draws). Returns the losses.
            if (count < 0 || count > (1LL << 30)) throw py::value_error("count out of range");
            const orvanta::GeneratorState saved = random_module_state();
            orvanta::LossStream stream(saved.words());
            std::vector<std::uint32_t> positions(orvanta::LossStream::kBatchRoom);
            long long losses = 0;
            while (stream.draws() < static_cast<std::uint64_t>(count)) {
                losses += stream.next_batch(positions.data(), stream.draws()) - positions.data();
            }
            saved.write(stream.state_after(static_cast<std::uint64_t>(count)));
            return losses;
        },
        py::arg("count"),
        "The losing draws' positions alone, as the sessions in batches make them.");
    m.def(
        "load_progressions",
        [](const py::module_& module) {
            return orvanta::load_progressions(pyglue::Namespace(module.attr("__dict__")));
        },
        py::arg("module"),
        "The session start-up's multiplier loading, against a module's namespace.");
    m.def(
        "consume_form",
        [](const py::module_& module, const py::object& file_path) {
            return orvanta::consume_form(pyglue::Namespace(module.attr("__dict__")), file_path);
        },
        py::arg("module"), py::arg("file_path"),
        "The form read and emptied at a session's start, without the wait for a new one.");
    m.def(
        "round2", [](const py::object& x) { return orvanta::round2(x); }, py::arg("x"),
        "The native round(x, 2).");
    m.def(
        "native_draws",
        [](long long count) {
            // `count` randint(0, 36) draws from the `random` module's generator, natively: the
            // state is read, the draws made, the state written back. Returns their sum.
            const orvanta::GeneratorState saved = random_module_state();
            orvanta::RouletteStream stream(saved.words());
            // The fastest native form: the draws taken in blocks, as the session loop takes them.
            long long sum = 0;
            for (long long left = count; left > 0;) {
                const auto block = stream.pending();
                const long long available = block.last - block.first;
                const long long k = available < left ? available : left;
                for (long long i = 0; i < k; ++i) sum += block.top_bits[block.first[i]];
                stream.take(k);
                left -= k;
            }
            saved.write(stream.state());
            return sum;
        },
        py::arg("count"),
        "Draws natively from the shared generator; the floor of the simulator's cost.");
    m.def(
        "words_to",
        [](const py::tuple& target, long long limit) -> py::object {
            // How far the `random` module's generator is from the state `target` (the
            // `getstate()` form): the words to draw, and the randint(0, 36) calls that take
            // exactly those words (None when the last word is one such a call rejects), or
            // None when `target` is not within `limit` words.
            const orvanta::GeneratorState saved = random_module_state();
            orvanta::MtState want;
            const py::tuple internal = target[1].cast<py::tuple>();
            if (internal.size() != orvanta::kMtWords + 1)
                throw py::value_error("not a generator state");
            for (std::size_t i = 0; i < orvanta::kMtWords; ++i)
                want.words[i] = internal[i].cast<std::uint32_t>();
            want.index = internal[orvanta::kMtWords].cast<int>();
            orvanta::MtState now = saved.words();
            bool same_words = now.words == want.words;
            long long draws = 0;
            bool accepted = false;
            for (long long words = 0; words <= limit; ++words) {
                if (same_words && now.index == want.index) {
                    if (words == 0 || accepted) return py::make_tuple(words, draws);
                    return py::make_tuple(words, py::none());
                }
                if (now.index >= orvanta::kMtWords) {
                    orvanta::mt_regenerate(now.words);
                    now.index = 0;
                    same_words = now.words == want.words;
                }
                accepted = (orvanta::mt_temper(now.words[static_cast<std::size_t>(now.index++)]) >>
                            26) < 37;
                draws += accepted ? 1 : 0;
            }
            return py::none();
        },
        py::arg("target"), py::arg("limit"),
        "Counts the words and draws from the shared generator's state to another state.");
    m.def(
        "session_spins",
        [](double base_unit, double initial_balance, double goal, double max_loss, int sessions) {
            // The spins that `sessions` sessions with these float settings play, drawn from
            // the `random` module's generator natively (the state is written back). Counting
            // takes the draws one by one, so this is not a timing of the session loop.
            const orvanta::GeneratorState saved = random_module_state();
            orvanta::RouletteStream stream(saved.words());
            namespace sim = orvanta::sim;
            sim::SessionState start;
            const auto session = sim::open_session({base_unit, false}, {initial_balance, false},
                                                   {goal, false}, {max_loss, false}, start);
            if (!session || session->stake.value == 0.0)
                throw py::value_error("not a native session");
            long long spins = 0;
            const auto counting = [&]() {
                ++spins;
                return stream.next();
            };
            struct Counting {
                decltype(counting)& draw;
                int operator()() { return draw(); }
            } draw{counting};
            for (int i = 0; i < sessions; ++i) {
                sim::SessionState st = start;
                std::uint64_t budget = ~std::uint64_t{0};
                if (sim::play(*session, st, draw, budget) == sim::Outcome::handoff) {
                    throw py::value_error("the session left the native range");
                }
            }
            saved.write(stream.state());
            return spins;
        },
        py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
        py::arg("sessions"), "Counts the spins of native sessions (for the benchmark's table).");
}
