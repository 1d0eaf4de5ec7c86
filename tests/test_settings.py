"""The one check of settings: every function and every command refuses the same
settings with the same message, which names the setting, its value and the
reason; a command shows its own usage and ends with status 2."""

import math
import os
import pathlib
import subprocess
import sys

import pytest

import play
import zellmar_analysis as za
from fakes import run_cli

SESSION = {"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 50}


def text(value):
    return str(value)  # as typed: "nan", "inf", "1e+308"


# Each command's function and command line, from one session's settings. compare and plan take
# the base unit as their one chip: a chip's message names it as "chip <value>".
COMMANDS = {
    "exact": (lambda s: za.exact(**s),
              lambda s: ["exact", *map(text, s.values())]),
    "estimate": (lambda s: za.estimate(**s, sessions=10, seed=1),
                 lambda s: ["estimate", *map(text, s.values()), "--sessions", "10", "--seed", "1"]),
    "compare": (lambda s: za.compare([s["base_unit"]], s["initial_balance"], s["goal"], s["max_loss"]),
                lambda s: ["compare", "--chips", text(s["base_unit"]), "--",
                           text(s["initial_balance"]), text(s["goal"]), text(s["max_loss"])]),
    "plan": (lambda s: za.plan(s["initial_balance"], [s["base_unit"]], [s["goal"]], [s["max_loss"]]),
             lambda s: ["plan", text(s["initial_balance"]), "--chips", text(s["base_unit"]),
                        "--goals", text(s["goal"]), "--max-losses", text(s["max_loss"])]),
}

# {unit} is the stake's subject: "base_unit", or "chip <value>" for compare and plan.
REFUSED = [
    pytest.param({"base_unit": 0.0008}, "{unit} gives a stake of 0.0 per spin; at least 0.01 is needed",
                 id="stake-below-a-cent"),
    pytest.param({"base_unit": -1}, "{unit} gives a stake of -6.0 per spin; at least 0.01 is needed",
                 id="negative-base-unit"),
    pytest.param({"base_unit": math.nan}, "{unit} gives a stake of nan per spin; at least 0.01 is needed",
                 id="base-unit-nan"),
    pytest.param({"base_unit": math.inf}, "{unit} gives a stake of inf per spin, too large to be played in whole "
                                          "cents (amounts must stay below 1e12)", id="base-unit-inf"),
    pytest.param({"base_unit": 1e12}, "{unit} gives a stake of 6000000000000 per spin, too large to be played in whole "
                                      "cents (amounts must stay below 1e12)", id="stake-beyond-whole-cents"),
    pytest.param({"initial_balance": -100}, "initial_balance -100 is not positive", id="negative-balance"),
    pytest.param({"initial_balance": 0.004}, "initial_balance 0.004 is not positive once rounded to cents",
                 id="balance-below-a-cent"),
    pytest.param({"initial_balance": math.inf}, "initial_balance inf is not a finite amount", id="balance-inf"),
    pytest.param({"initial_balance": 1e13}, "initial_balance 10000000000000 is too large to be played in whole cents "
                                            "(amounts must stay below 1e12)", id="balance-beyond-whole-cents"),
    pytest.param({"goal": -5}, "goal -5 is negative", id="negative-goal"),
    pytest.param({"goal": math.nan}, "goal nan is not a finite amount", id="goal-nan"),
    pytest.param({"max_loss": -1}, "max_loss -1 is negative", id="negative-loss-limit"),
    pytest.param({"max_loss": 1e308}, "max_loss 1e+308 is too large to be played in whole cents "
                                      "(amounts must stay below 1e12)", id="loss-limit-1e308"),
]


def expected(message, command, settings):
    unit = settings["base_unit"]
    if command in ("compare", "plan"):
        return message.format(unit=f"chip {unit:.15g}")
    return message.format(unit="base_unit")


def assert_usage_and_message(status, out, err, command, message):
    assert (status, out) == (2, "")
    assert err.startswith(f"usage: zellmar-analysis {command} ")
    assert err.endswith(f"zellmar-analysis {command}: error: {message}\n")


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("change, message", REFUSED)
def test_functions_and_commands_refuse_alike(command, change, message):
    settings = SESSION | change
    function, argv = COMMANDS[command]
    message = expected(message, command, settings)
    with pytest.raises(ValueError) as info:
        function(settings)
    assert str(info.value) == message
    assert_usage_and_message(*run_cli(*argv(settings)), command, message)


@pytest.mark.parametrize("command", COMMANDS)
def test_a_loss_limit_above_the_balance_is_for_the_functions_only(command):
    settings = SESSION | {"max_loss": 150}
    function, argv = COMMANDS[command]
    function(settings)  # a balance on credit, as documented
    assert_usage_and_message(*run_cli(*argv(settings)), command,
                             "max_loss 150 is above the balance 100: a session cannot lose more than it has")


EXACT = ["exact", "1", "100", "10", "50"]
ESTIMATE = ["estimate", "1", "100", "10", "50"]


def compare(*options):
    return ["compare", "--chips", "1", "2", *options, "--", "100", "10", "50"]


PLAN = ["plan", "100", "--chips", "1", "--goals", "10", "--max-losses", "50"]


@pytest.mark.parametrize("argv, message", [
    pytest.param(EXACT + ["--corner-limit", "nan"], "--corner-limit nan is not a finite amount", id="corner-limit-nan"),
    pytest.param(EXACT + ["--corner-limit", "-1"], "--corner-limit -1 is negative", id="negative-corner-limit"),
    pytest.param(EXACT + ["--seconds-per-spin", "-40"], "--seconds-per-spin -40 is negative",
                 id="negative-seconds-per-spin"),
    pytest.param(PLAN + ["--seconds-per-spin", "inf"], "--seconds-per-spin inf is not a finite amount",
                 id="seconds-per-spin-inf"),
    pytest.param(EXACT + ["--scan-count", "-1"], "--scan-count -1 is negative (0 means no scan)",
                 id="negative-scan-count"),
    pytest.param(EXACT + ["--top", "-3"], "--top -3 is below 1", id="negative-top"),
    pytest.param(EXACT + ["--top", "two"], "argument --top: not a whole number: 'two'", id="top-as-a-word"),
    pytest.param(ESTIMATE + ["--sessions", "0"], "--sessions 0 is not positive", id="no-sessions"),
    pytest.param(ESTIMATE + ["--sessions", "99999999999999999999"],
                 "--sessions 99999999999999999999 is more than one estimate plays (at most 1,000,000,000)",
                 id="too-many-sessions"),
    pytest.param(ESTIMATE + ["--sessions", "2.5"], "argument --sessions: not a whole number: '2.5'",
                 id="half-a-session"),
    pytest.param(["compare", "--chips", "1", "two", "--", "100", "10", "50"], "argument --chips: not an amount: 'two'",
                 id="chip-as-a-word"),
    pytest.param(compare("--near-tie", "50"),
                 "--near-tie 50 is not a fraction from 0 to below 1 (0.005 is half a point)", id="near-tie-50"),
    pytest.param(compare("--near-tie", "-0.1"),
                 "--near-tie -0.1 is not a fraction from 0 to below 1 (0.005 is half a point)", id="negative-near-tie"),
    pytest.param(compare("--chart", "c.jpg"), "argument --chart: chart c.jpg: the format comes from the "
                                                 "extension, which must be .png, .svg or .pdf, not .jpg",
                 id="chart-as-jpg"),
    pytest.param(PLAN + ["--chart", "plan"], "argument --chart: chart plan: the format comes from the extension, "
                                             "which must be .png, .svg or .pdf, not none",
                 id="chart-without-extension"),
    pytest.param(["plan", "100", "--chips", "1", "nan", "--goals", "10", "--max-losses", "50"],
                 "chip nan gives a stake of nan per spin; at least 0.01 is needed", id="plan-chip-nan"),
    pytest.param(["plan", "100", "--chips", "1", "--goals", "10", "-5", "--max-losses", "50"],
                 "goal -5 is negative", id="plan-negative-goal"),
    pytest.param(["plan", "100", "--chips", "1", "--goals", "10", "--max-losses", "50", "150"],
                 "max_loss 150 is above the balance 100: a session cannot lose more than it has",
                 id="plan-loss-limit-above-the-balance"),
    pytest.param(["exact", "0.002", "1e9", "1e8", "1e9"],
                 "too many levels for the exact chain; zellmar-analysis estimate plays such a session",
                 id="chain-too-large"),
    pytest.param(EXACT + ["--threads", "0"], "--threads 0 is not from 1 to 1024", id="no-threads"),
    pytest.param(PLAN + ["--threads", "two"], "argument --threads: not a whole number: 'two'",
                 id="threads-as-a-word"),
    pytest.param(EXACT + ["--balance", "120"], "--balance 120 is above --last-high 100 (the initial balance, when "
                                               "--last-high is not given): a win that passes the last high records it",
                 id="balance-above-the-start"),
    pytest.param(EXACT + ["--balance", "95", "--last-high", "90"],
                 "--last-high 90 is below the initial balance 100: the last high starts there and only rises",
                 id="last-high-below-the-start"),
    pytest.param(EXACT + ["--balance", "94.995"], "--balance 94.995 is not a whole number of cents",
                 id="balance-off-cents"),
    pytest.param(EXACT + ["--level", "0"], "--level 0 is below 1, the first level", id="level-zero"),
    pytest.param(EXACT + ["--level", "1.5"], "argument --level: not a whole number: '1.5'", id="level-half"),
    pytest.param(EXACT + ["--bogus"], "unrecognized arguments: --bogus", id="exact-unknown-option"),
    pytest.param(PLAN + ["--sessions", "10"], "unrecognized arguments: --sessions 10", id="plan-unknown-option"),
    pytest.param(["estimate", "1", "100", "10"], "the following arguments are required: max_loss",
                 id="missing-amount"),
])
def test_commands_refuse_options_with_their_usage(argv, message):
    assert_usage_and_message(*run_cli(*argv), argv[0], message)


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda: za.exact("1", 100, 10, 50), TypeError, "base_unit must be a number, not str",
                 id="text-amount"),
    pytest.param(lambda: za.estimate(1, 100, 10, 50, sessions=0), ValueError, "sessions 0 is not positive",
                 id="no-sessions"),
    pytest.param(lambda: za.estimate(1, 100, 10, 50, sessions=10**20), ValueError,
                 "sessions 100000000000000000000 is more than one estimate plays (at most 1,000,000,000)",
                 id="too-many-sessions"),
    pytest.param(lambda: za.estimate(1, 100, 10, 50, sessions=2.5), TypeError,
                 "sessions must be a whole number, not float", id="half-a-session"),
    pytest.param(lambda: za.compare([1], 100, 10, 50, near_tie=50), ValueError,
                 "near_tie 50 is not a fraction from 0 to below 1 (0.005 is half a point)", id="near-tie-50"),
    pytest.param(lambda: za.compare([1], 100, 10, 50, corner_limit=math.nan), ValueError,
                 "corner_limit nan is not a finite amount", id="corner-limit-nan"),
    pytest.param(lambda: za.plan(100, [1], [10], [50], seconds_per_spin=-40), ValueError,
                 "seconds_per_spin -40 is negative", id="negative-seconds-per-spin"),
    pytest.param(lambda: za.plan(100, [1], [10], [50], scan_count=-1), ValueError,
                 "scan_count -1 is negative (0 means no scan)", id="negative-scan-count"),
    pytest.param(lambda: za.exact(1, 100, 10, 50).expected_minutes(math.nan), ValueError,
                 "seconds_per_spin nan is not a finite amount", id="minutes-at-nan-seconds"),
])
def test_functions_refuse_their_keywords(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize("name", SESSION)
def test_a_bool_is_no_amount(command, name):
    # True would otherwise be played as 1, where a count (level=True) is already refused.
    function, _ = COMMANDS[command]
    with pytest.raises(TypeError) as info:
        function(SESSION | {name: True})
    shown = "chip" if name == "base_unit" and command in ("compare", "plan") else name
    assert str(info.value) == f"{shown} must be a number, not bool"


@pytest.mark.parametrize("call, name", [
    pytest.param(lambda: za.exact(1, 100, 10, 50, balance=True), "balance", id="state-balance"),
    pytest.param(lambda: za.compare([1], 100, 10, 50, corner_limit=True), "corner_limit", id="corner-limit"),
    pytest.param(lambda: za.plan(100, [1], [10], [50], seconds_per_spin=False), "seconds_per_spin",
                 id="seconds-per-spin"),
    pytest.param(lambda: za.estimate(1, 100, 10, 50, sessions=True), "sessions", id="sessions"),
    pytest.param(lambda: za.compare([1], 100, 10, 50, scan_count=True), "scan_count", id="scan-count"),
])
def test_a_bool_is_no_amount_or_count_of_a_keyword(call, name):
    kind = "a whole number" if name in ("sessions", "scan_count") else "a number"
    with pytest.raises(TypeError, match=f"^{name} must be {kind}, not bool$"):
        call()


@pytest.mark.parametrize("argv, message", [
    pytest.param(["--balance", "-100"], "--balance -100 is not positive", id="negative-balance"),
    pytest.param(["--chips", "1,two"], "argument --chips: not an amount: 'two' in the chips '1,two'",
                 id="chip-as-a-word"),
    pytest.param(["--base-unit", "nan"], "--base-unit gives a stake of nan per spin; at least 0.01 is needed",
                 id="base-unit-nan"),
    pytest.param(["--base-unit", "0.0008"], "--base-unit gives a stake of 0.0 per spin; at least 0.01 is needed",
                 id="stake-below-a-cent"),
    pytest.param(["--goal", "-1"], "--goal -1 is negative", id="negative-goal"),
    pytest.param(["--max-loss", "150"],
                 "--max-loss 150 is above the balance 100: a session cannot lose more than it has",
                 id="loss-limit-above-the-balance"),
    pytest.param(["--chips", "1,0.0001"], "chip 0.0001 gives a stake of 0.0 per spin; at least 0.01 is needed",
                 id="chip-stake-below-a-cent"),
    pytest.param(["--max-corner", "nan"], "--max-corner nan is not a finite amount", id="corner-limit-nan"),
    pytest.param(["--window", "0"], "argument --window: not a positive number of seconds: '0'", id="no-window"),
    pytest.param(["--shut", "1,x"], "argument --shut: not a list of spin numbers: '1,x'", id="shut-as-a-word"),
])
def test_the_demo_refuses_what_the_analysis_refuses(argv, message, capsys):
    with pytest.raises(SystemExit) as info:
        play.parse_args(argv)
    err = capsys.readouterr().err
    assert info.value.code == 2
    assert err.startswith("usage: play.py ") and err.endswith(f"play.py: error: {message}\n")


def test_the_demo_command_refuses_without_a_traceback():
    play_py = pathlib.Path(play.__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, str(play_py), "--chips", "1,two"], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.splitlines()[-1] == "play.py: error: argument --chips: not an amount: 'two' in the chips '1,two'"
    assert "Traceback" not in done.stderr
