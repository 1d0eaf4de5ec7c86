// Module Zellmar_V2: its definition, the exec step that binds the namespace,
// the method table and the one shim per callable.
#include "strategy/frame.hpp"

#include <array>

namespace zellmar {

py::Ref Namespace::global(const char* name, py::loc where) const {
    PyObject* found = PyDict_GetItemString(dict_, name);  // borrowed; no error for a str key
    if (!found) {
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        found = builtins ? PyDict_GetItemString(builtins, name) : nullptr;
    }
    if (!found) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        py::fail(where);
    }
    return py::Ref::borrow(found);
}

py::Ref Namespace::global(PyObject* name, py::loc where) const {
    PyObject* found = PyDict_GetItemWithError(dict_, name);  // borrowed
    if (!found) {
        py::check_pending(where);
        PyObject* builtins = PyEval_GetBuiltins();
        found = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
        if (!found) {
            py::check_pending(where);
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            py::fail(where);
        }
    }
    return py::Ref::borrow(found);
}

py::Ref Namespace::attr(const char* module_name, const char* attr, py::loc where) const {
    py::Ref owner = global(module_name, where);
    return py::getattr(owner.get(), attr, where);
}

bool Namespace::is_own(PyObject* callable, FastCall which) const {
    return PyCFunction_Check(callable) && PyCFunction_GET_SELF(callable) == module_ &&
           reinterpret_cast<void*>(PyCFunction_GET_FUNCTION(callable)) == reinterpret_cast<void*>(which);
}

namespace {

using Body = py::Ref (*)(const Namespace&, Args);

template <size_t N>
struct Callable {
    const char* qualified;
    std::array<const char*, N> params;
    Body body;
    const char* name() const { return qualified + sizeof("Zellmar_V2"); }
};

constexpr Callable<1> read_data_from_file_def{"Zellmar_V2.read_data_from_file", {"file_path"}, read_data_from_file};
constexpr Callable<1> process_data_def{"Zellmar_V2.process_data", {"data"}, process_data};
constexpr Callable<8> scan_n_numbers_def{
    "Zellmar_V2.scan_n_numbers",
    {"casino", "table", "currency", "balance", "initial_balance", "version", "scan_times", "just_start"},
    scan_n_numbers};
constexpr Callable<11> strategy_def{"Zellmar_V2.Zellmar_V2_Strategy",
                                    {"casino", "table", "currency", "base_unit", "initial_balance", "goal",
                                     "max_loss", "number", "to_addr", "version", "liveStats"},
                                    Zellmar_V2_Strategy};
constexpr Callable<4> simulator_def{"Zellmar_V2.Zellmar_V2_Simulator",
                                    {"base_unit", "initial_balance", "goal", "max_loss"},
                                    Zellmar_V2_Simulator};
constexpr Callable<6> percentage_def{"Zellmar_V2.Zellmar_V2_Percentage",
                                     {"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"},
                                     Zellmar_V2_Percentage};
constexpr Callable<7> optimal_def{
    "Zellmar_V2.Zellmar_V2_Optimal_Base_Unit",
    {"casino", "table", "currency", "initial_balance", "goal", "max_loss", "username"},
    Zellmar_V2_Optimal_Base_Unit};

template <size_t N>
PyObject* run(const Callable<N>& c, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              py::loc entry = py::loc::current()) {
    PyObject* a[N];
    if (!py::parse({c.name(), c.params}, args, nargs, kwnames, a)) return nullptr;
    return py::boundary(c.qualified, PyModule_GetDict(self), entry, [&] { return c.body(Namespace(self), a); });
}

}  // namespace

PyObject* py_read_data_from_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(read_data_from_file_def, self, args, nargs, kwnames);
}
PyObject* py_process_data(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(process_data_def, self, args, nargs, kwnames);
}
PyObject* py_scan_n_numbers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(scan_n_numbers_def, self, args, nargs, kwnames);
}
PyObject* py_Zellmar_V2_Strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(strategy_def, self, args, nargs, kwnames);
}
PyObject* py_Zellmar_V2_Simulator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(simulator_def, self, args, nargs, kwnames);
}
PyObject* py_Zellmar_V2_Percentage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(percentage_def, self, args, nargs, kwnames);
}
PyObject* py_Zellmar_V2_Optimal_Base_Unit(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
    return run(optimal_def, self, args, nargs, kwnames);
}

namespace {

// The docstrings start with the signature line so inspect.signature works.
PyMethodDef methods[] = {
    {"read_data_from_file", py::as_method(py_read_data_from_file), py::fastcall,
     "read_data_from_file(file_path)\n--\n\n"
     "The JSON value held by the file, or None when the file is empty."},
    {"process_data", py::as_method(py_process_data), py::fastcall,
     "process_data(data)\n--\n\n"
     "The value stored under \"wait\" in data, or None."},
    {"scan_n_numbers", py::as_method(py_scan_n_numbers), py::fastcall,
     "scan_n_numbers(casino, table, currency, balance, initial_balance, version, scan_times, just_start)\n--\n\n"
     "Follow the table until it has shown scan_times uncovered numbers in a row."},
    {"Zellmar_V2_Strategy", py::as_method(py_Zellmar_V2_Strategy), py::fastcall,
     "Zellmar_V2_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "
     "to_addr, version, liveStats)\n--\n\n"
     "Play one live session of the strategy on the host's table, then record and report it."},
    {"Zellmar_V2_Simulator", py::as_method(py_Zellmar_V2_Simulator), py::fastcall,
     "Zellmar_V2_Simulator(base_unit, initial_balance, goal, max_loss)\n--\n\n"
     "Play one session with random spins: \"yes\" when it reached its goal, else \"no\"."},
    {"Zellmar_V2_Percentage", py::as_method(py_Zellmar_V2_Percentage), py::fastcall,
     "Zellmar_V2_Percentage(base_unit, initial_balance, goal, max_loss, username, quiet)\n--\n\n"
     "Percentage of 1000 simulated sessions that reach the goal."},
    {"Zellmar_V2_Optimal_Base_Unit", py::as_method(py_Zellmar_V2_Optimal_Base_Unit), py::fastcall,
     "Zellmar_V2_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username)\n--\n\n"
     "The table's base unit with the best estimate, and that estimate."},
    {nullptr, nullptr, 0, nullptr},
};

// Binds a new reference under `name`; a NULL `value` passes its error on.
int add_owned(PyObject* module, const char* name, PyObject* value) {
    if (!value) return -1;
    const int status = PyModule_AddObjectRef(module, name, value);
    Py_DECREF(value);
    return status;
}

// Binds the namespace in its fixed order: the imports, then the callables.
int exec_module(PyObject* module) {
    for (const char* name : {"Velotto", "time", "random", "Live_Graph", "os", "json"})
        if (add_owned(module, name, PyImport_ImportModule(name)) < 0) return -1;
    PyObject* datetime_module = PyImport_ImportModule("datetime");
    if (!datetime_module) return -1;
    PyObject* datetime_class = PyObject_GetAttrString(datetime_module, "datetime");
    Py_DECREF(datetime_module);
    if (add_owned(module, "datetime", datetime_class) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "Zellmar_V2",
    "The Zellmar V2 strategy: a live session on the host's table and offline analysis.",
    0,
    nullptr,  // the callables are bound by exec, after the imports
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zellmar

PyMODINIT_FUNC PyInit_Zellmar_V2() { return PyModuleDef_Init(&zellmar::module_def); }
