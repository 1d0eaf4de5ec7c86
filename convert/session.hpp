// The rules' values read from Python values the way the interpreter reads
// them, shared by the modules that stand on the rules: Zellmar_V2's live
// session, simulator and estimate (strategy/), and zellmar_analysis._exact
// (exact/), which reads a session's amounts as the simulator does.
#pragma once

#include "core/py.hpp"
#include "rules/progression.hpp"

namespace zellmar {

// The four session amounts, converted by the interpreter's float conversion
// in one order wherever a session is prepared (the simulator, the live
// session, the estimate and the companion package): base_unit, refused when
// its stake rounds below a cent (such a session would never move its balance
// and so never end), then initial_balance, max_loss and goal, as the
// preparation rounds them. Where other work comes between the base unit and
// the rest, the caller makes the two steps itself.
inline double checked_base_unit(PyObject* base_unit, py::loc where = py::loc::current()) {
    const double value = py::amount(base_unit, where);
    const double stake = stake_for(1, value);
    if (stake_too_small(stake)) {
        py::Ref shown = py::real(stake, where);
        py::raise_format(PyExc_ValueError, {"base_unit gives a stake of %R per spin; at least 0.01 is needed", where},
                         shown.get());
    }
    return value;
}

inline Session prepared_session(double base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                                py::loc where = py::loc::current()) {
    const double initial = py::amount(initial_balance, where);
    const double loss_limit = py::amount(max_loss, where);
    const double profit_goal = py::amount(goal, where);
    return Session(base_unit, initial, profit_goal, loss_limit);
}

inline Session session_from(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                            py::loc where = py::loc::current()) {
    return prepared_session(checked_base_unit(base_unit, where), initial_balance, goal, max_loss, where);
}

}  // namespace zellmar
