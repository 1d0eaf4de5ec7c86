"""The native code's rooms, lowest first: every `#include "..."` names a file
of its own room or of one the room stands on, never one above it or beside
it, and no room includes anything of tests/ or build/."""

import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Each room and the rooms it stands on, lowest first; a room lists only rooms
# above it in this table.
ROOMS = {
    "rules": (),  # the rules in plain C++, which never see a PyObject
    "core": (),  # the Python boundary every module builds on
    "convert": ("rules", "core"),  # the rules' values read from Python values
    "strategy": ("convert", "rules", "core"),  # Zellmar_V2
    "exact": ("convert", "rules", "core"),  # zellmar_analysis._exact
    "installer": ("core",),  # Add_strategy_Zellmar_V2
    "tests/native": ("exact", "convert", "rules", "core"),  # the test helper, never shipped
}

SOURCES = ("*.cpp", "*.hpp", "*.h")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)

if not (ROOT / "rules").is_dir():
    pytest.skip("the native sources are not beside the tests (an installed wheel's run)", allow_module_level=True)


def room_of(path):
    """The room a repository path (posix, relative) lies in, or None."""
    return max((room for room in ROOMS if path == room or path.startswith(room + "/")), key=len, default=None)


def climbs(root):
    """(file, line, included) for every quoted include that leaves the order."""
    found = []
    for room, below in ROOMS.items():
        for pattern in SOURCES:
            for file in sorted((root / room).rglob(pattern)):
                name = file.relative_to(root).as_posix()
                if room_of(name) != room:
                    continue  # a file of a room nested inside this one
                text = file.read_text(encoding="utf-8")
                for match in QUOTED.finditer(text):
                    included = match.group(1)
                    target = room_of(included)
                    line = text.count("\n", 0, match.start()) + 1
                    if target not in (room, *below) or not (root / included).is_file():
                        found.append((name, line, included))
    return found


def test_each_room_stands_only_on_rooms_below_it():
    order = list(ROOMS)
    assert [(room, low) for room, lows in ROOMS.items() for low in lows if order.index(low) >= order.index(room)] == []


def test_no_include_climbs_the_house():
    assert climbs(ROOT) == []


def test_every_native_source_lies_in_a_room():
    folders = [top for top in ROOT.iterdir()
               if top.is_dir() and not top.name.startswith(".") and top.name.split("-")[0] != "build"]
    loose = [name for top in folders for pattern in SOURCES for file in top.rglob(pattern)
             if room_of(name := file.relative_to(ROOT).as_posix()) is None]
    assert loose == []


# The check itself on a small tree: one including file per row.
@pytest.mark.parametrize(("file", "included", "flagged"), [
    pytest.param("exact/module.cpp", "convert/session.hpp", False, id="exact-on-convert"),
    pytest.param("strategy/session.cpp", "strategy/values.hpp", False, id="own-room"),
    pytest.param("tests/native/helper.cpp", "exact/chain.hpp", False, id="test-helper-on-exact"),
    pytest.param("exact/module.cpp", "strategy/values.hpp", True, id="exact-beside-strategy"),
    pytest.param("rules/engine.cpp", "core/py.hpp", True, id="rules-beside-core"),
    pytest.param("convert/session.hpp", "exact/chain.hpp", True, id="convert-up-to-exact"),
    pytest.param("core/py.hpp", "convert/session.hpp", True, id="core-up-to-convert"),
    pytest.param("exact/module.cpp", "tests/native/helper.hpp", True, id="into-tests"),
    pytest.param("exact/module.cpp", "build/config.hpp", True, id="into-build"),
    pytest.param("exact/module.cpp", "exact/gone.hpp", True, id="no-such-file"),
])
def test_the_check_flags_what_climbs(tmp_path, file, included, flagged):
    for name in (file, included):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        if name != "exact/gone.hpp":
            (tmp_path / name).touch()
    (tmp_path / file).write_text(f'// a source\n#include <vector>\n#include "{included}"\n', encoding="utf-8")
    assert climbs(tmp_path) == ([(file, 3, included)] if flagged else [])
