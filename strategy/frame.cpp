// Module Zellmar_V2: its definition, the exec step that binds the namespace,
// the callables' definitions and the method table.
#include "strategy/frame.hpp"

#include <array>

namespace zellmar {

// By the str key's own lookup, so an error raised while comparing keys
// propagates instead of reading as "not defined".
py::Ref Namespace::global(const char* name, py::loc where) const {
    // The Ref keeps the temporary str alive until the lookup below has finished with it. Hot loops
    // can skip making it by passing one of State's ready strs to the other overload.
    py::Ref key = py::str(name, where);
    return global(key.get(), where);
}

// With "time" the first lookup succeeds, since exec bound it in the module; with "len" it misses
// and the builtins supply it.
py::Ref Namespace::global(PyObject* name, py::loc where) const {
    PyObject* found = PyDict_GetItemWithError(dict_, name);  // borrowed
    if (!found) {
        // A null result means either an absent key or a failed lookup, and only the pending
        // exception tells them apart. It has to be checked before the builtins are tried, or the
        // second lookup would run with an error already set.
        py::check_pending(where);
        PyObject* builtins = PyEval_GetBuiltins();
        found = builtins ? PyDict_GetItemWithError(builtins, name) : nullptr;
        if (!found) {
            py::check_pending(where);
            py::raise_format(PyExc_NameError, {"name '%U' is not defined", where}, name);
        }
    }
    // Whichever dict supplied it, found is a borrowed reference, so it is wrapped as one.
    return py::Ref::borrow(found);
}

py::Ref Namespace::attr(const char* module_name, const char* attr, py::loc where) const {
    // Holding owner matters because the attribute lookup may run Python code that rebinds the
    // module's global.
    py::Ref owner = global(module_name, where);
    return py::getattr(owner.get(), attr, where);
}

py::Ref Namespace::call(const char* module_name, const char* attr, std::span<PyObject* const> args,
                        py::loc where) const {
    py::Ref owner = global(module_name, where);
    return py::call_method(owner.get(), attr, args, where);
}

// This and the next definition stay outside the unnamed namespace because frame.hpp declares them
// extern; that earlier declaration also gives these constexpr objects external linkage.
constexpr py::Callable<Namespace, SimulatorArgs> Zellmar_V2_Simulator_def{
    "Zellmar_V2.Zellmar_V2_Simulator", Zellmar_V2_Simulator,
    "Play one session with random spins: \"yes\" when it reached its goal, else \"no\"."};
constexpr py::Callable<Namespace, PercentageArgs> Zellmar_V2_Percentage_def{
    "Zellmar_V2.Zellmar_V2_Percentage", Zellmar_V2_Percentage,
    "Percentage of 1000 simulated sessions that reach the goal."};

namespace {

constexpr py::Callable<Namespace, FileArgs> read_data_from_file_def{
    "Zellmar_V2.read_data_from_file", read_data_from_file,
    "The JSON value held by the file, or None when the file is empty."};
constexpr py::Callable<Namespace, DataArgs> process_data_def{"Zellmar_V2.process_data", process_data,
                                                             "The value stored under \"wait\" in data, or None."};
constexpr py::Callable<Namespace, ScanArgs> scan_n_numbers_def{
    "Zellmar_V2.scan_n_numbers", scan_n_numbers,
    "Follow the table until it has shown scan_times uncovered numbers in a row."};
constexpr py::Callable<Namespace, StrategyArgs> Zellmar_V2_Strategy_def{
    "Zellmar_V2.Zellmar_V2_Strategy", Zellmar_V2_Strategy,
    "Play one live session of the strategy on the host's table, then record and report it."};
constexpr py::Callable<Namespace, OptimalArgs> Zellmar_V2_Optimal_Base_Unit_def{
    "Zellmar_V2.Zellmar_V2_Optimal_Base_Unit", Zellmar_V2_Optimal_Base_Unit,
    "The table's base unit with the best estimate, and that estimate."};

struct StrategyModule {
    static constexpr const char* name = "Zellmar_V2";
    static constexpr const char* doc =
        "The Zellmar V2 strategy: a live session on the host's table and offline analysis.";
    using State = zellmar::State;

    // Binds the namespace in its fixed order: the imports, then the callables.
    static void exec(PyObject* module, State&) {
        // Importing runs each module's top-level code, so the order of this list can be observed.
        // PyModule_AddObjectRef takes its own reference, leaving imported to release the one it
        // holds.
        for (const char* name : {"Velotto", "time", "random", "Live_Graph", "os", "json"}) {
            py::Ref imported = py::import(name);
            py::check(PyModule_AddObjectRef(module, name, imported.get()));
        }
        // As with "from datetime import datetime", the name ends up bound to the class, not the
        // module.
        py::Ref datetime_module = py::import("datetime");
        py::Ref datetime_class = py::getattr(datetime_module.get(), "datetime");
        py::check(PyModule_AddObjectRef(module, "datetime", datetime_class.get()));
        py::add_functions<read_data_from_file_def, process_data_def, scan_n_numbers_def, Zellmar_V2_Strategy_def,
                          Zellmar_V2_Simulator_def, Zellmar_V2_Percentage_def, Zellmar_V2_Optimal_Base_Unit_def>(
            module);
    }
};

}  // namespace

// Defined here because StrategyModule, which selects the state's type, is local to this file.
Namespace::Namespace(PyObject* module)
    : module_(module), dict_(PyModule_GetDict(module)), state_(py::state_of<StrategyModule>(module)) {}

}  // namespace zellmar

// The import system finds this function by name: PyInit_ followed by the module's name.
PyMODINIT_FUNC PyInit_Zellmar_V2() { return py::init_module<zellmar::StrategyModule>(); }
