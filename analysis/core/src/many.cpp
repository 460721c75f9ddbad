// Many settings at once on native threads: see `analyse_many` in odds.hpp.
#include <algorithm>

#include "orvanta_analysis/bounds.hpp"
#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"

namespace orvanta::analysis {

ManyBytes many_bytes(std::span<const Settings> settings, const Options& o) {
    ManyBytes b;
    for (const Settings& s : settings) {
        if (!check(s).setting.empty()) continue;
        const ChainRules rules(s);
        // Each call keeps its exact solution within max_bytes.
        b.widest_call = std::max(b.widest_call, std::min(exact_bytes(rules, o), o.max_bytes));
        b.widest_call = std::max(b.widest_call, estimate_bytes(rules, o));
        const std::uint64_t kept = result_bytes(rules, o);
        b.results = b.results > UINT64_MAX - kept ? UINT64_MAX : b.results + kept;
        b.lengths += o.length_horizon * 8;
    }
    return b;
}

unsigned many_threads(std::span<const Settings> settings, const Options& o, unsigned threads) {
    // The results are kept to the end; the calls in progress share what is left.
    const ManyBytes b = many_bytes(settings, o);
    const std::uint64_t left = o.max_bytes > b.results ? o.max_bytes - b.results : 0;
    return thread_count(threads, settings.size(), b.widest_call, left);
}

std::vector<Answer> analyse_many(std::span<const Settings> settings, const Options& o,
                                 unsigned threads, const StopRequest& stop) {
    std::vector<Answer> answers(settings.size());
    run_parallel(
        settings.size(), many_threads(settings, o, threads),
        [&](std::size_t i, const StopRequest& halt) {
            Answer& out = answers[i];
            out.problem = check(settings[i]);
            if (out.problem.setting.empty()) out.result = analyse(settings[i], o, halt);
        },
        stop);
    return answers;
}

}  // namespace orvanta::analysis
