// The facade over the host's table operations.
#include <algorithm>
#include <array>
#include <span>

#include "strategy/session.hpp"

namespace zellmar {

// Puts casino_ and table_ in front of rest, so callers pass only what follows them: a rest of
// three goes out as five arguments.
py::Ref Host::call(const char* op, std::initializer_list<PyObject*> rest, py::loc where) const {
    std::array<PyObject*, py::max_call_arguments> args{casino_, table_};
    // Has to come before the copy, which could otherwise write past the end of args; the two slots
    // subtracted are those already taken.
    if (rest.size() > args.size() - 2) py::raise(PyExc_SystemError, "too many arguments for a table operation", where);
    std::copy(rest.begin(), rest.end(), args.begin() + 2);
    return ns_.call("Velotto", op, std::span<PyObject* const>(args.data(), 2 + rest.size()), where);
}

bool Host::ask(const char* op, py::loc where) const {
    py::Ref answer = call(op, {}, where);
    return py::truth(answer.get(), where);
}

py::Ref Host::call_untabled(const char* op, std::initializer_list<PyObject*> args, py::loc where) const {
    return ns_.call("Velotto", op, args, where);
}

// Hands time.sleep a Python int, where the double overload hands it a float.
void Host::sleep(int seconds, py::loc where) const {
    py::Ref value = py::integer(seconds, where);
    sleep_for(value.get(), where);
}

void Host::sleep(double seconds, py::loc where) const {
    py::Ref value = py::real(seconds, where);
    sleep_for(value.get(), where);
}

void Host::sleep_for(PyObject* seconds, py::loc where) const { ns_.call("time", "sleep", {seconds}, where); }

}  // namespace zellmar
