"""Each stub (.pyi) against the module it describes, as the interpreter has it:
the same callables with the same parameters, and the same other names."""

import ast
import importlib
import inspect
import pathlib
import sys
from importlib import metadata

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# module: its stub in the sources (an installed wheel has it beside the module)
STUBS = {
    "Zellmar_V2": "strategy/Zellmar_V2.pyi",
    "Add_strategy_Zellmar_V2": "installer/Add_strategy_Zellmar_V2.pyi",
    "zellmar_analysis._exact": "zellmar_analysis/_exact.pyi",
}


def declared(stub):
    """The stub's functions with their (parameter, kind) lists, and its other public names."""
    functions, names = {}, set()
    for node in ast.parse(stub).body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            functions[node.name] = (
                [(p.arg, "POSITIONAL_ONLY") for p in a.posonlyargs]
                + [(p.arg, "POSITIONAL_OR_KEYWORD") for p in a.args]
                + ([(a.vararg.arg, "VAR_POSITIONAL")] if a.vararg else [])
                + [(p.arg, "KEYWORD_ONLY") for p in a.kwonlyargs]
                + ([(a.kwarg.arg, "VAR_KEYWORD")] if a.kwarg else []))
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Import | ast.ImportFrom):
            # Only `import x as x` re-exports a name.
            names.update(alias.asname for alias in node.names if alias.asname == alias.name.rpartition(".")[2])
    return functions, {name for name in names if not name.startswith("_")}


def present(module):
    """The module's own callables with their parameters, and its other public names."""
    functions, names = {}, set()
    for name, value in vars(module).items():
        if name.startswith("_"):
            continue
        if inspect.isbuiltin(value) and getattr(value, "__self__", None) is module:
            functions[name] = [(p.name, p.kind.name) for p in inspect.signature(value).parameters.values()]
        else:
            names.add(name)
    return functions, names


@pytest.fixture
def described(request):
    """(module, the text of its stub)."""
    name = request.param
    if name == "Add_strategy_Zellmar_V2":
        # Imported from a folder of its own: importing it edits the page beside it.
        module, origin = request.getfixturevalue("native_installer"), request.getfixturevalue("built_installer")
    else:
        module = importlib.import_module(name)
        origin = module.__file__
    beside = pathlib.Path(origin).parent
    for path in (beside / f"{name}-stubs" / "__init__.pyi", beside / (name.rpartition(".")[2] + ".pyi"),
                 ROOT / STUBS[name]):
        if path.is_file():
            return module, path.read_text(encoding="utf-8")
    pytest.skip(f"no stub of {name} here")


@pytest.mark.parametrize("described", list(STUBS), indirect=True)
def test_stub_matches_the_module(described):
    module, stub = described
    assert declared(stub) == present(module)


# A call that breaks each stub's signature, and how the type checker then names the callable.
TYPED_USE = """
import Add_strategy_Zellmar_V2
import Zellmar_V2

Zellmar_V2.Zellmar_V2_Percentage()
Add_strategy_Zellmar_V2.no_such_name
"""


def test_type_checkers_find_the_stubs_of_the_installed_wheel(tmp_path):
    api = pytest.importorskip("mypy.api", reason="mypy is not installed here")
    try:
        files = {str(f).replace("\\", "/") for f in metadata.files("zellmar-v2") or ()}
    except metadata.PackageNotFoundError:
        pytest.skip("zellmar-v2 is not installed here")
    assert {"Zellmar_V2-stubs/__init__.pyi", "Add_strategy_Zellmar_V2-stubs/__init__.pyi"} <= files
    script = tmp_path / "use.py"
    script.write_text(TYPED_USE, encoding="utf-8")
    out, _, status = api.run([str(script), "--python-executable", sys.executable, "--no-incremental",
                              "--cache-dir", str(tmp_path / "cache"), "--no-error-summary"])
    # Found, each module's stub judges the use: a missing argument, a name it does not declare.
    assert status == 1 and "Cannot find implementation or library stub" not in out
    assert 'Missing positional arguments' in out and '"Zellmar_V2_Percentage"' in out
    assert 'Module has no attribute "no_such_name"' in out
