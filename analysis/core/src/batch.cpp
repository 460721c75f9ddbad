// Many settings at once on native threads: see `analyse_many` in odds.hpp.
#include <algorithm>

#include "orvanta_analysis/bounds.hpp"
#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"

namespace orvanta::analysis {

unsigned batch_threads(std::span<const Settings> settings, const Options& o, unsigned threads) {
    // Each call keeps its exact solution within max_bytes; the threads together do too.
    std::uint64_t widest = 0;
    for (const Settings& s : settings) {
        if (!check(s).setting.empty()) continue;
        const Rules rules(s);
        widest = std::max(widest, std::min(exact_bytes(rules, o), o.max_bytes));
        widest = std::max(widest, estimate_bytes(rules, o));
    }
    return thread_count(threads, settings.size(), widest, o.max_bytes);
}

std::vector<Outcome> analyse_many(std::span<const Settings> settings, const Options& o,
                                  unsigned threads, const StopRequest& stop) {
    std::vector<Outcome> outcomes(settings.size());
    run_parallel(
        settings.size(), batch_threads(settings, o, threads),
        [&](std::size_t i, const StopRequest& halt) {
            Outcome& out = outcomes[i];
            out.problem = check(settings[i]);
            if (out.problem.setting.empty()) out.result = analyse(settings[i], o, halt);
        },
        stop);
    return outcomes;
}

}  // namespace orvanta::analysis
