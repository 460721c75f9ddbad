// Many settings at once on native threads: see `analyse_many` in odds.hpp.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

// Workers, the calling thread among them, claim indexes from a shared counter and write only to
// the outcome slot of the index they claimed, so the outcomes need no lock. A stop request or an
// exception raises one shared flag, which the others see at their next claim or when their running
// analysis next asks. Errors are thrown on the calling thread, once the workers have been joined.
std::vector<Outcome> analyse_many(std::span<const Settings> settings, const Options& o,
                                  unsigned threads, const StopRequest& stop) {
    std::vector<Outcome> outcomes(settings.size());
    if (settings.empty()) return outcomes;
    if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
    // At least 1 here, so `threads - 1` below cannot wrap: 16 threads for 3 settings become 3, two
    // spawned and the caller.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, settings.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::mutex asking;  // the caller's stop request is asked by one thread at a time
    std::exception_ptr failure;
    std::mutex failing;
    const StopRequest ask = [&]() {
        if (stopped.load(std::memory_order_relaxed)) return true;
        if (!stop) return false;
        const std::lock_guard<std::mutex> lock(asking);
        // The flag is only ever raised, so a later false from `stop` cannot undo a stop.
        if (stop()) stopped = true;
        return stopped.load();
    };
    const auto work = [&]() {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= settings.size() || stopped.load(std::memory_order_relaxed)) return;
            try {
                Outcome& out = outcomes[i];
                out.problem = check(settings[i]);
                // Refused settings keep a default result and do not end the batch.
                if (out.problem.setting.empty()) out.result = analyse(settings[i], o, ask);
            } catch (const Stopped&) {
                // Caught apart from failures, so a worker halted by the flag records no exception.
                stopped = true;
                return;
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failing);
                if (!failure) failure = std::current_exception();
                stopped = true;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    // Tested before `stopped`, which a failure raises too.
    if (failure) std::rethrow_exception(failure);
    if (stopped) throw Stopped{};
    return outcomes;
}

}  // namespace orvanta::analysis
