// Simulated sessions, the success percentage and the choice of the optimal base unit.
//
// The object path works on the Python objects it is given, with the interpreter's arithmetic,
// comparisons and rounding, and draws its numbers from `random.randint(0, 36)` as the module
// namespace binds `random` at the moment of the draw.
//
// The native path gives the same results and leaves the generator in the same state. It is
// taken when every money argument is an exact int (below 2**52) or an exact float, and plays
// with the interpreter's int and float semantics emulated exactly (orvanta/rules.hpp and the
// engines beside it), handing a session back to the object path, at the spin where it stands,
// whenever a value would leave the range where that emulation is exact. Its draws:
// * a single session draws through `random.randint(0, 36)` as the object path does, and when
//   it runs longer than a few dozen spins and the draws are the stock ones of the standard
//   `random` module (stock_random.hpp), takes the generator's state over and draws natively;
// * the percentage draws natively for all its sessions when the draws are the stock ones and
//   the namespace still binds this module's own `Orvanta_Simulator`, and otherwise calls
//   `Orvanta_Simulator` through the namespace as the object path does;
// * the optimal base unit calls `Orvanta_Percentage` through the namespace, unchanged.
// Native play gives the interpreter its turns (turns.hpp): other threads run, signal handlers
// run, with the generator written back before and read again after each turn.

#include <array>
#include <cstdint>
#include <optional>

#include "orvanta/cents_engine.hpp"
#include "orvanta/layouts.hpp"
#include "orvanta/py_random.hpp"
#include "orvanta/session.hpp"
#include "orvanta/session_batches.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "pynum.hpp"
#include "register.hpp"
#include "stock_random.hpp"
#include "turns.hpp"

namespace orvanta {
namespace {

using pyglue::add;
using pyglue::Arguments;
using pyglue::ge;
using pyglue::le;
using pyglue::lt;
using pyglue::mul;
using pyglue::Namespace;
using pyglue::sub;
using pyglue::truediv;
using sim::Money;
using sim::Outcome;
using sim::Session;
using sim::SessionState;

constexpr int kSessions = 10000;

// A single session draws its first spins through the interpreter's own `randint`, and takes
// the generator over natively only when it runs longer: reading and writing the generator's
// state costs about as much as forty such draws.
constexpr std::uint64_t kInterpreterDrawnSpins = 64;

// Native spins between two looks at the clock for the interpreter's turn (turns.hpp): some
// tens of microseconds.
constexpr std::uint64_t kSpinsBetweenCheckpoints = std::uint64_t{1} << 14;

// The same for whole sessions played in batches (session_batches.hpp), whose every call starts
// the generator's stream afresh: about a hundred microseconds.
constexpr std::uint64_t kSpinsBetweenBatchCheckpoints = std::uint64_t{1} << 17;

// The trampoline of this module's `Orvanta_Simulator`, taken when it is registered: the
// percentage plays its sessions natively only while the namespace binds that function.
PyCFunction simulator_entry = nullptr;

py::list simulator_winning_list() {
    py::list numbers;
    for (const int n : kSimulatorWinningList) numbers.append(n);
    return numbers;
}

/// A session's settings as objects: the base unit as given, the rest after their roundings.
struct SessionObjects {
    py::object base_unit, initial_balance, goal, max_loss;
};

/// The session loop on objects, from the given balance, high-water mark and stake: true when
/// the goal was reached.
bool play_on_objects(const Namespace& ns, const SessionObjects& c, py::object balance,
                     py::object last_balance, py::object bet_amount) {
    using R = ObjectRules;
    const py::list winning_numbers = simulator_winning_list();
    const py::int_ zero(0), highest(kHighestNumber);
    // The thresholds are made afresh at every test, as the interpreter makes them.
    const auto target = [&] { return R::target(c.initial_balance, c.goal); };
    const auto floor = [&] { return R::floor(c.initial_balance, c.max_loss); };
    while (R::keeps_playing(balance, bet_amount, target, floor)) {
        balance = R::pay_stake(balance, bet_amount);
        py::object result = ns.get("random").attr("randint")(zero, highest);
        if (pyglue::contains(winning_numbers, result)) {
            balance = R::collect_hit(balance, bet_amount);
            if (R::reaches_mark(balance, last_balance)) {
                last_balance = R::new_mark(balance);
                bet_amount = R::base_stake(c.base_unit);
            }
        } else {
            bet_amount = R::stake_after_loss(bet_amount, rules::kSimulatorMultiplier);
        }
    }
    return R::reached(balance, target);
}

/// One simulated session on the objects given.
bool simulate_on_objects(const Namespace& ns, py::object base_unit, py::object initial_balance,
                         py::object goal, py::object max_loss) {
    initial_balance = round2(initial_balance);
    py::object balance = round2(initial_balance);
    py::object last_balance = round2(initial_balance);
    py::object bet_amount;
    if (stake_rounds_to_zero(base_unit, &bet_amount)) refuse_zero_stake(base_unit, bet_amount);
    max_loss = round2(max_loss);
    goal = round2(goal);
    return play_on_objects(ns, {std::move(base_unit), initial_balance, goal, max_loss}, balance,
                           last_balance, bet_amount);
}

py::str yes_no(bool yes) { return py::str(yes ? "yes" : "no"); }

/// An exact int of magnitude below 2**52 or an exact float (not a subclass, not a bool).
std::optional<Money> exact_money(py::handle o) {
    if (PyFloat_CheckExact(o.ptr())) return Money{PyFloat_AS_DOUBLE(o.ptr()), false};
    if (!PyLong_CheckExact(o.ptr())) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (v == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    return sim::int_money(static_cast<double>(v));
}

py::object money_object(Money m) {
    if (m.is_int) return py::int_(static_cast<long long>(m.value));
    return py::float_(m.value);
}

/// The native form of a session for these arguments, when every one of them is an exact int
/// or float and the opening steps stay in the native range.
std::optional<Session> native_session(py::handle base_unit, py::handle initial_balance,
                                      py::handle goal, py::handle max_loss, SessionState& start) {
    const auto bu = exact_money(base_unit), ib = exact_money(initial_balance);
    const auto g = exact_money(goal), ml = exact_money(max_loss);
    if (!bu || !ib || !g || !ml) return std::nullopt;
    return sim::open_session(*bu, *ib, *g, *ml, start);
}

SessionObjects session_objects(py::handle base_unit, const Session& s) {
    return {py::reinterpret_borrow<py::object>(base_unit), money_object(s.initial_balance),
            money_object(s.goal), money_object(s.max_loss)};
}

bool play_on_objects(const Namespace& ns, const SessionObjects& c, const SessionState& st) {
    return play_on_objects(ns, c, money_object(st.balance), money_object(st.last_balance),
                           money_object(st.bet_amount));
}

/// Draws exactly as the object path does: `random.randint(0, 36)`, with `random` looked up in
/// the namespace for every draw. An exact int from 0 to 36 is used as it is; any other result
/// is tested for membership in the winning numbers by Python equality, as the object path
/// tests it, and stands in as a winning or a losing number.
class InterpreterDraw {
  public:
    explicit InterpreterDraw(const Namespace& ns) : ns_(ns) {}
    int operator()() {
        const py::object r = ns_.get("random").attr("randint")(0, kHighestNumber);
        if (PyLong_CheckExact(r.ptr())) {
            int overflow = 0;
            const long v = PyLong_AsLongAndOverflow(r.ptr(), &overflow);
            if (overflow == 0 && v >= 0 && v <= kHighestNumber) return static_cast<int>(v);
        }
        if (!winning_numbers_) winning_numbers_ = simulator_winning_list();
        return pyglue::contains(winning_numbers_, r) ? kSimulatorWinningList[0] : 0;
    }

  private:
    const Namespace& ns_;
    py::object winning_numbers_;  // made at the first draw that is not a plain number
};

/// The interpreter's generator, taken over natively: draws come from the native stream, and
/// the stream's state is written back whenever the interpreter may look at the generator.
class NativeDraws {
  public:
    explicit NativeDraws(py::handle generator) : saved_(generator), stream_(saved_.words()) {}
    sim::SimulatorDraws& stream() { return stream_; }
    void write_back() const { saved_.write(stream_.state()); }

    /// After the interpreter ran: reads the generator again, or false when its draws are no
    /// longer the stock ones.
    bool reread(const Namespace& ns) {
        const py::object generator = stock_generator(ns.get("random"));
        if (!generator) return false;
        saved_ = GeneratorState(generator);
        stream_ = sim::SimulatorDraws(saved_.words());
        return true;
    }

  private:
    GeneratorState saved_;
    sim::SimulatorDraws stream_;
};

/// Whether the namespace binds this module's own `Orvanta_Simulator`.
bool binds_own_simulator(const Namespace& ns) {
    PyObject* f = PyDict_GetItemString(ns.globals().ptr(), "Orvanta_Simulator");  // borrowed
    if (f == nullptr || simulator_entry == nullptr || !PyCFunction_Check(f) ||
        PyCFunction_GetFunction(f) != simulator_entry) {
        return false;
    }
    PyObject* self = PyCFunction_GetSelf(f);
    return self != nullptr && PyModule_Check(self) && PyModule_GetDict(self) == ns.globals().ptr();
}

/// The percentage's sessions played natively on the interpreter's generator, taken over.
/// `Orvanta_Simulator` ends a session that takes the generator over in a run, too
/// (`finish_session`: nothing counted, the namespace not looked at).
///
/// States:
/// * native: the run draws from its own stream; `ran_` tells whether the interpreter ran
///   since the namespace was last looked at.
/// * objects, for good: the generator holds the run's draws, and the caller plays the sessions
///   left through the namespace's `Orvanta_Simulator`, as the object path does.
/// Events:
/// * the interpreter runs (`interpreter_ran`): a turn at a checkpoint whose time has come
///   (`give_turn`, the one place that gives it), or a session handed to the objects at a spin
///   that would leave the native range (`on_objects`). The generator is handed back before
///   and read again after; draws no longer the stock ones turn the run to objects at once,
///   and the session under way then ends on the objects.
/// * a session ends (`session_ended`): it is counted, and where the interpreter ran during it
///   the namespace is looked at (`look_at_namespace`): a simulator rebound meanwhile turns the
///   run to objects from the next session on. A turn between two sessions of the batches is
///   looked at at once.
/// The budget is the native spins left to the next look at the clock; the batches, which
/// start the generator's stream afresh at every call, count theirs apart.
class PercentageRun {
  public:
    PercentageRun(const Namespace& ns, const Session& s, const SessionObjects& c,
                  py::handle generator)
        : ns_(ns), s_(s), c_(c), draws_(generator) {}

    /// Plays the percentage's sessions from the opening `start`, until every one has been
    /// played or the run has turned to objects; the generator then holds the run's draws.
    void play_sessions(const SessionState& start) {
        if (const auto plan = sim::batch_plan(s_)) play_in_batches(*plan);
        play_in_cents(start);
        hand_back();
    }

    /// Plays the session under way in `st` to its end, spin by spin, giving the interpreter
    /// its turns: true when it reached the goal. A spin that would leave the native range
    /// hands the session to the objects, at the spin where it stands.
    bool finish_session(SessionState& st) {
        for (;;) {
            const Outcome outcome = sim::play(s_, st, draws_.stream(), budget_);
            if (outcome == Outcome::yes || outcome == Outcome::no) return outcome == Outcome::yes;
            if (outcome == Outcome::paused) {
                budget_ = kSpinsBetweenCheckpoints;
                if (!turns_.due() || give_turn()) continue;
            }
            return on_objects(st);
        }
    }

    /// Hands the generator back to the interpreter while the run is native: the stream's
    /// state written to it.
    void hand_back() const {
        if (native_) draws_.write_back();
    }

    int played() const { return played_; }
    long long reached() const { return reached_; }

  private:
    /// The sessions in batches, from the first on, while the run stays native.
    void play_in_batches(const sim::BatchPlan& plan) {
        sim::BatchSession under_way;
        while (played_ < kSessions) {
            // After the interpreter ran, the session under way alone: the namespace is looked
            // at when it ends.
            sim::SessionCount count{ran_ ? 1U : static_cast<std::uint64_t>(kSessions - played_)};
            std::uint64_t spins = kSpinsBetweenBatchCheckpoints;
            const sim::BatchStop stop =
                sim::play_batches(plan, draws_.stream(), spins, count, under_way).stop;
            tally(count);
            if (ran_ && count.finished > 0) look_at_namespace();
            if (!native_) return;
            if (stop == sim::BatchStop::sessions) continue;
            if (stop == sim::BatchStop::handoff) {
                // The session under way goes on spin by spin.
                SessionState st = sim::session_state(s_, plan, under_way);
                under_way = sim::BatchSession{};
                budget_ = kSpinsBetweenCheckpoints;
                session_ended(finish_session(st));
                if (!native_) return;
                continue;
            }
            if (!turns_.due()) continue;
            if (!give_turn()) {
                // The draws are no longer the stock ones: the session under way ends on the
                // objects.
                if (!under_way.fresh()) {
                    session_ended(on_objects(sim::session_state(s_, plan, under_way)));
                }
                return;
            }
            if (under_way.fresh()) look_at_namespace();  // between two sessions
            if (!native_) return;
        }
    }

    /// The sessions left, whole ones in the cents loop as many as end there; the session
    /// under way when it stops goes on spin by spin.
    void play_in_cents(const SessionState& start) {
        while (native_ && played_ < kSessions) {
            SessionState st = start;
            sim::SessionCount count{static_cast<std::uint64_t>(kSessions - played_)};
            if (budget_ > 0) sim::play_in_cents(s_, st, draws_.stream(), budget_, &count);
            tally(count);
            if (played_ == kSessions) break;
            session_ended(finish_session(st));
        }
    }

    /// Gives the interpreter its turn, with the generator handed back before and read again
    /// after: false when its draws are no longer the stock ones (the run is on the objects).
    bool give_turn() {
        hand_back();
        turns_.give();
        interpreter_ran();
        return native_;
    }

    /// Plays the session from `st` on the objects, with the generator handed back before and
    /// read again after: true when it reached the goal.
    bool on_objects(const SessionState& st) {
        hand_back();
        const bool yes = play_on_objects(ns_, c_, st);
        interpreter_ran();
        return yes;
    }

    /// After the interpreter ran: the generator read again while the run is native, and the
    /// namespace to be looked at when the session under way ends.
    void interpreter_ran() {
        ran_ = true;
        native_ = native_ && draws_.reread(ns_);
    }

    void tally(const sim::SessionCount& count) {
        reached_ += static_cast<long long>(count.reached);
        played_ += static_cast<int>(count.finished);
    }

    void session_ended(bool yes) {
        reached_ += yes ? 1 : 0;
        ++played_;
        if (native_ && ran_) look_at_namespace();
    }

    /// Turns the run to objects, the generator handed back, where the namespace no longer
    /// binds this module's simulator.
    void look_at_namespace() {
        ran_ = false;
        if (binds_own_simulator(ns_)) return;
        hand_back();
        native_ = false;
    }

    const Namespace& ns_;
    const Session& s_;
    const SessionObjects& c_;
    NativeDraws draws_;
    InterpreterTurns turns_;
    bool native_ = true;  // false once on the objects
    bool ran_ = false;    // the interpreter ran since the namespace was last looked at
    std::uint64_t budget_ = kSpinsBetweenCheckpoints;
    int played_ = 0;
    long long reached_ = 0;
};

/// `Orvanta_Simulator`: natively for exact int and float settings, on the objects otherwise.
py::object simulate_session(const Namespace& ns, const Arguments<4>& a) {
    SessionState st;
    const auto s = native_session(a[0], a[1], a[2], a[3], st);
    if (!s) return yes_no(simulate_on_objects(ns, a[0], a[1], a[2], a[3]));
    if (rules::FloatRules::zero_stake(s->stake.value))
        refuse_zero_stake(a[0], money_object(s->stake));
    const SessionObjects c = session_objects(a[0], *s);

    // The first spins draw through the interpreter, as the object path does; a session that
    // runs longer takes the generator over natively when its draws are the stock ones.
    InterpreterDraw interpreter(ns);
    std::uint64_t budget = kInterpreterDrawnSpins;
    bool handed_over = false;
    for (;;) {
        const Outcome outcome = sim::play(*s, st, interpreter, budget);
        if (outcome == Outcome::yes || outcome == Outcome::no)
            return yes_no(outcome == Outcome::yes);
        if (outcome == Outcome::handoff) return yes_no(play_on_objects(ns, c, st));
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        budget = kSpinsBetweenCheckpoints;
        if (handed_over) continue;
        handed_over = true;
        if (const py::object generator = stock_generator(ns.get("random"))) {
            PercentageRun run(ns, *s, c, generator);
            const bool yes = run.finish_session(st);
            run.hand_back();
            return yes_no(yes);
        }
    }
}

/// The share of 10000 sessions of `Orvanta_Simulator` that reach the goal, in percent.
py::object success_percentage(const Namespace& ns, const Arguments<6>& a) {
    if (!pyglue::truth(a[5])) {
        pyglue::builtin("print")("Please wait while calculating the probability ...");
    }
    int played = 0;
    long long reached = 0;
    SessionState start;
    const auto s = native_session(a[0], a[1], a[2], a[3], start);
    // A zero stake is refused by the simulator itself, on the objects.
    if (s && s->stake.value != 0.0 && binds_own_simulator(ns)) {
        if (const py::object generator = stock_generator(ns.get("random"))) {
            const SessionObjects c = session_objects(a[0], *s);
            PercentageRun run(ns, *s, c, generator);
            run.play_sessions(start);
            played = run.played();
            reached = run.reached();
        }
    }
    py::object result = py::int_(reached);
    const py::int_ repetition(kSessions);
    const py::str yes("yes");
    for (int i = played; i < kSessions; ++i) {
        py::object outcome = ns.get("Orvanta_Simulator")(a[0], a[1], a[2], a[3]);
        result = pyglue::inplace_add(result, pyglue::compare_object(outcome, yes, Py_EQ));
    }
    return round2(truediv(mul(result, py::int_(100)), repetition));
}

/// The table's base unit with the best success percentage, and that percentage.
py::object optimal_base_unit(const Namespace& ns, const Arguments<7>& a) {
    const py::object &casino = a[0], &table = a[1], &currency = a[2];
    const py::object &initial_balance = a[3], &goal = a[4], &max_loss = a[5], &username = a[6];

    pyglue::builtin("print")("Please wait while calculating the optimal base unit ...");
    py::list percentages;
    py::object base_units = ns.get("Tablepilot").attr("get_base_units")(casino, table, currency);
    for (py::handle candidate : base_units) {
        // A candidate larger than the goal, the balance or the loss limit, or whose stake
        // rounds to zero (its session would never end), scores 0.
        if (ObjectRules::eligible(candidate, initial_balance, goal, max_loss)) {
            percentages.append(ns.get("Orvanta_Percentage")(candidate, initial_balance, goal,
                                                            max_loss, username, true));
        } else {
            percentages.append(py::float_(0.0));
        }
    }
    py::object max_percentage = pyglue::builtin("max")(percentages);
    py::object index = percentages.attr("index")(max_percentage);
    return py::make_tuple(base_units[index], max_percentage);
}

}  // namespace

void register_simulation(py::module_& m) {
    pyglue::def_function(
        m, "Orvanta_Simulator", std::array{"base_unit", "initial_balance", "goal", "max_loss"},
        "Plays one simulated session; \"yes\" when the goal is reached before the loss limit,\n"
        "else \"no\".\n\n"
        "base_unit: the unit stake; a spin stakes eight units.\n"
        "initial_balance: the balance at the start of the session.\n"
        "goal: the profit target; play stops once the balance reaches initial_balance + goal.\n"
        "max_loss: the loss limit; a spin is played only if losing it keeps the balance at "
        "or\n    above initial_balance - max_loss.\n\n"
        "Amounts are in the table's currency, as int or float; a Decimal or Fraction works "
        "too,\nwith the interpreter's own arithmetic on it. Each spin is one random.randint(0, "
        "36) draw\nfrom the module's random. Returns the str \"yes\" or \"no\". A base "
        "unit whose stake\nround(8 * base_unit, 2) is zero raises ValueError.",
        PYGLUE_HERE,
        [](const Namespace& ns, Arguments<4>& a) -> py::object { return simulate_session(ns, a); });
    simulator_entry = PyCFunction_GetFunction(m.attr("Orvanta_Simulator").ptr());
    remember_stock_random(m.attr("random"));
    choose_simd_paths();
    pyglue::def_function(
        m, "Orvanta_Percentage",
        std::array{"base_unit", "initial_balance", "goal", "max_loss", "username",
                   "already_checked"},
        "The percentage of 10000 simulated sessions that reach the goal, to two decimals.\n\n"
        "base_unit, initial_balance, goal, max_loss: as for Orvanta_Simulator, passed to "
        "each\n    session (amounts in the table's currency).\n"
        "username: accepted and not used.\n"
        "already_checked: when false (by its truth value), a progress line is printed first.\n\n"
        "Returns a float from 0.0 to 100.0, rounded with round(x, 2).",
        PYGLUE_HERE,
        [](const Namespace& ns, Arguments<6>& a) { return success_percentage(ns, a); });
    pyglue::def_function(
        m, "Orvanta_Optimal_Base_Unit",
        std::array{"casino", "table", "currency", "initial_balance", "goal", "max_loss",
                   "username"},
        "The table's base unit with the best success percentage, as (base unit, percentage).\n\n"
        "casino, table, currency: passed to the host's Tablepilot.get_base_units, which "
        "answers\n    the table's candidate base units.\n"
        "initial_balance, goal, max_loss: the session settings, in the table's currency; a\n"
        "    candidate larger than any of them scores 0.0 without being simulated.\n"
        "username: passed on to Orvanta_Percentage.\n\n"
        "Returns a 2-tuple (base unit, percentage): the host's own candidate object with the\n"
        "best Orvanta_Percentage (the first one on a tie) and that percentage, a float from "
        "0.0\nto 100.0. Prints one progress line first. No candidate at all raises "
        "ValueError.",
        PYGLUE_HERE, [](const Namespace& ns, Arguments<7>& a) { return optimal_base_unit(ns, a); });
}

}  // namespace orvanta
