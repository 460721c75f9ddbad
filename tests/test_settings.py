"""The player's form data: reading it, its nine fields, and loading the multipliers."""

import builtins
import json
import os
import threading
import time

import pytest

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
        monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a) or real_open(*a, **k))
        assert orvanta.read_data_from_file(str(path)) is None
        assert opened == []

    @pytest.mark.parametrize("content, parsed", [
        ("null", None),
        ('{"ORV_prog_1": "3", "other": [1, 2]}', {"ORV_prog_1": "3", "other": [1, 2]}),
        ("[1, 2]", [1, 2]),
        ('\r\n{"a": "\u00e9"}\r\n', {"a": "\u00e9"}),
    ])
    def test_content_is_parsed_as_json(self, orvanta, tmp_path, content, parsed):
        path = tmp_path / "form.txt"
        path.write_bytes(encoded(content))
        assert orvanta.read_data_from_file(path) == parsed  # any path-like object

    @pytest.mark.parametrize("content, error", [
        (b'{"ORV_prog_1": ', json.JSONDecodeError),
        (b"   \n", json.JSONDecodeError),
        (undecodable(b'{"a": "', b'"}'), UnicodeDecodeError),
    ])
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
            asked = []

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
    ("", 2), (" ", 2), (None, 2), (False, 2), (0, 2), (0.0, 2),
    ("3", 3), (" 4\t\n", 4), ("0", 0), ("-2", -2), (True, 1), (2.9, 2), (7, 7),
]
REFUSED = [("  ", ValueError), ("2.5", ValueError), ("abc", ValueError),
           ([3], TypeError), ({"a": 1}, TypeError)]


class TestLoadProgressions:
    @pytest.mark.parametrize("raw, multiplier", MULTIPLIERS)
    def test_each_raw_value_becomes_its_multiplier(self, orvanta, testing, appdata, raw, multiplier):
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

    @pytest.mark.parametrize("content, error", [
        (b'{"ORV_prog_1": "3"', json.JSONDecodeError),
        (undecodable(b'{"ORV_prog_1": "', b'"}'), UnicodeDecodeError),
        (b"[1, 2, 3]", AttributeError),
        (b'"text"', AttributeError),
    ])
    def test_a_bad_form_raises_and_stays_unchanged(self, orvanta, testing, appdata, content, error):
        write_form(appdata, content)
        with pytest.raises(error):
            testing.load_progressions(orvanta)
        if error is not AttributeError:  # parsed forms are consumed before they are used
            assert appdata.read_bytes() == content

    def test_it_waits_for_a_new_form_and_leaves_it_in_place(self, orvanta, testing, appdata):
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
        assert appdata.read_bytes() == new_form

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
        assert appdata.read_bytes() == b'{"ORV_prog_9": "4"}'

    def test_a_form_written_between_reading_and_emptying_is_not_lost(
            self, orvanta, testing, appdata, monkeypatch):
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
            self, orvanta, testing, appdata, monkeypatch):
        write_form(appdata, "{}")
        monkeypatch.setattr(orvanta, "process_data", lambda data: ("6",) * 9)
        assert testing.load_progressions(orvanta) == [6] * 9
