/*
 * Decides whether Python's shared random generator can be continued natively, and moves its state
 * between the interpreter and a native spin stream. genuine_generator returns the instance behind
 * random.randint, or an empty Ref at the first check that fails. GeneratorLease reads an
 * instance's state when constructed, lets the caller draw from spins, and puts the advanced state
 * back through commit or, without one, through the destructor. In between, the Python object still
 * holds the old state, so a draw made there meanwhile is overwritten by the write-back.
 */
#include "strategy/shared_random.hpp"

namespace zellmar {
namespace {

// type.__dict__[name], borrowed, or nullptr.
PyObject* class_entry(PyObject* cls, const char* name) {
    // Looks in the class's own dict only, so an inherited method gives nullptr; genuine_generator
    // relies on this to tell an override from what the base provides.
    PyObject* dict = reinterpret_cast<PyTypeObject*>(cls)->tp_dict;
    return dict ? PyDict_GetItemString(dict, name) : nullptr;
}

bool from_module_random(PyObject* function) {
    py::Ref module = py::getattr_or(function, "__module__", nullptr);
    return module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "random") == 0;
}

PyObject* sys_module(const char* name) {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    return PyDict_GetItemString(modules, name);
}

// _random.Random: its getstate and setstate are called as functions of the
// instance, whatever the instance's class puts in front of them.
py::Ref base_class(py::loc where) {
    PyObject* base = sys_module("_random");
    if (!base) py::raise(PyExc_RuntimeError, "the _random module is not loaded", where);
    return py::getattr(base, "Random", where);
}

}  // namespace

py::Ref genuine_generator(PyObject* random_module) {
    if (random_module != sys_module("random")) return {};
    py::Ref randint = py::getattr_or(random_module, "randint", nullptr);
    if (!randint || !PyMethod_Check(randint.get())) return {};
    PyObject* self = PyMethod_GET_SELF(randint.get());
    PyObject* function = PyMethod_GET_FUNCTION(randint.get());
    py::Ref cls = py::getattr_or(random_module, "Random", nullptr);
    PyObject* base_module = sys_module("_random");
    if (!cls || !PyType_Check(cls.get()) || !base_module) return {};
    py::Ref base = py::getattr_or(base_module, "Random", nullptr);
    if (!base) return {};
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    if (reinterpret_cast<PyObject*>(Py_TYPE(self)) != cls.get() ||
        reinterpret_cast<PyObject*>(type->tp_base) != base.get())
        return {};
    // The draw path randint -> randrange -> _randbelow -> getrandbits(6) must
    // be the class's own, unpatched.
    PyObject* own_randint = class_entry(cls.get(), "randint");
    PyObject* randrange = class_entry(cls.get(), "randrange");
    PyObject* randbelow = class_entry(cls.get(), "_randbelow");
    PyObject* with_bits = class_entry(cls.get(), "_randbelow_with_getrandbits");
    // _randbelow must be the very function object _randbelow_with_getrandbits, and getrandbits
    // must be absent here, so that it resolves to the one inherited from _random.Random.
    if (own_randint != function || !randrange || !with_bits || randbelow != with_bits ||
        class_entry(cls.get(), "getrandbits") || !from_module_random(function) || !from_module_random(randrange) ||
        !from_module_random(with_bits))
        return {};
    // Nothing of the draw path may be shadowed on the instance.
    py::Ref dict = py::check(PyObject_GenericGetDict(self, nullptr));
    if (!PyDict_Check(dict.get())) return {};
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.get(), &pos, &key, &value))
        if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, "gauss_next") != 0) return {};
    return py::Ref::borrow(self);
}

GeneratorLease::GeneratorLease(py::Ref instance, engine::Kernel kernel)
    : spins(kernel), instance_(std::move(instance)) {
    load(py::loc::current());
}

void GeneratorLease::load(py::loc where) {
    // Taken from the base class, getstate gives the bare generator state, without the version and
    // gauss_next that random.Random adds; a stored gauss_next therefore stays on the instance
    // untouched.
    py::Ref state = py::call_method(base_class(where).get(), "getstate", {instance_.get()}, where);
    if (!py::read_generator_state(state.get(), state_, where))
        py::raise(PyExc_RuntimeError, "unexpected shape of the generator's state", where);
    spins.load(state_);
}

void GeneratorLease::write_back(py::loc where) {
    spins.store(state_);
    py::Ref state = py::generator_state_tuple(state_, where);
    py::call_method(base_class(where).get(), "setstate", {instance_.get(), state.get()}, where);
}

void GeneratorLease::commit(py::loc where) {
    // Set before the write, so that if setstate raises, the destructor does not attempt a second
    // write while that error propagates.
    committed_ = true;
    write_back(where);
}

GeneratorLease::~GeneratorLease() {
    if (committed_) return;
    // Leaving by an error: write the state back and keep the original error.
    py::PendingError pending;
    pending.attempt([&] { write_back(py::loc::current()); });
}

}  // namespace zellmar
