// The one layer between our C++ and the interpreter: an owning handle, the
// "a Python error is set" exception, the calls (positional, with keywords,
// over a span, a method, one that may fail with an expected error), the
// guard that holds a pending error aside, the release of the interpreter
// lock, the call boundary that adds our traceback entry, an argument parser
// whose errors read like a Python def's, and the few conversions every
// callable shares. Every module builds on it
// (core/callable.hpp defines their callables); no reference count is handled
// anywhere else.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace py {

// Owns one reference. Constructing from a raw pointer steals it; borrow() takes
// a new reference to an object someone else owns.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* owned) noexcept : p_(owned) {}
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Thrown while the interpreter's error indicator is set; carries the place of
// the failing statement for the traceback entry.
struct Error {
    std::source_location where;
};

using loc = std::source_location;

[[noreturn]] inline void fail(loc where = loc::current()) { throw Error{where}; }

// Set a Python exception of `type` and throw.
[[noreturn]] inline void raise(PyObject* type, const char* message, loc where = loc::current()) {
    PyErr_SetString(type, message);
    throw Error{where};
}

// Where a formatted message is raised from: a format taken with the place of
// the statement that raises it, so the arguments after it can vary.
struct Format {
    Format(const char* text, loc where = loc::current()) noexcept : text(text), where(where) {}
    const char* text;
    loc where;
};

// PyErr_Format(type, format, args...) and throw: the message as the
// interpreter formats it (%R, %U, %zd, ...).
template <class... Args>
[[noreturn]] void raise_format(PyObject* type, Format format, Args... args) {
    PyErr_Format(type, format.text, args...);
    throw Error{format.where};
}

// A new reference or the error that made it NULL.
inline Ref check(PyObject* owned, loc where = loc::current()) {
    if (!owned) throw Error{where};
    return Ref(owned);
}

// A status from the C API: negative means an error is set.
inline int check(int status, loc where = loc::current()) {
    if (status < 0) throw Error{where};
    return status;
}

inline void check_pending(loc where = loc::current()) {
    if (PyErr_Occurred()) throw Error{where};
}

// Whether the interpreter's truth test says yes.
inline bool truth(PyObject* o, loc where = loc::current()) { return check(PyObject_IsTrue(o), where) != 0; }

inline Ref str(std::string_view s, loc where = loc::current()) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())), where);
}
// An interned str, for names looked up again and again.
inline Ref interned(const char* s, loc where = loc::current()) { return check(PyUnicode_InternFromString(s), where); }
inline Ref integer(long long v, loc where = loc::current()) { return check(PyLong_FromLongLong(v), where); }
inline Ref real(double v, loc where = loc::current()) { return check(PyFloat_FromDouble(v), where); }
inline Ref boolean(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref none() { return Ref::borrow(Py_None); }

// An amount as a double, by the interpreter's float conversion of a number
// (__float__, else __index__); text and None are refused with TypeError.
inline double amount(PyObject* o, loc where = loc::current()) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw Error{where};
    return v;
}

// Python's rich comparison, as the truth value of its result.
inline bool compare(PyObject* a, PyObject* b, int op, loc where = loc::current()) {
    return check(PyObject_RichCompareBool(a, b, op), where) != 0;
}

inline Ref getattr(PyObject* o, const char* name, loc where = loc::current()) {
    return check(PyObject_GetAttrString(o, name), where);
}

// getattr(o, name, fallback): only AttributeError is taken for "no such
// attribute"; any other error propagates. A null fallback gives an empty Ref.
inline Ref getattr_or(PyObject* o, const char* name, PyObject* fallback, loc where = loc::current()) {
    if (PyObject* found = PyObject_GetAttrString(o, name)) return Ref(found);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw Error{where};
    PyErr_Clear();
    return Ref::borrow(fallback);
}

// The items of any iterable in a tuple of our own, for a loop whose conversions
// run Python code: the caller's list may change under it, the tuple does not,
// and it holds every item. TypeError worded as `message` when o is not iterable.
inline Ref held_items(PyObject* o, const char* message, loc where = loc::current()) {
    if (PyTuple_CheckExact(o)) return Ref::borrow(o);
    Ref iterator(PyObject_GetIter(o));
    if (!iterator) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) PyErr_SetString(PyExc_TypeError, message);
        throw Error{where};
    }
    return check(PySequence_Tuple(iterator.get()), where);
}

inline Ref import(const char* name, loc where = loc::current()) { return check(PyImport_ImportModule(name), where); }

// builtins.<name> as the running code sees them, whatever a module rebinds.
inline Ref builtin(const char* name, loc where = loc::current()) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* found = nullptr;
    if (builtins) {
        // Not PyDict_GetItemString, which would swallow an error of the lookup.
        Ref key = check(PyUnicode_FromString(name), where);
        found = PyDict_GetItemWithError(builtins, key.get());  // borrowed
        if (!found && PyErr_Occurred()) throw Error{where};
    }
    if (!found) raise_format(PyExc_RuntimeError, {"builtins.%s is missing", where}, name);
    return Ref::borrow(found);
}

// ---- Builders ---------------------------------------------------------------

// A list made item by item; done() hands it over.
class List {
public:
    explicit List(loc where = loc::current()) : list_(check(PyList_New(0), where)) {}

    void append(PyObject* item, loc where = loc::current()) { check(PyList_Append(list_.get(), item), where); }
    void append(const Ref& item, loc where = loc::current()) { append(item.get(), where); }

    PyObject* get() const noexcept { return list_.get(); }  // borrowed, for a list still being made
    Ref done() && noexcept { return std::move(list_); }

private:
    Ref list_;
};

// [convert(v) for v in values]: convert gives a Ref.
template <class Values, class Convert>
Ref list_of(const Values& values, Convert&& convert, loc where = loc::current()) {
    List list(where);
    for (const auto& v : values) list.append(convert(v), where);
    return std::move(list).done();
}

// A dict made key by key, in the order its keys are set; done() hands it over.
class Dict {
public:
    explicit Dict(loc where = loc::current()) : dict_(check(PyDict_New(), where)) {}

    Dict& set(const char* key, const Ref& value, loc where = loc::current()) {
        check(PyDict_SetItemString(dict_.get(), key, value.get()), where);
        return *this;
    }

    Ref done() && noexcept { return std::move(dict_); }

private:
    Ref dict_;
};

// ---- Calls ------------------------------------------------------------------
// Arguments are borrowed; every call goes through vectorcall.

// One keyword argument of a call: name=value.
struct Keyword {
    const char* name;
    PyObject* value;
};

inline constexpr std::size_t max_call_arguments = 16;

namespace detail {

// callable(*positional, **dict(keywords)), or NULL with the error set.
inline PyObject* vectorcall(PyObject* callable, std::span<PyObject* const> positional,
                            std::span<const Keyword> keywords, loc where) {
    const std::size_t n = positional.size() + keywords.size();
    if (n > max_call_arguments) raise(PyExc_SystemError, "too many arguments for py::call", where);
    // One slot in front for PY_VECTORCALL_ARGUMENTS_OFFSET.
    PyObject* argv[1 + max_call_arguments];
    std::copy(positional.begin(), positional.end(), argv + 1);
    Ref kwnames;
    if (!keywords.empty()) {
        kwnames = check(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())), where);
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            PyTuple_SET_ITEM(kwnames.get(), static_cast<Py_ssize_t>(k),
                             check(PyUnicode_InternFromString(keywords[k].name), where).release());
            argv[1 + positional.size() + k] = keywords[k].value;
        }
    }
    return PyObject_Vectorcall(callable, argv + 1, positional.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get());
}

}  // namespace detail

// callable(*args)
inline Ref call(PyObject* callable, std::span<PyObject* const> args, loc where = loc::current()) {
    return check(detail::vectorcall(callable, args, {}, where), where);
}

inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args, loc where = loc::current()) {
    return call(callable, std::span<PyObject* const>(args.begin(), args.size()), where);
}

// callable(*args, name=value, ...)
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> args, std::initializer_list<Keyword> keywords,
                loc where = loc::current()) {
    return check(detail::vectorcall(callable, {args.begin(), args.size()}, {keywords.begin(), keywords.size()}, where),
                 where);
}

// o.name(*args), o.name(*args, **keywords): the attribute is looked up once
// the arguments are made.
inline Ref call_method(PyObject* o, const char* name, std::span<PyObject* const> args, loc where = loc::current()) {
    Ref method = getattr(o, name, where);
    return call(method.get(), args, where);
}

inline Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args = {},
                       loc where = loc::current()) {
    return call_method(o, name, std::span<PyObject* const>(args.begin(), args.size()), where);
}

inline Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args,
                       std::initializer_list<Keyword> keywords, loc where = loc::current()) {
    Ref method = getattr(o, name, where);
    return call(method.get(), args, keywords, where);
}

// callable(*args, **keywords), or an empty Ref when it raised an instance of
// `expected`, which is cleared; any other error propagates.
inline Ref try_call(PyObject* expected, PyObject* callable, std::initializer_list<PyObject*> args,
                    std::initializer_list<Keyword> keywords = {}, loc where = loc::current()) {
    if (PyObject* result =
            detail::vectorcall(callable, {args.begin(), args.size()}, {keywords.begin(), keywords.size()}, where))
        return Ref(result);
    if (!PyErr_ExceptionMatches(expected)) throw Error{where};
    PyErr_Clear();
    return {};
}

// Python's print(text) to the current sys.stdout: nothing when there is no
// console (a windowed host sets it to None), write errors propagate.
inline void print_line(PyObject* text, loc where = loc::current()) {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return;
    check(PyFile_WriteObject(text, out, Py_PRINT_RAW), where);
    check(PyFile_WriteString("\n", out), where);
}

inline void print_line(const char* text, loc where = loc::current()) {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return;
    Ref line = check(PyUnicode_FromString(text), where);
    print_line(line.get(), where);
}

// The pending exception taken off the indicator as one object, and put back:
// 3.12 holds it that way, 3.11 as type, value and traceback.
inline Ref take_error() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref(value);
#endif
}

inline void restore_error(Ref error) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error.release());
#else
    PyObject* value = error.release();
    if (value) PyErr_Restore(Py_NewRef(Py_TYPE(value)), value, PyException_GetTraceback(value));
#endif
}

// The exception on its way out, held aside while cleanup runs and put back
// when the guard ends, so the first error is the one reported; whatever the
// cleanup raised is dropped then. take() and drop() end the wait early for an
// error that was handled.
class PendingError {
public:
    PendingError() noexcept : error_(take_error()) {}
    ~PendingError() {
        if (!error_) return;
        PyErr_Clear();
        restore_error(std::move(error_));
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;

    PyObject* get() const noexcept { return error_.get(); }

    // Runs one cleanup step; its own failure is dropped.
    template <class Step>
    void attempt(Step&& step) noexcept {
        try {
            step();
        } catch (...) {
        }
        PyErr_Clear();
    }

    // The error, handled: nothing is put back.
    Ref take() noexcept { return std::move(error_); }
    void drop() noexcept { error_ = Ref(); }

    // Raises the error now set with the held one as its __context__, as a
    // failure inside an except or finally block does.
    [[noreturn]] void raise_in_handler(std::source_location where) {
        Ref current = take_error();
        PyException_SetContext(current.get(), error_.release());
        restore_error(std::move(current));
        throw Error{where};
    }

private:
    Ref error_;
};

// The interpreter lock given up for native work and taken back on every exit.
// Held takes it back for a call into Python from inside that work and gives
// it up again when the call ends, by return or by exception.
class WithoutGil {
public:
    WithoutGil() noexcept : state_(PyEval_SaveThread()) {}
    ~WithoutGil() { PyEval_RestoreThread(state_); }
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;

    class Held {
    public:
        explicit Held(WithoutGil& outer) noexcept : outer_(outer) { PyEval_RestoreThread(outer_.state_); }
        ~Held() { outer_.state_ = PyEval_SaveThread(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        WithoutGil& outer_;
    };

private:
    PyThreadState* state_;
};

// The file name of a traceback entry: `file` below the source folder `root`,
// with '/' between components whatever the compiler wrote (MSVC and clang for
// Windows write backslashes, and MSVC cannot trim the build machine's folder
// itself). Built in a fixed buffer because it runs while an error is on its way
// out; a name too long for the buffer keeps its end.
struct SourceName {
    char text[260];
};

namespace detail {

inline char path_char(char c) noexcept {
    if (c == '\\') return '/';
#ifdef _WIN32
    // Windows file names ignore case, and compilers differ in the drive letter's.
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
#endif
    return c;
}

}  // namespace detail

#ifdef ZELLMAR_SOURCE_DIR
inline constexpr std::string_view source_root = ZELLMAR_SOURCE_DIR;
#else
inline constexpr std::string_view source_root = {};
#endif

inline SourceName source_name(std::string_view file, std::string_view root = source_root) noexcept {
    if (!root.empty() && file.size() > root.size() &&
        std::equal(root.begin(), root.end(), file.begin(),
                   [](char a, char b) { return detail::path_char(a) == detail::path_char(b); }))
        file.remove_prefix(root.size());
    SourceName name;
    constexpr size_t capacity = sizeof name.text - 1;
    if (file.size() > capacity) {
        file.remove_prefix(file.size() - capacity);
        while (!file.empty() && (file.front() & 0xC0) == 0x80) file.remove_prefix(1);  // UTF-8 tail byte
    }
    *std::replace_copy(file.begin(), file.end(), name.text, '\\', '/') = '\0';
    return name;
}

// Append the entry "<module>.<name>" at file:line to the pending exception's
// traceback, by the public frame API (the interpreter's own helper is private).
inline void add_traceback(const char* qualified, const char* file, int line, PyObject* module_dict) {
    Ref exc = take_error();
    if (!exc) return;
    Ref globals(module_dict ? Py_NewRef(module_dict) : PyDict_New());
    const SourceName name = source_name(file);
    PyCodeObject* code = globals ? PyCode_NewEmpty(name.text, qualified, line) : nullptr;
    Ref code_ref(reinterpret_cast<PyObject*>(code));
    Ref frame(code ? reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), code, globals.get(), nullptr))
                   : nullptr);
    if (frame) {
        restore_error(std::move(exc));
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
    } else {
        // Out of memory while decorating: the original error matters more.
        PyErr_Clear();
        restore_error(std::move(exc));
    }
}

// Sets the Python counterpart of the C++ exception being handled; call it only
// inside a catch block. std::invalid_argument is how the plain C++ rules refuse
// a value: a ValueError; std::bad_alloc a MemoryError; any other
// std::exception a RuntimeError. An Error has set its own already.
inline void set_error_from_cpp() noexcept {
    try {
        throw;
    } catch (const Error&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error reported without an exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

// Runs a callable's body: a Python error passes through unchanged, C++ errors
// become their Python counterparts (set_error_from_cpp), and every failure gets
// our traceback entry: at the failing statement for an Error, else at `entry`.
template <class Body>
PyObject* boundary(const char* qualified, PyObject* module_dict, loc entry, Body&& body) noexcept {
    try {
        return body().release();
    } catch (const Error& e) {
        set_error_from_cpp();
        add_traceback(qualified, e.where.file_name(), static_cast<int>(e.where.line()), module_dict);
    } catch (...) {
        set_error_from_cpp();
        add_traceback(qualified, entry.file_name(), static_cast<int>(entry.line()), module_dict);
    }
    return nullptr;
}

// A function of another signature as the method table stores it.
template <class F>
PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// ---- Arguments -----------------------------------------------------------

// Parameters of a callable whose every parameter is required and may be given
// by position or keyword, as in `def name(a, b, c)`.
struct Signature {
    const char* name;
    std::span<const char* const> params;
};

namespace detail {

inline bool same_name(PyObject* key, const char* param) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (!s) {  // unencodable keyword: it names no parameter
        PyErr_Clear();
        return false;
    }
    return static_cast<size_t>(n) == std::strlen(param) && std::memcmp(s, param, n) == 0;
}

inline std::string quoted(const char* s) { return std::string("'") + s + "'"; }

// parse() below; throws Error once the TypeError is set.
inline void bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           PyObject** out) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(sig.params.size());
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;

    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%s() keywords must be strings", sig.name);
        Py_ssize_t i = 0;
        while (i < n && !detail::same_name(key, sig.params[i])) ++i;
        if (i == n) raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
        if (out[i])
            raise_format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.name, sig.params[i]);
        out[i] = args[nargs + k];
    }

    if (nargs > n)
        raise_format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", sig.name, n,
                     n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");

    std::string missing;
    int count = 0;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!out[i]) ++count;
    if (count == 0) return;
    int seen = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        ++seen;
        if (seen > 1) missing += count == 2 ? " and " : (seen == count ? ", and " : ", ");
        missing += detail::quoted(sig.params[i]);
    }
    raise_format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", sig.name, count,
                 count == 1 ? "" : "s", missing.c_str());
}

}  // namespace detail

// Fills out[0..params) with borrowed references, or sets TypeError worded as
// the interpreter words it for a def (keywords first, then too many positional
// arguments, then the missing ones) and returns false. Call it before the
// boundary: a def rejects its arguments before its frame exists, so such an
// error carries no entry of the callable.
[[nodiscard]] inline bool parse(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                                PyObject** out) noexcept {
    try {
        detail::bind_arguments(sig, args, nargs, kwnames, out);
        return true;
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return false;
}

}  // namespace py
