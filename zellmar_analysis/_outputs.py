"""What the command line writes besides its reports: the chart and the CSV file a command is asked for,
and the end of a standard output that takes no more (a closed pipe, a full disk)."""

import errno
import os
import sys
from argparse import Namespace
from collections.abc import Callable, Mapping
from typing import Any, TextIO

from . import _csv, _report
from ._chain import ExactResult
from ._compare import Comparison
from ._plan import Plan
from ._season import Season


class Failed(Exception):
    """Accepted settings whose work cannot be finished (a chart that cannot be written): status 1."""


def show(result: Any, doc: Mapping[str, Any], table: Callable[[Any, Namespace, TextIO], None],
         a: Namespace, out: TextIO, err: TextIO) -> int:
    """The result as its table or, with --json, as its JSON document; then its chart, if asked for
    (reported beside a JSON document, not in it)."""
    if a.json:
        _report.dump(doc, out)
    else:
        table(result, a, out)
    chart = getattr(a, "chart", None)
    if chart is not None:
        _save_chart(result, chart, err if a.json else out)
    if getattr(a, "csv", None) is not None:
        _save_csv(result, a.csv, err if a.json else out)
    return 0


def _cannot_write(what: str, path: str, reason: str) -> Failed:
    return Failed(f"cannot write the {what} to {path}: {reason}")


def folder_of(what: str, path: str | None) -> None:
    """Refuse, before the work, an output file (the chart, the CSV) whose folder does not exist."""
    if path is None:
        return
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise _cannot_write(what, path, os.strerror(errno.ENOTDIR if os.path.exists(folder) else errno.ENOENT))


def _save_chart(result: Comparison | Plan | Season, path: str, report: TextIO) -> None:
    try:
        result.save_chart(path)
    except OSError as exc:
        raise _cannot_write("chart", path, exc.strerror or str(exc)) from None
    except RuntimeError as exc:  # no matplotlib
        raise Failed(str(exc)) from None
    print(f"chart written to {path}", file=report)


def _save_csv(result: Any, path: str, report: TextIO) -> None:
    table = {ExactResult: _csv.exact_table, Comparison: _csv.compare_table, Plan: _csv.plan_table,
             Season: _csv.season_table}[type(result)]
    try:
        _csv.write(path, *table(result))
    except OSError as exc:
        raise _cannot_write("CSV", path, exc.strerror or str(exc)) from None
    print(f"CSV written to {path}", file=report)


NO_OUTPUT = "standard output is closed: nothing to write to"


def _to_null(out: TextIO) -> None:
    """Point the stream at the null device, so that the interpreter's own flush at exit finds
    nothing to complain about."""
    try:
        fd = out.fileno()
    except (AttributeError, OSError, ValueError):
        return
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, fd)
    os.close(null)


def closed_pipe(exc: OSError, out: TextIO) -> bool:
    """Whether the error is a write to a pipe whose reader has gone (`| head -1`); if so, the
    stream is pointed at the null device. Windows reports such a write as EINVAL."""
    if not (isinstance(exc, BrokenPipeError) or (sys.platform == "win32" and exc.errno == errno.EINVAL)):
        return False
    _to_null(out)
    return True


def output_failed(exc: OSError, out: TextIO) -> str | None:
    """The line that says why the standard output took no more (a full disk: `> /dev/full`), the
    stream then pointed at the null device; None for an error of a named file, which is not the output's."""
    if exc.filename is not None:
        return None
    _to_null(out)
    return f"cannot write to standard output: {exc.strerror or exc}"
