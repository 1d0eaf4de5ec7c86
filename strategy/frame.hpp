// What the callables of Zellmar_V2 share: the module's namespace, looked up at
// the moment of use, and the bodies the frame dispatches to.
#pragma once

#include "core/py.hpp"

namespace zellmar {

using Args = PyObject* const*;  // borrowed, in parameter order
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The module's namespace. Every reference to an imported module or to another
// callable goes through it when it is used, so rebinding a module attribute
// takes effect at the next use, as it would for a Python def.
class Namespace {
public:
    explicit Namespace(PyObject* module) : module_(module), dict_(PyModule_GetDict(module)) {}

    PyObject* module() const { return module_; }
    PyObject* dict() const { return dict_; }

    // A global name as a def resolves it: the module first, then builtins;
    // NameError when neither has it.
    py::Ref global(const char* name, py::loc where = py::loc::current()) const;
    // The same for a name already made a str, for lookups in a hot loop.
    py::Ref global(PyObject* name, py::loc where = py::loc::current()) const;

    // `global(module_name).attr`, e.g. Velotto.can_I_bet.
    py::Ref attr(const char* module_name, const char* attr, py::loc where = py::loc::current()) const;

    // Whether `callable` is this module's own built-in function `which`, so a
    // native shortcut may stand in for calling it.
    bool is_own(PyObject* callable, FastCall which) const;

private:
    PyObject* module_;
    PyObject* dict_;  // borrowed from the module, which outlives every call
};


// Bodies of the seven callables, each after its arguments were parsed.
py::Ref read_data_from_file(const Namespace& ns, Args a);
py::Ref process_data(const Namespace& ns, Args a);
py::Ref scan_n_numbers(const Namespace& ns, Args a);
py::Ref Zellmar_V2_Strategy(const Namespace& ns, Args a);
py::Ref Zellmar_V2_Simulator(const Namespace& ns, Args a);
py::Ref Zellmar_V2_Percentage(const Namespace& ns, Args a);
py::Ref Zellmar_V2_Optimal_Base_Unit(const Namespace& ns, Args a);

// The shims of the method table, for Namespace::is_own.
PyObject* py_Zellmar_V2_Simulator(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* py_Zellmar_V2_Percentage(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

}  // namespace zellmar
