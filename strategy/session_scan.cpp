// Waiting for the table to show a run of uncovered numbers before a series.
#include "strategy/session.hpp"
#include "strategy/values.hpp"

namespace zellmar {
namespace {

// The run's length after `result`: a covered number empties it.
Py_ssize_t run_update(Py_ssize_t run, PyObject* result) { return covered_object(result) ? 0 : run + 1; }

// The table wants activity while we only watch: the smallest chip on black,
// taken back at once.
void dummy_bet(const Host& host, PyObject* currency, PyObject* balance, PyObject* initial_balance,
               PyObject* version) {
    py::Ref chips = host.call("get_base_units", {currency});
    // Velotto.click_at_base_unit is looked up before min() runs over the chips.
    py::Ref select = host.ns().attr("Velotto", "click_at_base_unit");
    py::Ref min = host.ns().global("min");
    py::Ref smallest = py::call(min.get(), {chips.get()});
    py::call(select.get(), {host.casino(), host.table(), currency, smallest.get(), balance, initial_balance, version});
    host.call("click_on_black");
    host.sleep(0.1);
    host.call("click_at_undo", {balance, initial_balance});
}

}  // namespace

py::Ref scan_n_numbers(const Namespace& ns, const ScanArgs& a) {
    PyObject* const casino = a.casino;
    PyObject* const scan_times = a.scan_times;
    py::Ref just_start = py::Ref::borrow(a.just_start);
    const Host host(ns, casino, a.table);
    py::Ref stake_us = py::str("Stake_us");
    py::Ref latest = py::integer(1);

    Py_ssize_t numbers = 0;  // the run's length; its numbers themselves are never used
    host.call("save_last_results");
    for (;;) {
        host.call("can_I_bet");
        py::Ref difference = host.call("is_there_a_difference");
        if (py::equals(casino, stake_us.get()) && py::truth(difference.get()))
            host.call("save_last_results");

        if (py::equals(just_start.get(), Py_True) && py::differs(casino, stake_us.get())) {
            // The latest spins count only if all of them are uncovered.
            py::Ref stop = py::check(PyNumber_Add(scan_times, latest.get()));
            const long long positions = py::range_count(stop.get()) - 1;
            for (long long i = 1; i <= positions; ++i) {
                py::Ref position = py::integer(i);
                py::Ref result = host.call("result_check", {position.get()});
                if (covered_object(result.get())) {
                    numbers = 0;
                    break;
                }
                ++numbers;
            }
            just_start = py::boolean(false);
        } else if (py::equals(casino, stake_us.get())) {
            // This table's history is followed only through its change signal.
            if (py::equals(just_start.get(), Py_True)) {
                py::Ref result = host.call("result_check", {latest.get()});
                numbers = run_update(numbers, result.get());
                just_start = py::boolean(false);
            } else if (py::truth(difference.get())) {
                py::Ref result = host.call("result_check", {latest.get()});
                numbers = run_update(numbers, result.get());
            }
        } else {
            py::Ref result = host.call("result_check", {latest.get()});
            numbers = run_update(numbers, result.get());
        }

        py::Ref length = py::integer(numbers);
        if (py::equals(length.get(), scan_times)) return py::none();

        if (py::differs(casino, stake_us.get())) dummy_bet(host, a.currency, a.balance, a.initial_balance, a.version);
        host.call("bet_time_closed");
    }
}

}  // namespace zellmar
