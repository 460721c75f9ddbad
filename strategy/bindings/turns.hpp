// The interpreter's turns during long native work that holds its lock.
//
// The evaluation loop gives the lock to a waiting thread once that thread has waited a switch
// interval (`sys.getswitchinterval()`), and runs signal handlers (Ctrl-C) as soon as a signal
// arrives. Native work does the same at checkpoints: every few thousand spins it reads a clock,
// and when a quarter of the switch interval has passed it gives the interpreter a turn, which
// runs a tiny Python function: the evaluation loop then hands the lock to a thread that asks
// for it, and runs pending signal handlers. A thread that waits for the lock is thus served
// within about a switch interval and a quarter, and a signal within a quarter. While the
// interpreter has no other thread, no one can wait for the lock: the turns, for signals only,
// come once a switch interval (a turn costs some microseconds of state written and read).
//
// Anything may happen during a turn: another thread may draw from `random`, rebind names, or a
// handler may raise. The caller writes its generator state back before `give` and reads it
// again after, so draws made meanwhile interleave with the native ones, none lost or repeated.
#pragma once

#include <chrono>

#include "pyglue/pybind.hpp"

namespace orvanta {

class InterpreterTurns {
  public:
    InterpreterTurns() : next_(Clock::now()) {}

    /// Whether a turn is due: a clock read (the switch interval is read at the first call).
    bool due() {
        const Clock::time_point now = Clock::now();
        if (period_.count() == 0) {
            last_ = next_;
            period_ = checkpoint_period();
            next_ += period_;
        }
        if (now < next_) return false;
        return now >= last_ + kAlone * period_ || !alone();
    }

    /// Gives the interpreter its turn: other threads may run, signal handlers run, and the
    /// exception of one that raises is thrown (error_already_set).
    void give();

    /// The time between turns for the interpreter's current switch interval.
    static std::chrono::nanoseconds checkpoint_period();

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAlone = 4;  // periods between turns while no other thread exists

    /// Whether this is the interpreter's only thread.
    static bool alone();

    Clock::time_point next_;
    Clock::time_point last_;  // the previous turn, or the start
    std::chrono::nanoseconds period_{0};
};

}  // namespace orvanta
