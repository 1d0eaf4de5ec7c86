"""Faults from outside: a disk that fills up or refuses the rewrite, Ctrl-C in
the middle of a long analysis or wait, a host operation that fails while a bet
is being laid."""

import builtins
import errno
import os
import random
import tempfile

import pytest

from fakes import CASINO, TABLE, Host, QuietLog, Seq, TableGone, call, interrupted, session_kwargs

# ---- A rewrite that fails midway -------------------------------------------------------------

@pytest.fixture(params=["native", "plain"])
def installer(request):
    return request.getfixturevalue(f"{request.param}_installer")


class Disk:
    """A disk with `room` bytes free: writes take from it, emptying a file on
    open gives its bytes back."""

    def __init__(self, room):
        self.room = room


class FullDisk:
    """A file opened for writing on `disk`: the bytes that fit reach the file,
    then write (or, with `at_close`, the flush on close) fails with ENOSPC, as
    a buffered write to a full disk does."""

    def __init__(self, file, disk, at_close):
        self._file, self._disk, self._at_close = file, disk, at_close

    def write(self, data):
        if self._at_close:
            return self._file.write(data)
        taken = bytes(data[:self._disk.room])
        self._file.write(taken)
        self._disk.room -= len(taken)
        if len(taken) < len(data):
            self._file.flush()
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return len(taken)

    def close(self):
        self._file.close()
        if self._at_close:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __getattr__(self, name):
        return getattr(self._file, name)


def fill_disk(monkeypatch, room=0, at_close=False):
    # Both renderings look open up in builtins at the moment of use.
    real_open = builtins.open
    disk = Disk(room)

    def open_on_full_disk(file, mode="r", *args, **kwargs):
        if "w" in mode and isinstance(file, (str, os.PathLike)) and os.path.exists(file):
            disk.room += os.path.getsize(file)  # emptied on open
        opened = real_open(file, mode, *args, **kwargs)
        if any(flag in mode for flag in "wax+"):
            return FullDisk(opened, disk, at_close)
        return opened

    monkeypatch.setattr(builtins, "open", open_on_full_disk)


def refuse(error):
    def refused(*args, **kwargs):
        raise OSError(error, os.strerror(error))
    return refused


FAULTS = [
    pytest.param(lambda mp: fill_disk(mp, room=0), errno.ENOSPC, id="disk-full"),
    pytest.param(lambda mp: fill_disk(mp, room=5), errno.ENOSPC, id="disk-full-after-five-bytes"),
    pytest.param(lambda mp: fill_disk(mp, at_close=True), errno.ENOSPC, id="disk-full-at-close"),
    pytest.param(lambda mp: mp.setattr(os, "replace", refuse(errno.EIO)), errno.EIO, id="replace-fails"),
    pytest.param(lambda mp: mp.setattr(os, "chmod", refuse(errno.EPERM)), errno.EPERM, id="chmod-fails"),
]

ORIGINAL = b"<div>\r\nANCHOR \n<div id=m>\r</div>\nend"


def edit(installer, kind, path):
    if kind == "insert":
        installer.add_code_after_line(str(path), "\nNEW\n", "ANCHOR ")
    else:
        installer.delete_blocks_from_html_file(str(path), ["id=m"])


def fails_with(installer, kind, path, capsys, code):
    """The edit fails with OSError `code`: an insertion prints it, a removal raises it."""
    if kind == "insert":
        edit(installer, kind, path)
        assert capsys.readouterr().out.startswith(f"An error occurred: [Errno {code}]")
    else:
        with pytest.raises(OSError) as excinfo:
            edit(installer, kind, path)
        assert excinfo.value.errno == code


@pytest.mark.parametrize("kind", ["insert", "remove"])
@pytest.mark.parametrize("fault, code", FAULTS)
def test_failed_rewrite_keeps_the_file(installer, tmp_path, monkeypatch, capsys, kind, fault, code):
    path = tmp_path / "index.html"
    path.write_bytes(ORIGINAL)
    fault(monkeypatch)
    fails_with(installer, kind, path, capsys, code)
    monkeypatch.undo()
    assert path.read_bytes() == ORIGINAL
    assert os.listdir(tmp_path) == ["index.html"]


@pytest.mark.parametrize("kind, at_close", [
    pytest.param("insert", False, id="insert-grows-past-the-room"),
    pytest.param("insert", True, id="insert-fails-at-close"),
    pytest.param("remove", True, id="remove-fails-at-close"),
])
def test_full_disk_in_a_folder_without_new_files(installer, tmp_path, monkeypatch, capsys, kind, at_close):
    # The page is rewritten in place; emptying it frees its room, so its old
    # bytes fit again once the new ones did not.
    path = tmp_path / "index.html"
    path.write_bytes(ORIGINAL)
    monkeypatch.setattr(tempfile, "mkstemp", refuse(errno.EACCES))
    fill_disk(monkeypatch, room=0, at_close=at_close)
    fails_with(installer, kind, path, capsys, errno.ENOSPC)
    monkeypatch.undo()
    assert path.read_bytes() == ORIGINAL


# ---- Ctrl-C ---------------------------------------------------------------------------------------

LONG = (0.01, 1e12, 1e12, 1e12)  # a session of billions of spins


def continues(start, after):
    """Whether the generator state `after` is `start` advanced by whole 32-bit outputs."""
    words, position = after[1][:624], after[1][624]
    generator = random.Random()
    generator.setstate(start)
    for _ in range(1_000_000):
        state = generator.getstate()[1]
        if state[:624] == words:
            break
        generator.getrandbits(32 * (624 - state[624] + 1))  # just past the next twist
    else:
        return False
    if position < generator.getstate()[1][624]:
        return False
    if position > generator.getstate()[1][624]:
        generator.getrandbits(32 * (position - generator.getstate()[1][624]))
    return generator.getstate() == after


@pytest.mark.native_only
@pytest.mark.parametrize("analysis, chips", [
    pytest.param(lambda m: m.Zellmar_V2_Simulator(*LONG), [0.01, 0.02], id="simulator"),
    pytest.param(lambda m: m.Zellmar_V2_Percentage(*LONG, "u", True), [0.01, 0.02], id="estimate"),
    pytest.param(lambda m: m.Zellmar_V2_Optimal_Base_Unit("c", "t", "USD", *LONG[1:], "u"), [0.01, 0.02],
                 id="search"),
    # Millions of spins per estimate, in the fast session loop.
    pytest.param(lambda m: m.Zellmar_V2_Optimal_Base_Unit("c", "t", "USD", 1000, 100, 900, "u"), [0.01] * 100,
                 id="search-fast-loop"),
])
def test_ctrl_c_stops_a_long_analysis(native, monkeypatch, capsys, analysis, chips):
    Host(native, monkeypatch).script(get_base_units=chips)
    random.seed(11)
    start = random.getstate()
    interrupted(lambda: analysis(native))
    after = random.getstate()
    assert after != start
    assert continues(start, after)


@pytest.mark.parametrize("sessions", [1, 10**6], ids=["one-endless-session", "many-batches"])
def test_ctrl_c_stops_the_companion_estimate(sessions):
    # Even within one batch of sessions, which runs without the GIL.
    import zellmar_analysis

    # The companion refuses amounts beyond whole cents (1e12): the longest session it plays.
    args = (0.01, 9e11, 9e11, 9e11) if sessions == 1 else (0.1, 1000, 200, 800)
    interrupted(lambda: zellmar_analysis.estimate(*args, sessions=sessions, seed=5))


@pytest.mark.native_only
@pytest.mark.parametrize("wait", ["hand-over never written", "table never ready"])
def test_ctrl_c_stops_an_endless_wait(native, monkeypatch, tmp_path, wait):
    # Neither wait pauses: the file is re-read and is_light asked again at once.
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Quorlane_Roulette"
    folder.mkdir()
    (folder / "form_data.txt").write_text("")
    # A table that never shows the start condition's end; nothing recorded while it spins.
    Host(native, monkeypatch, log=QuietLog()).script(is_light=True)
    number = 0 if wait == "hand-over never written" else 1
    interrupted(lambda: native.Zellmar_V2_Strategy(**session_kwargs(number=number)))


# ---- A host operation that fails while a bet is laid ----------------------------------------------

def after(n, answer=None):
    """An answer that is `answer` n times, then the failure."""
    return Seq(*([answer] * n), TableGone("table gone"))


REPORTING = ("format_time", "save_balance", "save_data", "send_email", "run")


@pytest.mark.parametrize("scripts", [
    pytest.param({"click_on_square": after(3)}, id="fourth-corner-click"),
    pytest.param({"click_at_base_unit": after(2)}, id="third-chip-selection"),
    pytest.param({"find_best_combination": after(0)}, id="chip-choice"),
    # the first spin wins at level 1, so the second bet is a repeat
    pytest.param({"click_at_repeat": after(0), "result_check": Seq(17)}, id="repeat"),
    # the second spin wins below the high, so the third bet is a repeat and a top-up
    pytest.param({"result_check": Seq(0, 17, 17), "find_best_combination": Seq({1.0: 1}, TableGone("gone"))},
                 id="top-up"),
])
def test_host_failure_while_laying_ends_the_session(strategy, host, scripts):
    host.script(**scripts)
    host.replace("scan_n_numbers")
    with pytest.raises(TableGone):
        strategy.Zellmar_V2_Strategy(**session_kwargs(liveStats=True))
    assert not host.log.of(*REPORTING)
    # The failure came in the middle of laying: after the pass's question, before its pause.
    names = host.log.names()
    assert names[-1] in ("click_on_square", "click_at_base_unit", "find_best_combination", "click_at_repeat")
    assert "can_I_bet" in names


def test_pause_that_fails_between_clicks_ends_the_session(strategy, host):
    host.replace("scan_n_numbers")
    host.clock.sleep_answer = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        strategy.Zellmar_V2_Strategy(**session_kwargs())
    assert host.log[-2:] == [call("click_on_square", CASINO, TABLE, 2), call("sleep", 0.01)]
    assert not host.log.of(*REPORTING)
