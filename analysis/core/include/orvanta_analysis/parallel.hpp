// The analysis's threads: one pool for every batch of work, the default thread count, and the
// ticker that asks for a stop every so much work.
//
// A thread that cannot be started (the system refuses it, or there is no memory for its stack)
// means fewer threads: the ones started are joined as usual, and where none could be started
// the calling thread does the work itself. Nothing thrown by a work item leaves a thread: the
// first failure is rethrown on the calling thread once every thread is joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "orvanta_analysis/odds.hpp"

namespace orvanta::analysis {

/// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

/// The threads to start for `items` work items: `threads`, or one per usable core for 0, no
/// more than the items and at least 1.
unsigned thread_count(unsigned threads, std::size_t items);

/// The same, no more threads than `budget` bytes hold at `bytes_per_thread` each (but one).
unsigned thread_count(unsigned threads, std::size_t items, std::uint64_t bytes_per_thread,
                      std::uint64_t budget);

/// Asks `stop` once every `kEvery` units of work; throws `Stopped` when it says stop.
class StopTicker {
  public:
    explicit StopTicker(const StopRequest& stop) : stop_(stop) {}
    void tick(std::uint64_t work = 1) {
        count_ += work;
        if (count_ < kEvery) return;
        count_ = 0;
        if (stop_ && stop_()) throw Stopped{};
    }

  private:
    static constexpr std::uint64_t kEvery = std::uint64_t{1} << 14;
    const StopRequest& stop_;
    std::uint64_t count_ = 0;
};

/// Runs `work(i, stop)` for i = 0 ... count - 1 on up to `threads` native threads (0: one per
/// usable core; the calling one only waits, unless no thread could be started, when it runs
/// the items itself). `stop` is asked on the calling thread every few milliseconds; when it
/// says so, or when a work item throws, the workers stop taking items and the first exception
/// is rethrown here (`Stopped` for a stop request) after every thread is joined.
void run_parallel(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const StopRequest&)>& work,
                  const StopRequest& stop);

/// Starts a thread running `body`; throws where it cannot (std::system_error).
using ThreadStart = std::function<std::thread(std::function<void()>)>;

/// The same with threads started by `start` (a test can refuse some).
void run_parallel(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const StopRequest&)>& work,
                  const StopRequest& stop, const ThreadStart& start);

}  // namespace orvanta::analysis
