"""The command line as a player meets it: ordinary events end with one line and
their status, never a traceback (closed pipe, Ctrl-C, a chart that cannot be
written); the chart's format from its extension; the progress bar on a
terminal only; --version; help with a default for every option."""

import errno
import json
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import textwrap
import time
from fractions import Fraction
from importlib import metadata

import pytest

import zellmar_analysis as za
from fakes import run_cli
from zellmar_analysis import cli

# The test's own path, and not the folder a child starts in: from the checkout that would be
# the source package without its native part.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONSAFEPATH="1")
PLAY_PY = pathlib.Path(__file__).resolve().parent.parent / "host" / "play.py"
POSIX_SIGNALS = pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C is sent as SIGINT, which Windows lacks")

# The command in a child, with Ctrl-C as a terminal delivers it (a background job starts with
# SIGINT ignored), and a line on the file descriptor argv[1] once the command is about to run.
CHILD = textwrap.dedent("""
    import os, signal, sys
    from zellmar_analysis.cli import main
    signal.signal(signal.SIGINT, signal.default_int_handler)
    os.write(int(sys.argv[1]), b"ready\\n")
    sys.exit(main(sys.argv[2:]))
""")

LONG_ESTIMATE = ["estimate", "1", "100", "10", "50", "--sessions", "1000000000", "--seed", "1"]
# Chains of billions of states: minutes of work on every core.
LONG_PLAN = ["plan", "1000", "--chips", "0.02", "--goals", "200", "201", "--max-losses", "800", "801"]


def start(argv, **streams):
    ready, write_end = os.pipe()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(write_end), *argv], pass_fds=(write_end,),
                             env=ENV, **streams)
    os.close(write_end)
    with os.fdopen(ready, "rb") as r:
        assert r.readline() == b"ready\n"
    return child


@POSIX_SIGNALS
@pytest.mark.parametrize("argv", [LONG_ESTIMATE, LONG_PLAN], ids=["estimate", "plan"])
def test_ctrl_c_ends_with_one_line_and_status_130(argv):
    child = start(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=120)
    assert (child.returncode, out, err) == (130, "", "zellmar-analysis: interrupted\n")


@pytest.mark.parametrize("argv", [
    pytest.param([sys.executable, "-m", "zellmar_analysis", "exact", "1", "100", "10", "50"], id="exact"),
    pytest.param([sys.executable, "-m", "zellmar_analysis", "plan", "100", "--chips", "0.5", "1", "2",
                  "--goals", "5", "10", "20", "--max-losses", "10", "20", "50"], id="plan"),
    pytest.param([sys.executable, str(PLAY_PY), "--no-analysis", "--no-chart"], id="the-demo"),
])
def test_a_closed_pipe_ends_quietly(argv, tmp_path):
    # As `| head -1` that has already gone: the reading end is closed before anything is written.
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV, cwd=tmp_path)
    child.stdout.close()
    err = child.stderr.read()
    child.wait(timeout=120)
    assert (child.returncode, err) == (141, b"")


COMPARE = ("compare", "--chips", "0.5", "1", "2")
MONEY = ("--", "100", "10", "50")


@pytest.mark.parametrize("where, reason", [
    pytest.param("missing/compare.png", os.strerror(errno.ENOENT), id="missing-folder"),
    pytest.param("a-file/compare.png", os.strerror(errno.ENOTDIR), id="a-file-as-folder"),
    pytest.param("a-folder.png", None, id="a-folder-as-chart"),
])
def test_a_chart_that_cannot_be_written_gives_one_line_and_status_1(tmp_path, where, reason):
    pytest.importorskip("matplotlib")
    (tmp_path / "a-file").write_text("")
    (tmp_path / "a-folder.png").mkdir()
    path = str(tmp_path / where)
    status, _, err = run_cli(*COMPARE, "--chart", path, *MONEY)
    assert status == 1 and err.count("\n") == 1
    assert err.startswith(f"zellmar-analysis: cannot write the chart to {path}: ")
    assert reason is None or err == f"zellmar-analysis: cannot write the chart to {path}: {reason}\n"


@pytest.mark.parametrize("name, signature", [
    pytest.param("c.png", b"\x89PNG\r\n\x1a\n", id="png"),
    pytest.param("c.PNG", b"\x89PNG\r\n\x1a\n", id="png-in-capitals"),
    pytest.param("c.svg", b"<?xml", id="svg"),
    pytest.param("c.pdf", b"%PDF", id="pdf"),
])
@pytest.mark.parametrize("command", [COMPARE, ("plan", "100", "--chips", "0.5", "1", "--goals", "10",
                                               "--max-losses", "50")], ids=["compare", "plan"])
def test_the_chart_format_comes_from_the_extension(tmp_path, name, signature, command):
    pytest.importorskip("matplotlib")
    path = tmp_path / name
    money = MONEY if command[0] == "compare" else ()
    status, out, _ = run_cli(*command, "--chart", str(path), *money)
    assert status == 0 and path.read_bytes().startswith(signature)
    assert out.endswith(f"chart written to {path}\n")


def test_with_json_the_chart_is_reported_beside_the_document(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "c.svg"
    status, out, err = run_cli(*COMPARE, "--chart", str(path), "--json", *MONEY)
    assert status == 0 and json.loads(out)["best_chip"] == 0.5
    assert err == f"chart written to {path}\n"


def test_a_chart_of_another_format_is_refused_by_the_function(tmp_path):
    import zellmar_analysis as za

    with pytest.raises(ValueError, match=re.escape("must be .png, .svg or .pdf, not .jpg")):
        za.compare([1], 100, 10, 50).save_chart(tmp_path / "c.jpg")
    assert not (tmp_path / "c.jpg").exists()


@POSIX_SIGNALS
@pytest.mark.skipif(not hasattr(os, "openpty"), reason="no pseudo-terminals here")
@pytest.mark.parametrize("json_output", [False, True], ids=["table", "json"])
def test_the_progress_bar_is_drawn_on_a_terminal_but_not_for_json(json_output):
    leader, follower = os.openpty()
    child = start(LONG_ESTIMATE + (["--json"] if json_output else []), stdout=follower, stderr=follower)
    os.close(follower)
    seen, began = b"", time.monotonic()
    # The bar shows after a second; a JSON run gets three seconds to show one.
    while time.monotonic() - began < (3 if json_output else 60) and b"estimate [" not in seen:
        if select.select([leader], [], [], 0.1)[0]:
            seen += os.read(leader, 4096)
    child.send_signal(signal.SIGINT)
    while True:
        try:
            more = os.read(leader, 4096)
        except OSError:  # the terminal closed with the child
            break
        if not more:
            break
        seen += more
    child.wait(timeout=120)
    os.close(leader)
    assert child.returncode == 130
    assert (b"estimate [" in seen) is not json_output
    # The bar clears its line; the one line about Ctrl-C follows (a terminal ends lines with CR LF).
    assert seen.replace(b"\r\n", b"\n").rsplit(b"\r", 1)[-1] == b"zellmar-analysis: interrupted\n"


def test_version_is_the_installed_distribution(capsys):
    try:
        version = metadata.version("zellmar-v2")
    except metadata.PackageNotFoundError:
        pytest.skip("zellmar-v2 is not installed here")
    with pytest.raises(SystemExit) as info:
        cli.main(["--version"])
    assert info.value.code == 0 and capsys.readouterr().out == f"zellmar-analysis {version}\n"


REQUIRED = {"--chips", "--goals", "--max-losses"}


@pytest.mark.parametrize("command", ["exact", "estimate", "compare", "plan"])
def test_help_gives_every_option_a_text_and_its_default(command, capsys):
    with pytest.raises(SystemExit):
        cli.main([command, "--help"])
    text = capsys.readouterr().out.split("options:", 1)[1]
    # One entry per option: its names on the first line, its help indented under or beside them.
    entries = re.split(r"\n(?=  -)", text.strip("\n"))
    for entry in entries:
        names = entry.split()[0].rstrip(",")
        takes_a_value = re.match(r"\s*-\S+ [A-Z_]", entry) is not None
        help_text = " ".join(entry.split()[2 if takes_a_value else 1:])
        assert help_text, f"{command} {names} has no help"
        if takes_a_value and names not in REQUIRED:
            assert "default" in help_text, f"{command} {names} does not say its default"


@pytest.mark.parametrize("argv, call", [
    pytest.param(("exact", "1", "100", "10", "50", "--balance", "94", "--level", "2"),
                 lambda: za.exact(1, 100, 10, 50, balance=94, level=2), id="exact-from-a-state"),
    pytest.param(("exact", "1", "100", "10", "50", "--balance", "103", "--last-high", "106", "--threads", "3"),
                 lambda: za.exact(1, 100, 10, 50, balance=103, last_balance=106, threads=1),
                 id="exact-on-threads"),
    pytest.param(("plan", "100", "--chips", "0.5", "1", "--goals", "10", "--max-losses", "20", "50",
                  "--threads", "2"),
                 lambda: za.plan(100, [0.5, 1], [10], [20, 50], seconds_per_spin=25, threads=1), id="plan-on-threads"),
])
def test_the_command_line_passes_state_and_threads_on(argv, call):
    status, out, _ = run_cli(*argv, "--json")
    doc = json.loads(out)
    expected = json.loads(json.dumps(call().to_dict(), default=str))
    assert status == 0 and {k: doc[k] for k in expected} == expected


# ---- A long exact fraction -------------------------------------------------------

# A chain of about 11,000 states whose fraction has thousands of digits, past the interpreter's
# default limit (4300) on turning an int into text.
LONG_FRACTION = ("exact", "0.333", "25", "5", "12")


@pytest.fixture
def lowest_digit_limit():
    """The least limit the interpreter allows, as a host sharing it might set."""
    before = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)
    yield
    sys.set_int_max_str_digits(before)


@pytest.mark.parametrize("output", ["--details", "--json"])
def test_a_long_fraction_is_shown_whatever_the_interpreter_limit(output, lowest_digit_limit):
    status, out, err = run_cli(*LONG_FRACTION, output)
    assert (status, err) == (0, "")
    r = za.exact(0.333, 25, 5, 12)
    sys.set_int_max_str_digits(0)  # to read the fraction back here
    if output == "--json":
        assert Fraction(json.loads(out)["p_goal_fraction"]) == r.p_goal_fraction
        assert Fraction(r.to_dict()["p_goal_fraction"]) == r.p_goal_fraction
    else:
        digits = len(str(r.p_goal_fraction.denominator))
        assert digits > 4300 and f"its denominator has {digits:,} digits" in out
    assert float(r.p_goal_fraction) == pytest.approx(r.p_goal, rel=1e-12)


# ---- Standard output that takes nothing, and times past reading ---------------------

def _close_stdout():
    os.close(1)


@pytest.mark.skipif(sys.platform == "win32", reason="a child's standard output is closed, or /dev/full, on POSIX")
@pytest.mark.parametrize("stdout", ["full", "closed"])
@pytest.mark.parametrize("argv, prog", [
    pytest.param([sys.executable, "-m", "zellmar_analysis", "exact", "1", "100", "10", "50"], "zellmar-analysis",
                 id="exact"),
    pytest.param([sys.executable, "-m", "zellmar_analysis", "estimate", "1", "100", "10", "50", "--sessions", "100"],
                 "zellmar-analysis", id="estimate"),
    pytest.param([sys.executable, "-m", "zellmar_analysis", "plan", "100", "--chips", "0.5", "1",
                  "--goals", "5", "10", "--max-losses", "10", "50"], "zellmar-analysis", id="plan"),
    pytest.param([sys.executable, str(PLAY_PY), "--no-chart"], "play.py", id="the-demo"),
])
def test_an_output_that_takes_nothing_gives_one_line_and_status_1(argv, prog, stdout, tmp_path):
    if stdout == "full" and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    with open(os.devnull if stdout == "closed" else "/dev/full", "w") as sink:
        done = subprocess.run(argv, stdout=sink, stderr=subprocess.PIPE, text=True, env=ENV, cwd=tmp_path,
                              preexec_fn=_close_stdout if stdout == "closed" else None, timeout=120)
    reason = ("standard output is closed: nothing to write to" if stdout == "closed"
              else f"cannot write to standard output: {os.strerror(errno.ENOSPC)}")
    assert (done.returncode, done.stderr) == (1, f"{prog}: {reason}\n")


@pytest.mark.parametrize("option, value, words", [
    pytest.param("--scan-count", "1000", "--scan-count 1000 is more than the time at the table can be counted for",
                 id="scan-count"),
    pytest.param("--seconds-per-spin", "1e308", "--seconds-per-spin 1e+308 is more than a day per spin",
                 id="seconds-per-spin"),
])
@pytest.mark.parametrize("command", [("exact", "1", "100", "10", "50"), ("compare", "--chips", "1", *MONEY),
                                     ("plan", "100", "--chips", "1", "--goals", "10", "--max-losses", "50")],
                         ids=["exact", "compare", "plan"])
def test_a_time_past_counting_is_refused(command, option, value, words):
    status, out, err = run_cli(command[0], option, value, *command[1:])
    assert status == 2 and out == "" and words in err and "Traceback" not in err


@pytest.mark.parametrize("argv, shown", [
    pytest.param(("exact", "1", "100", "10", "50", "--scan-count", "100"), "more than 1,000,000 hours",
                 id="exact-scan-100"),
    pytest.param(("compare", "--chips", "1", "--scan-count", "100", "--", "100", "10", "50"), "> 1e+06 h",
                 id="compare-scan-100"),
    pytest.param(("plan", "100", "--chips", "1", "--goals", "10", "--max-losses", "50", "--scan-count", "100"),
                 "> 1e+06 h", id="plan-scan-100"),
    pytest.param(("exact", "1", "100", "10", "50", "--seconds-per-spin", "86400", "--scan-count", "600"),
                 "more than 1,000,000 hours", id="the-most-of-both"),
])
def test_a_time_past_reading_is_shown_as_more_than(argv, shown):
    status, out, err = run_cli(*argv)
    assert (status, err) == (0, "")
    assert shown in out
    assert not re.search(r"\b(inf|nan)\b|e\+?\d\d", out.replace(shown, ""), re.I)


def test_a_time_above_two_hours_is_shown_in_hours():
    # Watched and staked spins of the demo's settings, from the live-like model in oracles.
    from oracles import live_like

    watched, staked = live_like(1, 100, 10, 50, 2)
    hours = (watched + staked) * 3000 / 3600
    status, out, _ = run_cli("exact", "1", "100", "10", "50", "--seconds-per-spin", "3000")
    assert status == 0 and f"expected time at the table                          {hours:.1f} hours:" in out
    status, out, _ = run_cli("compare", "--chips", "1", "--seconds-per-spin", "3000", "--", "100", "10", "50")
    assert status == 0 and f" {hours:.1f} h" in out


# ---- Words a player meets ----------------------------------------------------------------

@pytest.mark.parametrize("argv, hint", [
    pytest.param(("compare", "--chips", "1", "2", "100", "10", "50"), "(as in --chips 1 2 -- 100 10 50)",
                 id="compare"),
    pytest.param(("plan", "--chips", "1", "2", "100", "--goals", "10", "--max-losses", "50"),
                 "(as in --chips 1 2 -- 100)", id="plan"),
])
def test_amounts_taken_by_a_list_say_to_end_it_with_a_double_dash(argv, hint):
    status, _, err = run_cli(*argv)
    assert status == 2
    assert "the following arguments are required" in err and "end the list with --" in err and hint in err


def test_the_estimate_says_its_minutes_are_of_staked_spins_only():
    status, out, _ = run_cli("estimate", "1", "100", "10", "50", "--sessions", "1000", "--seed", "1")
    assert status == 0
    assert "staked spins only (zellmar-analysis exact gives the time at the table)" in " ".join(out.split())


def test_the_package_names_its_version():
    try:
        assert za.__version__ == metadata.version("zellmar-v2")
    except metadata.PackageNotFoundError:
        assert za.__version__ == "0+unknown"
