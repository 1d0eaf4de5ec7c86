// Python statements and operators, step for step as the interpreter runs them.
//
// The plug-in stands in for Python functions that the host and its players
// have called for years, with objects the host chooses: its own module
// objects, substitutes a test or a host rebinds, numbers that are not ints.
// Such objects see every protocol call made on them (__eq__, __index__,
// __iter__, __enter__ ...), and their errors reach the caller with the
// interpreter's own texts. So where the rules compare, loop, unpack or open a
// context, they do it through these helpers, which make exactly the calls the
// statement makes, in its order, and raise what it raises:
//
//   equals(a, b), differs(a, b)    `if a == b:`, `if a != b:` (no identity shortcut)
//   range_count(n)                 the rounds of `for _ in range(n):`
//   for_each(iterable, body)       `for item in iterable: body(item)` (a true answer breaks)
//   unpack_pair(item)              `key, value = item`
//   contains(container, item)      `item in container`
//   in_ints(value, numbers)        `value in [the numbers]` (identity, then ==)
//   with_context(manager, body)    `with manager as entered: return body(entered)`
//   with_file(file, body)          `with file: body()` for an open file, but the first error wins
//   except_matches(error, classes) `except (classes):` for a held error
//   try_except(body, classes, handler)
//                                  `try: return body()` / `except (classes()): return handler()`
//   print_exceptions(prefix, body) `try: body()` / `except Exception as e: print(f"{prefix}{e}")`
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "core/py.hpp"

namespace py {

// The comparison's result, then its truth. PyObject_RichCompareBool would
// answer true for identical objects without asking them, as only `in` does.
inline bool equals(PyObject* a, PyObject* b, loc where = loc::current()) {
    Ref answer = check(PyObject_RichCompare(a, b, Py_EQ), where);
    return truth(answer.get(), where);
}

inline bool differs(PyObject* a, PyObject* b, loc where = loc::current()) {
    Ref answer = check(PyObject_RichCompare(a, b, Py_NE), where);
    return truth(answer.get(), where);
}

// range() takes its bound by __index__ (TypeError otherwise); a negative bound
// gives no rounds, and a bound past long long is more rounds than any caller runs.
inline long long range_count(PyObject* count, loc where = loc::current()) {
    Ref index = check(PyNumber_Index(count), where);
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (n == -1) check_pending(where);
    if (overflow) return overflow > 0 ? LLONG_MAX : 0;
    return std::max(n, 0LL);
}

// The iterator is taken once and the body given each item, borrowed for the
// round; a body that answers bool ends the loop early with true, as `break`
// would. Returns whether it did.
template <class Body>
bool for_each(PyObject* iterable, Body&& body, loc where = loc::current()) {
    Ref iterator = check(PyObject_GetIter(iterable), where);
    while (Ref item{PyIter_Next(iterator.get())}) {
        if constexpr (std::is_same_v<std::invoke_result_t<Body&, PyObject*>, bool>) {
            if (body(item.get())) return true;
        } else {
            body(item.get());
        }
    }
    check_pending(where);
    return false;
}

// An exact 2-tuple is taken as it is; anything else is iterated for at most
// one value more than the two wanted, so an endless item fails too.
inline std::pair<Ref, Ref> unpack_pair(PyObject* item, loc where = loc::current()) {
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2)
        return {Ref::borrow(PyTuple_GET_ITEM(item, 0)), Ref::borrow(PyTuple_GET_ITEM(item, 1))};
    Ref values(PyObject_GetIter(item));
    if (!values) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(item)->tp_iter && !PySequence_Check(item))
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
        fail(where);
    }
    Ref pair[2];
    for (int got = 0; got < 2; ++got) {
        pair[got] = Ref(PyIter_Next(values.get()));
        if (pair[got]) continue;
        if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", got);
        fail(where);
    }
    if (Ref more{PyIter_Next(values.get())}) raise(PyExc_ValueError, "too many values to unpack (expected 2)", where);
    check_pending(where);
    return {std::move(pair[0]), std::move(pair[1])};
}

inline bool contains(PyObject* container, PyObject* item, loc where = loc::current()) {
    return check(PySequence_Contains(container, item), where) != 0;
}

// An exact int is looked up natively; anything else is compared with each
// number in turn, as the list's `in` does.
inline bool in_ints(PyObject* value, std::span<const int> numbers, loc where = loc::current()) {
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (v == -1) check_pending(where);
        return !overflow && std::find(numbers.begin(), numbers.end(), v) != numbers.end();
    }
    for (int n : numbers) {
        Ref number = integer(n, where);
        if (check(PyObject_RichCompareBool(number.get(), value, Py_EQ), where)) return true;
    }
    return false;
}

namespace detail {

// type(manager).<name>, as the with statement looks its methods up.
inline Ref context_method(PyObject* manager, const char* name, const char* missed, loc where) {
    PyObject* method = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(manager)), name);
    if (!method) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                         Py_TYPE(manager)->tp_name, missed);
        }
        fail(where);
    }
    return Ref(method);
}

}  // namespace detail

// __enter__ and __exit__ are looked up before entering; a body that fails
// hands its error to __exit__, whose true answer swallows it (the function
// then falls off its end: None), and an error of __exit__ itself is raised
// with the body's as its context.
template <class Body>
Ref with_context(PyObject* manager, Body&& body, loc where = loc::current()) {
    Ref enter = detail::context_method(manager, "__enter__", "", where);
    Ref exit = detail::context_method(manager, "__exit__", " (missed __exit__ method)", where);
    Ref entered = call(enter.get(), {manager}, where);
    Ref value;
    try {
        value = body(entered.get());
    } catch (const Error&) {
        PendingError error;
        Ref traceback(PyException_GetTraceback(error.get()));
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error.get()));
        bool suppress = false;
        try {
            Ref answer = call(exit.get(), {manager, type, error.get(), traceback ? traceback.get() : Py_None}, where);
            suppress = truth(answer.get(), where);
        } catch (const Error&) {
            error.raise_in_handler(where);
        }
        if (!suppress) throw;
        error.drop();
        return Ref::borrow(Py_None);
    }
    call(exit.get(), {manager, Py_None, Py_None, Py_None}, where);
    return value;
}

// Runs `body` on an open file and closes it on every path, by file.close() as
// a file's __exit__ does. The one deliberate difference from the with
// statement: when the body's error is on its way out, a failure of close()
// is dropped, so the first error is the one reported (the statement would
// raise close()'s with the body's as its context).
template <class Body>
void with_file(PyObject* file, Body&& body, loc where = loc::current()) {
    try {
        body();
    } catch (...) {
        PendingError pending;
        pending.attempt([&] { call_method(file, "close", {}, where); });
        throw;
    }
    call_method(file, "close", {}, where);
}

// Whether the held error is an instance of one of `classes`; a class that is
// no exception class raises TypeError while the error is being handled.
inline bool except_matches(PendingError& error, std::span<PyObject* const> classes, loc where = loc::current()) {
    for (PyObject* cls : classes) {
        if (!PyExceptionClass_Check(cls)) {
            PyErr_SetString(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
            error.raise_in_handler(where);
        }
    }
    for (PyObject* cls : classes)
        if (PyErr_GivenExceptionMatches(error.get(), cls)) return true;
    return false;
}

// The clause's classes are made by `classes()` (an array of Refs) only while
// the error is handled, as the interpreter evaluates an except clause; an
// error made there is raised with the held one as its context. Any other
// error goes on unchanged.
template <class Body, class Classes, class Handler>
Ref try_except(Body&& body, Classes&& classes, Handler&& handler, loc where = loc::current()) {
    try {
        return body();
    } catch (const Error&) {
        PendingError error;
        const auto held = [&] {
            try {
                return classes();
            } catch (const Error&) {
                error.raise_in_handler(where);
            }
        }();
        std::array<PyObject*, std::tuple_size_v<std::remove_cvref_t<decltype(held)>>> raw{};
        std::transform(held.begin(), held.end(), raw.begin(), [](const Ref& cls) { return cls.get(); });
        if (!except_matches(error, raw, where)) throw;
        error.drop();
        return handler();
    }
}

// Interrupts and exits are no Exception: they go on. Text is written as
// print() writes it, str(e) after the prefix.
template <class Body>
void print_exceptions(const char* prefix, Body&& body, loc where = loc::current()) {
    try {
        body();
        return;
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw Error{where};
    Ref error = PendingError().take();
    Ref text = check(PyObject_Str(error.get()), where);
    Ref message = check(PyUnicode_FromFormat("%s%U", prefix, text.get()), where);
    print_line(message.get(), where);
}

}  // namespace py
