"""The installer's five editing operations, run against the native module and
the plain rendering alike: insertion after an anchor, block removal, how a
rewrite reaches the disk, and the callables' surface."""

import gc
import inspect
import os
import stat
import sys
import tempfile
import traceback
import weakref

import pytest

from pages import default_encoding, platform, read_error

MODULE = "Add_strategy_Zellmar_V2"


@pytest.fixture(params=["native", "plain"])
def installer(request):
    return request.getfixturevalue(f"{request.param}_installer")


@pytest.fixture
def page(tmp_path):
    def make(content, name="page.html"):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return path
    return make


# ---- Insertion ------------------------------------------------------------

NEW = "\nNEW\n"

INSERTIONS = [
    # (operation, file before, code_to_add, target_line, file after)
    pytest.param("add_code_after_line", "a\nANCHOR\nb\n", NEW, "ANCHOR", "a\nANCHOR\nNEW\nb\n", id="line-middle"),
    pytest.param("add_code_after_line", "a\nANCHOR", NEW, "ANCHOR", "a\nANCHOR\nNEW\n", id="line-last-no-break"),
    pytest.param("add_code_after_line", "ANCHOR 1\nANCHOR 2\n", NEW, "ANCHOR", "ANCHOR 1\nNEW\nANCHOR 2\n",
                 id="line-two-anchors"),
    pytest.param("add_code_after_line", "a\nANCHOR\nb\n", "", "ANCHOR", "a\nANCHORb\n", id="line-empty-code"),
    pytest.param("add_code_after_line", "xANCHORx\n", NEW, "ANCHOR", "xANCHORx\nNEW\n", id="line-substring"),
    pytest.param("add_code_after_line", b"a\r\nANCHOR\r\nb\r\n", NEW, "ANCHOR", "a\nANCHOR\nNEW\nb\n",
                 id="line-crlf-input"),
    pytest.param("add_code_after_line", b"a\rANCHOR\rb", NEW, "ANCHOR", "a\nANCHOR\nNEW\nb", id="line-lone-cr"),
    pytest.param("add_code_after_line", "ANCHOR\n", "\nX\nY\n", "ANCHOR\n", "ANCHOR\nX\nY\n",
                 id="line-target-holds-break"),
    pytest.param("add_code_after_two_lines", "ANCHOR\nnext\nafter\n", "NEW\n", "ANCHOR", "ANCHOR\nnext\nNEW\nafter\n",
                 id="two-middle"),
    pytest.param("add_code_after_two_lines", "a\nANCHOR\n", "NEW\n", "ANCHOR", "a\nANCHOR\nNEW\n", id="two-last"),
    pytest.param("add_code_after_two_lines", "ANCHOR", "NEW\n", "ANCHOR", "ANCHORNEW\n", id="two-last-no-break"),
    pytest.param("add_code_after_two_lines", "ANCHOR\nANCHOR\nANCHOR\n", "NEW\n", "ANCHOR",
                 "ANCHOR\nANCHOR\nNEW\nANCHOR\n", id="two-anchors-in-a-row"),
    pytest.param("add_code_after_three_lines", "ANCHOR\n1\n2\n3\n4\n", "NEW\n", "ANCHOR", "ANCHOR\n1\n2\n3\nNEW\n4\n",
                 id="three-middle"),
    pytest.param("add_code_after_three_lines", "ANCHOR\n1\n2\n3", "NEW\n", "ANCHOR", "ANCHOR\n1\n2\n3NEW\n",
                 id="three-exactly-three-no-break"),
    pytest.param("add_code_after_three_lines", "ANCHOR\n1\n2\n", "NEW\n", "ANCHOR", "ANCHOR\nNEW\n1\n2\n",
                 id="three-only-two-follow"),
    pytest.param("add_code_after_three_lines", "ANCHOR\nANCHOR\n2\n3\n", "NEW\n", "ANCHOR",
                 "ANCHOR\nANCHOR\n2\n3\nNEW\n", id="three-anchor-among-moved"),
]


@pytest.mark.parametrize("operation, before, code, target, after", INSERTIONS)
def test_insertion(installer, page, capsys, operation, before, code, target, after):
    path = page(before)
    getattr(installer, operation)(str(path), code, target)
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == platform(after)


NOT_FOUND = [
    pytest.param("add_code_after_line", "a\nANCHOR\n", "ANCHOR ", id="blank-not-trimmed"),
    pytest.param("add_code_after_line", "a\nanchor\n", "ANCHOR", id="case-sensitive"),
    pytest.param("add_code_after_two_lines", "", "ANCHOR", id="empty-file"),
    pytest.param("add_code_after_three_lines", b"a\r\nb\r\n", "ANCHOR", id="crlf-not-rewritten"),
]


@pytest.mark.parametrize("operation, before, target", NOT_FOUND)
def test_anchor_not_found_leaves_file_alone(installer, page, capsys, operation, before, target):
    path = page(before)
    os.utime(path, (1_000_000, 1_000_000))
    getattr(installer, operation)(str(path), NEW, target)
    assert capsys.readouterr().out == f"Target line '{target}' not found in file. Code not added.\n"
    assert path.read_bytes() == (before if isinstance(before, bytes) else before.encode())
    assert os.stat(path).st_mtime == 1_000_000


def test_second_insertion_lands_above_the_first(installer, page):
    path = page("ANCHOR\nb\n")
    installer.add_code_after_line(str(path), "\nONE\n", "ANCHOR")
    installer.add_code_after_line(str(path), "\nTWO\n", "ANCHOR")
    installer.add_code_after_line(str(path), "\nTWO\n", "ANCHOR")
    assert path.read_bytes() == platform("ANCHOR\nTWO\nTWO\nONE\nb\n")


def test_keywords_and_path_objects(installer, page):
    path = page("ANCHOR\n")
    installer.add_code_after_two_lines(target_line="ANCHOR", file_path=path, code_to_add="X\n")
    assert path.read_bytes() == platform("ANCHOR\nX\n")


class RaisingPath:
    def __init__(self, exc):
        self.exc = exc

    def __fspath__(self):
        raise self.exc


@pytest.mark.parametrize("operation", ["add_code_after_line", "add_code_after_two_lines",
                                       "add_code_after_three_lines"])
@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3)], ids=["interrupt", "exit"])
def test_insertion_lets_interrupts_through(installer, capsys, operation, exc):
    with pytest.raises(type(exc)):
        getattr(installer, operation)(RaisingPath(exc), NEW, "ANCHOR")
    assert capsys.readouterr().out == ""


def unencodable():
    """A text the default encoding cannot write, with its error message."""
    text = "\n\ud800\n"
    with tempfile.TemporaryFile("w") as scratch:
        try:
            scratch.write(text)
        except UnicodeEncodeError as exc:
            return text, str(exc)
    pytest.skip("the default encoding writes lone surrogates")


def refused_write(code):
    """What a text file's own write() says to a `code_to_add` that is no str."""
    with tempfile.TemporaryFile("w") as scratch:
        with pytest.raises(TypeError) as info:
            scratch.write(code)
    return f"An error occurred: {info.value}"


def opened(path):
    return f"An error occurred: {read_error(path)}"


INSERTION_ERRORS = [
    # (file before or None for missing, code_to_add, target_line, expected line given the path)
    pytest.param(None, NEW, "ANCHOR", opened, id="missing-file"),
    pytest.param(b"ANCHOR \x81\xff\n", NEW, "ANCHOR", opened, id="undecodable"),
    pytest.param("ANCHOR\n", NEW, 5,
                 lambda p: "An error occurred: 'in <string>' requires string as left operand, not int",
                 id="target-not-text"),
    pytest.param("", NEW, 5, lambda p: "Target line '5' not found in file. Code not added.",
                 id="target-not-text-empty-file"),
    pytest.param("ANCHOR\n", 7, "ANCHOR", lambda p: refused_write(7), id="code-not-text"),
    pytest.param("ANCHOR\n", None, "ANCHOR", lambda p: refused_write(None), id="code-none"),
    pytest.param("other\n", 7, "ANCHOR", lambda p: "Target line 'ANCHOR' not found in file. Code not added.",
                 id="code-not-text-not-found"),
    pytest.param("ANCHOR\n", "unencodable", "ANCHOR", lambda p: f"An error occurred: {unencodable()[1]}",
                 id="code-not-encodable"),
]


@pytest.mark.parametrize("operation", ["add_code_after_line", "add_code_after_three_lines"])
@pytest.mark.parametrize("before, code, target, message", INSERTION_ERRORS)
def test_insertion_reports_errors(installer, tmp_path, capsys, operation, before, code, target, message):
    path = tmp_path / "page.html"
    if before is not None:
        path.write_bytes(before if isinstance(before, bytes) else before.encode())
    if code == "unencodable":
        code = unencodable()[0]
    original = path.read_bytes() if before is not None else None

    assert getattr(installer, operation)(str(path), code, target) is None

    assert capsys.readouterr().out == message(str(path)) + "\n"
    assert (path.read_bytes() if path.exists() else None) == original
    assert sorted(os.listdir(tmp_path)) == (["page.html"] if before is not None else [])


def test_insertion_reports_error_of_the_path_object(installer, capsys):
    installer.add_code_after_two_lines(RaisingPath(OSError("no such drive")), NEW, "ANCHOR")
    assert capsys.readouterr().out == "An error occurred: no such drive\n"


def test_messages_go_to_the_current_stdout(installer, page, monkeypatch, capsys):
    path = page("a\n")
    monkeypatch.setattr(sys, "stdout", None)  # a windowed host has no console
    installer.add_code_after_line(str(path), NEW, "ANCHOR")
    installer.add_code_after_line(str(path) + ".missing", NEW, "ANCHOR")
    monkeypatch.undo()
    assert capsys.readouterr().out == ""


# ---- Block removal ----------------------------------------------------------

REMOVALS = [
    # (operation, file before, start markers, file after)
    pytest.param("html", "a\n<div id=m>\nbody\n</div>\nkeep\n", ["id=m"], "a\nkeep\n", id="html-block"),
    pytest.param("html", "<div m></div>\nkeep\n", ["m>"], "keep\n", id="html-one-line-block"),
    pytest.param("html", "<!-- m -->\nkeep\n", ["m"], "keep\n", id="marker-without-tokens"),
    pytest.param("html", "</div><div m>\nkeep\n", ["m"], "keep\n", id="html-close-before-open"),
    pytest.param("html", "m </div></div>\nkeep\n", ["m"], "keep\n", id="html-negative-on-marker"),
    pytest.param("html", "<div m1>\n<div m2>\n</div>\nmid\n</div>\n", ["m1", "m2"], "mid\n</div>\n",
                 id="html-nested-marker-restarts"),
    pytest.param("html", "<div m>\n</div></div>\nx\n<div m>\ninner\n</div>\nend\n", ["m"], "x\nend\n",
                 id="html-negative-does-not-carry"),
    pytest.param("html", "<nav class=navbar>\nkeep\n", ["nav"], "keep\n", id="marker-inside-word"),
    pytest.param("html", "keep\n<div m>\n</div>\nlast", ["x", "m"], "keep\nlast", id="last-line-no-break"),
    pytest.param("html", b"a\r\n<div m>\r\n</div>\r\nb\r\n", [], "a\n<div m>\n</div>\nb\n", id="no-markers-rewrites"),
    pytest.param("html", "", ["m"], "", id="empty-file"),
    pytest.param("html", "<div m>\n{\nkeep\n", ["m"], None, id="html-ignores-braces"),
    pytest.param("js", "function m() {\n  body;\n}\nkeep\n", ["m("], "keep\n", id="js-block"),
    pytest.param("js", "m {\n  s = '}';\n  more\n}\nkeep\n", ["m {"], "  more\n}\nkeep\n", id="js-brace-in-string"),
    pytest.param("js", "m {\n<div>\n}\nkeep\n", ("m",), "keep\n", id="js-ignores-divs"),
    # The markers are tested line by line, in order, up to the first hit: none on an empty file.
    pytest.param("html", "", [0], "", id="empty-file-tests-no-marker"),
    pytest.param("html", "", 5, "", id="empty-file-iterates-no-markers"),
    pytest.param("html", b"<div M></div></div>", ["", 0], "", id="first-hit-ends-the-test"),
    pytest.param("js", b"M = {\r", ["", 1], None, id="open-block-before-any-bad-marker"),
]

OPERATIONS = {"html": "delete_blocks_from_html_file", "js": "delete_blocks_from_js_file"}


@pytest.mark.parametrize("kind, before, markers, after", REMOVALS)
def test_block_removal(installer, page, capsys, kind, before, markers, after):
    path = page(before)
    if after is None:
        with pytest.raises(ValueError):
            getattr(installer, OPERATIONS[kind])(str(path), markers)
        return
    assert getattr(installer, OPERATIONS[kind])(str(path), markers) is None
    assert path.read_bytes() == platform(after)
    assert capsys.readouterr().out == ""


OPEN_BLOCKS = [
    pytest.param("html", b"a\r\n<div m>\r\nbody\r\n", 2, id="html-unclosed"),
    pytest.param("html", b"<div m1>\n</div>\n<div m2>\n<div>\n</div>\n", 3, id="html-reopened-by-marker"),
    pytest.param("js", b"x\nm {\n {\n}\n", 2, id="js-unclosed"),
]


@pytest.mark.parametrize("kind, before, line", OPEN_BLOCKS)
def test_open_block_leaves_file_unchanged(installer, page, kind, before, line):
    path = page(before)
    with pytest.raises(ValueError, match=rf"\bline {line}\b"):
        getattr(installer, OPERATIONS[kind])(str(path), ["m"])
    assert path.read_bytes() == before


@pytest.mark.parametrize("before, markers, error", [
    pytest.param(None, ["m"], FileNotFoundError, id="missing-file"),
    pytest.param(b"m \x81\xff\n", ["m"], UnicodeDecodeError, id="undecodable"),
    pytest.param(b"a\nm\n", ["m", 5], TypeError, id="marker-not-text"),
    pytest.param(b"a\n", 5, TypeError, id="markers-not-iterable"),
])
@pytest.mark.parametrize("kind", ["html", "js"])
def test_removal_raises(installer, tmp_path, kind, before, markers, error):
    path = tmp_path / "file"
    if before is not None:
        path.write_bytes(before)
    with pytest.raises(error):
        getattr(installer, OPERATIONS[kind])(str(path), markers)
    assert (path.read_bytes() if path.exists() else None) == before


# ---- How a rewrite reaches the disk -----------------------------------------

def edit_with(installer, kind, path):
    """One rewrite by either family: an insertion below ANCHOR or the removal of its line."""
    if kind == "insert":
        installer.add_code_after_line(str(path), NEW, "ANCHOR")
    else:
        installer.delete_blocks_from_html_file(str(path), ["ANCHOR"])


EDITS = ["insert", "remove"]


@pytest.mark.parametrize("kind", EDITS)
def test_failed_replace_keeps_old_content(installer, page, monkeypatch, capsys, kind):
    path = page("ANCHOR\nb\n")

    def refuse(src, dst):
        raise PermissionError(13, "Access is denied", str(dst))

    monkeypatch.setattr(os, "replace", refuse)
    if kind == "insert":
        edit_with(installer, kind, path)
        assert capsys.readouterr().out == f"An error occurred: [Errno 13] Access is denied: {str(path)!r}\n"
    else:
        with pytest.raises(PermissionError):
            edit_with(installer, kind, path)
    assert path.read_bytes() == b"ANCHOR\nb\n"
    assert os.listdir(path.parent) == [path.name]


@pytest.mark.skipif(os.name == "nt", reason="POSIX permission bits")
@pytest.mark.parametrize("kind", EDITS)
def test_rewrite_keeps_permission_bits(installer, page, kind):
    path = page("ANCHOR\nb\n")
    os.chmod(path, 0o654)
    edit_with(installer, kind, path)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o654
    assert path.read_bytes() != b"ANCHOR\nb\n"


@pytest.mark.parametrize("kind", EDITS)
def test_folder_without_new_files_is_written_in_place(installer, page, monkeypatch, kind):
    path = page("ANCHOR\nb\n")
    before = os.stat(path)

    def refuse(*args, **kwargs):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(tempfile, "mkstemp", refuse)
    edit_with(installer, kind, path)
    after = os.stat(path)
    assert (after.st_ino, after.st_dev) == (before.st_ino, before.st_dev)
    assert path.read_bytes() == platform("ANCHOR\nNEW\nb\n" if kind == "insert" else "b\n")


@pytest.mark.parametrize("kind", EDITS)
def test_link_is_written_through(installer, tmp_path, kind):
    real = tmp_path / "real"
    real.mkdir()
    (real / "page.html").write_bytes(b"ANCHOR\nb\n")
    link = tmp_path / "page.html"
    try:
        link.symlink_to(real / "page.html")
    except OSError:
        pytest.skip("no symbolic links here")
    if not link.is_symlink():
        pytest.skip("symlink_to made no link (Wine makes none)")
    edit_with(installer, kind, link)
    assert link.is_symlink()
    assert (real / "page.html").read_bytes() == platform("ANCHOR\nNEW\nb\n" if kind == "insert" else "b\n")


# Every character here is in cp1252, the host's default encoding on Windows, and
# in UTF-8, with other bytes in each.
BEYOND_ASCII = "<p>caf\u00e9 \u2013 5 \u20ac</p>\nANCHOR na\u00efve\n\u00bbend\u00ab\n"


@pytest.mark.parametrize("kind", EDITS)
def test_page_beyond_ascii_keeps_the_default_encoding(installer, page, capsys, kind):
    path = page(BEYOND_ASCII.encode(default_encoding()))
    edit_with(installer, kind, path)
    assert capsys.readouterr().out == ""
    after = ("<p>caf\u00e9 \u2013 5 \u20ac</p>\nANCHOR na\u00efve\nNEW\n\u00bbend\u00ab\n" if kind == "insert"
             else "<p>caf\u00e9 \u2013 5 \u20ac</p>\n\u00bbend\u00ab\n")
    assert path.read_bytes() == platform(after)


@pytest.mark.parametrize("kind", EDITS)
def test_read_only_file_is_refused(installer, page, capsys, kind):
    path = page("ANCHOR\nb\n")
    os.chmod(path, stat.S_IREAD)  # on Windows: the read-only attribute
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_APPEND))
    except PermissionError:
        pass
    else:
        pytest.skip("read-only files are writable here (root, or Wine run by root)")
    if kind == "insert":
        edit_with(installer, kind, path)
        assert capsys.readouterr().out.startswith("An error occurred: [Errno 13]")
    else:
        with pytest.raises(PermissionError):
            edit_with(installer, kind, path)
    assert path.read_bytes() == b"ANCHOR\nb\n"


# ---- Surface of the native module -------------------------------------------

# Same-signature defs: what the interpreter says for a bad call to each.
def add_code_after_line(file_path, code_to_add, target_line): pass
def add_code_after_two_lines(file_path, code_to_add, target_line): pass
def add_code_after_three_lines(file_path, code_to_add, target_line): pass
def delete_blocks_from_html_file(file_path, start_markers): pass
def delete_blocks_from_js_file(file_path, start_markers): pass


REFERENCES = [add_code_after_line, add_code_after_two_lines, add_code_after_three_lines,
              delete_blocks_from_html_file, delete_blocks_from_js_file]


def test_namespace_order(native_installer):
    names = [n for n in vars(native_installer) if not n.startswith("__")]
    assert names == ["os", "sys"] + [f.__name__ for f in REFERENCES] + [
        "code1", "base_path", "file_path_html", "file_path_js"]
    assert native_installer.os is os and native_installer.sys is sys


@pytest.mark.parametrize("reference", REFERENCES, ids=lambda f: f.__name__)
def test_callable_surface(native_installer, plain_installer, reference):
    function = getattr(native_installer, reference.__name__)
    assert (function.__name__, function.__qualname__, function.__module__) == (
        reference.__name__, reference.__name__, MODULE)
    assert inspect.signature(function) == inspect.signature(reference)
    assert function.__doc__ == getattr(plain_installer, reference.__name__).__doc__


def test_removal_error_names_the_callable(native_installer, tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        native_installer.delete_blocks_from_js_file(str(tmp_path / "missing.js"), ["m"])
    names = [entry.name for entry in traceback.extract_tb(info.value.__traceback__)]
    assert names[-1] == f"{MODULE}.delete_blocks_from_js_file"


class Markers(list):
    pass


class FilePath:
    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("content", [b"ANCHOR\n<div m>\n</div>\n", b"<div m>\n"], ids=["edits", "fails"])
def test_arguments_are_released(native_installer, page, capsys, content):
    path = page(content)
    file_path, markers = FilePath(path), Markers(["m"])
    refs = [weakref.ref(file_path), weakref.ref(markers)]
    native_installer.add_code_after_line(file_path, NEW, "ANCHOR")
    native_installer.add_code_after_line(FilePath(str(path) + ".missing"), NEW, "ANCHOR")
    try:
        native_installer.delete_blocks_from_html_file(file_path, markers)
    except ValueError:
        pass
    del file_path, markers
    gc.collect()
    assert [ref() for ref in refs] == [None, None]
