// Host values read the way the interpreter reads them, for the live session
// and the analysis of Zellmar_V2.
#pragma once

#include "core/statements.hpp"
#include "rules/corners.hpp"

namespace zellmar {

// `result in winning_numbers`.
inline bool covered_object(PyObject* result, py::loc where = py::loc::current()) {
    return py::in_ints(result, winning_numbers, where);
}

}  // namespace zellmar
