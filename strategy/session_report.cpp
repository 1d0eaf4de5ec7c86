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
    py::Ref make = ns_.attr("Live_Graph", "LiveGraph", where);
    py::Ref title = py::str("Live Stats", where), icon = py::str("assets/Velotto_logo.ico", where);
    py::Ref series = name(where);
    live_graph_ = py::call(make.get(), {title.get(), series.get(), icon.get(), initial_balance}, nullptr, where);
    py::Ref zero = py::integer(0, where);
    py::Ref spins = py::check(PyList_New(0), where), balances = py::check(PyList_New(0), where);
    py::check(PyList_Append(spins.get(), zero.get()), where);
    py::check(PyList_Append(balances.get(), initial_balance), where);
    update(spins.get(), balances.get(), zero.get(), where);
}

void Chart::update(PyObject* spins, PyObject* balances, PyObject* stake, py::loc where) {
    py::Ref update_graph = py::getattr(live_graph_.get(), "update_graph", where);
    py::Ref series = name(where);
    py::call(update_graph.get(), {series.get(), spins, balances, stake}, nullptr, where);
    py::Ref keep_alive = py::getattr(live_graph_.get(), "keep_alive", where);
    py::call(keep_alive.get(), {}, nullptr, where);
}

void Chart::run(py::loc where) {
    py::Ref run = py::getattr(live_graph_.get(), "run", where);
    py::call(run.get(), {}, nullptr, where);
}

void record_and_report(const Host& host, const Record& r) {
    const Namespace& ns = host.ns();
    py::Ref clock = ns.attr("time", "time");
    py::Ref end = py::call(clock.get(), {});
    py::Ref format_time = ns.attr("Velotto", "format_time");
    py::Ref elapsed = py::check(PyNumber_Subtract(end.get(), r.start));
    py::Ref seconds = py::check(PyNumber_Long(elapsed.get()));  // whole seconds, the fraction dropped
    py::Ref total_time = py::call(format_time.get(), {seconds.get()});

    py::Ref now = ns.attr("datetime", "now");
    py::Ref current_date = py::call(now.get(), {});
    py::Ref strftime = py::getattr(current_date.get(), "strftime");
    py::Ref pattern = py::str("%d/%m/%Y");
    py::Ref formatted_date = py::call(strftime.get(), {pattern.get()});

    host.call_untabled("save_balance", {r.spins});
    host.call_untabled("save_balance", {r.balances});

    py::Ref series = name();
    py::Ref record = py::check(PyList_New(0));
    for (PyObject* field : {formatted_date.get(), r.casino, series.get(), r.base_unit, r.initial_balance, r.goal,
                            r.balance, r.result, total_time.get()})
        py::check(PyList_Append(record.get(), field));
    host.call_untabled("save_data", {record.get()});

    py::Ref send_email = ns.attr("Velotto", "send_email");
    py::Ref sender = py::str(from_addr);
    py::Ref keywords = py::check(Py_BuildValue("(s)", "from_addr"));
    py::call(send_email.get(),
             {r.casino, r.table, r.to_addr, r.result, r.currency, r.base_unit, r.initial_balance, r.balance, r.goal,
              total_time.get(), series.get(), sender.get()},
             keywords.get());
}

}  // namespace zellmar
