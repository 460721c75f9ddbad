// The live session: Orvanta_Strategy plays the strategy at a casino table through the host's
// Tablepilot and Zavi_Viror modules, from start-up through the round loop to the report.
//
// Every value of a session comes from the host as a Python object, so the session keeps its
// money as Python objects and does its arithmetic, comparisons and rounding exactly as the
// interpreter does (an int stake stays an int until a division makes it a float). Every module
// name (Tablepilot, Zavi_Viror, time, random, datetime, os) is looked up in the module
// namespace at the moment of each use, so a caller can rebind any of them, `time` included.
#include <array>
#include <utility>

#include "orvanta/layouts.hpp"
#include "orvanta/live.hpp"
#include "orvanta/rules.hpp"
#include "pyglue/function.hpp"
#include "pyglue/ops.hpp"
#include "pynum.hpp"
#include "register.hpp"
#include "settings.hpp"

namespace orvanta {
namespace {

using live::Area;
using pyglue::add;
using pyglue::Arguments;
using pyglue::mul;
using pyglue::Namespace;
using pyglue::sub;
using pyglue::truediv;
using pyglue::truth;

/// The twelve bet layouts, as the Python lists the session draws from.
py::list possible_bets() {
    py::list bets;
    for (const Layout& l : kPossibleBets) {
        py::list layout;
        for (const int element : {l.dozen_a, l.dozen_b, l.corner_c, l.corner_d}) {
            layout.append(element);
        }
        bets.append(layout);
    }
    return bets;
}

/// The numbers a layout [A, B, C, D] covers, computed from its elements with the interpreter's
/// arithmetic: the twelve numbers of dozens A and B, then the four of corner C and of corner D.
py::set covered_numbers(const py::object& bet_list) {
    const py::int_ one(1), three(3), four(4), twelve(12);
    py::set numbers;
    const auto add_number = [&numbers](const py::object& n) {
        if (PySet_Add(numbers.ptr(), n.ptr()) != 0) throw py::error_already_set();  // unhashable
    };
    const std::array<py::object, 2> dozens{pyglue::item(bet_list, 0), pyglue::item(bet_list, 1)};
    for (int i = 1; i <= 12; ++i) {
        for (const py::object& d : dozens) add_number(add(mul(sub(d, one), twelve), py::int_(i)));
    }
    for (Py_ssize_t slot = 2; slot < 4; ++slot) {
        const py::object n = pyglue::item(bet_list, slot);
        for (const py::object& member : {n, add(n, one), add(n, three), add(n, four)}) {
            add_number(member);
        }
    }
    return numbers;
}

class LiveSession {
  public:
    LiveSession(const Namespace& ns, const Arguments<11>& a)
        : ns_(ns),
          casino_(a[0]),
          table_(a[1]),
          currency_(a[2]),
          base_unit_(a[3]),
          initial_balance_(a[4]),
          goal_(a[5]),
          max_loss_(a[6]),
          number_(a[7]),
          to_addr_(a[8]),
          version_(a[9]),
          live_stats_(a[10]) {}

    py::object play() {
        start_up();
        while (keep_playing()) play_pass();
        finish();
        return py::none();
    }

  private:
    // --- host access: every call looks the module up now ---------------------------------

    [[nodiscard]] py::object host(const char* function) const {
        return ns_.get("Tablepilot").attr(function);
    }

    void sleep(py::handle seconds) const { ns_.get("time").attr("sleep")(seconds); }

    /// The live statistics window, as a local of the session: unset unless it was opened.
    [[nodiscard]] const py::object& graph() const {
        if (!graph_) {
            pyglue::raise(PyExc_UnboundLocalError,
                          "cannot access local variable 'zavi_viror' where it is not associated "
                          "with a value");
        }
        return graph_;
    }

    void show_graph(py::handle stake) const {
        graph().attr("update_graph")(live::kStrategyName, spins_, balances_, stake);
        graph().attr("keep_alive")();
    }

    /// Element 3 of a fresh max_bets answer: the table limit.
    [[nodiscard]] py::object table_limit() const {
        return pyglue::item(host("max_bets")(casino_, table_), 3);
    }

    /// round(bet_amount / 4, 2), the figure compared with the table limit.
    [[nodiscard]] py::object quarter_stake() const {
        return round2(truediv(bet_amount_, py::int_(rules::kTableShare)));
    }

    // --- start-up ------------------------------------------------------------------------

    /// Refuses a multiplier that cannot make a stake: one that is not greater than 0. A
    /// multiplier of 0 would leave every stake after a loss at 0, a session that never ends;
    /// a negative one would stake negative amounts. A value that cannot be compared with 0 is
    /// not a number at all and is refused with TypeError.
    static void check_multiplier(int level, const py::object& multiplier) {
        bool positive = false;
        try {
            positive = pyglue::gt(multiplier, py::int_(0));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
            refuse_multiplier(PyExc_TypeError, level, multiplier);
        }
        if (!positive) refuse_multiplier(PyExc_ValueError, level, multiplier);
    }

    [[noreturn]] static void refuse_multiplier(PyObject* type, int level,
                                               const py::object& multiplier) {
        PyErr_Format(type, "progression multiplier for level %d must be a positive number, got %R",
                     level, multiplier.ptr());
        throw py::error_already_set();
    }

    void start_up() {
        // A first stake that rounds to zero would never move the balance: refuse the session
        // before anything is read, consumed or called.
        py::object first_stake;
        if (stake_rounds_to_zero(base_unit_, &first_stake)) {
            refuse_zero_stake(base_unit_, first_stake);
        }

        start_ = ns_.get("time").attr("time")();
        if (pyglue::eq(number_, py::int_(0))) number_ = load_progressions(ns_);
        balance_ = round2(initial_balance_);
        last_balance_ = round2(initial_balance_);
        bet_amount_ = first_stake;
        possible_bets_ = possible_bets();
        for (Py_ssize_t k = 0; k < kProgressionLevels; ++k) {
            progressions_[static_cast<std::size_t>(k)] = pyglue::item(number_, k);
        }
        for (int level = 1; level <= kProgressionLevels; ++level) {
            check_multiplier(level, progressions_[static_cast<std::size_t>(level - 1)]);
        }

        bool mute_called = false;
        bool message_told = false;
        while (truth(host("is_light")(casino_, table_))) {
            // A tight poll: let a pending signal (Ctrl+C) end it as it would end a Python loop.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!mute_called) {
                host("mute")(casino_, table_);
                mute_called = true;
            }
            if (!message_told) {
                host("speak_message")();
                sleep(py::int_(live::kMessagePause));
                host("speak_message")();
                message_told = true;
            }
        }

        if (truth(live_stats_)) {
            graph_ = ns_.get("Zavi_Viror")
                         .attr("LiveGraph")(live::kGraphTitle, live::kStrategyName,
                                            live::kGraphIcon, initial_balance_);
            py::list first_spin, first_balance;
            first_spin.append(0);
            first_balance.append(initial_balance_);
            graph_.attr("update_graph")(live::kStrategyName, first_spin, first_balance, 0);
            graph_.attr("keep_alive")();
        }
    }

    // --- round loop ----------------------------------------------------------------------

    /// The loop's terms, in order: below the goal, the next stake above the loss limit, a
    /// stake that is not zero, a quarter of it within the table limit. The host is asked for
    /// the table limit only when the others hold, and afresh at every test.
    [[nodiscard]] bool keep_playing() const {
        using R = ObjectRules;
        // The thresholds are made where they are tested, after the operand before them.
        if (!R::below_goal(balance_, [&] { return R::target(initial_balance_, goal_); })) {
            return false;
        }
        if (!R::stake_fits(balance_, bet_amount_,
                           [&] { return R::floor(initial_balance_, max_loss_); })) {
            return false;
        }
        // A loss can leave a stake that rounds to zero (a small multiplier): such a stake would
        // never move the balance again, so the session ends before placing it.
        if (R::zero_stake(bet_amount_)) return false;
        return R::within_table(bet_amount_, [&] { return table_limit(); });
    }

    void play_pass() {
        if (truth(host("can_I_bet")(casino_, table_))) {
            spins_.append(spin_ - 1);
            balances_.append(balance_);
            if (!just_start_ && truth(live_stats_)) show_graph(round2(bet_amount_));
            place_bets();
            balance_ = ObjectRules::pay_stake(balance_, bet_amount_);
        }
        just_start_ = false;
        if (truth(host("bet_time_closed")(casino_, table_)) &&
            truth(host("can_I_bet")(casino_, table_))) {
            // A round that closes before this session has placed anything holds none of its
            // bets: it is neither read nor counted.
            if (winning_numbers_) {
                ++spin_;
                settle(host("result_check")(casino_, table_, 1));
            }
        }
        sleep(py::int_(live::kPassPause));
    }

    void settle(const py::object& result) {
        if (pyglue::contains(winning_numbers_, result)) {
            balance_ = ObjectRules::collect_hit(balance_, bet_amount_);
            if (ObjectRules::reaches_mark(balance_, last_balance_)) {
                last_balance_ = ObjectRules::new_mark(balance_);
                level_ = 1;
                bet_amount_ = ObjectRules::base_stake(base_unit_);
                repeat_ = false;
            } else {
                repeat_ = true;
            }
        } else {
            repeat_ = false;
            const py::object& prog =
                progressions_[static_cast<std::size_t>(rules::multiplier_index_at_level(level_))];
            bet_amount_ = ObjectRules::stake_after_loss(bet_amount_, prog);
            ++level_;
        }
    }

    // --- bet placement -------------------------------------------------------------------

    void place_bets() {
        BetAmounts amounts;
        if (level_ == 1) {
            bet_list_ = ns_.get("random").attr("choice")(possible_bets_);
            winning_numbers_ = covered_numbers(bet_list_);
            amounts = bet_amounts_at_mark(base_unit_);
        } else if (repeat_) {
            host("click_at_repeat")(casino_, table_, initial_balance_, version_);
            return;
        } else {
            amounts = bet_amounts_after_loss(bet_amount_);
        }

        py::object chips;
        for (const live::PlacementStep& step : live::kPlacementPlan) {
            // One host query serves both areas of a pair, asked as the pair begins.
            if (step.slot == 0 || step.slot == 2) {
                chips = host("find_best_combination")(
                    casino_, table_, currency_,
                    step.area == Area::Dozen ? amounts.dozen : amounts.corner, version_);
            }
            place_area(step, chips, pyglue::item(bet_list_, step.slot));
        }
    }

    /// Selects each chip value of `chips` in the dict's order and clicks `area` once per chip.
    void place_area(const live::PlacementStep& step, const py::object& chips,
                    const py::object& area) const {
        const char* click = step.area == Area::Dozen ? "click_on_twelve" : "click_on_square";
        py::object range = pyglue::builtin("range");
        for (py::handle entry : chips.attr("items")()) {
            const auto [chip, count] = unpack_pair(entry);
            host("click_at_base_unit")(casino_, table_, currency_, chip, balance_, initial_balance_,
                                       version_);
            for (py::handle click_number : range(count)) {
                (void)click_number;
                host(click)(casino_, table_, area);
                if (step.pause_after_click) sleep(py::float_(live::kClickPause));
            }
        }
    }

    /// `chip, count = entry`, with the interpreter's unpacking errors.
    static std::pair<py::object, py::object> unpack_pair(py::handle entry) {
        py::object iterator = pyglue::steal(PyObject_GetIter(entry.ptr()));
        std::array<py::object, 2> values;
        for (std::size_t i = 0; i < values.size(); ++i) {
            PyObject* value = PyIter_Next(iterator.ptr());
            if (value == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zu)",
                             i);
                throw py::error_already_set();
            }
            values[i] = py::reinterpret_steal<py::object>(value);
        }
        PyObject* extra = PyIter_Next(iterator.ptr());
        if (extra != nullptr) {
            Py_DECREF(extra);
            pyglue::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
        }
        if (PyErr_Occurred()) throw py::error_already_set();
        return {values[0], values[1]};
    }

    // --- session end ---------------------------------------------------------------------

    [[nodiscard]] const char* outcome() const {
        if (ObjectRules::reached(balance_, ObjectRules::target(initial_balance_, goal_))) {
            return "Won";
        }
        py::object floor = sub(initial_balance_, max_loss_);
        if (pyglue::lt(balance_, add(floor, round2(bet_amount_))) &&
            pyglue::ne(balance_, initial_balance_)) {
            return "Lost";
        }
        py::object quarter = quarter_stake();
        if (pyglue::gt(quarter, table_limit())) return "Table Limit";
        return "Tied";
    }

    /// The support desk's address: ORVANTA_SUPPORT_EMAIL when set to something other than
    /// blanks, else the default.
    [[nodiscard]] py::object support_address() const {
        py::object value = ns_.get("os").attr("getenv")(live::kSupportEmailVariable);
        if (!value.is_none()) {
            py::object stripped = value.attr("strip")();
            if (truth(stripped)) return stripped;
        }
        return py::str(live::kDefaultSupportEmail);
    }

    void finish() {
        spins_.append(spin_ - 1);
        balances_.append(balance_);
        if (truth(live_stats_)) show_graph(py::int_(0));

        const py::str result(outcome());
        py::object end = ns_.get("time").attr("time")();
        py::object total_time =
            host("format_time")(pyglue::steal(PyNumber_Long(sub(end, start_).ptr())));
        py::object formatted_date =
            ns_.get("datetime").attr("now")().attr("strftime")(live::kDateFormat);

        host("save_balance")(spins_);
        host("save_balance")(balances_);
        py::list record;
        for (const py::object& element :
             {formatted_date, casino_, py::object(py::str(live::kStrategyName)), base_unit_,
              initial_balance_, goal_, balance_, py::object(result), total_time}) {
            record.append(element);
        }
        host("save_data")(record);
        host("send_email")(casino_, table_, to_addr_, result, currency_, base_unit_,
                           initial_balance_, balance_, goal_, total_time, live::kStrategyName,
                           py::arg("from_addr") = support_address());
        if (truth(live_stats_)) graph().attr("run")();
    }

    const Namespace& ns_;
    py::object casino_, table_, currency_, base_unit_, initial_balance_, goal_, max_loss_, number_,
        to_addr_, version_, live_stats_;

    py::object start_;
    py::object balance_, last_balance_, bet_amount_;
    py::list spins_, balances_;
    long long spin_ = 1;
    bool repeat_ = false;
    int level_ = 1;
    bool just_start_ = true;
    py::list possible_bets_;
    std::array<py::object, kProgressionLevels> progressions_;
    py::object bet_list_;
    py::object winning_numbers_;  // unset until the first placement draws a layout
    py::object graph_;            // unset unless the live statistics window was opened
};

}  // namespace

void register_live(py::module_& m) {
    pyglue::def_function(
        m, "Orvanta_Strategy",
        std::array{"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                   "max_loss", "number", "to_addr", "version", "liveStats"},
        "Plays a live session of the strategy at the host's table until the goal, the loss\n"
        "limit or the table limit stops it, reports it to the host and returns None.\n\n"
        "casino, table: the host's names of the casino and the table, passed to every host "
        "call.\n"
        "currency: the table's currency, passed to the host's chip and report calls.\n"
        "base_unit: the unit stake; a spin stakes eight units (two dozens at three, two "
        "corners\n    at one).\n"
        "initial_balance: the balance at the start of the session.\n"
        "goal: the profit target; play stops once the balance reaches initial_balance + goal.\n"
        "max_loss: the loss limit; a spin is played only if losing it keeps the balance at "
        "or\n    above initial_balance - max_loss.\n"
        "number: 0 to take the nine progression multipliers from the player's form data "
        "file\n    (which is then emptied), else the sequence of the nine multipliers.\n"
        "to_addr: the address the host mails the session report to.\n"
        "version: the host's version tag, passed on to its chip and repeat calls.\n"
        "liveStats: true (by its truth value) to show the live statistics window.\n\n"
        "Amounts are in the table's currency, as int or float; a Decimal or Fraction works "
        "too,\nwith the interpreter's own arithmetic on it. Every amount derived is rounded "
        "with\nround(x, 2).",
        PYGLUE_HERE,
        [](const Namespace& ns, Arguments<11>& a) { return LiveSession(ns, a).play(); });
}

}  // namespace orvanta
