// Host and argument values read the way the interpreter reads them, shared by
// the live session and the analysis.
#pragma once

#include "strategy/common.hpp"
#include "strategy/progression.hpp"
#include "core/py.hpp"

namespace zellmar {

// The base unit, refused when its stake rounds below a cent: such a session
// would never move its balance and so never end.
inline double checked_base_unit(PyObject* base_unit, py::loc where = py::loc::current()) {
    const double value = py::amount(base_unit, where);
    const double stake = first_stake(value);
    if (stake_too_small(stake)) {
        py::Ref shown = py::real(stake, where);
        PyErr_Format(PyExc_ValueError, "base_unit gives a stake of %R per spin; at least 0.01 is needed",
                     shown.get());
        py::fail(where);
    }
    return value;
}

// `result in winning_numbers`, by the interpreter's equality: exact ints
// natively, anything else compared with each of the 24 numbers in turn.
inline bool covered_object(PyObject* result, py::loc where = py::loc::current()) {
    if (PyLong_CheckExact(result)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(result, &overflow);
        if (v == -1) py::check_pending(where);
        return !overflow && is_covered(v);
    }
    for (int n : winning_numbers) {
        py::Ref number = py::integer(n, where);
        if (py::compare(number.get(), result, Py_EQ, where)) return true;
    }
    return false;
}

}  // namespace zellmar
