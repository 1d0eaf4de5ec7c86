"""The callables as the host sees them: names, keywords, traceback entries."""

import sys
import traceback

import pytest

from fakes import CASINO, CURRENCY, PARAMETERS, TABLE, VERSION, Boom


@pytest.mark.parametrize("name", PARAMETERS)
def test_callables_are_named_functions(strategy, name):
    function = getattr(strategy, name)
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == strategy.__name__


def test_keywords_in_any_order_are_accepted(strategy, host):
    host.script(result_check=lambda casino, table, position: 0)
    assert strategy.scan_n_numbers(just_start=1, scan_times=2, version=VERSION, initial_balance=100.0,
                                   balance=100.0, currency=CURRENCY, table=TABLE, casino=CASINO) is None
    assert host.log.names() == ["save_last_results", "can_I_bet", "is_there_a_difference", "result_check",
                                "result_check"]


def fail(strategy, host, name, tmp_path):
    boom = Boom(name)
    host.script(can_I_bet=boom, get_base_units=boom, max_bets=boom)
    calls = {
        "read_data_from_file": lambda: strategy.read_data_from_file(str(tmp_path / "absent.txt")),
        "process_data": lambda: strategy.process_data([1]),
        "scan_n_numbers": lambda: strategy.scan_n_numbers(CASINO, TABLE, CURRENCY, 1, 1, VERSION, 1, 1),
        "Zellmar_V2_Strategy": lambda: strategy.Zellmar_V2_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 50, 1,
                                                                    "a@b", VERSION, False),
        "Zellmar_V2_Simulator": lambda: strategy.Zellmar_V2_Simulator(1, "100", 10, 50),
        "Zellmar_V2_Percentage": lambda: strategy.Zellmar_V2_Percentage(0, 100, 10, 50, "u", True),
        "Zellmar_V2_Optimal_Base_Unit": lambda: strategy.Zellmar_V2_Optimal_Base_Unit(CASINO, TABLE, CURRENCY,
                                                                                      100, 10, 50, "u"),
    }
    with pytest.raises(Exception) as excinfo:
        calls[name]()
    return excinfo


@pytest.mark.native_only
@pytest.mark.parametrize("name", PARAMETERS)
def test_failure_carries_a_traceback_entry_for_the_callable(strategy, host, tmp_path, name):
    excinfo = fail(strategy, host, name, tmp_path)
    entries = traceback.extract_tb(excinfo.tb)
    names = [entry.name for entry in entries]
    assert f"Zellmar_V2.{name}" in names
    entry = entries[names.index(f"Zellmar_V2.{name}")]
    assert entry.lineno and entry.lineno > 0
    # The C++ file, named relative to the repository, not the build machine's path.
    assert entry.filename.startswith("strategy/") and entry.filename.endswith(".cpp")
    if isinstance(excinfo.value, Boom):
        # The host's own frame is kept, below the callable's entry.
        assert names.index("operation") > names.index(f"Zellmar_V2.{name}")


# The file of a failing statement as compilers write it, the source folder the
# build passes, and the file name the traceback entry must show.
SOURCE_NAMES = [
    pytest.param("/home/dev/zellmar/strategy/frame.cpp", "/home/dev/zellmar/", "strategy/frame.cpp", id="gcc"),
    pytest.param("strategy/frame.cpp", "/home/dev/zellmar/", "strategy/frame.cpp", id="gcc-prefix-map"),
    pytest.param("strategy\\session_scan.cpp", "/src/zellmar/", "strategy/session_scan.cpp",
                 id="clang-windows-prefix-map"),
    pytest.param("C:\\a\\zellmar\\strategy\\analysis.cpp", "C:/a/zellmar/", "strategy/analysis.cpp", id="msvc"),
    pytest.param("c:\\a\\zellmar\\strategy\\frame.cpp", "C:/a/zellmar/",
                 "strategy/frame.cpp" if sys.platform == "win32" else "c:/a/zellmar/strategy/frame.cpp",
                 id="drive-letter-case"),
    pytest.param("D:\\deps\\include\\object.h", "C:/a/zellmar/", "D:/deps/include/object.h", id="outside-the-tree"),
]


@pytest.mark.parametrize("file, root, expected", SOURCE_NAMES)
def test_traceback_file_names_are_repository_relative_with_slashes(file, root, expected):
    selftest = pytest.importorskip("_zellmar_selftest")
    assert selftest.source_name(file, root) == expected


@pytest.mark.parametrize("component", ["d", "\u00e9t\u00e9"], ids=["ascii", "utf-8"])
def test_an_overlong_file_name_keeps_its_end(component):
    selftest = pytest.importorskip("_zellmar_selftest")
    file = "C:\\build\\" + "\\".join([component] * 200) + "\\frame.cpp"
    got = selftest.source_name(file, "C:/a/zellmar/")
    assert 250 <= len(got.encode()) < 260
    assert file.replace("\\", "/").endswith(got)


@pytest.mark.native_only
def test_nested_callables_each_leave_an_entry(strategy, host):
    host.script(is_there_a_difference=Boom("scan"))
    with pytest.raises(Boom) as excinfo:
        strategy.Zellmar_V2_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 50, 2, "a@b", VERSION, False)
    names = [entry.name for entry in traceback.extract_tb(excinfo.tb)]
    assert names.index("Zellmar_V2.Zellmar_V2_Strategy") < names.index("Zellmar_V2.scan_n_numbers")
