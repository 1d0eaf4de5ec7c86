// How every module of ours defines its callables and itself.
//
// A callable is one constexpr Callable: its qualified name (the traceback
// entry), its body and its text. Its arguments are a small struct with the
// parameter names and a constructor that converts each value once, in the
// order the behaviour reads them; the body reads them by name. From the
// definition, shim<def> is the METH_FASTCALL | METH_KEYWORDS function: it
// parses like a def, then converts and runs the body inside the boundary, and
// method<def>() is its method-table entry with the signature line in front of
// the text.
//
// A module is a Spec struct handed to init_module<Spec>(): PEP 489 with one
// exec step, which first makes the module's State (constants such as
// interned names, made once and released with the module) and then runs the
// Spec's exec body inside the boundary, so an import that fails shows the
// entry "<name>.<module>" as a Python module's own frame would.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/py.hpp"

namespace py {

// A parameter of Args by name, its place in Args::params found at compile
// time: a name not in the table does not compile.
template <class Args>
struct Param {
    consteval Param(const char* name) : index(find(name)) {}  // implicit: a["goal"]
    std::size_t index;

private:
    static consteval std::size_t find(std::string_view name) {
        for (std::size_t i = 0; i < Args::params.size(); ++i)
            if (std::string_view(Args::params[i]) == name) return i;
        throw "no such parameter";
    }
};

// The borrowed arguments of Args as parse() filled them, read by parameter
// name: a["goal"].
template <class Args>
class Named {
public:
    explicit Named(PyObject* const* values) noexcept : values_(values) {}
    PyObject* operator[](Param<Args> param) const noexcept { return values_[param.index]; }

private:
    PyObject* const* values_;
};

// What a body is given besides its arguments: the module it was called on.
struct Module {
    explicit Module(PyObject* module) noexcept : module(module) {}
    PyObject* module;
};

// Context: made from the module for each call (Module, or a module's own
// namespace). Args: `static constexpr std::array params` and a constructor
// from Named<Args>.
template <class Context, class Args>
struct Callable {
    using context_type = Context;
    using args_type = Args;

    const char* qualified;  // "<module>.<name>"
    Ref (*body)(const Context&, const Args&);
    const char* doc;  // the text after the signature line
    // Where C++ errors that carry no place of their own are reported.
    std::source_location defined = std::source_location::current();

    const char* name() const { return std::strrchr(qualified, '.') + 1; }
};

template <const auto& def>
PyObject* shim(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    using Def = std::remove_cvref_t<decltype(def)>;
    using Args = typename Def::args_type;
    using Context = typename Def::context_type;
    // A def refuses its arguments before its frame exists: such an error
    // carries no entry of the callable.
    PyObject* a[Args::params.size()];
    if (!parse({def.name(), Args::params}, args, nargs, kwnames, a)) return nullptr;
    return boundary(def.qualified, PyModule_GetDict(module), def.defined, [&] {
        const Context context(module);
        const Args arguments{Named<Args>(a)};
        return def.body(context, arguments);
    });
}

// "name(a, b)\n--\n\n" + doc: inspect.signature reads the first line, and
// __doc__ is only what follows the blank line.
template <const auto& def>
const char* docstring() {
    using Args = typename std::remove_cvref_t<decltype(def)>::args_type;
    static const std::string text = [] {
        std::string s = def.name();
        s += '(';
        for (size_t i = 0; i < Args::params.size(); ++i) {
            if (i) s += ", ";
            s += Args::params[i];
        }
        return s + ")\n--\n\n" + def.doc;
    }();
    return text.c_str();
}

template <const auto& def>
PyMethodDef method() {
    return {def.name(), as_method(shim<def>), METH_FASTCALL | METH_KEYWORDS, docstring<def>()};
}

// Binds the callables to `module`, in this order. Their table lives as long as
// the process: the function objects made from it point into it.
template <const auto&... defs>
void add_functions(PyObject* module, loc where = loc::current()) {
    static PyMethodDef table[] = {method<defs>()..., {nullptr, nullptr, 0, nullptr}};
    check(PyModule_AddFunctions(module, table), where);
}

// Whether `callable` is the built-in function that shim<def> makes, bound to
// `module`: a native shortcut may then stand in for calling it.
template <const auto& def>
bool is_callable(PyObject* callable, PyObject* module) {
    return PyCFunction_Check(callable) && PyCFunction_GET_SELF(callable) == module &&
           PyCFunction_GET_FUNCTION(callable) == as_method(shim<def>);
}

// A module without constants of its own.
struct NoState {};

namespace detail {

// The module's memory starts zeroed: `made` tells whether State exists yet.
template <class State>
struct StateSlot {
    bool made;
    alignas(State) unsigned char storage[sizeof(State)];
    State* get() noexcept { return std::launder(reinterpret_cast<State*>(storage)); }
};

template <class Spec>
StateSlot<typename Spec::State>& slot_of(PyObject* module) noexcept {
    return *static_cast<StateSlot<typename Spec::State>*>(PyModule_GetState(module));
}

template <class Spec>
void free_state(void* module) noexcept {
    auto& slot = slot_of<Spec>(static_cast<PyObject*>(module));
    if (!slot.made) return;
    slot.made = false;
    using State = typename Spec::State;
    slot.get()->~State();
}

// "<name>.<module>", the traceback entry of the module's exec step, made at
// compile time.
template <class Spec>
inline constexpr auto module_entry = [] {
    constexpr std::string_view name = Spec::name, tail = ".<module>";
    std::array<char, name.size() + tail.size() + 1> text{};
    std::copy(name.begin(), name.end(), text.begin());
    std::copy(tail.begin(), tail.end(), text.begin() + name.size());
    return text;
}();

template <class Spec>
int exec_module(PyObject* module) noexcept {
    Ref done(boundary(module_entry<Spec>.data(), PyModule_GetDict(module), std::source_location::current(), [&] {
        auto& slot = slot_of<Spec>(module);
        if (!slot.made) {
            new (slot.storage) typename Spec::State();
            slot.made = true;
        }
        Spec::exec(module, *slot.get());
        return Ref::borrow(Py_None);
    }));
    return done ? 0 : -1;
}

}  // namespace detail

// Spec: `name`, `doc`, a default-constructible
// `State` and `static void exec(PyObject* module, State&)`, which binds the
// module's names in their order.
template <class Spec>
PyObject* init_module() noexcept {
    static PyModuleDef_Slot slots[] = {
        {Py_mod_exec, reinterpret_cast<void*>(&detail::exec_module<Spec>)},
        {0, nullptr},
    };
    static PyModuleDef def = {
        PyModuleDef_HEAD_INIT,
        Spec::name,
        Spec::doc,
        sizeof(detail::StateSlot<typename Spec::State>),
        nullptr,
        slots,
        nullptr,
        nullptr,
        &detail::free_state<Spec>,
    };
    return PyModuleDef_Init(&def);
}

// The State that the module's exec step made.
template <class Spec>
typename Spec::State& state_of(PyObject* module) noexcept {
    return *detail::slot_of<Spec>(module).get();
}

}  // namespace py
