import importlib
import importlib.util
import os
import pathlib
import shutil
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The in-place native build first, then the stand-in host, the plain rendering and the fakes.
# ZELLMAR_TEST_INSTALLED tests the installed wheel instead (the Windows run, cibuildwheel):
# no development tree on the path, whatever the ini file put there.
DEV_TREES = ("build/inplace", "build")
if os.environ.get("ZELLMAR_TEST_INSTALLED"):
    dev_paths = {os.path.normcase(ROOT / folder) for folder in DEV_TREES}
    sys.path[:] = [p for p in sys.path if os.path.normcase(os.path.abspath(p)) not in dev_paths]
    DEV_TREES = ()
for folder in reversed((*DEV_TREES, "host", "bench", "tests")):
    path = ROOT / folder
    if path.is_dir() and str(path) not in sys.path:
        sys.path.insert(0, str(path))

# Another build of the modules (the sanitizer tree) in place of build/inplace.
if os.environ.get("ZELLMAR_INPLACE"):
    inplace = str(pathlib.Path(os.environ["ZELLMAR_INPLACE"]).resolve())
    sys.path[:] = [p for p in sys.path if p not in (inplace, str(ROOT / "build/inplace"))]
    sys.path.insert(0, inplace)

from fakes import Host  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "native_only: the check holds for the native module only")


def import_native():
    return importlib.import_module("Zellmar_V2")


@pytest.fixture(params=["plain", "native"])
def strategy(request):
    if request.param == "plain":
        if request.node.get_closest_marker("native_only"):
            pytest.skip("the plain rendering has no native traceback entries")
        return importlib.import_module("zellmar_plain")
    return import_native()


@pytest.fixture
def native():
    return import_native()


@pytest.fixture
def plain():
    return importlib.import_module("zellmar_plain")


@pytest.fixture
def host(strategy, monkeypatch):
    return Host(strategy, monkeypatch)


INSTALLER = "Add_strategy_Zellmar_V2"


@pytest.fixture(scope="session")
def built_installer():
    """The path of the built installer module's file."""
    spec = importlib.util.find_spec(INSTALLER)
    assert spec is not None and spec.origin and os.path.isfile(spec.origin), f"{INSTALLER} is not built"
    return spec.origin


@pytest.fixture(scope="session")
def native_installer(built_installer, tmp_path_factory):
    """The built installer module, loaded from a folder without a page: importing
    it runs the install against its own folder, so no real index.html is touched."""
    copy = tmp_path_factory.mktemp("native_installer") / os.path.basename(built_installer)
    shutil.copy2(built_installer, copy)
    spec = importlib.util.spec_from_file_location(INSTALLER, copy)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def plain_installer():
    return importlib.import_module("installer_plain")
