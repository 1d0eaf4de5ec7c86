// The hand-over file through which the host's page passes the scan count:
// read it, take "wait" from it, and consume it by emptying it.
#include "strategy/session.hpp"

namespace zellmar {
namespace {

// `except (json.JSONDecodeError, UnicodeDecodeError):` for the pending error:
// true, with the error dropped, when it is one of them; otherwise it stays.
bool decode_error_pending(const Namespace& ns, py::loc where = py::loc::current()) {
    py::PendingError error;
    // The clause's classes are looked up only now, while the error is handled.
    py::Ref json_error;
    try {
        json_error = ns.attr("json", "JSONDecodeError", where);
    } catch (const py::Error&) {
        error.raise_in_handler(where);
    }
    if (!py::except_matches(error, {json_error.get(), PyExc_UnicodeDecodeError}, where)) return false;
    error.drop();
    return true;
}

py::Ref path_join(const Namespace& ns, PyObject* head, const char* tail, py::loc where = py::loc::current()) {
    py::Ref path = ns.attr("os", "path", where);
    py::Ref join = py::getattr(path.get(), "join", where);
    py::Ref name = py::str(tail, where);
    return py::call(join.get(), {head, name.get()}, nullptr, where);
}

}  // namespace

py::Ref read_data_from_file(const Namespace& ns, const FileArgs& a) {
    PyObject* const file_path = a.file_path;
    py::Ref stat = ns.attr("os", "stat");
    py::Ref status = py::call(stat.get(), {file_path});
    py::Ref size = py::getattr(status.get(), "st_size");
    py::Ref zero = py::integer(0);
    if (py::equals(size.get(), zero.get())) return py::none();  // not even opened

    py::Ref open = ns.global("open");
    py::Ref file = py::call(open.get(), {file_path});
    return py::with_context(file.get(), [&](PyObject* opened) {
        py::Ref load = ns.attr("json", "load");
        return py::call(load.get(), {opened});
    });
}

py::Ref process_data(const Namespace&, const DataArgs& a) {
    py::Ref get = py::getattr(a.data, "get");
    py::Ref key = py::str("wait");
    return py::call(get.get(), {key.get()});
}

py::Ref hand_over_scan_count(const Namespace& ns) {
    py::Ref getenv = ns.attr("os", "getenv");
    py::Ref variable = py::str("APPDATA");
    py::Ref appdata = py::call(getenv.get(), {variable.get()});
    py::Ref folder = path_join(ns, appdata.get(), "Quorlane_Roulette");
    py::Ref makedirs = ns.attr("os", "makedirs");
    py::Ref exist_ok = py::check(Py_BuildValue("(s)", "exist_ok"));
    py::call(makedirs.get(), {folder.get(), Py_True}, exist_ok.get());
    py::Ref file_path = path_join(ns, folder.get(), "form_data.txt");

    py::Ref first_reader = ns.global("read_data_from_file");
    py::Ref data = py::call(first_reader.get(), {file_path.get()});
    // Emptied even when it held data: a hand-over is consumed exactly once.
    py::Ref open = ns.global("open");
    py::Ref for_writing = py::str("w");
    py::Ref emptied = py::call(open.get(), {file_path.get(), for_writing.get()});
    py::Ref close = py::getattr(emptied.get(), "close");
    py::call(close.get(), {});

    // No pause: the host's page writes the file as soon as the player submits.
    while (data.get() == Py_None) {
        py::check(PyErr_CheckSignals());
        py::Ref reader = ns.global("read_data_from_file");
        PyObject* path = file_path.get();
        if (PyObject* read = PyObject_Vectorcall(reader.get(), &path, 1, nullptr))
            data = py::Ref(read);
        else if (!decode_error_pending(ns))  // else the host is still writing it: read again
            py::fail();
    }

    py::Ref reader = ns.global("process_data");
    py::Ref value = py::call(reader.get(), {data.get()});
    py::Ref blank = py::str(" "), empty = py::str("");
    if (py::equals(value.get(), Py_False) || py::equals(value.get(), blank.get()) || py::equals(value.get(), empty.get()) ||
        py::equals(value.get(), Py_None))
        return py::integer(0);
    return py::check(PyNumber_Long(value.get()));
}

}  // namespace zellmar
