// Test and benchmark hooks into the plain C++ rules, built only in the
// development tree (never installed): round2 itself, a bare Mersenne Twister
// draw loop to measure the simulator's cost per spin against, and the file
// names of traceback entries as other compilers write them.
#include <chrono>

#include "strategy/common.hpp"
#include "strategy/mersenne.hpp"
#include "strategy/py.hpp"

namespace {

PyObject* round2_many(PyObject*, PyObject* arg) {
    return py::boundary("_zellmar_selftest.round2_many", nullptr, py::loc::current(), [&] {
        py::Ref seq = py::check(PySequence_Fast(arg, "round2_many() wants a sequence of floats"));
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
        py::Ref out = py::check(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            const double x = py::amount(PySequence_Fast_GET_ITEM(seq.get(), i));
            PyList_SET_ITEM(out.get(), i, py::real(zellmar::round2(x)).release());
        }
        return out;
    });
}

// Seconds per draw of randint(0, 36) over `count` draws, with the sum of the
// draws returned too so the loop cannot be optimised away.
PyObject* bare_draws(PyObject*, PyObject* arg) {
    return py::boundary("_zellmar_selftest.bare_draws", nullptr, py::loc::current(), [&] {
        const long long count = PyLong_AsLongLong(arg);
        py::check_pending();
        zellmar::Mersenne mt;
        for (int i = 0; i < zellmar::Mersenne::n; ++i) mt.words[i] = 0x9e3779b9u * static_cast<unsigned>(i + 1);
        const auto start = std::chrono::steady_clock::now();
        long long sum = 0;
        for (long long i = 0; i < count; ++i) sum += zellmar::covered_table[mt.roulette()];
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return py::check(Py_BuildValue("(dL)", took.count() / static_cast<double>(count), sum));
    });
}

// py::source_name(file, root) for names as any compiler may write them.
PyObject* source_name(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return py::boundary("_zellmar_selftest.source_name", nullptr, py::loc::current(), [&] {
        if (nargs != 2) py::raise(PyExc_TypeError, "source_name() takes 2 arguments");
        Py_ssize_t file_size = 0, root_size = 0;
        const char* file = PyUnicode_AsUTF8AndSize(args[0], &file_size);
        if (!file) py::fail();
        const char* root = PyUnicode_AsUTF8AndSize(args[1], &root_size);
        if (!root) py::fail();
        const py::SourceName name = py::source_name({file, static_cast<size_t>(file_size)},
                                                    {root, static_cast<size_t>(root_size)});
        return py::check(PyUnicode_FromString(name.text));
    });
}

PyMethodDef methods[] = {
    {"round2_many", round2_many, METH_O, "round2_many(values)\n--\n\nThe native round2 of each value."},
    {"bare_draws", bare_draws, METH_O, "bare_draws(count)\n--\n\nSeconds per bare randint(0, 36) draw."},
    {"source_name", py::as_method(source_name), METH_FASTCALL,
     "source_name(file, root)\n--\n\nThe traceback file name of a compiler's file name below root."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {{0, nullptr}};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_zellmar_selftest", nullptr, 0, methods, slots,
                          nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__zellmar_selftest() { return PyModuleDef_Init(&module_def); }
