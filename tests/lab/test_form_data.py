"""orvanta_lab.write_form_data: the file the host's front end writes, read back by the module."""

import os

import pytest

import orvanta_lab
from orvanta_lab import _settings


def multipliers_read_back(orvanta, path):
    """What a live session takes from the file: the module's own reading, then the int of
    each field (the empty and missing ones are 2)."""
    data = orvanta.read_data_from_file(path)
    return [2 if v in (None, "", " ") else int(v) for v in orvanta.process_data(data)]


@pytest.mark.parametrize(
    "multipliers",
    [
        [2] * 9,
        [22, 16, 2, 2, 2, 2, 2, 2, 2],
        [1, 1, 3, 10, 250, 2, 2, 7, 123456789],
        (3, 3, 3, 3, 3, 3, 3, 3, 3),
    ],
)
def test_the_module_reads_back_the_same_multipliers(orvanta, tmp_path, multipliers):
    path = tmp_path / "form_data.txt"
    assert orvanta_lab.write_form_data(path, multipliers) == str(path)
    assert multipliers_read_back(orvanta, str(path)) == list(multipliers)
    assert _settings.form_multipliers(str(path)) == list(multipliers)
    # Strings of digits, as the number inputs give them, under the nine keys only.
    data = orvanta.read_data_from_file(str(path))
    assert data == {f"ORV_prog_{k}": str(m) for k, m in enumerate(multipliers, 1)}
    assert os.listdir(tmp_path) == ["form_data.txt"]


def test_an_existing_file_is_replaced_only_when_forced(orvanta, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text('{"ORV_prog_1": "5", "other": "kept?"}')
    with pytest.raises(FileExistsError, match=r"form_data\.txt"):
        orvanta_lab.write_form_data(path, [3] * 9)
    assert path.read_text() == '{"ORV_prog_1": "5", "other": "kept?"}'
    orvanta_lab.write_form_data(path, [3] * 9, force=True)
    assert multipliers_read_back(orvanta, str(path)) == [3] * 9
    assert sorted(os.listdir(tmp_path)) == ["form_data.txt"]


@pytest.mark.parametrize("step", ["fsync", "replace", "the temporary file"])
def test_a_failed_write_leaves_nothing_behind(tmp_path, monkeypatch, step):
    path = tmp_path / "form_data.txt"

    def broken(*args, **kwargs):
        raise OSError("disk full")

    if step == "the temporary file":
        real_open = os.open
        monkeypatch.setattr(
            os,
            "open",
            lambda name, *a, **k: broken() if name.endswith(".tmp") else real_open(name, *a, **k),
        )
    else:
        monkeypatch.setattr(os, step, broken)
    with pytest.raises(OSError, match="disk full"):
        orvanta_lab.write_form_data(path, [2] * 9)
    assert os.listdir(tmp_path) == []
    # Forced over an existing file, the old content stays whole.
    path.write_text('{"ORV_prog_1": "4"}')
    with pytest.raises(OSError, match="disk full"):
        orvanta_lab.write_form_data(path, [2] * 9, force=True)
    assert path.read_text() == '{"ORV_prog_1": "4"}'
    assert os.listdir(tmp_path) == ["form_data.txt"]


@pytest.mark.parametrize(
    "multipliers, error",
    [
        ([2] * 8, ValueError),
        ([2] * 10, ValueError),
        ([2] * 8 + [0], ValueError),
        ([2] * 8 + [-3], ValueError),
        ([2] * 8 + [2.0], TypeError),
        ([2] * 8 + [True], TypeError),
        ([2] * 8 + ["2"], TypeError),
        ("222222222", TypeError),
        (None, TypeError),
    ],
)
def test_bad_multipliers_are_refused_before_any_file(tmp_path, multipliers, error):
    with pytest.raises(error, match="multipliers"):
        orvanta_lab.write_form_data(tmp_path / "form_data.txt", multipliers)
    assert os.listdir(tmp_path) == []
