"""The hand-over file: reading it, converting its scan count, emptying it."""

import json
import os
import pathlib

import pytest

from fakes import Seq, Tripwire, session_kwargs
from pages import default_encoding


@pytest.fixture
def data_file(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    folder = tmp_path / "Quorlane_Roulette"
    folder.mkdir()
    return folder / "form_data.txt"


class HostWritesOs:
    """The real os, except that the host writes the data file just before chosen size queries."""

    def __init__(self, writes):
        self.writes = writes
        self.size_queries = 0

    def __getattr__(self, name):
        return getattr(os, name)

    def stat(self, path, *args, **kwargs):
        self.size_queries += 1
        if self.size_queries in self.writes:
            pathlib.Path(path).write_bytes(self.writes[self.size_queries])
        return os.stat(path, *args, **kwargs)


def one_pass_session(strategy, host, **overrides):
    """Plays one winning pass (goal 3, number 17); the scan is replaced by a recorder."""
    host.replace("scan_n_numbers")
    host.script(result_check=Seq(17))
    strategy.Zellmar_V2_Strategy(**session_kwargs(number=0, goal=3, **overrides))
    return [entry[1][6] for entry in host.log.of("scan_n_numbers")]


@pytest.mark.parametrize("content, scan_count", [
    ("{}", 0),
    ('{"wait": null}', 0),
    ('{"wait": false}', 0),
    ('{"wait": 0}', 0),
    ('{"wait": ""}', 0),
    ('{"wait": " "}', 0),
    ('{"wait": 3}', 3),
    ('{"wait": "3"}', 3),
    ('{"wait": " +3\\n"}', 3),
    ('{"wait": true}', 1),
    ('{"wait": 2.9}', 2),
    ('{"wait": -2}', 0),  # converted to -2: a count of 0 or less scans never
    ('{"wait": 4, "theme": "dark"}', 4),
], ids=["empty-object", "null", "false", "zero", "empty-text", "one-blank", "int", "digit-text",
        "padded-text", "true", "fraction", "negative", "other-members"])
def test_scan_count_from_file(strategy, host, data_file, content, scan_count):
    data_file.write_text(content)
    scans = one_pass_session(strategy, host)
    assert scans == ([scan_count] if scan_count > 0 else [])
    assert data_file.exists() and data_file.stat().st_size == 0


@pytest.mark.parametrize("content, error", [
    ('{"wait": "three"}', ValueError),
    ('{"wait": "2.5"}', ValueError),
    ('{"wait": "  "}', ValueError),
    ('{"wait": [3]}', TypeError),
    ('{"wait": {"n": 3}}', TypeError),
    ('[{"wait": 3}]', AttributeError),
    ("   \n", ValueError),
    ('\ufeff{"wait": 3}', ValueError),
], ids=["word", "decimal-text", "two-blanks", "array", "object", "top-level-array", "blank-file",
        "byte-order-mark"])
def test_unusable_content_ends_session_before_any_host_call(strategy, host, data_file, content, error):
    data_file.write_text(content, encoding="utf-8")
    with pytest.raises(error):
        one_pass_session(strategy, host)
    assert host.log == []


def test_undecodable_first_read_leaves_file_as_it_was(strategy, host, data_file):
    data_file.write_text('{"wait": ')
    with pytest.raises(json.JSONDecodeError):
        one_pass_session(strategy, host)
    assert data_file.read_text() == '{"wait": '


def test_empty_file_is_read_again_until_host_writes_it(strategy, host, data_file, monkeypatch):
    data_file.write_bytes(b"")
    watched = HostWritesOs({4: b'{"wait": 2}'})
    monkeypatch.setattr(strategy, "os", watched)
    assert one_pass_session(strategy, host) == [2]
    assert watched.size_queries == 4
    # Emptied before the host wrote it: this content is left for nobody to consume twice.
    assert data_file.read_text() == '{"wait": 2}'


@pytest.mark.parametrize("half_written", [b'{"wait": ', b'{"wait": "\xff\xfe'],
                         ids=["json-cut-short", "bytes-cut-mid-character"])
def test_half_written_file_in_wait_is_read_again(strategy, host, data_file, monkeypatch, half_written):
    data_file.write_bytes(b"")
    watched = HostWritesOs({2: half_written, 3: b'{"wait": 5}'})
    monkeypatch.setattr(strategy, "os", watched)
    assert one_pass_session(strategy, host) == [5]
    assert watched.size_queries == 3


def test_given_number_leaves_data_folder_alone(strategy, host, data_file, monkeypatch):
    data_file.write_text('{"wait": 3}')
    monkeypatch.setattr(strategy, "os", Tripwire("os"))
    monkeypatch.setattr(strategy, "json", Tripwire("json"))
    host.replace("scan_n_numbers")
    host.script(result_check=Seq(17))
    strategy.Zellmar_V2_Strategy(**session_kwargs(number=5, goal=3))
    assert [entry[1][6] for entry in host.log.of("scan_n_numbers")] == [5]
    assert data_file.read_text() == '{"wait": 3}'


def test_missing_file_fails_and_is_not_created(strategy, host, tmp_path, monkeypatch):
    appdata = tmp_path / "not" / "yet"
    monkeypatch.setenv("APPDATA", str(appdata))
    with pytest.raises(FileNotFoundError):
        one_pass_session(strategy, host)
    assert (appdata / "Quorlane_Roulette").is_dir()
    assert not (appdata / "Quorlane_Roulette" / "form_data.txt").exists()
    assert host.log == []


def test_appdata_unset_fails_with_type_error(strategy, host, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        one_pass_session(strategy, host)
    assert host.log == []


@pytest.mark.parametrize("content, value", [
    ('{"wait": 3}', {"wait": 3}),
    ('[1, "two"]', [1, "two"]),
    ('"plain text"', "plain text"),
    ('{"wait": " "}', {"wait": " "}),
], ids=["object", "array", "string", "blank-wait"])
def test_read_data_from_file_returns_the_document(strategy, tmp_path, content, value):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert strategy.read_data_from_file(str(path)) == value


def test_read_data_from_file_reads_the_default_encoding(strategy, tmp_path):
    # The host writes the file in its default encoding: cp1252 on Windows.
    path = tmp_path / "form_data.txt"
    path.write_bytes('{"wait": 2, "player": "Jos\u00e9 \u2013 5 \u20ac"}'.encode(default_encoding()))
    assert strategy.read_data_from_file(str(path)) == {"wait": 2, "player": "Jos\u00e9 \u2013 5 \u20ac"}


def test_undecodable_file_gives_the_interpreters_error(strategy, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_bytes(b'{"wait": "\x81"}')  # undefined in cp1252, not UTF-8 either
    with open(path) as file, pytest.raises(UnicodeDecodeError) as expected:
        json.load(file)
    with pytest.raises(UnicodeDecodeError) as got:
        strategy.read_data_from_file(str(path))
    assert str(got.value) == str(expected.value)


def test_read_data_from_file_of_empty_file_is_none_without_parsing(strategy, tmp_path, monkeypatch):
    path = tmp_path / "form_data.txt"
    path.write_bytes(b"")
    monkeypatch.setattr(strategy, "json", Tripwire("json"))
    assert strategy.read_data_from_file(str(path)) is None


def test_read_data_from_file_uses_namespace_json(strategy, tmp_path, monkeypatch):
    path = tmp_path / "form_data.txt"
    path.write_text("ignored")
    seen = []

    class Json:
        JSONDecodeError = json.JSONDecodeError

        @staticmethod
        def load(file):
            seen.append(file.read())
            return {"wait": 7}

    monkeypatch.setattr(strategy, "json", Json)
    assert strategy.read_data_from_file(str(path)) == {"wait": 7}
    assert seen == ["ignored"]


@pytest.mark.parametrize("data, value", [
    ({"wait": "4", "x": 1}, "4"),
    ({"other": 1}, None),
    ({"wait": None}, None),
], ids=["present-unconverted", "absent", "null"])
def test_process_data(strategy, data, value):
    assert strategy.process_data(data) == value


def test_process_data_needs_a_mapping(strategy):
    with pytest.raises(AttributeError):
        strategy.process_data([3])
