// Many settings at once on native threads: see `analyse_many` in odds.hpp.
#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"

namespace orvanta::analysis {

std::vector<Outcome> analyse_many(std::span<const Settings> settings, const Options& o,
                                  unsigned threads, const StopRequest& stop) {
    std::vector<Outcome> outcomes(settings.size());
    run_parallel(
        settings.size(), threads,
        [&](std::size_t i, const StopRequest& halt) {
            Outcome& out = outcomes[i];
            out.problem = check(settings[i]);
            if (out.problem.setting.empty()) out.result = analyse(settings[i], o, halt);
        },
        stop);
    return outcomes;
}

}  // namespace orvanta::analysis
