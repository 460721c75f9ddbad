// analyse(): the settings taken from Python objects, the analysis run without the interpreter's
// lock, the result handed back as a dict.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orvanta_analysis/odds.hpp"
#include "register.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace orvanta::analysis {
namespace {

/// The memory this process can use: the machine's physical memory, and on POSIX no more than
/// its address-space limit.
std::uint64_t available_memory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status) == 0) return std::numeric_limits<std::uint64_t>::max();
    return status.ullTotalPhys;
#else
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && size > 0) memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
    return memory;
#endif
}

std::string shown(const py::handle& value) { return py::repr(value).cast<std::string>(); }

[[noreturn]] void refuse(const std::string& setting, const py::handle& value, const std::string& reason) {
    throw py::value_error(setting + "=" + shown(value) + ": " + setting + " " + reason);
}

/// What the interpreter takes as an int (`operator.index`: int, numpy's ints) as an int
/// object; nothing for anything else (a float, numpy's bool, a str).
py::object as_int(const py::handle& value) {
    if (PyBool_Check(value.ptr()) || PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        return py::object();
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(index);
}

/// Whether `float(value)` is the value's own float: a float, or a number type with
/// `__float__` (numpy's floats); a str, which float() would parse, is not.
bool has_float(const py::handle& value) {
    if (PyFloat_Check(value.ptr())) return true;
    const PyNumberMethods* methods = Py_TYPE(value.ptr())->tp_as_number;
    // numpy's bool has a float() but is a truth value, as a bool is.
    const std::string name = Py_TYPE(value.ptr())->tp_name;
    const bool truth = name == "numpy.bool" || name == "numpy.bool_";
    return !PyBool_Check(value.ptr()) && !truth && methods != nullptr &&
           methods->nb_float != nullptr && !PyIndex_Check(value.ptr());
}

[[noreturn]] void not_a_number(const char* setting, const py::handle& value) {
    throw py::type_error(std::string(setting) + " must be an int or a float, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

/// An int or a float as the interpreter's money value: what `operator.index` takes as an int,
/// what `float()` takes as a float. Bools are refused: here they are not numbers.
double number(const char* setting, const py::handle& value, bool& is_int) {
    if (PyBool_Check(value.ptr())) refuse(setting, value, "must be a number, not a bool");
    if (const py::object index = as_int(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (overflow != 0 || v >= (1LL << 52) || v <= -(1LL << 52)) {
            refuse(setting, value, "is too large for the analysis (at most 1e9)");
        }
        is_int = true;
        return static_cast<double>(v);
    }
    if (has_float(value)) {
        is_int = false;
        const double v = PyFloat_AsDouble(value.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return v == 0.0 ? 0.0 : v;  // -0.0 is the zero it equals
    }
    not_a_number(setting, value);
}

/// An int taken as a double (a big one may round; past the double's range, nothing).
std::optional<double> int_as_double(const py::object& index) {
    const double v = PyLong_AsDouble(index.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

sim::Money money(const char* setting, const py::handle& value) {
    bool is_int = false;
    const double v = number(setting, value, is_int);
    return sim::Money{v, is_int};
}

py::dict to_dict(const Result& r) {
    py::dict d;
    d["method"] = r.method == Method::exact ? "exact" : "monte carlo";
    d["probability"] = r.probability;
    d["expected_final_balance"] = r.expected_final_balance;
    d["expected_spins"] = r.expected_spins;
    d["expected_total_staked"] = r.expected_total_staked;
    d["error_bound"] = r.error_bound;
    if (r.method == Method::exact) {
        d["ci95"] = py::none();
    } else {
        d["ci95"] = py::make_tuple(r.ci_low, r.ci_high);
    }
    d["states"] = r.states;
    d["samples"] = r.samples;
    d["cut_sessions"] = r.cut;
    py::list finals;
    for (const auto& [cents, p] : r.final_balance) finals.append(py::make_tuple(sim::cents_value(cents), p));
    d["final_balance_distribution"] = finals;
    py::list lengths;
    for (std::size_t t = 0; t < r.session_length.size(); ++t) {
        if (r.session_length[t] > 0.0) lengths.append(py::make_tuple(t, r.session_length[t]));
    }
    d["session_length_distribution"] = lengths;
    d["session_length_tail"] = r.length_tail;
    d["note"] = r.note;
    return d;
}

/// The settings from their Python objects; a bad one raises ValueError or TypeError.
Settings settings_from(const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
                       const py::object& max_loss, const py::object& multipliers, const py::object& table_limit) {
    Settings s;
    s.base_unit = money("base_unit", base_unit);
    s.initial_balance = money("initial_balance", initial_balance);
    s.goal = money("goal", goal);
    s.max_loss = money("max_loss", max_loss);
    if (!multipliers.is_none()) {
        if (!py::isinstance<py::sequence>(multipliers) || py::isinstance<py::str>(multipliers)) {
            throw py::type_error("multipliers must be a sequence of nine numbers, not " +
                                 std::string(py::str(py::type::handle_of(multipliers).attr("__name__"))));
        }
        const auto items = py::reinterpret_borrow<py::sequence>(multipliers);
        if (items.size() != kLevels) refuse("multipliers", multipliers, "must hold exactly nine numbers");
        std::array<double, kLevels> values{};
        for (std::size_t i = 0; i < kLevels; ++i) {
            bool is_int = false;
            const py::object item = items[i];
            if (PyBool_Check(item.ptr())) refuse("multipliers", multipliers, "must hold numbers, not bools");
            if (const py::object index = as_int(item)) {
                // A big int multiplier: its product with any stake is past every loss limit.
                const auto v = int_as_double(index);
                if (!v) refuse("multipliers", multipliers, "holds an int too large for the analysis");
                values[i] = *v;
                continue;
            }
            values[i] = number("multipliers", item, is_int);
        }
        s.multipliers = values;
    }
    if (!table_limit.is_none()) {
        bool is_int = false;
        if (const py::object index = as_int(table_limit)) {
            // Past the double's range: past every stake.
            s.table_limit = int_as_double(index).value_or(std::numeric_limits<double>::max());
        } else {
            s.table_limit = number("table_limit", table_limit, is_int);
        }
    }
    const Problem problem = check(s);
    if (!problem.setting.empty()) {
        const py::object value = problem.setting == "base_unit"         ? base_unit
                                 : problem.setting == "initial_balance" ? initial_balance
                                 : problem.setting == "goal"            ? goal
                                 : problem.setting == "max_loss"        ? max_loss
                                 : problem.setting == "multipliers"     ? multipliers
                                                                        : table_limit;
        refuse(problem.setting, value, problem.reason);
    }
    return s;
}

Options options_from(std::uint64_t max_states, std::uint64_t length_horizon, std::uint64_t samples,
                     std::uint64_t max_spins, std::uint64_t seed, bool estimate) {
    Options o;
    o.max_states = max_states;
    o.length_horizon = length_horizon;
    o.samples = samples;
    o.max_spins = max_spins;
    o.seed = seed;
    o.force_monte_carlo = estimate;
    if (o.samples == 0) throw py::value_error("samples=0: samples must be at least 1");
    const Problem limits = check(o, available_memory());
    if (!limits.setting.empty()) refuse(limits.setting, py::int_(max_states), limits.reason);
    return o;
}

/// Runs `solve` without the interpreter's lock; every few milliseconds the lock is taken back
/// for a moment to see whether Ctrl-C was pressed, which stops the computation and raises.
template <class Solve>
void without_the_lock(Solve&& solve) {
    bool interrupted = false;
    {
        // No Python object is touched from here on: other threads run meanwhile.
        py::gil_scoped_release release;
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        const StopRequest stop = [&]() {
            const auto now = Clock::now();
            if (now - last < std::chrono::milliseconds(5)) return false;
            last = now;
            py::gil_scoped_acquire acquire;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                return true;
            }
            return false;
        };
        try {
            solve(stop);
        } catch (const Stopped&) {
            interrupted = true;
        }
    }
    if (interrupted) throw py::error_already_set();
}

py::dict analyse_settings(const py::object& base_unit, const py::object& initial_balance, const py::object& goal,
                 const py::object& max_loss, const py::object& multipliers, const py::object& table_limit,
                 std::uint64_t max_states, std::uint64_t length_horizon, std::uint64_t samples,
                 std::uint64_t max_spins, std::uint64_t seed, bool estimate) {
    const Settings s = settings_from(base_unit, initial_balance, goal, max_loss, multipliers, table_limit);
    const Options o = options_from(max_states, length_horizon, samples, max_spins, seed, estimate);
    Result r;
    without_the_lock([&](const StopRequest& stop) { r = analyse(s, o, stop); });
    return to_dict(r);
}

/// Many settings, each a tuple (base_unit, initial_balance, goal, max_loss, multipliers,
/// table_limit), solved on native threads; a bad one raises for its index before any is solved.
py::list analyse_many_settings(const py::sequence& items, std::uint64_t max_states, std::uint64_t length_horizon,
                               std::uint64_t samples, std::uint64_t max_spins, std::uint64_t seed, bool estimate,
                               unsigned threads) {
    std::vector<Settings> all;
    all.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::object item = items[i];
        const std::string where = "settings[" + std::to_string(i) + "]: ";
        if (!py::isinstance<py::tuple>(item) || py::len(item) != 6) {
            throw py::type_error(where + "must be a tuple of six values");
        }
        const auto t = py::reinterpret_borrow<py::tuple>(item);
        try {
            all.push_back(settings_from(t[0], t[1], t[2], t[3], t[4], t[5]));
        } catch (const py::value_error& e) {
            throw py::value_error(where + e.what());
        } catch (const py::type_error& e) {
            throw py::type_error(where + e.what());
        }
    }
    const Options o = options_from(max_states, length_horizon, samples, max_spins, seed, estimate);
    std::vector<Outcome> outcomes;
    without_the_lock([&](const StopRequest& stop) { outcomes = analyse_many(all, o, threads, stop); });
    py::list results;
    for (const Outcome& out : outcomes) results.append(to_dict(out.result));
    return results;
}

}  // namespace

void register_odds(py::module_& m) {
    m.def("analyse", &analyse_settings, py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"),
          py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(), py::arg("max_states") = Options{}.max_states,
          py::arg("length_horizon") = Options{}.length_horizon, py::arg("samples") = Options{}.samples,
          py::arg("max_spins") = Options{}.max_spins, py::arg("seed") = Options{}.seed,
          py::arg("estimate") = false,
          "The odds of a session: exact where the state space allows, else a seeded estimate. "
          "Returns a dict of the result's fields.");
    m.def("analyse_many", &analyse_many_settings, py::arg("settings"), py::kw_only(),
          py::arg("max_states") = Options{}.max_states, py::arg("length_horizon") = Options{}.length_horizon,
          py::arg("samples") = Options{}.samples, py::arg("max_spins") = Options{}.max_spins,
          py::arg("seed") = Options{}.seed, py::arg("estimate") = false, py::arg("threads") = 0U,
          "analyse() for many settings, each a tuple (base_unit, initial_balance, goal, max_loss, "
          "multipliers, table_limit), on native threads without the interpreter's lock. Returns a "
          "list of dicts, each the one analyse() returns for those settings.");
}

}  // namespace orvanta::analysis
