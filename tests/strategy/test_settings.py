"""The player's form data: reading it, its nine fields, and loading the multipliers."""

import builtins
import contextlib
import json
import os
import threading
import time
from typing import ClassVar

import pytest

import doubles
from platform_text import encoded, undecodable


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    """APPDATA pointing at a fresh folder; yields the form data file's path (not created)."""
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    return tmp_path / "appdata" / "Halvane_Roulette" / "form_data.txt"


def write_form(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content if isinstance(content, bytes) else encoded(content))


class TestReadDataFromFile:
    def test_an_empty_file_gives_none_without_being_opened(self, orvanta, tmp_path, monkeypatch):
        path = tmp_path / "form.txt"
        path.write_bytes(b"")
        opened = []
        real_open = builtins.open
        monkeypatch.setattr(
            builtins, "open", lambda *a, **k: opened.append(a) or real_open(*a, **k)
        )
        assert orvanta.read_data_from_file(str(path)) is None
        assert opened == []

    @pytest.mark.parametrize(
        "content, parsed",
        [
            ("null", None),
            ('{"ORV_prog_1": "3", "other": [1, 2]}', {"ORV_prog_1": "3", "other": [1, 2]}),
            ("[1, 2]", [1, 2]),
            ('\r\n{"a": "\u00e9"}\r\n', {"a": "\u00e9"}),
        ],
    )
    def test_content_is_parsed_as_json(self, orvanta, tmp_path, content, parsed):
        path = tmp_path / "form.txt"
        path.write_bytes(encoded(content))
        assert orvanta.read_data_from_file(path) == parsed  # any path-like object

    @pytest.mark.parametrize(
        "content, error",
        [
            (b'{"ORV_prog_1": ', json.JSONDecodeError),
            (b"   \n", json.JSONDecodeError),
            (undecodable(b'{"a": "', b'"}'), UnicodeDecodeError),
        ],
    )
    def test_unreadable_content_raises_and_closes_the_file(self, orvanta, tmp_path, content, error):
        # An unclosed file would surface as a ResourceWarning, which the suite treats as an error.
        path = tmp_path / "form.txt"
        path.write_bytes(content)
        with pytest.raises(error):
            orvanta.read_data_from_file(str(path))
        assert path.read_bytes() == content

    def test_a_missing_file_raises_file_not_found(self, orvanta, tmp_path):
        with pytest.raises(FileNotFoundError):
            orvanta.read_data_from_file(str(tmp_path / "absent.txt"))
        assert not (tmp_path / "absent.txt").exists()


class TestProcessData:
    def test_the_nine_fields_in_order_with_none_for_missing_keys(self, orvanta):
        data = {"ORV_prog_9": "9", "ORV_prog_1": "1", "ORV_prog_4": "", "other": "x"}
        assert orvanta.process_data(data) == ("1", None, None, "", None, None, None, None, "9")
        assert orvanta.process_data({}) == (None,) * 9

    def test_it_asks_get_once_per_key_and_changes_nothing(self, orvanta):
        class Form(dict):
            asked: ClassVar[list] = []

            def get(self, *args):
                self.asked.append(args)
                return len(self.asked)

        form = Form(a=1)
        assert orvanta.process_data(form) == tuple(range(1, 10))
        assert Form.asked == [(f"ORV_prog_{k}",) for k in range(1, 10)]
        assert form == {"a": 1}

    @pytest.mark.parametrize("data", [[1, 2], "text", 3, None])
    def test_data_without_get_raises_attribute_error(self, orvanta, data):
        with pytest.raises(AttributeError, match="get"):
            orvanta.process_data(data)


MULTIPLIERS = [
    # (raw field value, multiplier) for a field given in the form
    ("", 2),
    (" ", 2),
    (None, 2),
    (False, 2),
    (0, 2),
    (0.0, 2),
    ("3", 3),
    (" 4\t\n", 4),
    ("0", 0),
    ("-2", -2),
    (True, 1),
    (2.9, 2),
    (7, 7),
]
REFUSED = [
    ("  ", ValueError),
    ("2.5", ValueError),
    ("abc", ValueError),
    ([3], TypeError),
    ({"a": 1}, TypeError),
]


class TestLoadProgressions:
    @pytest.mark.parametrize("raw, multiplier", MULTIPLIERS)
    def test_each_raw_value_becomes_its_multiplier(
        self, orvanta, testing, appdata, raw, multiplier
    ):
        write_form(appdata, json.dumps({"ORV_prog_3": raw}))
        result = testing.load_progressions(orvanta)
        assert result == [2, 2, multiplier, 2, 2, 2, 2, 2, 2]
        assert all(type(m) is int for m in result)

    @pytest.mark.parametrize("raw, error", REFUSED)
    def test_a_value_int_refuses_raises(self, orvanta, testing, appdata, raw, error):
        write_form(appdata, json.dumps({"ORV_prog_1": "5", "ORV_prog_2": raw}))
        with pytest.raises(error):
            testing.load_progressions(orvanta)

    def test_the_form_is_consumed(self, orvanta, testing, appdata):
        write_form(appdata, '{"ORV_prog_1": "3", "ORV_prog_2": "", "ORV_prog_5": " "}')
        assert testing.load_progressions(orvanta) == [3, 2, 2, 2, 2, 2, 2, 2, 2]
        assert appdata.read_bytes() == b""

    def test_an_all_empty_form_is_consumed_too(self, orvanta, testing, appdata):
        write_form(appdata, json.dumps({f"ORV_prog_{k}": "" for k in range(1, 10)}))
        assert testing.load_progressions(orvanta) == [2] * 9
        assert appdata.read_bytes() == b""

    def test_a_missing_file_fails_after_creating_the_folder(self, orvanta, testing, appdata):
        with pytest.raises(FileNotFoundError):
            testing.load_progressions(orvanta)
        assert appdata.parent.is_dir() and not appdata.exists()

    def test_appdata_unset_raises_type_error(self, orvanta, testing, monkeypatch):
        monkeypatch.delenv("APPDATA", raising=False)
        with pytest.raises(TypeError):
            testing.load_progressions(orvanta)

    @pytest.mark.parametrize(
        "content, error",
        [
            (b'{"ORV_prog_1": "3"', json.JSONDecodeError),
            (undecodable(b'{"ORV_prog_1": "', b'"}'), UnicodeDecodeError),
            (b"[1, 2, 3]", AttributeError),
            (b'"text"', AttributeError),
        ],
    )
    def test_a_bad_form_raises_and_stays_unchanged(self, orvanta, testing, appdata, content, error):
        write_form(appdata, content)
        with pytest.raises(error):
            testing.load_progressions(orvanta)
        if error is not AttributeError:  # parsed forms are consumed before they are used
            assert appdata.read_bytes() == content

    def test_it_waits_for_a_new_form_and_consumes_it(self, orvanta, testing, appdata):
        write_form(appdata, b"")
        new_form = json.dumps({"ORV_prog_2": "5"}).encode()

        def host_writes_later():
            time.sleep(0.2)
            with open(appdata, "wb") as f:
                f.write(new_form)

        writer = threading.Thread(target=host_writes_later)
        writer.start()
        # The wait re-reads at once, without pausing; the writer thread still gets its turn.
        result = testing.load_progressions(orvanta)
        writer.join()
        assert result == [2, 5, 2, 2, 2, 2, 2, 2, 2]
        # Consumed as the first read consumes: no later session reads the same form again.
        assert appdata.read_bytes() == b""
        assert os.listdir(appdata.parent) == ["form_data.txt"]

    def test_null_counts_as_no_form_yet(self, orvanta, testing, appdata, monkeypatch):
        write_form(appdata, "null")
        reads = []
        real_read = orvanta.read_data_from_file

        def read(path):
            reads.append(path)
            if len(reads) == 3:  # the host writes its form during the wait
                write_form(appdata, '{"ORV_prog_9": "4"}')
            return real_read(path)

        monkeypatch.setattr(orvanta, "read_data_from_file", read)
        assert testing.load_progressions(orvanta) == [2] * 8 + [4]
        assert appdata.read_bytes() == b""

    def test_a_read_that_opens_a_file_emptied_meanwhile_goes_on_waiting(
        self, orvanta, testing, appdata, monkeypatch
    ):
        # The wait's read takes the size, then opens the file: between the two another
        # session's consume may put an empty file in place, which does not parse.
        write_form(appdata, b"")
        reads = []
        real_read = orvanta.read_data_from_file

        def read(path):
            reads.append(path)
            if len(reads) == 2:
                raise json.JSONDecodeError("Expecting value", "", 0)
            if len(reads) == 4:
                write_form(appdata, '{"ORV_prog_3": "6"}')
            return real_read(path)

        monkeypatch.setattr(orvanta, "read_data_from_file", read)
        assert testing.load_progressions(orvanta) == [2, 2, 6] + [2] * 6
        assert appdata.read_bytes() == b""

    def test_a_malformed_form_met_during_the_wait_ends_it(
        self, orvanta, testing, appdata, monkeypatch
    ):
        write_form(appdata, b"")
        reads = []
        real_read = orvanta.read_data_from_file

        def read(path):
            reads.append(path)
            if len(reads) == 3:
                write_form(appdata, b'{"ORV_prog_1": "3"')
            return real_read(path)

        monkeypatch.setattr(orvanta, "read_data_from_file", read)
        with pytest.raises(json.JSONDecodeError):
            testing.load_progressions(orvanta)
        assert appdata.read_bytes() == b'{"ORV_prog_1": "3"'

    def test_a_form_written_between_reading_and_emptying_is_not_lost(
        self, orvanta, testing, appdata, monkeypatch
    ):
        write_form(appdata, '{"ORV_prog_1": "3"}')
        real_read = orvanta.read_data_from_file
        reads = []

        def read_then_host_writes(path):
            data = real_read(path)
            reads.append(data)
            if len(reads) == 1:  # the host saves a newer form right after this read
                write_form(appdata, '{"ORV_prog_1": "7"}')
            return data

        monkeypatch.setattr(orvanta, "read_data_from_file", read_then_host_writes)
        assert testing.load_progressions(orvanta) == [7] + [2] * 8
        assert reads == [{"ORV_prog_1": "3"}, {"ORV_prog_1": "7"}]
        assert appdata.read_bytes() == b""

    def test_the_module_functions_are_used_as_bound_at_call_time(
        self, orvanta, testing, appdata, monkeypatch
    ):
        write_form(appdata, "{}")
        monkeypatch.setattr(orvanta, "process_data", lambda data: ("6",) * 9)
        assert testing.load_progressions(orvanta) == [6] * 9


# --- a form the host saves while a session starts -------------------------------------------

OLD_FORM, NEW_FORM = b'{"ORV_prog_1": "3"}', b'{"ORV_prog_1": "7"}'
OLD, NEW = [3] + [2] * 8, [7] + [2] * 8


class HostActs(doubles.CallLog):
    """Runs `act` as the `at`-th call logged begins: the host touching the file right then."""

    def __init__(self, at, act):
        super().__init__()
        self.at = at
        self.act = act

    def append(self, call):
        if len(self) + 1 == self.at:
            self.act()
        super().append(call)


@pytest.fixture
def load(orvanta, testing, appdata, monkeypatch):
    """load_progressions with every os call and file operation on the form's folder logged."""
    monkeypatch.setattr(orvanta, "os", orvanta.os)  # put back at the end
    real_open = builtins.open

    def run(log, os_double=doubles.RecordingOs):
        orvanta.os = os_double(log)
        builtins.open = doubles.recording_open(log, appdata, real_open)
        try:
            return testing.load_progressions(orvanta)
        finally:
            builtins.open = real_open

    return run


class HeldOpen(doubles.RecordingOs):
    """An os whose replace is refused, as Windows refuses to move a file held open."""

    def replace(self, *args):
        self._log.append(doubles.Call("os.replace", args))
        raise PermissionError(13, "The process cannot access the file", args[0])


class Unremovable(doubles.RecordingOs):
    """An os whose remove is refused, as a scanner holding the file open would make it."""

    def remove(self, *args):
        self._log.append(doubles.Call("os.remove", args))
        raise PermissionError(13, "The process cannot access the file", args[0])


def steps_of_a_load(load, appdata, os_double=doubles.RecordingOs):
    write_form(appdata, OLD_FORM)
    log = doubles.CallLog()
    assert load(log, os_double) == OLD and appdata.read_bytes() == b""
    return log.names()


def outcomes_of_a_write_at_each_step(load, appdata, os_double):
    """Saves the new form at each step of consuming the old one in turn; gives, per step, what
    happened to the new form: "read" (it is the form loaded; the file is empty), "left" (the
    old form was loaded; the new one is in the file) or "lost"."""
    steps = steps_of_a_load(load, appdata, os_double)
    outcomes = {}
    for at, step in enumerate(steps, start=1):
        write_form(appdata, OLD_FORM)
        loaded = load(HostActs(at, lambda: appdata.write_bytes(NEW_FORM)), os_double)
        content = appdata.read_bytes()
        outcome = (
            "read"
            if (loaded, content) == (NEW, b"")
            else "left"
            if (loaded, content) == (OLD, NEW_FORM)
            else "lost"
        )
        outcomes[f"{at}: {step}"] = outcome
        assert os.listdir(appdata.parent) == ["form_data.txt"], step  # nothing left beside it
    return outcomes


def test_a_form_saved_at_any_step_of_the_emptying_is_read_or_left_in_place(load, appdata):
    outcomes = outcomes_of_a_write_at_each_step(load, appdata, doubles.RecordingOs)
    assert "lost" not in outcomes.values(), outcomes
    assert set(outcomes.values()) == {"read", "left"}
    steps = {step.split(": ")[1] for step in outcomes}
    assert {"os.stat", "open", "file.read", "bytes.__eq__", "os.replace", "os.remove"} <= steps


def test_a_file_that_cannot_be_moved_is_emptied_in_place_with_one_window_left(load, appdata):
    outcomes = outcomes_of_a_write_at_each_step(load, appdata, HeldOpen)
    # In place, a form saved after the last read and before the truncation cannot be told
    # from the one read: the two steps at which it is lost.
    lost = [step.split(": ")[1] for step, outcome in outcomes.items() if outcome == "lost"]
    assert lost == ["bytes.__eq__", "file.truncate"]


def test_a_form_removed_at_any_step_fails_the_read_or_leaves_an_empty_file(load, appdata):
    def host_removes():
        with contextlib.suppress(PermissionError):  # Windows: not while the session holds it open
            appdata.unlink(missing_ok=True)

    steps = steps_of_a_load(load, appdata)
    for at, step in enumerate(steps, start=1):
        write_form(appdata, OLD_FORM)
        try:
            loaded = load(HostActs(at, host_removes))
        except FileNotFoundError:
            assert not appdata.exists(), step  # removed before it was read: not created
        else:  # read: an empty file is left, unless the host removed that one too
            assert loaded == OLD and (not appdata.exists() or appdata.read_bytes() == b""), step
        assert os.listdir(appdata.parent) == (["form_data.txt"] if appdata.exists() else []), step


def test_a_helper_file_that_cannot_be_removed_fails_nothing_and_its_form_is_used_once(
    load, orvanta, testing, appdata
):
    write_form(appdata, OLD_FORM)
    assert load(doubles.CallLog(), Unremovable) == OLD
    assert appdata.read_bytes() == b""
    assert len(os.listdir(appdata.parent)) == 3  # beside the file: the form taken, its mark
    orvanta.os = Unremovable(doubles.CallLog())  # the next session: still refused
    assert testing.consume_form(orvanta, str(appdata)) is None
    orvanta.os = os  # and the one after, once the file can go
    assert testing.consume_form(orvanta, str(appdata)) is None
    assert os.listdir(appdata.parent) == ["form_data.txt"] and appdata.read_bytes() == b""
