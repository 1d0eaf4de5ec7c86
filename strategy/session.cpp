// The live session: set-up, the wait for the table, one pass per spin until a
// money rule stops the play, then the outcome, the records and the report.
#include "strategy/session.hpp"
#include "convert/session.hpp"
#include "strategy/values.hpp"

namespace zellmar {
namespace {

// The host's start condition: while it holds, mute the table once and say
// the message once, twice with a pause between.
void wait_for_table(const Host& host) {
    bool mute_called = false, message_told = false;
    while (host.ask("is_light")) {
        if (!mute_called) {
            host.call("mute");
            mute_called = true;
        }
        if (!message_told) {
            host.call_untabled("speak_message", {});
            host.sleep(7);
            host.call_untabled("speak_message", {});
            message_told = true;
        }
        py::check(PyErr_CheckSignals());
    }
}

class LiveSession {
public:
    LiveSession(const Namespace& ns, const StrategyArgs& a, const Session& prepared, py::Ref number, py::Ref start)
        : a_(a),
          host_(ns, a.casino, a.table),
          progression_(prepared),
          number_(std::move(number)),
          start_(std::move(start)),
          initial_balance_(py::real(prepared.initial_balance)),
          chart_(ns) {}

    void play() {
        py::Ref limits = host_.call("max_bets");
        py::Ref corner = py::integer(3);
        max_corner_ = py::check(PyObject_GetItem(limits.get(), corner.get()));

        wait_for_table(host_);
        if (chart_wanted()) chart_.open(initial_balance_.get());

        while (progression_.playing() && within_corner_limit()) {
            if (host_.ask("can_I_bet"))
                play_open_pass();
            else
                pass_window_shut();
        }
        finish();
    }

private:
    const Session& money() const { return progression_.money; }

    // The truth of liveStats is tested anew at every use.
    bool chart_wanted() const { return py::truth(a_.liveStats); }

    bool within_corner_limit() const {
        py::Ref per_corner = py::real(progression_.corner_amount());
        return py::compare(per_corner.get(), max_corner_.get(), Py_LE);
    }

    // Appends (spin - 1, balance) to the series; gives that balance.
    py::Ref add_point() {
        py::Ref x = py::integer(spin_ - 1);
        py::Ref balance = py::real(money().balance);
        spins_.append(x);
        balances_.append(balance);
        return balance;
    }

    void play_open_pass() {
        py::Ref balance = add_point();
        // The first pass's point shows only with the next: the chart opened on it.
        if (just_start_ != 1 && chart_wanted()) {
            py::Ref stake = py::real(round2(money().bet_amount));
            chart_.update(spins_.get(), balances_.get(), stake.get());
        }
        py::Ref zero = py::integer(0);
        if (py::compare(number_.get(), zero.get(), Py_GT) && progression_.first_session) {
            py::Ref scan = host_.ns().global("scan_n_numbers");
            py::Ref just_start = py::integer(just_start_);
            py::call(scan.get(), {a_.casino, a_.table, a_.currency, balance.get(), initial_balance_.get(), a_.version,
                                  number_.get(), just_start.get()});
            progression_.first_session = false;
        }
        lay_bet(host_, progression_.take_laying(), progression_,
                Bet{a_.currency, a_.version, initial_balance_.get(), balance.get()});
        progression_.debit();
        host_.sleep(1);
        just_start_ = 0;
        // Only a closed window followed by the next one means the spin was decided.
        if (host_.ask("bet_time_closed") && host_.ask("can_I_bet")) {
            ++spin_;
            py::Ref latest = py::integer(1);
            py::Ref result = host_.call("result_check", {latest.get()});
            progression_.settle(covered_object(result.get()));
        }
    }

    // Nothing was laid, so nothing is booked and no result is read.
    void pass_window_shut() {
        host_.sleep(1);
        just_start_ = 0;
        host_.call("bet_time_closed");
    }

    const char* outcome() const {
        if (progression_.won()) return "Won";
        if (progression_.lost()) return "Lost";
        py::Ref per_corner = py::real(progression_.corner_amount());
        if (py::compare(per_corner.get(), max_corner_.get(), Py_GT)) return "Table Limit";
        return "Tied";  // stopped by the loss floor at the starting balance itself
    }

    void finish() {
        py::Ref balance = add_point();
        if (chart_wanted()) {
            py::Ref no_stake = py::integer(0);
            chart_.update(spins_.get(), balances_.get(), no_stake.get());
        }
        py::Ref result = py::str(outcome());
        py::Ref goal_value = py::real(money().goal);
        record_and_report(
            host_, Record{a_.casino, a_.table, a_.currency, a_.to_addr, a_.base_unit, initial_balance_.get(),
                          goal_value.get(), balance.get(), result.get(), start_.get(), spins_.get(), balances_.get()});
        if (chart_wanted()) chart_.run();
    }

    const StrategyArgs& a_;
    Host host_;
    LiveProgression progression_;
    py::Ref number_;  // the scan count
    py::Ref start_;
    py::Ref initial_balance_;
    py::Ref max_corner_;
    Chart chart_;
    py::List spins_;
    py::List balances_;
    long long spin_ = 1;  // settled spins plus one
    int just_start_ = 1;
};

}  // namespace

// The stake check comes before anything is read or asked; base_unit itself
// stays as passed, for the record and the report.
StrategyArgs::StrategyArgs(py::Named<StrategyArgs> a)
    : casino(a["casino"]),
      table(a["table"]),
      currency(a["currency"]),
      base_unit(a["base_unit"]),
      initial_balance(a["initial_balance"]),
      goal(a["goal"]),
      max_loss(a["max_loss"]),
      number(a["number"]),
      to_addr(a["to_addr"]),
      version(a["version"]),
      liveStats(a["liveStats"]),
      unit(checked_base_unit(base_unit)) {}

py::Ref Zellmar_V2_Strategy(const Namespace& ns, const StrategyArgs& a) {
    py::Ref scan_count = py::Ref::borrow(a.number);
    py::Ref zero = py::integer(0);
    if (py::equals(scan_count.get(), zero.get())) scan_count = hand_over_scan_count(ns);

    // The duration counts from here: the wait for the hand-over is not in it.
    py::Ref start = ns.call("time", "time");
    LiveSession session(ns, a, prepared_session(a.unit, a.initial_balance, a.goal, a.max_loss), std::move(scan_count),
                        std::move(start));
    session.play();
    return py::none();
}

}  // namespace zellmar
