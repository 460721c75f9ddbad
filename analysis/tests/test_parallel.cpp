// The analysis's thread pool: every item once whatever threads start, failures and stops
// brought back to the calling thread, and the default thread count.
#include "orvanta_analysis/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace orvanta::analysis {
namespace {

/// Starts the first `allowed` threads asked for, then refuses as the system does.
struct RefusingStart {
    unsigned allowed;
    // A pointer, so that copies of this functor add to one count held by the test, and the const
    // call operator can still change it.
    std::atomic<unsigned>* asked;
    std::thread operator()(std::function<void()> body) const {
        // fetch_add returns the count before this call: with allowed at 3, the callers that see 0,
        // 1 and 2 get a thread and the one that sees 3 gets the exception. Refused requests are
        // counted too.
        if (asked->fetch_add(1) >= allowed)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    }
};

class RefusedThreads : public testing::TestWithParam<unsigned> {};

TEST_P(RefusedThreads, EveryItemRunsOnceOnTheThreadsThatStarted) {
    std::atomic<unsigned> asked{0};
    std::vector<std::atomic<int>> runs(500);
    std::atomic<int> on_caller{0};
    const auto caller = std::this_thread::get_id();
    run_parallel(
        runs.size(), 4,
        [&](std::size_t k, const StopRequest&) {
            ++runs[k];
            if (std::this_thread::get_id() == caller) ++on_caller;
        },
        nullptr, RefusingStart{GetParam(), &asked});
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    // Only where no thread started does the calling thread work.
    EXPECT_EQ(on_caller.load() > 0, GetParam() == 0);
}

TEST_P(RefusedThreads, AFailureIsRethrownOnceTheStartedThreadsAreJoined) {
    std::atomic<unsigned> asked{0};
    EXPECT_THROW(run_parallel(
                     50, 4,
                     [](std::size_t k, const StopRequest&) {
                         // The other 49 items return normally, so the runtime_error can only have
                         // come from item 7, whether a pool thread or the caller ran it.
                         if (k == 7) throw std::runtime_error("item 7");
                     },
                     nullptr, RefusingStart{GetParam(), &asked}),
                 std::runtime_error);
}

TEST_P(RefusedThreads, AStopRequestStopsTheItemsThatAskForIt) {
    std::atomic<unsigned> asked{0};
    std::atomic<int> stops{0};
    // True from the third call on. The counter is atomic because several threads may ask. Each
    // item spins until its halt() turns true, so the test finishes only if this request reaches
    // the items.
    const StopRequest stop = [&] { return ++stops >= 3; };
    EXPECT_THROW(run_parallel(
                     8, 2,
                     [](std::size_t, const StopRequest& halt) {
                         while (!halt()) std::this_thread::yield();
                         throw Stopped{};
                     },
                     stop, RefusingStart{GetParam(), &asked}),
                 Stopped);
    EXPECT_GE(stops.load(), 3);
}

// The tests ask for at most 4 threads, so 0 refuses each one, 1 leaves a partly started pool and 8
// refuses none.
INSTANTIATE_TEST_SUITE_P(Pool, RefusedThreads, testing::Values(0U, 1U, 3U, 8U));

TEST(Pool, NoItemsStartNoThread) {
    std::atomic<unsigned> asked{0};
    run_parallel(
        0, 4, [](std::size_t, const StopRequest&) { FAIL(); }, nullptr, RefusingStart{8, &asked});
    EXPECT_EQ(asked.load(), 0U);
}

TEST(Pool, AStopThatThrowsIsAFailureNotAnAbort) {
    // The items throw nothing themselves, so the bad_alloc has to travel from the stop request to
    // the caller. An exception that left a thread's body would end the process through
    // std::terminate.
    const StopRequest stop = []() -> bool { throw std::bad_alloc(); };
    EXPECT_THROW(run_parallel(
                     4, 2,
                     [](std::size_t, const StopRequest& halt) {
                         while (!halt()) std::this_thread::yield();
                     },
                     stop),
                 std::bad_alloc);
}

TEST(Pool, ThreadCounts) {
    const unsigned cores = usable_cores();
    EXPECT_GE(cores, 1U);
    EXPECT_EQ(thread_count(0, 1000), std::min(cores, 1000U));
    EXPECT_EQ(thread_count(0, 1), 1U);
    EXPECT_EQ(thread_count(6, 4), 4U);
    EXPECT_EQ(thread_count(6, 0), 1U);
    // Memory: no more threads than the budget holds, but always one.
    EXPECT_EQ(thread_count(8, 100, 300, 1000), 3U);
    // 1000 holds 300 three times but 3000 not once, and the result is still raised to one thread.
    // A cost of 0 sets no memory limit.
    EXPECT_EQ(thread_count(8, 100, 3000, 1000), 1U);
    EXPECT_EQ(thread_count(8, 100, 0, 1000), 8U);
    EXPECT_EQ(thread_count(2, 100, 100, 1000), 2U);
}

#ifdef __linux__
TEST(Pool, OnePerCoreIsOnePerCoreTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // Takes a core from the current mask, since core 0 may be closed to this process.
    std::size_t first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = usable_cores();
    // Restored before the checks, so a wrong count cannot leave later tests pinned to one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1U);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif

}  // namespace
}  // namespace orvanta::analysis
