// What the live session's files share: the facade over the host's table
// operations and the steps each file contributes to a session.
#pragma once

#include <initializer_list>

#include "core/statements.hpp"
#include "rules/live_progression.hpp"
#include "strategy/frame.hpp"

namespace zellmar {

// The host's table operations on one table: Velotto.<op> is looked up at
// every call and given casino and table first, and pauses go through the
// namespace's time.sleep.
class Host {
public:
    Host(const Namespace& ns, PyObject* casino, PyObject* table) : ns_(ns), casino_(casino), table_(table) {}

    const Namespace& ns() const { return ns_; }
    PyObject* casino() const { return casino_; }
    PyObject* table() const { return table_; }

    // Velotto.<op>(casino, table, *rest)
    py::Ref call(const char* op, std::initializer_list<PyObject*> rest = {}, py::loc where = py::loc::current()) const;
    // The truth of Velotto.<op>(casino, table).
    bool ask(const char* op, py::loc where = py::loc::current()) const;
    // Velotto.<op>(*args), for the operations that take no table.
    py::Ref call_untabled(const char* op, std::initializer_list<PyObject*> args,
                          py::loc where = py::loc::current()) const;

    // The long waits have always been given whole seconds, the click pauses fractions.
    void sleep(int seconds, py::loc where = py::loc::current()) const;
    void sleep(double seconds, py::loc where = py::loc::current()) const;

private:
    void sleep_for(PyObject* seconds, py::loc where) const;

    const Namespace& ns_;
    PyObject* casino_;  // borrowed from the call's arguments
    PyObject* table_;
};

// The scan count the host handed over in the data file, which is emptied.
py::Ref hand_over_scan_count(const Namespace& ns);

// The session values a bet is laid with, borrowed for one pass.
struct Bet {
    PyObject* currency;
    PyObject* version;
    PyObject* initial_balance;  // as rounded at set-up
    PyObject* balance;          // before this pass's stake is booked
};

void lay_bet(const Host& host, Laying laying, const LiveProgression& progression, const Bet& bet);

// The live chart, when the player asked for it: `LiveGraph(...)` then
// update_graph and keep_alive after every point, run at the very end. Without
// a chart the object is None.
class Chart {
public:
    explicit Chart(const Namespace& ns) : ns_(ns), live_graph_(py::none()) {}

    void open(PyObject* initial_balance, py::loc where = py::loc::current());
    void update(PyObject* spins, PyObject* balances, PyObject* stake, py::loc where = py::loc::current());
    void run(py::loc where = py::loc::current());

private:
    const Namespace& ns_;
    py::Ref live_graph_;
};

// What the end of a session records and reports.
struct Record {
    PyObject* casino;
    PyObject* table;
    PyObject* currency;
    PyObject* to_addr;
    PyObject* base_unit;        // as the host passed it
    PyObject* initial_balance;  // rounded at set-up
    PyObject* goal;             // rounded at set-up
    PyObject* balance;
    PyObject* result;  // "Won", "Lost", "Table Limit" or "Tied"
    PyObject* start;   // time.time() at set-up
    PyObject* spins;
    PyObject* balances;
};

// The duration, the two series, the session record and the e-mail report.
void record_and_report(const Host& host, const Record& record);

}  // namespace zellmar
