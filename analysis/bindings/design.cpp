// design(): the pruned search of every base unit on native threads without the interpreter's
// lock; per base unit the best point and the frontier, handed back as dicts.
#include "orvanta_analysis/design.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "orvanta_analysis/bounds.hpp"

#include "register.hpp"
#include "settings_args.hpp"

namespace orvanta::analysis {
namespace {

// Arguments are checked and copied into plain C++ values first, because the search runs on threads
// that must not touch Python objects; the dicts are built after the lock is back. The settings,
// the search results and the caller's base-unit objects share one index, which ties each result to
// its argument. Both entry points fill every level with the smallest multiplier before the
// settings are checked. One of them goes on to solve the sequences, the other stops at their
// number.
py::dict point(const Point& p) {
    py::dict d;
    py::list m;
    for (const int v : p.multipliers) m.append(v);
    d["multipliers"] = m;
    d["probability"] = p.probability;
    d["expected_spins"] = p.expected_spins;
    d["expected_loss"] = p.expected_loss;
    return d;
}

// None becomes an empty optional, which leaves the constraint unset. NaN and the infinities are
// refused, since a NaN bound would compare false with every value. The is_int flag is filled
// because number() asks for it; it is not needed here.
std::optional<double> optional_number(const char* name, const py::object& value) {
    if (value.is_none()) return std::nullopt;
    bool is_int = false;
    const double v = args::number(name, value, is_int);
    if (!std::isfinite(v)) args::refuse(name, value, "must be a finite number");
    return v;
}

/// The smallest multiplier: what the interpreter takes as an int (`operator.index`: numpy's
/// ints too), bools refused, from 1 to the largest int.
int lowest_multiplier(const py::object& value) {
    // Python's bool is a kind of int, so without its own test True would pass as 1.
    if (PyBool_Check(value.ptr()) || !args::as_int(value)) {
        throw py::type_error("min_multiplier must be an int, not " + args::type_name(value));
    }
    const py::object index = args::as_int(value);
    int overflow = 0;
    // A big int raises nothing here: the call returns -1 and sets overflow to 1 or -1. So v has a
    // meaning only when overflow is 0. For 10**30 the result is v = -1 with overflow 1, and
    // testing v alone would call it too small instead of too large.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && v < 1)) {
        args::refuse("min_multiplier", value, "must be a whole number of at least 1");
    }
    // A value can fit a long long and still not an int, so this test has to come before the cast.
    if (overflow > 0 || v > std::numeric_limits<int>::max())
        args::refuse("min_multiplier", value, "is too large");
    return static_cast<int>(v);
}

/// The threads of the search: `threads` (0: one per usable core), no more than the memory
/// bound holds at what one thread holds for one sequence.
unsigned design_threads(const std::vector<Settings>& settings, unsigned threads) {
    std::uint64_t widest = 0;
    for (const Settings& s : settings) {
        // One thread count serves the whole list, so the setting that needs the most memory
        // decides it. Each need is capped at kMemoryBudget, which keeps the widest from passing
        // the budget as a whole.
        const ChainRules rules(s);
        widest = std::max(widest, std::min(exact_bytes(rules, Options{}), kMemoryBudget));
    }
    return thread_count(threads, std::numeric_limits<std::size_t>::max(), widest, kMemoryBudget);
}

// A bad argument for any base unit raises before the search begins, and one base unit with too
// many candidates refuses the whole call, not just its own entry. No partial list is returned.
py::list design(const py::object& initial_balance, const py::object& goal,
                const py::object& max_loss, const py::object& base_units,
                const py::object& table_limit, const py::object& min_multiplier_object,
                const std::string& objective, const py::object& min_expected_spins,
                const py::object& max_expected_loss, const py::object& threads_object,
                bool with_frontier) {
    const int min_multiplier = lowest_multiplier(min_multiplier_object);
    const unsigned wanted = args::threads(threads_object);
    // A str is a sequence to Python as well, so "12" would otherwise be walked as the items "1"
    // and "2".
    if (!py::isinstance<py::sequence>(base_units) || py::isinstance<py::str>(base_units)) {
        throw py::type_error("base_units must be a sequence of numbers, not " +
                             args::type_name(base_units));
    }
    const auto units = py::reinterpret_borrow<py::sequence>(base_units);
    if (units.size() == 0)
        args::refuse("base_units", base_units, "must hold at least one base unit");
    Objective goal_of_search;
    if (objective == "probability") {
        goal_of_search = Objective::probability;
    } else if (objective == "expected_spins") {
        goal_of_search = Objective::expected_spins;
    } else {
        throw py::value_error("objective='" + objective +
                              "': objective must be 'probability' or 'expected_spins'");
    }
    Constraints constraints;
    constraints.min_expected_spins = optional_number("min_expected_spins", min_expected_spins);
    constraints.max_expected_loss = optional_number("max_expected_loss", max_expected_loss);
    std::vector<Settings> settings;
    std::vector<py::object> unit_objects;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const py::object unit = units[u];
        const args::Amounts amounts{unit, initial_balance, goal, max_loss, table_limit};
        Settings s = amounts.settings();
        std::array<double, kLevels> lowest{};
        // The settings are checked with the lowest sequence the search may use: min_multiplier = 2
        // gives 2.0 at each of the kLevels levels.
        lowest.fill(static_cast<double>(min_multiplier));
        s.multipliers = lowest;
        amounts.refuse_problem(check(s));
        settings.push_back(s);
        // The object itself is kept, so that the dict hands back the base unit as the caller typed
        // it, not a converted number.
        unit_objects.push_back(unit);
    }
    const unsigned threads = design_threads(settings, wanted);
    std::vector<Search> found;
    bool too_many = false;
    args::without_lock([&](const StopRequest& stop) {
        for (const Settings& one : settings) {
            // All base units are counted before the first is searched, so a refusal costs no
            // solving. The flag carries it out of the lambda, and the exception is thrown with the
            // lock held again.
            if (count_candidates(one, min_multiplier) > kMaxSearched) {
                too_many = true;
                return;
            }
        }
        found = search(settings, min_multiplier, constraints, Aim{goal_of_search, with_frontier},
                       threads, stop);
    });
    if (too_many) {
        throw py::value_error("the settings have more than " + std::to_string(kMaxSearched) +
                              " candidate sequences for one base unit: raise min_multiplier or "
                              "the base unit");
    }
    py::list out;
    for (std::size_t u = 0; u < settings.size(); ++u) {
        py::dict d;
        // Relies on search() giving one result per setting, in the order of the settings.
        const Search& f = found[u];
        d["base_unit"] = unit_objects[u];
        d["candidates"] = f.candidates;
        std::size_t exact = 0;
        for (const Point& p : f.points) exact += p.exact ? 1 : 0;
        d["exact"] = exact;
        d["solved"] = f.solved;
        d["pruned"] = f.pruned;
        // best_point() gives an index into f.points or nothing; nothing becomes None. Both
        // branches below are made py::object because the conditional operator needs one common
        // type.
        const auto best = best_point(f.points, constraints, goal_of_search);
        d["best"] = best ? py::object(point(f.points[*best])) : py::object(py::none());
        py::list front;
        for (const std::size_t i : frontier(f.points, constraints))
            front.append(point(f.points[i]));
        // Without the frontier as an aim the search leaves out more sequences, so the points that
        // remain need not hold the whole frontier. None says so, where a list could be taken for
        // complete.
        d["frontier"] = with_frontier ? py::object(front) : py::object(py::none());
        out.append(d);
    }
    return out;
}

/// How many candidate sequences the designer would solve for one base unit, counted before
/// any of them is solved; -1 when there are more than `max_count` (the count stops there, so
/// its memory stays bounded) or more than the designer takes.
long long design_candidates(const py::object& initial_balance, const py::object& goal,
                            const py::object& max_loss, const py::object& base_unit,
                            const py::object& table_limit, int min_multiplier,
                            long long max_count) {
    if (min_multiplier < 1) {
        throw py::value_error("min_multiplier=" + std::to_string(min_multiplier) +
                              ": min_multiplier must be a whole number of at least 1");
    }
    if (max_count < 1) {
        throw py::value_error("max_count=" + std::to_string(max_count) +
                              ": max_count must be at least 1");
    }
    const args::Amounts amounts{base_unit, initial_balance, goal, max_loss, table_limit};
    Settings s = amounts.settings();
    std::array<double, kLevels> lowest{};
    lowest.fill(static_cast<double>(min_multiplier));
    s.multipliers = lowest;
    amounts.refuse_problem(check(s));
    long long count = 0;
    args::without_lock([&](const StopRequest& stop) {
        // The enumeration asks `stop` once every 4096 candidates: past the bound it stops.
        constexpr long long kAskedEvery = 4096;
        long long asked = 0;
        bool over = false;
        // Counts the requests, not the candidates: request k stands for k * 4096 of them. With
        // max_count = 10000, requests 1 and 2 (4096 and 8192) are passed on to stop(), and request
        // 3 (12288) ends the enumeration. kAskedEvery must stay equal to the enumeration's own
        // interval, or the bound shifts.
        const StopRequest bounded = [&]() {
            if (++asked * kAskedEvery > max_count) {
                over = true;
                return true;
            }
            return stop();
        };
        try {
            count = static_cast<long long>(candidates(s, min_multiplier, bounded).size());
            // The bound above works in steps of 4096, so an enumeration can finish a little past
            // max_count without being stopped; this comparison settles the exact limit.
            if (count > max_count) count = -1;
        } catch (const Stopped&) {
            // Stopped has two sources. If the bound caused it, the answer is -1; if the caller's
            // own stop request did, it must travel on, or an interrupted call would look like a
            // count.
            if (!over) throw;
            count = -1;
        } catch (const std::length_error&) {
            // The enumeration's own limit on the length of its list, which applies whatever
            // max_count is.
            count = -1;
        }
    });
    return count;
}

}  // namespace

// pybind11 matches the py::arg entries to the C++ parameters by position, so a new parameter must
// be added at the same place in both lists. Everything after py::kw_only() can be given by name
// only.
void register_design(py::module_& m) {
    m.def("design", &design, py::arg("initial_balance"), py::arg("goal"), py::arg("max_loss"),
          py::kw_only(), py::arg("base_units"), py::arg("table_limit") = py::none(),
          py::arg("min_multiplier") = 2, py::arg("objective") = "probability",
          py::arg("min_expected_spins") = py::none(), py::arg("max_expected_loss") = py::none(),
          py::arg("threads") = 0, py::arg("frontier") = true,
          "The candidate sequences of nine whole multipliers, per base unit, solved exactly or "
          "left out by a proven bound: the number of candidates, of those solved, of exact "
          "solutions and of those left out, the best point and the frontier of chance against "
          "spins (None with frontier=False, which leaves out more).");
    m.def("design_candidates", &design_candidates, py::arg("initial_balance"), py::arg("goal"),
          py::arg("max_loss"), py::kw_only(), py::arg("base_unit"),
          py::arg("table_limit") = py::none(), py::arg("min_multiplier") = 2,
          py::arg("max_count") = static_cast<long long>(kMaxCandidates),
          "How many candidate sequences design() would solve for one base unit, or -1 past "
          "max_count.");
}

}  // namespace orvanta::analysis
