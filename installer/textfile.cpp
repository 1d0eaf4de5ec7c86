#include "installer/textfile.hpp"

#include "core/statements.hpp"

namespace installer {

std::optional<std::string> text_of(PyObject* o) {
    if (!PyUnicode_Check(o)) return std::nullopt;
    py::Ref bytes = py::check(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

py::Ref to_str(std::string_view utf8, py::loc where) {
    return py::check(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"), where);
}

namespace {

// A text file as open(path, "w") makes it, writing into memory: the
// interpreter's own TextIOWrapper, with its default encoding and newlines.
struct MemoryTextFile {
    py::Ref buffer;
    py::Ref writer;
};

MemoryTextFile memory_text_file(py::loc where = py::loc::current()) {
    py::Ref io = py::import("io", where);
    py::Ref buffer = py::call_method(io.get(), "BytesIO", {}, where);
    py::Ref writer = py::call_method(io.get(), "TextIOWrapper", {buffer.get()}, where);
    return {std::move(buffer), std::move(writer)};
}

// The bytes that open(path, "w") would write for `texts`.
py::Ref encode_like_open(const Lines& texts) {
    auto [buffer, writer] = memory_text_file();
    // One write() per element so an encoding error names the same position
    // as writelines() would.
    for (const std::string& text : texts) {
        py::Ref s = to_str(text);
        py::call_method(writer.get(), "write", {s.get()});
    }
    py::call_method(writer.get(), "flush");
    return py::call_method(buffer.get(), "getvalue");
}

// open(target_or_fd, mode), by the interpreter's own open() whatever a module rebinds.
py::Ref open_file(PyObject* target_or_fd, const char* mode) {
    py::Ref open = py::builtin("open");
    py::Ref how = py::str(mode);
    return py::call(open.get(), {target_or_fd, how.get()});
}

void write_bytes(PyObject* target_or_fd, PyObject* data) {
    py::Ref file = open_file(target_or_fd, "wb");
    py::with_file(file.get(), [&] { py::call_method(file.get(), "write", {data}); });
}

py::Ref read_bytes(PyObject* path) {
    py::Ref file = open_file(path, "rb");
    py::Ref data;
    py::with_file(file.get(), [&] { data = py::call_method(file.get(), "read"); });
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
    py::Ref os = py::import("os");
    py::Ref os_path = py::getattr(os.get(), "path");
    py::Ref path = py::call_method(os_path.get(), "realpath", {file_path});
    py::Ref flags =
        py::check(PyNumber_Or(py::getattr(os.get(), "O_WRONLY").get(), py::getattr(os.get(), "O_APPEND").get()));
    py::Ref probe = py::call_method(os.get(), "open", {path.get(), flags.get()});
    py::call_method(os.get(), "close", {probe.get()});
    py::Ref st = py::call_method(os.get(), "stat", {path.get()});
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
    // tempfile.mkstemp(dir=os.path.dirname(path)): the callee first, then its argument.
    py::Ref tempfile = py::import("tempfile");
    py::Ref mkstemp = py::getattr(tempfile.get(), "mkstemp");
    py::Ref os_path = py::getattr(target.os.get(), "path");
    py::Ref folder = py::call_method(os_path.get(), "dirname", {target.path.get()});
    py::Ref made = py::try_call(PyExc_PermissionError, mkstemp.get(), {}, {{"dir", folder.get()}});
    if (!made) return false;
    PyObject* fd = PyTuple_GetItem(made.get(), 0);    // borrowed
    PyObject* temp = PyTuple_GetItem(made.get(), 1);  // borrowed
    if (!fd || !temp) py::fail();

    bool fd_owned_by_file = false;
    try {
        py::Ref file = open_file(fd, "wb");
        fd_owned_by_file = true;
        py::with_file(file.get(), [&] { py::call_method(file.get(), "write", {data}); });
        py::call_method(target.os.get(), "chmod", {temp, target.mode.get()});
        py::call_method(target.os.get(), "replace", {temp, target.path.get()});
    } catch (...) {
        py::PendingError pending;
        if (!fd_owned_by_file) pending.attempt([&] { py::call_method(target.os.get(), "close", {fd}); });
        pending.attempt([&] { py::call_method(target.os.get(), "remove", {temp}); });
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
    py::call_method(file.writer.get(), "write", {text}, where);
    py::raise(PyExc_SystemError, "a text file wrote an object that is not a str", where);
}

Lines read_lines(PyObject* file_path) {
    py::Ref open = py::builtin("open");
    py::Ref file = py::call(open.get(), {file_path});
    py::Ref texts;
    // readlines() decodes chunk by chunk, so a decoding error names the
    // position at which that chunk fails.
    py::with_file(file.get(), [&] { texts = py::call_method(file.get(), "readlines"); });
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
