// The facade over the host's table operations.
#include <algorithm>

#include "strategy/session.hpp"

namespace zellmar {

py::Ref Host::call(const char* op, std::initializer_list<PyObject*> rest, py::loc where) const {
    py::Ref operation = ns_.attr("Velotto", op, where);
    // One slot in front for PY_VECTORCALL_ARGUMENTS_OFFSET.
    PyObject* argv[1 + 2 + 8];
    if (rest.size() > 8) py::raise(PyExc_SystemError, "too many arguments for a table operation", where);
    argv[1] = casino_;
    argv[2] = table_;
    std::copy(rest.begin(), rest.end(), argv + 3);
    const size_t n = 2 + rest.size();
    return py::check(PyObject_Vectorcall(operation.get(), argv + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
                     where);
}

bool Host::ask(const char* op, py::loc where) const {
    py::Ref answer = call(op, {}, where);
    return py::truth(answer.get(), where);
}

py::Ref Host::call_untabled(const char* op, std::initializer_list<PyObject*> args, py::loc where) const {
    py::Ref operation = ns_.attr("Velotto", op, where);
    return py::call(operation.get(), args, nullptr, where);
}

void Host::sleep(int seconds, py::loc where) const {
    py::Ref value = py::integer(seconds, where);
    sleep_for(value.get(), where);
}

void Host::sleep(double seconds, py::loc where) const {
    py::Ref value = py::real(seconds, where);
    sleep_for(value.get(), where);
}

void Host::sleep_for(PyObject* seconds, py::loc where) const {
    py::Ref sleep = ns_.attr("time", "sleep", where);
    py::call(sleep.get(), {seconds}, nullptr, where);
}

}  // namespace zellmar
