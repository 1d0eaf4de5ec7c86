// Module Add_strategy_Zellmar_V2: importing it is the installation. Its exec
// step binds os and sys and the five editing callables, then adds the
// strategy's option below the Norvessa option of the host's index.html.
#include "core/callable.hpp"
#include "core/statements.hpp"
#include "installer/edit.hpp"
#include "installer/textfile.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace installer {
namespace {

constexpr const char* module_name = "Add_strategy_Zellmar_V2";

// The new option line: the page's indentation, then the entry itself.
const std::string code1 = "\n" + std::string(44, ' ') + "<option value=\"Zellmar V2\">Zellmar V2</option>\n";
// The trailing blank is part of the anchor as the host writes its page.
constexpr const char* norvessa_anchor = "<option value=\"Norvessa\">Norvessa</option> ";
// Any page holding this already lists the strategy.
constexpr std::string_view zellmar_option = "<option value=\"Zellmar V2\">";

// ---- Insertion: every Exception is reported on stdout, never raised ----

void insert_into(const Lines& lines, PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Insertion how) {
    const auto target = text_of(target_line);
    // The target is tested against a line only when there is one, and the code
    // checked only once it is about to be written; each refusal is the
    // interpreter's own error for that test or that write.
    if (!target && !lines.empty()) {
        py::contains(to_str(lines.front()).get(), target_line);
        py::raise(PyExc_SystemError, "'in' accepted a target that is no str");
    }
    const auto code = text_of(code_to_add);
    const auto edited = insert_code(lines, code.value_or(""), target.value_or(""), how);
    if (!edited) {
        py::Ref shown = py::check(PyObject_Format(target_line, nullptr));
        py::Ref message =
            py::check(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
        py::print_line(message.get());
        return;
    }
    if (!code) refuse_write(code_to_add);
    write_lines(file_path, *edited);
}

// Runs an insertion: an Exception it raises is printed as "An error occurred:
// ..." instead; interrupts and exits are no errors of the edit and go on.
template <class Edit>
void reporting_errors(Edit&& edit) {
    py::print_exceptions("An error occurred: ", edit);
}

// ---- Removal: errors are raised ----

// `any(marker in line for marker in start_markers)` for one line: the markers
// are taken from the iterable anew and tested in order up to the first hit,
// with the interpreter's own errors for a marker that is no str. Lines that
// the walk never reaches (none, in an empty file) test no marker.
bool holds_marker(PyObject* start_markers, const std::string& line) {
    py::Ref text = to_str(line);
    return py::for_each(start_markers, [&](PyObject* marker) { return py::contains(text.get(), marker); });
}

void remove_blocks_from(PyObject* file_path, PyObject* start_markers, BlockTokens tokens) {
    const Lines lines = read_lines(file_path);
    const BlockRemoval removal =
        remove_blocks(lines, [&](const std::string& line) { return holds_marker(start_markers, line); }, tokens);
    if (removal.open_block_line) {
        // Dropping everything to the end of the file is never what the marker
        // meant: refuse and leave the file as it is.
        py::raise_format(PyExc_ValueError, "the block opened by the marker on line %zu of %R is never closed",
                         *removal.open_block_line, file_path);
    }
    write_lines(file_path, removal.kept);
}

// ---- Callables ----

struct InsertionArgs {
    static constexpr std::array params{"file_path", "code_to_add", "target_line"};
    explicit InsertionArgs(py::Named<InsertionArgs> a)
        : file_path(a["file_path"]), code_to_add(a["code_to_add"]), target_line(a["target_line"]) {}
    PyObject *file_path, *code_to_add, *target_line;
};

struct RemovalArgs {
    static constexpr std::array params{"file_path", "start_markers"};
    explicit RemovalArgs(py::Named<RemovalArgs> a) : file_path(a["file_path"]), start_markers(a["start_markers"]) {}
    PyObject *file_path, *start_markers;
};

template <Insertion how>
py::Ref add_code(const py::Module&, const InsertionArgs& a) {
    reporting_errors([&] { insert_into(read_lines(a.file_path), a.file_path, a.code_to_add, a.target_line, how); });
    return py::none();
}

template <const BlockTokens& tokens>
py::Ref delete_blocks(const py::Module&, const RemovalArgs& a) {
    remove_blocks_from(a.file_path, a.start_markers, tokens);
    return py::none();
}

constexpr py::Callable<py::Module, InsertionArgs> after_line_def{"Add_strategy_Zellmar_V2.add_code_after_line",
                                                                 add_code<Insertion::after_line>, ""};
constexpr py::Callable<py::Module, InsertionArgs> after_two_lines_def{
    "Add_strategy_Zellmar_V2.add_code_after_two_lines", add_code<Insertion::after_two_lines>, ""};
constexpr py::Callable<py::Module, InsertionArgs> after_three_lines_def{
    "Add_strategy_Zellmar_V2.add_code_after_three_lines", add_code<Insertion::after_three_lines>, ""};
// The removals' texts are kept to the letter, indentation included.
constexpr py::Callable<py::Module, RemovalArgs> html_def{
    "Add_strategy_Zellmar_V2.delete_blocks_from_html_file", delete_blocks<html_blocks>,
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    "};
constexpr py::Callable<py::Module, RemovalArgs> js_def{
    "Add_strategy_Zellmar_V2.delete_blocks_from_js_file", delete_blocks<js_blocks>,
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next closing "
    "brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    "};

void bind(PyObject* module, const char* name, const py::Ref& value, py::loc where = py::loc::current()) {
    py::check(PyModule_AddObjectRef(module, name, value.get()), where);
}

// Any page holding the strategy's option already lists the strategy.
bool lists_the_strategy(const Lines& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.find(zellmar_option) != std::string::npos; });
}

// The run's own names, in their fixed order, then the one edit.
void install(PyObject* module) {
    PyObject* names = PyModule_GetDict(module);  // borrowed
    py::Ref os = py::import("os");
    bind(module, "os", os);
    py::Ref sys = py::import("sys");
    bind(module, "sys", sys);
    py::add_functions<after_line_def, after_two_lines_def, after_three_lines_def, html_def, js_def>(module);

    py::Ref option = py::str(code1);
    bind(module, "code1", option);

    PyObject* file = PyDict_GetItemString(names, "__file__");  // borrowed
    if (!file) {
        PyErr_SetString(PyExc_NameError, "name '__file__' is not defined");
        py::fail();
    }
    py::Ref os_path = py::getattr(os.get(), "path");
    py::Ref own_file = py::call_method(os_path.get(), "abspath", {file});
    // Computed even for a frozen host, whose packaged files hold the page.
    py::Ref own_folder = py::call_method(os_path.get(), "dirname", {own_file.get()});
    py::Ref base_path = py::getattr_or(sys.get(), "_MEIPASS", own_folder.get());
    bind(module, "base_path", base_path);
    py::Ref index_html = py::str("index.html");
    py::Ref file_path_html = py::call_method(os_path.get(), "join", {base_path.get(), index_html.get()});
    bind(module, "file_path_html", file_path_html);
    py::Ref scripts_js = py::str("scripts.js");
    py::Ref file_path_js = py::call_method(os_path.get(), "join", {base_path.get(), scripts_js.get()});
    bind(module, "file_path_js", file_path_js);

    // The page is read once. One that already lists the strategy is left
    // alone, so every start of the host may import the installer; an
    // unreadable one is reported as the edit reports its errors.
    py::Ref anchor = py::str(norvessa_anchor);
    reporting_errors([&] {
        const Lines lines = read_lines(file_path_html.get());
        if (!lists_the_strategy(lines))
            insert_into(lines, file_path_html.get(), option.get(), anchor.get(), Insertion::after_line);
    });
}

struct InstallerModule {
    static constexpr const char* name = module_name;
    static constexpr const char* doc =
        "Importing this module adds the Zellmar V2 option to the host's strategy list in index.html.";
    using State = py::NoState;
    static void exec(PyObject* module, State&) { install(module); }
};

}  // namespace
}  // namespace installer

PyMODINIT_FUNC PyInit_Add_strategy_Zellmar_V2() { return py::init_module<installer::InstallerModule>(); }
