#include "installer/textfile.hpp"

namespace installer {

std::optional<std::string> text_of(PyObject* o) {
    if (!PyUnicode_Check(o)) return std::nullopt;
    py::Ref bytes = py::check(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

py::Ref to_str(std::string_view utf8, py::loc where) {
    return py::check(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"),
                     where);
}

namespace {

py::Ref import(const char* name, py::loc where = py::loc::current()) {
    return py::check(PyImport_ImportModule(name), where);
}

py::Ref builtin_open(py::loc where = py::loc::current()) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* open = builtins ? PyDict_GetItemString(builtins, "open") : nullptr;
    if (!open) py::raise(PyExc_RuntimeError, "builtins.open is missing", where);
    return py::Ref::borrow(open);
}

py::Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args = {},
                    py::loc where = py::loc::current()) {
    py::Ref method = py::getattr(o, name, where);
    return py::call(method.get(), args, nullptr, where);
}

// Runs `body` on an open file and closes the file on every path. When an
// error is already on its way out it is the one reported, and a failure of
// close() then is dropped.
template <class Body>
void with_file(PyObject* file, Body&& body) {
    try {
        body();
    } catch (...) {
        py::PendingError pending;
        pending.attempt([&] { call_method(file, "close"); });
        throw;
    }
    call_method(file, "close");
}

// A text file as open(path, "w") makes it, writing into memory: the
// interpreter's own TextIOWrapper, with its default encoding and newlines.
struct MemoryTextFile {
    py::Ref buffer;
    py::Ref writer;
};

MemoryTextFile memory_text_file(py::loc where = py::loc::current()) {
    py::Ref io = import("io", where);
    py::Ref buffer = call_method(io.get(), "BytesIO", {}, where);
    py::Ref wrapper_type = py::getattr(io.get(), "TextIOWrapper", where);
    py::Ref writer = py::call(wrapper_type.get(), {buffer.get()}, nullptr, where);
    return {std::move(buffer), std::move(writer)};
}

// The bytes that open(path, "w") would write for `texts`.
py::Ref encode_like_open(const Lines& texts) {
    auto [buffer, writer] = memory_text_file();
    py::Ref write = py::getattr(writer.get(), "write");
    // One write() per element so an encoding error names the same position
    // as writelines() would.
    for (const std::string& text : texts) {
        py::Ref s = to_str(text);
        py::call(write.get(), {s.get()});
    }
    call_method(writer.get(), "flush");
    return call_method(buffer.get(), "getvalue");
}

void write_bytes(PyObject* target_or_fd, PyObject* data) {
    py::Ref open = builtin_open();
    py::Ref mode = py::str("wb");
    py::Ref file = py::call(open.get(), {target_or_fd, mode.get()});
    with_file(file.get(), [&] { call_method(file.get(), "write", {data}); });
}

py::Ref read_bytes(PyObject* path) {
    py::Ref open = builtin_open();
    py::Ref mode = py::str("rb");
    py::Ref file = py::call(open.get(), {path, mode.get()});
    py::Ref data;
    with_file(file.get(), [&] { data = call_method(file.get(), "read"); });
    return data;
}

// The file that a rewrite of file_path changes: a link's target, as open()
// writes through it, with its permission bits.
struct Target {
    py::Ref os;
    py::Ref path;
    py::Ref mode;
};

// Refuses a file that open() would refuse to write, before anything changes:
// replacing it from a writable folder would otherwise edit it. The probe opens
// without O_CREAT or O_TRUNC.
Target writable_target(PyObject* file_path) {
    py::Ref os = import("os");
    py::Ref os_path = py::getattr(os.get(), "path");
    py::Ref path = call_method(os_path.get(), "realpath", {file_path});
    py::Ref flags = py::check(PyNumber_Or(py::getattr(os.get(), "O_WRONLY").get(),
                                          py::getattr(os.get(), "O_APPEND").get()));
    py::Ref probe = call_method(os.get(), "open", {path.get(), flags.get()});
    call_method(os.get(), "close", {probe.get()});
    py::Ref st = call_method(os.get(), "stat", {path.get()});
    py::Ref st_mode = py::getattr(st.get(), "st_mode");
    py::Ref mask = py::integer(07777);
    py::Ref mode = py::check(PyNumber_And(st_mode.get(), mask.get()));
    return {std::move(os), std::move(path), std::move(mode)};
}

// The new bytes go to a temporary file in the same folder, which then takes
// the original's permission bits and its place; a failure on the way removes
// it and leaves the original untouched. False, with nothing changed, when the
// folder takes no new file.
bool replace_through_temporary(const Target& target, PyObject* data) {
    py::Ref os_path = py::getattr(target.os.get(), "path");
    py::Ref folder = call_method(os_path.get(), "dirname", {target.path.get()});
    py::Ref tempfile = import("tempfile");
    py::Ref mkstemp = py::getattr(tempfile.get(), "mkstemp");
    py::Ref dir_kw = py::check(Py_BuildValue("(s)", "dir"));
    PyObject* made_raw = [&] {
        PyObject* argv[] = {nullptr, folder.get()};
        return PyObject_Vectorcall(mkstemp.get(), argv + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, dir_kw.get());
    }();
    if (!made_raw) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) py::fail();
        PyErr_Clear();
        return false;
    }
    py::Ref made(made_raw);
    PyObject* fd = PyTuple_GetItem(made.get(), 0);    // borrowed
    PyObject* temp = PyTuple_GetItem(made.get(), 1);  // borrowed
    if (!fd || !temp) py::fail();

    bool fd_owned_by_file = false;
    try {
        py::Ref open = builtin_open();
        py::Ref wb = py::str("wb");
        py::Ref file = py::call(open.get(), {fd, wb.get()});
        fd_owned_by_file = true;
        with_file(file.get(), [&] { call_method(file.get(), "write", {data}); });
        call_method(target.os.get(), "chmod", {temp, target.mode.get()});
        call_method(target.os.get(), "replace", {temp, target.path.get()});
    } catch (...) {
        py::PendingError pending;
        if (!fd_owned_by_file) pending.attempt([&] { call_method(target.os.get(), "close", {fd}); });
        pending.attempt([&] { call_method(target.os.get(), "remove", {temp}); });
        throw;
    }
    return true;
}

// For a folder that takes no new file (a protected install folder whose page
// the user may still edit): the file itself is rewritten. Should that fail (a
// full disk), its old bytes go back, into the room that emptying it freed.
void rewrite_in_place(const Target& target, PyObject* data) {
    py::Ref original = read_bytes(target.path.get());
    try {
        write_bytes(target.path.get(), data);
    } catch (const py::Error&) {
        py::PendingError pending;
        pending.attempt([&] { write_bytes(target.path.get(), original.get()); });
        throw;
    }
}

}  // namespace

void refuse_write(PyObject* text, py::loc where) {
    MemoryTextFile file = memory_text_file(where);
    call_method(file.writer.get(), "write", {text}, where);
    py::raise(PyExc_SystemError, "a text file wrote an object that is not a str", where);
}

Lines read_lines(PyObject* file_path) {
    py::Ref open = builtin_open();
    py::Ref file = py::call(open.get(), {file_path});
    py::Ref texts;
    // readlines() decodes chunk by chunk, so a decoding error names the
    // position at which that chunk fails.
    with_file(file.get(), [&] { texts = call_method(file.get(), "readlines"); });
    py::Ref list = py::check(PySequence_List(texts.get()));
    Lines lines;
    const Py_ssize_t n = PyList_GET_SIZE(list.get());
    lines.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto line = text_of(PyList_GET_ITEM(list.get(), i));  // borrowed item
        if (!line) py::raise(PyExc_TypeError, "readlines() gave a line that is not a str");
        lines.push_back(std::move(*line));
    }
    return lines;
}

void write_lines(PyObject* file_path, const Lines& lines) {
    py::Ref data = encode_like_open(lines);
    const Target target = writable_target(file_path);
    if (!replace_through_temporary(target, data.get())) rewrite_in_place(target, data.get());
}

}  // namespace installer
