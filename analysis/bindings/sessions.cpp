// sessions(): a run of sessions from one bankroll, the work without the interpreter's lock,
// the result handed back as a dict.
#include <string>

#include "orvanta_analysis/lowest.hpp"
#include "orvanta_analysis/sessions.hpp"
#include "register.hpp"
#include "settings_args.hpp"

namespace orvanta::analysis {
namespace {

using args::refuse;

/// The nine multipliers; the values are checked with the rest by `check`.
std::optional<std::array<double, kLevels>> multipliers_from(const py::object& multipliers) {
    // None stays distinct from nine explicit values: the settings then carry no multipliers at
    // all.
    if (multipliers.is_none()) return std::nullopt;
    // A str is a sequence too: "222222222" would pass the length test below and fail only on its
    // first item, so it is refused here by type.
    if (!py::isinstance<py::sequence>(multipliers) || py::isinstance<py::str>(multipliers)) {
        throw py::type_error("multipliers must be a sequence of nine numbers, not " +
                             args::type_name(multipliers));
    }
    // The isinstance test above is what makes this unconverted cast valid; it takes its own
    // reference to the caller's object.
    const auto items = py::reinterpret_borrow<py::sequence>(multipliers);
    if (items.size() != kLevels)
        refuse("multipliers", multipliers, "must hold exactly nine numbers");
    // Exactly kLevels items are known to be there, so the loop below fills every slot and indexes
    // neither side out of range.
    std::array<double, kLevels> values{};
    for (std::size_t i = 0; i < kLevels; ++i) {
        const py::object item = items[i];
        bool is_int = false;
        // Ints skip `args::number`, which refuses them from 2**52 up. A multiplier of 2**60 is
        // taken as a double here, and only one past the double's range, such as 10**400, is
        // refused. A bool gives no index and falls through to `args::number`, which refuses it.
        if (const py::object index = args::as_int(item); index && !PyBool_Check(item.ptr())) {
            const auto v = args::int_as_double(index);
            if (!v) refuse("multipliers", multipliers, "holds an int too large for the analysis");
            values[i] = *v;
            continue;
        }
        // Floats are read here, and whatever is no number raises. The int flag is only there to
        // satisfy the call: a multiplier keeps no int or float distinction, unlike the money
        // amounts.
        values[i] = args::number("multipliers", item, is_int);
    }
    return values;
}

// None means that no such level was set, which differs from a level of 0. Otherwise the value
// keeps whether it came as an int or a float: 10 and 10.0 give the same double with different
// flags.
std::optional<sim::Money> optional_money(const char* name, const py::object& value) {
    if (value.is_none()) return std::nullopt;
    return args::money(name, value);
}

py::dict after_dict(const BankrollAfter& a) {
    py::dict d;
    d["mean"] = a.mean;
    py::list p;
    for (const double v : a.percentile) p.append(v);
    d["percentiles"] = p;
    d["ruined"] = a.ruined;
    d["reached"] = a.reached;
    return d;
}

// Builds Python objects throughout, so it must run with the interpreter's lock held, after
// `without_lock` has returned.
py::dict to_dict(const SessionsResult& r) {
    py::dict d;
    const bool exact = r.method == Method::exact;
    d["method"] = exact ? "exact" : "monte carlo";
    py::list after;
    for (const BankrollAfter& a : r.after) after.append(after_dict(a));
    d["after"] = after;
    d["ruin"] = r.ruin;
    d["target"] = r.target;
    // An exact result has no sampling interval, so both intervals are None there and a (low, high)
    // pair for the estimate. The cast to `py::object` gives the two branches of the conditional a
    // common type.
    d["ruin_ci95"] = exact ? py::object(py::none()) : py::make_tuple(r.ruin_ci_low, r.ruin_ci_high);
    d["target_ci95"] =
        exact ? py::object(py::none()) : py::make_tuple(r.target_ci_low, r.target_ci_high);
    d["expected_sessions"] = r.expected_sessions;
    d["expected_sessions_won"] = r.expected_sessions_won;
    d["expected_final_bankroll"] = r.expected_final_bankroll;
    d["expected_loss"] = r.expected_loss;
    d["expected_total_staked"] = r.expected_total_staked;
    d["expected_spins"] = r.expected_spins;
    d["wald_loss"] = r.wald_loss;
    d["error_bound"] = r.error_bound;
    d["solves"] = r.solves;
    d["checked"] = r.checked;
    d["points"] = r.points;
    d["step"] = sim::cents_value(r.step);
    py::list finals;
    // A list of (amount, chance) pairs keeps the order of the result; the amounts are held in
    // cents and turned into money values only here.
    for (const auto& [cents, p] : r.final_bankroll)
        finals.append(py::make_tuple(sim::cents_value(cents), p));
    d["final_bankroll_distribution"] = finals;
    d["note"] = r.note;
    return d;
}

py::dict sessions(const py::object& base_unit, const py::object& bankroll, const py::object& goal,
                  const py::object& max_loss, const py::object& multipliers,
                  const py::object& table_limit, const py::object& count, const py::object& target,
                  const py::object& ruin_level, const py::object& runs, const py::object& max_spins,
                  const py::object& seed, const py::object& max_work, const py::object& estimate) {
    SessionsSettings s;
    // The bankroll takes the initial_balance slot, so the session's own settings start from it.
    const args::Amounts amounts{base_unit, bankroll, goal, max_loss, table_limit};
    s.session = amounts.settings();
    s.session.multipliers = multipliers_from(multipliers);
    // The single session is checked before the settings of the run are read, so a bad base unit is
    // reported ahead of a bad `target`.
    amounts.refuse_problem(check(s.session), multipliers);
    s.sessions = args::count("sessions", count);
    s.target = optional_money("target", target);
    s.ruin_level = optional_money("ruin_level", ruin_level);
    const Problem problem = check(s);
    if (!problem.setting.empty()) {
        // `check` names the setting only as text, so the matching Python object is looked up for
        // the message; a name not listed here is shown with the bankroll.
        const py::handle value = problem.setting == "sessions"     ? count
                                 : problem.setting == "target"     ? target
                                 : problem.setting == "ruin_level" ? ruin_level
                                 : problem.setting == "max_loss"   ? max_loss
                                                                   : bankroll;
        refuse(problem.setting, value, problem.reason);
    }
    SessionsOptions o;
    o.runs = args::count("runs", runs);
    o.max_spins = args::count("max_spins", max_spins);
    o.session.seed = args::count("seed", seed);
    o.max_work = args::count("max_work", max_work);
    o.force_monte_carlo = args::truth(estimate);
    // `args::count` lets 0 through, so this is tested apart, and also when the answer would turn
    // out exact.
    if (o.runs == 0) refuse("runs", runs, "must be at least 1");
    SessionsResult r;
    std::optional<WorkRefused> refused;
    // The lock is released inside this call, so the lambda touches C++ values only. `Stopped` is
    // not caught here: `without_lock` turns it into the KeyboardInterrupt, and a half-filled `r`
    // never reaches `to_dict`.
    args::without_lock([&](const StopRequest& stop) {
        try {
            r = analyse_sessions(s, o, stop);
        } catch (const WorkRefused& e) {
            // Kept for later rather than reported at once, because `refuse` calls `repr` on a
            // Python object and needs the lock.
            refused = e;
        }
    });
    if (refused) {
        refuse(refused->problem.setting, runs,
               refused->problem.reason + " (the estimate is needed: " + refused->why + ")");
    }
    return to_dict(r);
}

// Follows the path of `sessions` for a single session: the arguments are read and checked under
// the lock, the work runs without it, and the dict is built once it is held again.
py::dict lowest(const py::object& base_unit, const py::object& initial_balance,
                const py::object& goal, const py::object& max_loss, const py::object& multipliers,
                const py::object& table_limit, const py::object& samples, const py::object& seed,
                const py::object& max_spins, const py::object& max_work,
                const py::object& estimate) {
    const args::Amounts amounts{base_unit, initial_balance, goal, max_loss, table_limit};
    Settings s = amounts.settings();
    s.multipliers = multipliers_from(multipliers);
    amounts.refuse_problem(check(s), multipliers);
    LowestOptions o;
    o.samples = args::count("samples", samples);
    if (o.samples == 0) refuse("samples", samples, "must be at least 1");
    o.seed = args::count("seed", seed);
    o.max_spins = args::count("max_spins", max_spins);
    o.max_work = args::count("max_work", max_work);
    // Any object is taken by its truth value, so an empty list counts as false; an error raised by
    // its truth test is passed on.
    o.force_monte_carlo = args::truth(estimate);
    LowestResult r;
    args::without_lock([&](const StopRequest& stop) { r = lowest_balance(s, o, stop); });
    py::dict d;
    d["method"] = r.method == Method::exact ? "exact" : "monte carlo";
    py::list depths;
    // Depths are converted from cents to money values, each paired with its chance.
    for (const auto& [cents, p] : r.depth)
        depths.append(py::make_tuple(sim::cents_value(cents), p));
    d["depth_distribution"] = depths;
    d["expected_depth"] = r.expected_depth;
    d["error_bound"] = r.error_bound;
    d["work"] = r.work;
    d["note"] = r.note;
    return d;
}

}  // namespace

void register_sessions(py::module_& m) {
    // The Python defaults are read from default-made option structs, so changing a default there
    // changes the signature too. They are evaluated once, when the module is registered.
    const SessionsOptions o;
    py::list shares;
    for (const double p : kPercentiles) shares.append(p);
    // Published as a tuple, so that callers cannot alter the shared value in place.
    m.attr("SESSION_PERCENTILES") = py::tuple(shares);
    // Everything after `max_loss` must be passed by name, which keeps the many numeric options
    // from being swapped by position.
    m.def("sessions", &sessions, py::arg("base_unit"), py::arg("bankroll"), py::arg("goal"),
          py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(), py::arg("sessions") = SessionsSettings{}.sessions,
          py::arg("target") = py::none(), py::arg("ruin_level") = py::none(),
          py::arg("runs") = o.runs, py::arg("max_spins") = o.max_spins, py::arg("seed") = 0U,
          py::arg("max_work") = o.max_work, py::arg("estimate") = false,
          "Sessions one after another from one bankroll: exact on the bankroll's lattice where "
          "the session is exact and the work fits, else a seeded estimate. Returns a dict.");
    const LowestOptions lo;
    m.def("lowest", &lowest, py::arg("base_unit"), py::arg("initial_balance"), py::arg("goal"),
          py::arg("max_loss"), py::kw_only(), py::arg("multipliers") = py::none(),
          py::arg("table_limit") = py::none(), py::arg("samples") = lo.samples,
          py::arg("seed") = lo.seed, py::arg("max_spins") = lo.max_spins,
          py::arg("max_work") = lo.max_work, py::arg("estimate") = false,
          "The deepest point of a session below its start: exact hitting chances of the "
          "session's chain, else a seeded estimate. Returns a dict.");
}

}  // namespace orvanta::analysis
