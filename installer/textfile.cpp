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

void print_text(PyObject* text, py::loc where) {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return;
    py::check(PyFile_WriteObject(text, out, Py_PRINT_RAW), where);
    py::check(PyFile_WriteString("\n", out), where);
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

// Closes the file as `with` would: the error that is already on its way out
// wins over one from close().
void close_after_error(PyObject* file) {
    py::Ref pending = py::take_error();
    if (!py::Ref(PyObject_CallMethod(file, "close", nullptr))) PyErr_Clear();
    py::restore_error(std::move(pending));
}

// Each body may throw py::Error; the file is closed on every path.
template <class Body>
void with_file(PyObject* file, Body&& body) {
    try {
        body();
    } catch (...) {
        close_after_error(file);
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

}  // namespace

void refuse_write(PyObject* text, py::loc where) {
    MemoryTextFile file = memory_text_file(where);
    call_method(file.writer.get(), "write", {text}, where);
    py::raise(PyExc_SystemError, "a text file wrote an object that is not a str", where);
}

std::string read_text(PyObject* file_path) {
    py::Ref open = builtin_open();
    py::Ref file = py::call(open.get(), {file_path});
    py::Ref lines;
    // readlines(), as the host's code reads: it decodes chunk by chunk, so a
    // decoding error names the same position as it would there.
    with_file(file.get(), [&] { lines = call_method(file.get(), "readlines"); });
    py::Ref empty = py::str("");
    py::Ref text = py::check(PyUnicode_Join(empty.get(), lines.get()));
    return *text_of(text.get());
}

void write_text(PyObject* file_path, const Lines& texts) {
    py::Ref data = encode_like_open(texts);

    py::Ref os = import("os");
    py::Ref os_path = py::getattr(os.get(), "path");
    // The link's target is what open() would have written through.
    py::Ref target = call_method(os_path.get(), "realpath", {file_path});

    // Replacing from a writable folder would otherwise edit a file that open()
    // refuses to write; probing without O_CREAT or O_TRUNC changes nothing.
    py::Ref flags = py::check(PyNumber_Or(py::getattr(os.get(), "O_WRONLY").get(),
                                          py::getattr(os.get(), "O_APPEND").get()));
    py::Ref probe = call_method(os.get(), "open", {target.get(), flags.get()});
    call_method(os.get(), "close", {probe.get()});

    py::Ref st = call_method(os.get(), "stat", {target.get()});
    py::Ref st_mode = py::getattr(st.get(), "st_mode");
    py::Ref mask = py::integer(07777);
    py::Ref mode = py::check(PyNumber_And(st_mode.get(), mask.get()));

    py::Ref folder = call_method(os_path.get(), "dirname", {target.get()});
    py::Ref tempfile = import("tempfile");
    py::Ref mkstemp = py::getattr(tempfile.get(), "mkstemp");
    py::Ref dir_kw = py::check(Py_BuildValue("(s)", "dir"));
    PyObject* made_raw = [&] {
        PyObject* argv[] = {nullptr, folder.get()};
        return PyObject_Vectorcall(mkstemp.get(), argv + 1, PY_VECTORCALL_ARGUMENTS_OFFSET, dir_kw.get());
    }();
    if (!made_raw) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) py::fail();
        // A folder that takes no new file (a protected install folder whose page
        // the user may still edit): rewrite in place, as the host's own code
        // would. Should that write fail (a full disk), put the old bytes back:
        // emptying the file has just freed their room.
        PyErr_Clear();
        py::Ref original;
        {
            py::Ref rb = py::str("rb");
            py::Ref file = py::call(builtin_open().get(), {target.get(), rb.get()});
            with_file(file.get(), [&] { original = call_method(file.get(), "read"); });
        }
        try {
            write_bytes(target.get(), data.get());
        } catch (const py::Error&) {
            py::Ref pending = py::take_error();
            try {
                write_bytes(target.get(), original.get());
            } catch (const py::Error&) {
                PyErr_Clear();
            }
            py::restore_error(std::move(pending));
            throw;
        }
        return;
    }
    py::Ref made(made_raw);
    PyObject* fd = PyTuple_GetItem(made.get(), 0);   // borrowed
    PyObject* temp = PyTuple_GetItem(made.get(), 1); // borrowed
    if (!fd || !temp) py::fail();

    bool fd_owned_by_file = false;
    try {
        py::Ref open = builtin_open();
        py::Ref wb = py::str("wb");
        py::Ref file = py::call(open.get(), {fd, wb.get()});
        fd_owned_by_file = true;
        with_file(file.get(), [&] { call_method(file.get(), "write", {data.get()}); });
        call_method(os.get(), "chmod", {temp, mode.get()});
        call_method(os.get(), "replace", {temp, target.get()});
    } catch (...) {
        // Leave the folder as it was; the first error is the one to report.
        py::Ref pending = py::take_error();
        if (!fd_owned_by_file && !py::Ref(PyObject_CallMethod(os.get(), "close", "O", fd))) PyErr_Clear();
        if (!py::Ref(PyObject_CallMethod(os.get(), "remove", "O", temp))) PyErr_Clear();
        py::restore_error(std::move(pending));
        throw;
    }
}

}  // namespace installer
