// Text files as the host's interpreter reads and writes them, through its own
// io: open() with the platform's default encoding and universal newlines on
// reading, the platform's line separator on writing. Text crosses into C++ as
// UTF-8 with lone surrogates passed through, so every str round-trips.
#pragma once

#include "core/py.hpp"
#include "installer/edit.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The UTF-8 of a str (subclasses by value), nullopt for any other object.
std::optional<std::string> text_of(PyObject* o);
py::Ref to_str(std::string_view utf8, py::loc where = py::loc::current());

// Raises what a text file's write() raises for `text`, which is not a str.
[[noreturn]] void refuse_write(PyObject* text, py::loc where = py::loc::current());

// The file's lines, by open(file_path).readlines(); closed before returning.
Lines read_lines(PyObject* file_path);

// Writes `lines` one write() each, as open(file_path, "w").writelines(lines)
// would, but without ever leaving a half-written file: encoding errors leave
// the old content, a file that open() may not write is refused as open()
// refuses it, and the rewrite goes through a temporary file that replaces the
// original (or, in a folder that takes no new file, rewrites it in place and
// puts its old bytes back if that fails).
void write_lines(PyObject* file_path, const Lines& lines);

}  // namespace installer
