"""The package's modules import one another without a circle: each stands on the ones below it.
An import under `if TYPE_CHECKING:` is for type checkers alone and does not count."""

import ast
import pathlib
import textwrap

import pytest

import zellmar_analysis

PACKAGE = "zellmar_analysis"


def _type_checking(test: ast.expr) -> bool:
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING")


def _imports(tree: ast.AST, modules: set[str], package: str) -> set[str]:
    """The package's modules a module's source imports, at its top or in a function, but for type checkers."""
    found = set()
    stack = [tree]
    while stack:
        node = stack.pop()
        if isinstance(node, ast.If) and _type_checking(node.test):
            stack.extend(node.orelse)
            continue
        if isinstance(node, ast.ImportFrom):
            base = (node.module or "") if node.level == 0 else ".".join(filter(None, [package, node.module]))
            if base == package:
                found |= {alias.name if alias.name in modules else "__init__" for alias in node.names}
            elif base.startswith(package + "."):
                found.add(base.split(".")[1])
        elif isinstance(node, ast.Import):
            found |= {alias.name.split(".")[1] if "." in alias.name else "__init__"
                      for alias in node.names if alias.name.split(".")[0] == package}
        stack.extend(ast.iter_child_nodes(node))
    return found & (modules | {"__init__"})


def import_graph(folder: pathlib.Path, package: str = PACKAGE) -> dict[str, set[str]]:
    """Each module of the package (its file's stem; __init__ for the package itself) and the modules it imports."""
    files = {path.stem: path for path in folder.glob("*.py")}
    names = {stem for stem in files if stem != "__init__"} | {path.name.split(".")[0] for path in folder.iterdir()
                                                              if path.suffix in (".so", ".pyd", ".pyi")}
    return {stem: _imports(ast.parse(path.read_text(encoding="utf-8")), names, package) - {stem}
            for stem, path in files.items()}


def circle(graph: dict[str, set[str]]) -> list[str] | None:
    """One circle of imports, as the modules along it, or None."""
    state: dict[str, str] = {}
    path: list[str] = []

    def visit(module: str) -> list[str] | None:
        state[module] = "open"
        path.append(module)
        for imported in sorted(graph.get(module, ())):
            if state.get(imported) == "open":
                return path[path.index(imported):] + [imported]
            if imported not in state and (found := visit(imported)) is not None:
                return found
        state[module] = "done"
        path.pop()
        return None

    for module in sorted(graph):
        if module not in state and (found := visit(module)) is not None:
            return found
    return None


def test_the_package_imports_no_circle():
    graph = import_graph(pathlib.Path(zellmar_analysis.__file__).parent)
    assert {"cli", "_report", "_settings", "_chain"} <= graph.keys()
    assert "_report" in graph["cli"]  # the graph sees relative imports
    assert circle(graph) is None


@pytest.mark.parametrize("sources, expected", [
    pytest.param({"a.py": "from . import b", "b.py": "from .c import f", "c.py": "from pkg import a"},
                 ["a", "b", "c", "a"], id="circle"),
    pytest.param({"a.py": "from . import b", "b.py": "def f():\n    from . import a"}, ["a", "b", "a"],
                 id="circle-through-a-late-import"),
    pytest.param({"a.py": "from . import b", "b.py": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n"
                                                     "    from . import a"}, None, id="type-only"),
    pytest.param({"__init__.py": "from .a import f", "a.py": "from . import b", "b.py": "import os"}, None,
                 id="none"),
])
def test_a_circle_is_found(tmp_path, sources, expected):
    for name, text in sources.items():
        (tmp_path / name).write_text(textwrap.dedent(text), encoding="utf-8")
    assert circle(import_graph(tmp_path, "pkg")) == expected
