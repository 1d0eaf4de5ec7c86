// Waiting for the table to show a run of uncovered numbers before a series.
//
// The casino and just_start are the host's values: each test of them
// (casino == or != "Stake_us", just_start == True) is made where the rule
// makes it, anew every time, since either may answer differently from one
// test to the next or fail.
#include "strategy/session.hpp"
#include "strategy/values.hpp"

namespace zellmar {
namespace {

class Scan {
public:
    Scan(const Namespace& ns, const ScanArgs& a)
        : a_(a),
          host_(ns, a.casino, a.table),
          stake_us_(py::str("Stake_us")),
          just_start_(py::Ref::borrow(a.just_start)) {}

    void run() {
        host_.call("save_last_results");
        for (;;) {
            host_.call("can_I_bet");
            py::Ref difference = host_.call("is_there_a_difference");
            if (is_stake_us() && py::truth(difference.get())) host_.call("save_last_results");
            read_round(difference.get());
            py::Ref length = py::integer(run_length_);
            if (py::equals(length.get(), a_.scan_times)) return;
            if (py::differs(a_.casino, stake_us_.get())) dummy_bet();
            host_.call("bet_time_closed");
        }
    }

private:
    bool is_stake_us() const { return py::equals(a_.casino, stake_us_.get()); }
    bool starting() const { return py::equals(just_start_.get(), Py_True); }

    // The first round, while just_start is true, reads the latest scan_times
    // spins (on Stake_us only the latest one); the rounds that follow read
    // the latest spin, on Stake_us only when the table signals a change.
    void read_round(PyObject* difference) {
        if (starting() && py::differs(a_.casino, stake_us_.get())) {
            first_round();
            just_start_ = py::boolean(false);
        } else if (is_stake_us()) {
            if (starting()) {
                latest_spin();
                just_start_ = py::boolean(false);
            } else if (py::truth(difference)) {
                latest_spin();
            }
        } else {
            latest_spin();
        }
    }

    // The latest spins count only if all of them are uncovered.
    void first_round() {
        py::Ref latest = py::integer(1);
        py::Ref stop = py::check(PyNumber_Add(a_.scan_times, latest.get()));
        const long long positions = py::range_count(stop.get()) - 1;
        for (long long i = 1; i <= positions; ++i) {
            py::Ref position = py::integer(i);
            py::Ref result = host_.call("result_check", {position.get()});
            if (covered_object(result.get())) {
                run_length_ = 0;
                return;
            }
            ++run_length_;
        }
    }

    // A covered number empties the run.
    void latest_spin() {
        py::Ref latest = py::integer(1);
        py::Ref result = host_.call("result_check", {latest.get()});
        run_length_ = covered_object(result.get()) ? 0 : run_length_ + 1;
    }

    // The table wants activity while we only watch: the smallest chip on
    // black, taken back at once.
    void dummy_bet() {
        py::Ref chips = host_.call("get_base_units", {a_.currency});
        // Velotto.click_at_base_unit is looked up before min() runs over the chips.
        py::Ref select = host_.ns().attr("Velotto", "click_at_base_unit");
        py::Ref min = host_.ns().global("min");
        py::Ref smallest = py::call(min.get(), {chips.get()});
        py::call(select.get(),
                 {a_.casino, a_.table, a_.currency, smallest.get(), a_.balance, a_.initial_balance, a_.version});
        host_.call("click_on_black");
        host_.sleep(0.1);
        host_.call("click_at_undo", {a_.balance, a_.initial_balance});
    }

    const ScanArgs& a_;
    const Host host_;
    py::Ref stake_us_;
    py::Ref just_start_;
    Py_ssize_t run_length_ = 0;  // the run's numbers themselves are never used
};

}  // namespace

py::Ref scan_n_numbers(const Namespace& ns, const ScanArgs& a) {
    Scan(ns, a).run();
    return py::none();
}

}  // namespace zellmar
