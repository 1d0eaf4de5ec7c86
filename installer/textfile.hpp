// Text files as the host's interpreter reads and writes them, through its own
// io: open() with the platform's default encoding and universal newlines on
// reading, the platform's line separator on writing. Text crosses into C++ as
// UTF-8 with lone surrogates passed through, so every str round-trips.
#pragma once

#include "installer/edit.hpp"
#include "core/py.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The UTF-8 of a str (subclasses by value), nullopt for any other object.
std::optional<std::string> text_of(PyObject* o);
py::Ref to_str(std::string_view utf8, py::loc where = py::loc::current());

// print(text) to the current sys.stdout; nothing when it is missing or None.
void print_text(PyObject* text, py::loc where = py::loc::current());

// Raises what a text file's write() raises for `text`, which is not a str.
[[noreturn]] void refuse_write(PyObject* text, py::loc where = py::loc::current());

// The whole file as text, by open(file_path).readlines(); closed before returning.
std::string read_text(PyObject* file_path);

// Writes `texts` one write() each, as open(file_path, "w").writelines(texts)
// would, but through a temporary file in the same folder that then replaces
// the original, keeping its permission bits. Encoding errors and a failed
// write or replace leave the old content and no temporary file behind. A file
// that we may not open for writing is refused as open() would refuse it; a
// folder that takes no new file gets the file rewritten in place, and its old
// bytes written back if that fails.
void write_text(PyObject* file_path, const Lines& texts);

}  // namespace installer
