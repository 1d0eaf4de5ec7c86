// Continuing the interpreter's shared random generator natively.
#pragma once

#include "core/generator.hpp"
#include "rules/engine_spins.hpp"

namespace zellmar {

// The generator instance behind `random_module.randint` when it is the
// interpreter's own, untouched shared generator; empty otherwise (a subclass,
// a patched method, a substitute object), so the caller calls randint itself.
py::Ref genuine_generator(PyObject* random_module);

// The generator's state taken into a native stream of spins and written back
// on every exit, errors and KeyboardInterrupt included, so the generator ends
// exactly as if randint(0, 36) had been called for each draw.
class GeneratorLease {
public:
    GeneratorLease(py::Ref instance, engine::Kernel kernel);
    ~GeneratorLease();
    GeneratorLease(const GeneratorLease&) = delete;
    GeneratorLease& operator=(const GeneratorLease&) = delete;

    void commit(py::loc where = py::loc::current());

    engine::SpinStream spins;

private:
    void load(py::loc where);
    void write_back(py::loc where);

    Mersenne state_;

    py::Ref instance_;
    bool committed_ = false;
};

}  // namespace zellmar
