// The analysis's thread pool: see parallel.hpp.
#include "orvanta_analysis/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace orvanta::analysis {

unsigned usable_cores() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return static_cast<unsigned>(allowed);
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

unsigned thread_count(unsigned threads, std::size_t items) {
    if (threads == 0) threads = usable_cores();
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(items, 1)));
}

unsigned thread_count(unsigned threads, std::size_t items, std::uint64_t bytes_per_thread,
                      std::uint64_t budget) {
    const unsigned wanted = thread_count(threads, items);
    if (bytes_per_thread == 0) return wanted;
    const std::uint64_t fit = std::max<std::uint64_t>(1, budget / bytes_per_thread);
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, fit));
}

// A thread's first throw needs the C++ runtime's data of that thread, which the runtime makes
// on first use and, short of memory then, cannot refuse but by ending the process. So a new
// thread makes it before it counts as started, while memory for it is still there (the next
// thread's stack is mapped only after): a thread that cannot is one the system did not give.
std::thread start_thread(std::function<void()> body) {
    std::promise<void> ready;
    std::future<void> made = ready.get_future();
    std::thread thread([ready = std::move(ready), body = std::move(body)]() mutable {
        (void)std::uncaught_exceptions();
        ready.set_value();
        body();
    });
    made.wait();
    return thread;
}

void run_parallel(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const StopRequest&)>& work,
                  const StopRequest& stop) {
    run_parallel(count, threads, work, stop, start_thread);
}

void run_parallel(std::size_t count, unsigned threads,
                  const std::function<void(std::size_t, const StopRequest&)>& work,
                  const StopRequest& stop, const ThreadStart& start) {
    if (count == 0) return;
    threads = thread_count(threads, count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> halt{false};
    std::mutex lock;
    std::condition_variable done;
    unsigned finished = 0;
    std::exception_ptr failure;
    bool stopped = false;
    const auto fail = [&](std::exception_ptr e) {
        const std::lock_guard<std::mutex> guard(lock);
        if (!failure) failure = std::move(e);
        halt = true;
    };
    const auto take_items = [&](const StopRequest& asked) {
        for (;;) {
            if (halt.load(std::memory_order_relaxed)) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                work(i, asked);
            } catch (...) {
                fail(std::current_exception());
            }
        }
    };
    const StopRequest halted = [&] { return halt.load(std::memory_order_relaxed); };
    const std::function<void()> worker = [&] {
        take_items(halted);
        const std::lock_guard<std::mutex> guard(lock);
        ++finished;
        done.notify_all();
    };

    // Room for every thread first, so that a started thread is never dropped unjoined.
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads);
    } catch (...) {
        threads = 0;
    }
    for (unsigned t = 0; t < threads; ++t) {
        try {
            pool.push_back(start(worker));
        } catch (...) {
            break;  // the system refuses more threads: fewer do the work
        }
    }
    const auto started = static_cast<unsigned>(pool.size());
    const auto ask = [&] {
        try {
            return stop() ? 1 : 0;
        } catch (...) {
            fail(std::current_exception());
            return 0;
        }
    };
    if (started == 0) {
        // No thread at all: the calling thread takes the items, asking `stop` as they ask.
        const StopRequest asking = [&] {
            if (halt.load(std::memory_order_relaxed)) return true;
            if (stop && ask() != 0) {
                stopped = true;
                halt = true;
            }
            return halt.load(std::memory_order_relaxed);
        };
        take_items(asking);
    } else {
        std::unique_lock<std::mutex> guard(lock);
        while (finished < started) {
            done.wait_for(guard, std::chrono::milliseconds(5));
            if (finished >= started || halt || !stop) continue;
            guard.unlock();
            const bool asked = ask() != 0;
            guard.lock();
            if (asked) {
                stopped = true;
                halt = true;
            }
        }
    }
    for (auto& t : pool) t.join();
    if (stopped) throw Stopped{};
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvanta::analysis
