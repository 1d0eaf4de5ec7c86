"""The README's samples are real outputs. Each ```console block holds one
command (a trailing backslash continues it) and what it prints; this runs the
command and compares. In an output, a line "..." stands for any number of
lines and a date dd/mm/yyyy for any date: the demo's clock starts at the real
moment."""

import io
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest

from zellmar_analysis import cli

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
DATE = re.compile(r"\d\d/\d\d/\d\d\d\d")


def console_blocks(text):
    """(command, expected output lines) of every console block, in order."""
    blocks = []
    for body in re.findall(r"^```console\n(.*?)^```$", text, re.M | re.S):
        lines = body.splitlines()
        command = lines.pop(0)
        assert command.startswith("$ "), command
        command = command[2:]
        while command.endswith("\\"):
            command = command[:-1] + lines.pop(0).lstrip()
        blocks.append((command, lines))
    return blocks


def matches(expected, actual):
    actual = actual.replace(os.sep, "/")  # the demo's paths as the README writes them
    pattern = ""
    for line in expected:
        if line == "...":
            pattern += r"(?:.*\n)*?"
        else:
            pattern += DATE.sub(lambda _: DATE.pattern, re.escape(line)) + r"\n"
    return re.fullmatch(pattern, actual) is not None


def analysis(argv):
    out, err = io.StringIO(), io.StringIO()
    status = cli.main(argv, out=out, err=err)
    assert (status, err.getvalue()) == (0, "")
    return out.getvalue()


def demo(argv, monkeypatch, capsys):
    import Zellmar_V2

    import play

    # The demo binds the stand-in host and its clock into the strategy; undone after the test.
    for name in ("time", "datetime", "Velotto", "Live_Graph"):
        monkeypatch.setattr(Zellmar_V2, name, getattr(Zellmar_V2, name))
    capsys.readouterr()
    play.main(argv)
    return capsys.readouterr().out


def with_stand_in_host(argv):
    # As the README's command from a checkout: host/ first, then what this run imports from.
    host = pathlib.Path(__file__).resolve().parent.parent / "host"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(host), *sys.path]))
    done = subprocess.run([sys.executable, *argv], capture_output=True, text=True, env=env, check=True)
    return done.stdout


BLOCKS = console_blocks(README.read_text(encoding="utf-8")) if README.is_file() else []


@pytest.mark.skipif(not README.is_file(), reason="the README is not beside the tests")
@pytest.mark.parametrize("command, expected", BLOCKS, ids=[c.split(" --")[0][:40] for c, _ in BLOCKS])
def test_readme_sample_is_what_the_command_prints(command, expected, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)  # charts and the demo's out/ land here
    words = shlex.split(command)
    if "--chart" in words:
        pytest.importorskip("matplotlib")
    if words[0] == "zellmar-analysis":
        actual = analysis(words[1:])
    elif words[:2] == ["bash", "demo.sh"]:
        pytest.importorskip("matplotlib")
        monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
        actual = demo(words[2:], monkeypatch, capsys)
    elif words[:2] == ["PYTHONPATH=host", ".venv/bin/python"]:
        actual = with_stand_in_host(words[2:])
    else:
        raise AssertionError(f"the README shows a command this test cannot run: {command}")
    assert matches(expected, actual), "\n".join(expected) + "\n\n---- printed ----\n" + actual
