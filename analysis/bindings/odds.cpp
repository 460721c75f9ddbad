// analyse(): the settings taken from Python objects, the analysis run without the interpreter's
// lock, the result handed back as a dict.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "orvanta_analysis/bounds.hpp"
#include "orvanta_analysis/odds.hpp"
#include "orvanta_analysis/parallel.hpp"
#include "register.hpp"
#include "settings_args.hpp"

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
    // Windows requires the structure's size to be filled in first; without it the call fails.
    status.dwLength = sizeof(status);
    // A failed query returns the largest value, so that unknown memory does not count as no
    // memory.
    if (GlobalMemoryStatusEx(&status) == 0) return std::numeric_limits<std::uint64_t>::max();
    return status.ullTotalPhys;
#else
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    // sysconf() returns -1 for a value it cannot give. Both results are tested before the casts,
    // since -1 cast to an unsigned type would be a huge number.
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && size > 0)
        memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // RLIM_INFINITY, ruled out above, means that no limit is set. The type is spelled out
        // because rlim_t need not be std::uint64_t, and std::min takes two arguments of one type.
        memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    }
    return memory;
#endif
}

using args::as_int;
using args::int_as_double;
using args::number;
using args::refuse;

/// A distribution handed to Python as the result's own memory: a buffer of doubles (format
/// "d") that `memoryview` reads, without one Python object per value. The final balances are
/// (balance, probability) one after the other, turned into money in place; the session
/// lengths the probability of every length below the horizon.
struct Doubles {
    // Only one of the two vectors is filled in an object; data() and size() choose by whether
    // pairs is empty.
    std::vector<std::pair<std::int64_t, double>> pairs;
    std::vector<double> values;

    // Reads the pairs as one flat run of doubles, which is right only after balances_in_money()
    // has replaced the integer in each pair. With both vectors empty it falls to values, and
    // size() is 0.
    const double* data() const {
        return pairs.empty() ? values.data() : reinterpret_cast<const double*>(pairs.data());
    }
    // Counts doubles, not pairs: three final balances give 6.
    std::size_t size() const { return pairs.empty() ? values.size() : 2 * pairs.size(); }
};

// The buffer steps from one double to the next, so a pair must be exactly two of them wide.
// Padding, or a wider first member, would show up in Python as false values.
static_assert(sizeof(std::pair<std::int64_t, double>) == 2 * sizeof(double));

/// The final balances' buffer, turned into money in place: safe without the interpreter's
/// lock.
Doubles balances_in_money(std::vector<std::pair<std::int64_t, double>>&& finals) {
    Doubles d;
    d.pairs = std::move(finals);
    for (auto& pair : d.pairs) {
        const double balance = sim::cents_value(pair.first);
        // Copies the bits of the double, not its value: a plain assignment would convert it back
        // to an integer and lose the cents. Afterwards pair.first no longer holds cents, so the
        // loop must run just once over a buffer.
        std::memcpy(&pair.first, &balance, sizeof balance);
    }
    return d;
}

// Without packed, the distributions are copied from r into lists of tuples. With it they come from
// the two buffers, which are moved from, and r's own vectors are not read: analyse_many_settings()
// has emptied them by then. Python objects are made throughout, so the caller must hold the
// interpreter's lock.
py::dict to_dict(const Result& r, std::pair<Doubles, Doubles>* packed = nullptr) {
    py::dict d;
    d["method"] = r.method == Method::exact ? "exact" : "monte carlo";
    d["probability"] = r.probability;
    d["expected_final_balance"] = r.expected_final_balance;
    d["expected_spins"] = r.expected_spins;
    d["expected_total_staked"] = r.expected_total_staked;
    d["error_bound"] = r.error_bound;
    if (r.method == Method::exact) {
        // An exact result has no sampling spread, so it gives None and not an interval of zero
        // width.
        d["ci95"] = py::none();
    } else {
        d["ci95"] = py::make_tuple(r.ci_low, r.ci_high);
    }
    d["states"] = r.states;
    d["samples"] = r.samples;
    d["cut_sessions"] = r.cut;
    if (packed != nullptr) {
        // The cast moves the Doubles into a new Python object, which then owns the vector's
        // memory; the values themselves are not copied.
        d["final_balance_distribution"] = py::cast(std::move(packed->first));
        d["session_length_distribution"] = py::cast(std::move(packed->second));
    } else {
        py::list finals;
        for (const auto& [cents, p] : r.final_balance)
            finals.append(py::make_tuple(sim::cents_value(cents), p));
        d["final_balance_distribution"] = finals;
        py::list lengths;
        for (std::size_t t = 0; t < r.session_length.size(); ++t) {
            // Lengths of probability zero are dropped here because each entry carries its own
            // length. The packed buffer has to keep them: there the position alone tells the
            // length.
            if (r.session_length[t] > 0.0) lengths.append(py::make_tuple(t, r.session_length[t]));
        }
        d["session_length_distribution"] = lengths;
    }
    d["session_length_tail"] = r.length_tail;
    d["note"] = r.note;
    return d;
}

}  // namespace

/// The settings from their Python objects; a bad one raises ValueError or TypeError.
Settings settings_from(const py::object& base_unit, const py::object& initial_balance,
                       const py::object& goal, const py::object& max_loss,
                       const py::object& multipliers, const py::object& table_limit) {
    const args::Amounts amounts{base_unit, initial_balance, goal, max_loss, table_limit};
    Settings s = amounts.settings();
    if (!multipliers.is_none()) {
        // A str passes the sequence test too, so one of nine characters would otherwise get as far
        // as the loop over the items.
        if (!py::isinstance<py::sequence>(multipliers) || py::isinstance<py::str>(multipliers)) {
            throw py::type_error(
                "multipliers must be a sequence of nine numbers, not " +
                std::string(py::str(py::type::handle_of(multipliers).attr("__name__"))));
        }
        const auto items = py::reinterpret_borrow<py::sequence>(multipliers);
        if (items.size() != kLevels)
            refuse("multipliers", multipliers, "must hold exactly nine numbers");
        std::array<double, kLevels> values{};
        for (std::size_t i = 0; i < kLevels; ++i) {
            bool is_int = false;
            const py::object item = items[i];
            // Tested before as_int(), which would take True as the int 1.
            if (PyBool_Check(item.ptr()))
                refuse("multipliers", multipliers, "must hold numbers, not bools");
            if (const py::object index = as_int(item)) {
                // A big int multiplier: its product with any stake is past every loss limit.
                const auto v = int_as_double(index);
                // Empty when the int has no double, as with 10**400: the largest double is near
                // 1.8e308.
                if (!v)
                    refuse("multipliers", multipliers, "holds an int too large for the analysis");
                values[i] = *v;
                continue;
            }
            // Reached by items that are not ints, such as floats. The flag is_int only fills
            // number()'s parameter, as ints have been dealt with above.
            values[i] = number("multipliers", item, is_int);
        }
        s.multipliers = values;
    }
    // Runs after the multipliers are stored, so that they are checked together with the amounts.
    amounts.refuse_problem(check(s), multipliers);
    return s;
}

namespace {

/// The settings' checks alone, without the work: None, or the ValueError or TypeError that
/// analyse() would raise for them.
void check_settings(const py::object& base_unit, const py::object& initial_balance,
                    const py::object& goal, const py::object& max_loss,
                    const py::object& multipliers, const py::object& table_limit) {
    // The settings built here are dropped, as only the exceptions matter. Going through the same
    // function as analyse() keeps the two from disagreeing about what is a bad setting.
    settings_from(base_unit, initial_balance, goal, max_loss, multipliers, table_limit);
}

/// The 95 % interval of a share measured over `sessions` sessions, as the estimates give it.
py::tuple wilson_interval(double share, std::uint64_t sessions) {
    // The Wilson interval divides by the number of sessions, so zero has no answer.
    if (sessions == 0) throw py::value_error("sessions=0: sessions must be at least 1");
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(share >= 0.0 && share <= 1.0)) {
        throw py::value_error("share=" + std::to_string(share) + ": share must be from 0 to 1");
    }
    const auto [low, high] = wilson95(share, static_cast<double>(sessions));
    return py::make_tuple(low, high);
}

/// The longest session-length distribution computed (a double per spin count).
constexpr std::uint64_t kMaxHorizon = 10'000'000;

/// The options from their Python objects, checked in the order of the parameters: every count
/// an int (TypeError), then its bounds (ValueError).
Options options_from(const py::object& max_states, const py::object& length_horizon,
                     const py::object& samples, const py::object& max_spins, const py::object& seed,
                     bool estimate) {
    Options o;
    o.max_states = args::count("max_states", max_states);
    o.length_horizon = args::count("length_horizon", length_horizon);
    o.samples = args::count("samples", samples);
    o.max_spins = args::count("max_spins", max_spins);
    o.seed = args::count("seed", seed);
    o.force_monte_carlo = estimate;
    // At the limit of 10'000'000 lengths, 8 bytes each, one setting's distribution alone takes 80
    // million bytes.
    if (o.length_horizon > kMaxHorizon) {
        refuse("length_horizon", length_horizon, "must be at most " + std::to_string(kMaxHorizon));
    }
    // Refused even where an exact solution is possible, because the method is chosen only later,
    // inside the analysis.
    if (o.samples == 0) refuse("samples", samples, "must be at least 1");
    // These limits depend on the memory of the machine as well as on the options, so the same call
    // can pass on one machine and be refused on another. An empty setting name means that no
    // problem was found.
    const Problem limits = check(o, available_memory());
    if (!limits.setting.empty()) refuse(limits.setting, max_states, limits.reason);
    return o;
}

// Whole units of 2^20 bytes, rounded up: 0 gives 0, 1 gives 1 and 1'048'577 gives 2. A small
// excess therefore never reads as 0 MB in a message.
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1U << 20) - 1) >> 20);
}

/// Refuses, before any work, an estimate whose memory bound is past the analysis's: the final
/// balances that `samples` sessions may end at.
void refuse_estimate_past_bound(std::uint64_t bytes, const Options& o, const py::object& samples) {
    // An estimate exactly at the bound still passes.
    if (bytes <= o.max_bytes) return;
    refuse("samples", samples,
           "is more sessions than the memory bound holds at these settings (their final "
           "balances may take " +
               megabytes(bytes) + " MB, more than the analysis's " + megabytes(o.max_bytes) +
               " MB): ask for fewer sessions");
}

// The order of the steps decides which error a call with several faults raises: first the options,
// then the settings, then the memory an estimate may take. All of them come before the analysis
// starts.
py::dict analyse_settings(const py::object& base_unit, const py::object& initial_balance,
                          const py::object& goal, const py::object& max_loss,
                          const py::object& multipliers, const py::object& table_limit,
                          const py::object& max_states, const py::object& length_horizon,
                          const py::object& samples, const py::object& max_spins,
                          const py::object& seed, const py::object& estimate) {
    const Options o =
        options_from(max_states, length_horizon, samples, max_spins, seed, args::truth(estimate));
    const Settings s =
        settings_from(base_unit, initial_balance, goal, max_loss, multipliers, table_limit);
    refuse_estimate_past_bound(estimate_bytes(ChainRules(s), o), o, samples);
    Result r;
    // The lambda works on o and s, which hold no Python objects, and leaves its result in r.
    // to_dict() waits until the lock is back.
    args::without_lock([&](const StopRequest& stop) { r = analyse(s, o, stop); });
    return to_dict(r);
}

/// Many settings, each a tuple (base_unit, initial_balance, goal, max_loss, multipliers,
/// table_limit), solved on native threads; a bad one raises for its index before any is solved.
py::list analyse_many_settings(const py::sequence& items, const py::object& max_states,
                               const py::object& length_horizon, const py::object& samples,
                               const py::object& max_spins, const py::object& seed,
                               const py::object& estimate, const py::object& threads,
                               const py::object& pack) {
    const Options o =
        options_from(max_states, length_horizon, samples, max_spins, seed, args::truth(estimate));
    const unsigned workers = args::threads(threads);
    std::vector<Settings> all;
    all.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::object item = items[i];
        const std::string where = "settings[" + std::to_string(i) + "]: ";
        // A list is refused even with six values. The exact length is what allows t[0] to t[5] to
        // be read below without another test.
        if (!py::isinstance<py::tuple>(item) || py::len(item) != 6) {
            throw py::type_error(where + "must be a tuple of six values");
        }
        const auto t = py::reinterpret_borrow<py::tuple>(item);
        // The same type of exception is thrown again with the position in front, so a fault in the
        // third item starts with "settings[2]: ". Exceptions of other types pass through
        // unchanged.
        try {
            all.push_back(settings_from(t[0], t[1], t[2], t[3], t[4], t[5]));
        } catch (const py::value_error& e) {
            throw py::value_error(where + e.what());
        } catch (const py::type_error& e) {
            throw py::type_error(where + e.what());
        }
    }
    // Two limits are tested before any solving: what a single setting's estimate may take, and
    // what the results of the whole batch keep at the same time. A batch can fail the second
    // although each of its settings would pass alone.
    const ManyBytes bytes = many_bytes(all, o);
    refuse_estimate_past_bound(bytes.widest_call, o, samples);
    if (bytes.results > o.max_bytes) {
        const std::string kept = " keep up to " + megabytes(bytes.results) +
                                 " MB at once, more than the analysis's bound of " +
                                 megabytes(o.max_bytes) + " MB: ";
        // Names length_horizon only when the lengths make up more than half of the results. With
        // 600 MB of lengths in 1000 MB, 1200 > 1000 blames the horizon; with 400 MB, 800 does not,
        // and the advice is to solve fewer settings at once.
        if (2 * bytes.lengths > bytes.results) {
            refuse("length_horizon", length_horizon,
                   "is more session lengths than the memory bound holds for " +
                       std::to_string(all.size()) + " settings (their results" + kept +
                       "ask for fewer lengths or fewer settings at once)");
        }
        throw py::value_error("settings: the results of " + std::to_string(all.size()) +
                              " settings" + kept + "solve fewer at once");
    }
    std::vector<Answer> answers;
    args::without_lock(
        [&](const StopRequest& stop) { answers = analyse_many(all, o, workers, stop); });
    py::list results;
    if (!args::truth(pack)) {
        // Relies on the answers coming back in the order of the settings, since the dicts carry no
        // index of their own.
        for (const Answer& out : answers) results.append(to_dict(out.result));
        return results;
    }
    // Millions of pairs: each turned into money on the batch's threads, in its own memory.
    std::vector<std::pair<Doubles, Doubles>> buffers(answers.size());
    {
        // The buffers are allocated before the lock is released, and the threads touch no Python
        // object. Each job writes only to its own index, so the jobs need no lock among
        // themselves. The enclosing braces end the release before the dicts are made.
        py::gil_scoped_release release;
        run_parallel(
            answers.size(), workers,
            [&](std::size_t i, const StopRequest&) {
                Result& r = answers[i].result;
                // The moves empty the result's own vectors, so from here on answers[i] gives
                // complete distributions only together with buffers[i].
                buffers[i].first = balances_in_money(std::move(r.final_balance));
                buffers[i].second.values = std::move(r.session_length);
            },
            nullptr);
    }
    for (std::size_t i = 0; i < answers.size(); ++i)
        results.append(to_dict(answers[i].result, &buffers[i]));
    return results;
}

}  // namespace

void register_odds(py::module_& m) {
    py::class_<Doubles>(m, "Doubles", py::buffer_protocol(),
                        "A distribution of analyse_many(packed=True): a buffer of doubles.")
        .def_buffer([](Doubles& d) {
            // buffer_info takes a pointer to non-const, hence the const_cast; the final true marks
            // the buffer read-only, so Python cannot write through it. A memoryview keeps its
            // Doubles object alive, and with it the memory it reads.
            return py::buffer_info(const_cast<double*>(d.data()), sizeof(double),
                                   py::format_descriptor<double>::format(), 1,
                                   {static_cast<py::ssize_t>(d.size())}, {sizeof(double)}, true);
        })
        .def("__len__", &Doubles::size);
    // Lets Python code read the limit that options_from() applies, without a second copy of the
    // number.
    m.attr("MAX_HORIZON") = kMaxHorizon;
    m.attr("MAX_THREADS") = args::kMaxThreads;
    // The defaults are taken from a default Options, so a change there reaches Python without an
    // edit here. They are converted once, when the module is loaded.
    m.def("analyse", &analyse_settings, py::arg("base_unit"), py::arg("initial_balance"),
          py::arg("goal"), py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(), py::arg("max_states") = Options{}.max_states,
          py::arg("length_horizon") = Options{}.length_horizon,
          py::arg("samples") = Options{}.samples, py::arg("max_spins") = Options{}.max_spins,
          py::arg("seed") = Options{}.seed, py::arg("estimate") = false,
          "The odds of a session: exact where the state space allows, else a seeded estimate. "
          "Returns a dict of the result's fields.");
    m.def("check", &check_settings, py::arg("base_unit"), py::arg("initial_balance"),
          py::arg("goal"), py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(),
          "The checks of analyse()'s settings, without the work: returns None or raises the "
          "ValueError or TypeError that analyse() raises for them.");
    m.def("wilson95", &wilson_interval, py::arg("share"), py::arg("sessions"),
          "The 95 % Wilson score interval (low, high) of a share (0 to 1) measured over "
          "`sessions` sessions, as the estimates' ci95 is worked out.");
    // The Python name packed fills the C++ parameter pack: the match is by position, so the order
    // of this list must follow the function's.
    m.def("analyse_many", &analyse_many_settings, py::arg("settings"), py::kw_only(),
          py::arg("max_states") = Options{}.max_states,
          py::arg("length_horizon") = Options{}.length_horizon,
          py::arg("samples") = Options{}.samples, py::arg("max_spins") = Options{}.max_spins,
          py::arg("seed") = Options{}.seed, py::arg("estimate") = false, py::arg("threads") = 0U,
          py::arg("packed") = false,
          "analyse() for many settings, each a tuple (base_unit, initial_balance, goal, max_loss, "
          "multipliers, table_limit), on native threads without the interpreter's lock. Returns a "
          "list of dicts, each the one analyse() returns for those settings; with packed=True "
          "the two distributions are Doubles (buffers of doubles) instead of lists: the final "
          "balances as (balance, probability) one after the other, the session lengths as the "
          "probability of every length below the horizon.");
}

}  // namespace orvanta::analysis
