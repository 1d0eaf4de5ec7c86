// The hand-over file through which the host's page passes the scan count:
// read it, take "wait" from it, and consume it by emptying it.
#include <array>

#include "strategy/session.hpp"

namespace zellmar {
namespace {

// The hand-over as the host's page writes it: %APPDATA%/<folder>/<file>, a
// JSON object whose entry `scan_count_key` holds the scan count.
constexpr const char* appdata_variable = "APPDATA";
constexpr const char* handover_folder = "Quorlane_Roulette";
constexpr const char* handover_file = "form_data.txt";
constexpr const char* scan_count_key = "wait";

py::Ref path_join(const Namespace& ns, PyObject* head, const char* tail, py::loc where = py::loc::current()) {
    py::Ref path = ns.attr("os", "path", where);
    py::Ref name = py::str(tail, where);
    return py::call_method(path.get(), "join", {head, name.get()}, where);
}

// `data = read_data_from_file(file_path)`, with the file still being written
// taken for no data: `except (json.JSONDecodeError, UnicodeDecodeError)`,
// whose classes are looked up only while an error is handled.
py::Ref read_while_written(const Namespace& ns, PyObject* file_path) {
    return py::try_except(
        [&] {
            py::Ref read = ns.global("read_data_from_file");
            return py::call(read.get(), {file_path});
        },
        [&] { return std::array{ns.attr("json", "JSONDecodeError"), py::Ref::borrow(PyExc_UnicodeDecodeError)}; },
        [] { return py::none(); });
}

// The page leaves the field empty as false, " ", "" or None; each is asked
// with ==, in this order, up to the first that matches.
bool no_scan_count(PyObject* value) {
    py::Ref blank = py::str(" "), empty = py::str("");
    return py::equals(value, Py_False) || py::equals(value, blank.get()) || py::equals(value, empty.get()) ||
           py::equals(value, Py_None);
}

}  // namespace

py::Ref read_data_from_file(const Namespace& ns, const FileArgs& a) {
    PyObject* const file_path = a.file_path;
    py::Ref status = ns.call("os", "stat", {file_path});
    py::Ref size = py::getattr(status.get(), "st_size");
    py::Ref zero = py::integer(0);
    if (py::equals(size.get(), zero.get())) return py::none();  // not even opened

    py::Ref open = ns.global("open");
    py::Ref file = py::call(open.get(), {file_path});
    return py::with_context(file.get(), [&](PyObject* opened) { return ns.call("json", "load", {opened}); });
}

py::Ref process_data(const Namespace&, const DataArgs& a) {
    py::Ref key = py::str(scan_count_key);
    return py::call_method(a.data, "get", {key.get()});
}

py::Ref hand_over_scan_count(const Namespace& ns) {
    py::Ref variable = py::str(appdata_variable);
    py::Ref appdata = ns.call("os", "getenv", {variable.get()});
    py::Ref folder = path_join(ns, appdata.get(), handover_folder);
    ns.call("os", "makedirs", {folder.get()}, {{"exist_ok", Py_True}});
    py::Ref file_path = path_join(ns, folder.get(), handover_file);

    py::Ref read = ns.global("read_data_from_file");
    py::Ref data = py::call(read.get(), {file_path.get()});
    // Emptied even when it held data: a hand-over is consumed exactly once.
    py::Ref open = ns.global("open");
    py::Ref for_writing = py::str("w");
    py::Ref emptied = py::call(open.get(), {file_path.get(), for_writing.get()});
    py::call_method(emptied.get(), "close");

    // No pause: the host's page writes the file as soon as the player submits.
    while (data.get() == Py_None) {
        py::check(PyErr_CheckSignals());
        data = read_while_written(ns, file_path.get());
    }

    py::Ref process = ns.global("process_data");
    py::Ref value = py::call(process.get(), {data.get()});
    if (no_scan_count(value.get())) return py::integer(0);
    return py::check(PyNumber_Long(value.get()));
}

}  // namespace zellmar
