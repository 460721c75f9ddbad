// Simulated sessions, the success percentage and the choice of the optimal base unit.
//
// The object path works on the Python objects it is given, with the interpreter's arithmetic,
// comparisons and rounding, and draws its numbers from `random.randint(0, 36)` as the module
// namespace binds `random` at the moment of the draw.
//
// The native path gives the same results and leaves the generator in the same state. It is
// taken when every money argument is an exact int (below 2**52) or an exact float, and plays
// with the interpreter's int and float semantics emulated exactly (orvanta/session.hpp),
// handing a session back to the object path, at the spin where it stands, whenever a value
// would leave the range where that emulation is exact. Its draws:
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
    const py::list winning_numbers = simulator_winning_list();
    const py::int_ two(2), eight(kStakeUnits), nine(kHitReturnUnits), zero(0),
        highest(kHighestNumber);
    const auto stake_fits = [&] {  // operands left to right, as the interpreter takes them
        py::object after_stake = sub(balance, bet_amount);
        return ge(after_stake, sub(c.initial_balance, c.max_loss));
    };
    while (lt(balance, add(c.initial_balance, c.goal)) && stake_fits()) {
        balance = round2(sub(balance, bet_amount));
        py::object result = ns.get("random").attr("randint")(zero, highest);
        if (pyglue::contains(winning_numbers, result)) {
            balance = round2(add(balance, mul(nine, truediv(bet_amount, eight))));
            if (ge(balance, last_balance)) {
                last_balance = round2(balance);
                bet_amount = round2(mul(eight, c.base_unit));
            }
        } else {
            bet_amount = round2(mul(two, bet_amount));
        }
    }
    return ge(balance, add(c.initial_balance, c.goal));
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

    /// After the interpreter had its turn: reads the generator again, or false when its draws
    /// are no longer the stock ones.
    bool reread(const Namespace& ns) {
        ++rereads_;
        const py::object generator = stock_generator(ns.get("random"));
        if (!generator) return false;
        saved_ = GeneratorState(generator);
        stream_ = sim::SimulatorDraws(saved_.words());
        return true;
    }

    /// Gives the interpreter its turn with the generator written back, and reads it again
    /// after: false when its draws are no longer the stock ones.
    bool give_turn(InterpreterTurns& turns, const Namespace& ns) {
        write_back();
        turns.give();
        return reread(ns);
    }

    /// How often the interpreter had its turn.
    int rereads() const { return rereads_; }

  private:
    GeneratorState saved_;
    sim::SimulatorDraws stream_;
    int rereads_ = 0;
};

/// Plays a session on natively from `st`. The generator is written back before anything of
/// the interpreter's runs: at a handoff to the objects, and at every turn of the interpreter
/// (other threads may draw or rebind names, a signal handler may use or rebind `random`;
/// `native` turns false when the draws are no longer the stock ones). True when the goal was
/// reached.
bool play_natively(const Namespace& ns, const Session& s, SessionState& st, const SessionObjects& c,
                   NativeDraws& draws, std::uint64_t& budget, bool& native,
                   InterpreterTurns& turns) {
    for (;;) {
        const Outcome outcome = sim::play(s, st, draws.stream(), budget);
        if (outcome == Outcome::yes || outcome == Outcome::no) return outcome == Outcome::yes;
        if (outcome == Outcome::paused) {
            budget = kSpinsBetweenCheckpoints;
            if (!turns.due()) continue;
            native = draws.give_turn(turns, ns);
            if (native) continue;
        } else {
            draws.write_back();
        }
        const bool yes = play_on_objects(ns, c, st);
        native = native && draws.reread(ns);
        return yes;
    }
}

/// `Orvanta_Simulator`: natively for exact int and float settings, on the objects otherwise.
py::object simulate_session(const Namespace& ns, const Arguments<4>& a) {
    SessionState st;
    const auto s = native_session(a[0], a[1], a[2], a[3], st);
    if (!s) return yes_no(simulate_on_objects(ns, a[0], a[1], a[2], a[3]));
    if (s->stake.value == 0.0) refuse_zero_stake(a[0], money_object(s->stake));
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
            NativeDraws draws(generator);
            InterpreterTurns turns;
            bool native = true;
            const bool yes = play_natively(ns, *s, st, c, draws, budget, native, turns);
            if (native) draws.write_back();
            return yes_no(yes);
        }
    }
}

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

/// The percentage's sessions in batches, from the first on: returns the sessions played, and
/// adds those that reached the goal to `reached`. Stops early where the draws are no longer
/// the stock ones (`native` false), or where the namespace no longer binds this module's
/// simulator after a turn of the interpreter (`native` false, the generator's state written
/// back); a session under way at such a turn ends natively first, as in `success_percentage`.
int play_in_batches(const Namespace& ns, const Session& s, const sim::BatchPlan& plan,
                    const SessionObjects& c, NativeDraws& draws, InterpreterTurns& turns,
                    bool& native, long long& reached) {
    int played = 0;
    sim::BatchSession under_way;
    bool turned = false;  // the interpreter had a turn during the session under way
    // After such a turn: false, the generator written back, where the simulator was rebound.
    const auto still_own = [&] {
        turned = false;
        if (binds_own_simulator(ns)) return true;
        draws.write_back();
        native = false;
        return false;
    };
    while (played < kSessions) {
        // After a turn, the session under way alone: the namespace is looked at when it ends.
        sim::SessionCount count{turned ? 1U : static_cast<std::uint64_t>(kSessions - played)};
        std::uint64_t spins = kSpinsBetweenBatchCheckpoints;
        const sim::BatchStop stop =
            sim::play_batches(plan, draws.stream(), spins, count, under_way).stop;
        reached += static_cast<long long>(count.reached);
        played += static_cast<int>(count.finished);
        if (turned && count.finished > 0 && !still_own()) return played;
        if (stop == sim::BatchStop::sessions) continue;
        if (stop == sim::BatchStop::handoff) {
            // The session under way goes on spin by spin.
            SessionState st = sim::session_state(s, plan, under_way);
            under_way = sim::BatchSession{};
            const int rereads = draws.rereads();
            std::uint64_t budget = kSpinsBetweenCheckpoints;
            reached += play_natively(ns, s, st, c, draws, budget, native, turns) ? 1 : 0;
            ++played;
            if (!native) return played;
            if ((turned || draws.rereads() != rereads) && !still_own()) return played;
            continue;
        }
        if (!turns.due()) continue;
        native = draws.give_turn(turns, ns);
        if (!native) {
            // The draws are no longer the stock ones: the session under way ends on the objects.
            if (!under_way.fresh()) {
                const SessionState st = sim::session_state(s, plan, under_way);
                reached += play_on_objects(ns, c, st) ? 1 : 0;
                ++played;
            }
            return played;
        }
        turned = true;
        if (under_way.fresh() && !still_own()) return played;  // between two sessions
    }
    return played;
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
            NativeDraws draws(generator);
            InterpreterTurns turns;
            std::uint64_t budget = kSpinsBetweenCheckpoints;
            bool native = true;
            if (const auto plan = sim::batch_plan(*s)) {
                played = play_in_batches(ns, *s, *plan, c, draws, turns, native, reached);
            }
            while (native && played < kSessions) {
                SessionState st = start;
                // Whole sessions in the cents loop, as many as it ends there; the session
                // under way when it stops goes on as any other.
                sim::SessionCount count{static_cast<std::uint64_t>(kSessions - played)};
                if (budget > 0) sim::play_in_cents(*s, st, draws.stream(), budget, &count);
                reached += static_cast<long long>(count.reached);
                played += static_cast<int>(count.finished);
                if (played == kSessions) break;
                const int rereads = draws.rereads();
                reached += play_natively(ns, *s, st, c, draws, budget, native, turns) ? 1 : 0;
                ++played;
                // Where the interpreter had its turn, a signal handler may have rebound the
                // simulator, too.
                if (native && draws.rereads() != rereads && !binds_own_simulator(ns)) {
                    draws.write_back();
                    native = false;
                }
            }
            if (native) draws.write_back();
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
        const bool eligible =
            le(candidate, goal) && le(candidate, initial_balance) && le(candidate, max_loss);
        // A candidate whose stake rounds to zero cannot play a session that ends: it scores 0.
        if (eligible && !stake_rounds_to_zero(candidate)) {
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
