// What the callables of Zellmar_V2 share: the module's namespace, looked up at
// the moment of use, the arguments of each callable and their definitions.
#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "core/callable.hpp"
#include "rules/progression.hpp"

namespace zellmar {

// Names made once per module, for lookups in hot loops.
struct State {
    py::Ref random = py::interned("random");
    py::Ref Zellmar_V2_Simulator = py::interned("Zellmar_V2_Simulator");
    py::Ref yes = py::str("yes");
};

// The module's namespace. Every reference to an imported module or to another
// callable goes through it when it is used, so rebinding a module attribute
// takes effect at the next use, as it would for a Python def.
class Namespace {
public:
    explicit Namespace(PyObject* module);

    // A global name as a def resolves it: the module first, then builtins;
    // NameError when neither has it.
    py::Ref global(const char* name, py::loc where = py::loc::current()) const;
    // The same for a name already made a str (State's).
    py::Ref global(PyObject* name, py::loc where = py::loc::current()) const;

    // `global(module_name).attr`, e.g. Velotto.can_I_bet.
    py::Ref attr(const char* module_name, const char* attr, py::loc where = py::loc::current()) const;

    // `module_name.attr(*args)`, e.g. os.stat(file_path), for arguments made
    // before the call (where making one may run Python code, the caller looks
    // the attribute up first with attr(), as the interpreter would).
    py::Ref call(const char* module_name, const char* attr, std::span<PyObject* const> args,
                 py::loc where = py::loc::current()) const;
    py::Ref call(const char* module_name, const char* attr, std::initializer_list<PyObject*> args = {},
                 py::loc where = py::loc::current()) const {
        return call(module_name, attr, std::span<PyObject* const>(args.begin(), args.size()), where);
    }
    py::Ref call(const char* module_name, const char* attr, std::initializer_list<PyObject*> args,
                 std::initializer_list<py::Keyword> keywords, py::loc where = py::loc::current()) const {
        return py::call_method(global(module_name, where).get(), attr, args, keywords, where);
    }

    // Whether `callable` is this module's own built-in function `def`, so a
    // native shortcut may stand in for calling it.
    template <const auto& def>
    bool is_own(PyObject* callable) const {
        return py::is_callable<def>(callable, module_);
    }

    const State& names() const { return state_; }
    // For a traceback entry of one of this module's callables.
    PyObject* dict() const { return dict_; }

private:
    PyObject* module_;
    PyObject* dict_;  // borrowed from the module, which outlives every call
    const State& state_;
};

// ---- Arguments, by name ----------------------------------------------------
// Host values stay as passed (borrowed from the call); amounts are converted
// where the callable first reads them, which for some is only after host calls.

struct FileArgs {
    static constexpr std::array params{"file_path"};
    explicit FileArgs(py::Named<FileArgs> a) : file_path(a["file_path"]) {}
    PyObject* file_path;
};

struct DataArgs {
    static constexpr std::array params{"data"};
    explicit DataArgs(py::Named<DataArgs> a) : data(a["data"]) {}
    PyObject* data;
};

struct ScanArgs {
    static constexpr std::array params{"casino",          "table",   "currency",   "balance",
                                       "initial_balance", "version", "scan_times", "just_start"};
    explicit ScanArgs(py::Named<ScanArgs> a)
        : casino(a["casino"]),
          table(a["table"]),
          currency(a["currency"]),
          balance(a["balance"]),
          initial_balance(a["initial_balance"]),
          version(a["version"]),
          scan_times(a["scan_times"]),
          just_start(a["just_start"]) {}
    PyObject *casino, *table, *currency, *balance, *initial_balance, *version, *scan_times, *just_start;
};

struct StrategyArgs {
    static constexpr std::array params{"casino",   "table",  "currency", "base_unit", "initial_balance", "goal",
                                       "max_loss", "number", "to_addr",  "version",   "liveStats"};
    explicit StrategyArgs(py::Named<StrategyArgs> a);  // checks the base unit first
    PyObject *casino, *table, *currency, *base_unit, *initial_balance, *goal, *max_loss, *number, *to_addr, *version,
        *liveStats;
    double unit;  // base_unit as an amount
};

struct SimulatorArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss"};
    explicit SimulatorArgs(py::Named<SimulatorArgs> a);
    Session session;
};

struct PercentageArgs {
    static constexpr std::array params{"base_unit", "initial_balance", "goal", "max_loss", "username", "quiet"};
    explicit PercentageArgs(py::Named<PercentageArgs> a);  // checks the base unit only
    PyObject *base_unit, *initial_balance, *goal, *max_loss, *username, *quiet;
    double unit;
};

struct OptimalArgs {
    static constexpr std::array params{"casino", "table",    "currency", "initial_balance",
                                       "goal",   "max_loss", "username"};
    explicit OptimalArgs(py::Named<OptimalArgs> a)
        : casino(a["casino"]),
          table(a["table"]),
          currency(a["currency"]),
          initial_balance(a["initial_balance"]),
          goal(a["goal"]),
          max_loss(a["max_loss"]),
          username(a["username"]) {}
    PyObject *casino, *table, *currency, *initial_balance, *goal, *max_loss, *username;
};

// ---- The seven callables ---------------------------------------------------

py::Ref read_data_from_file(const Namespace& ns, const FileArgs& a);
py::Ref process_data(const Namespace& ns, const DataArgs& a);
py::Ref scan_n_numbers(const Namespace& ns, const ScanArgs& a);
py::Ref Zellmar_V2_Strategy(const Namespace& ns, const StrategyArgs& a);
py::Ref Zellmar_V2_Simulator(const Namespace& ns, const SimulatorArgs& a);
py::Ref Zellmar_V2_Percentage(const Namespace& ns, const PercentageArgs& a);
py::Ref Zellmar_V2_Optimal_Base_Unit(const Namespace& ns, const OptimalArgs& a);

// The analysis recognises these two as its own (frame.cpp defines them).
extern const py::Callable<Namespace, SimulatorArgs> Zellmar_V2_Simulator_def;
extern const py::Callable<Namespace, PercentageArgs> Zellmar_V2_Percentage_def;

}  // namespace zellmar
