// The live chart and the end of a session: the duration, the saved series,
// the session record and the e-mail report.
#include "strategy/session.hpp"

namespace zellmar {
namespace {

// The series name that the host shows, records and mails, and the sender of
// the report: the strategy module's one setting.
constexpr const char* display_name = "Zellmar V2";
constexpr const char* from_addr = "zellmar-v2@localhost";

py::Ref name(py::loc where = py::loc::current()) { return py::str(display_name, where); }

}  // namespace

void Chart::open(PyObject* initial_balance, py::loc where) {
    py::Ref title = py::str("Live Stats", where), icon = py::str("assets/Velotto_logo.ico", where);
    py::Ref series = name(where);
    live_graph_ = ns_.call("Live_Graph", "LiveGraph", {title.get(), series.get(), icon.get(), initial_balance}, where);
    py::Ref zero = py::integer(0, where);
    py::List spins(where), balances(where);
    spins.append(zero, where);
    balances.append(initial_balance, where);
    update(spins.get(), balances.get(), zero.get(), where);
}

void Chart::update(PyObject* spins, PyObject* balances, PyObject* stake, py::loc where) {
    py::Ref series = name(where);
    py::call_method(live_graph_.get(), "update_graph", {series.get(), spins, balances, stake}, where);
    py::call_method(live_graph_.get(), "keep_alive", {}, where);
}

void Chart::run(py::loc where) { py::call_method(live_graph_.get(), "run", {}, where); }

namespace {

// Velotto.format_time(int(time.time() - start)): whole seconds, the fraction
// dropped. format_time is looked up before its argument is computed, as the
// call's own order has it.
py::Ref total_time(const Host& host, PyObject* start) {
    py::Ref end = host.ns().call("time", "time");
    py::Ref format_time = host.ns().attr("Velotto", "format_time");
    py::Ref elapsed = py::check(PyNumber_Subtract(end.get(), start));
    py::Ref seconds = py::check(PyNumber_Long(elapsed.get()));
    return py::call(format_time.get(), {seconds.get()});
}

// datetime.now().strftime("%d/%m/%Y")
py::Ref formatted_date(const Namespace& ns) {
    py::Ref current_date = ns.call("datetime", "now");
    py::Ref pattern = py::str("%d/%m/%Y");
    return py::call_method(current_date.get(), "strftime", {pattern.get()});
}

void save_series(const Host& host, const Record& r) {
    host.call_untabled("save_balance", {r.spins});
    host.call_untabled("save_balance", {r.balances});
}

void save_record(const Host& host, const Record& r, PyObject* date, PyObject* duration) {
    py::Ref series = name();
    py::List record;
    for (PyObject* field :
         {date, r.casino, series.get(), r.base_unit, r.initial_balance, r.goal, r.balance, r.result, duration})
        record.append(field);
    host.call_untabled("save_data", {record.get()});
}

void send_report(const Host& host, const Record& r, PyObject* duration) {
    py::Ref series = name();
    py::Ref sender = py::str(from_addr);
    host.ns().call("Velotto", "send_email",
                   {r.casino, r.table, r.to_addr, r.result, r.currency, r.base_unit, r.initial_balance, r.balance,
                    r.goal, duration, series.get()},
                   {{"from_addr", sender.get()}});
}

}  // namespace

void record_and_report(const Host& host, const Record& r) {
    py::Ref duration = total_time(host, r.start);
    py::Ref date = formatted_date(host.ns());
    save_series(host, r);
    save_record(host, r, date.get(), duration.get());
    send_report(host, r, duration.get());
}

}  // namespace zellmar
