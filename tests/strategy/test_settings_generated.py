"""Generated forms against a plain Python model of the form data rules."""

import json

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

KEYS = [f"ORV_prog_{k}" for k in range(1, 10)]

# The fixtures used here (a folder, an environment variable) hold nothing that one example
# could leave behind for the next: every example writes the whole file again.
GENERATED = settings(
    max_examples=300,
    deadline=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)

# Raw field values: what the front end writes (digits, empty) and what it never does.
blanks = st.sampled_from(["", " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u2003"])
digits = st.integers(-(10**25), 10**25).map(str)
texts = st.one_of(
    digits,
    st.tuples(blanks, digits, blanks).map("".join),
    blanks,
    st.sampled_from(
        [
            "0",
            "-0",
            "+7",
            "1_000",
            "1__0",
            "2.5",
            "1e3",
            "0x10",
            "abc",
            "\u0663",
            "\uff17",
            "\u00b2",
        ]
    ),
    st.text(max_size=4),
)
scalars = st.one_of(st.none(), st.booleans(), st.integers(-(10**20), 10**20), st.floats(), texts)
values = st.one_of(
    scalars,
    st.lists(scalars, max_size=2),
    st.dictionaries(st.text(max_size=3), scalars, max_size=2),
)
forms = st.dictionaries(
    st.sampled_from(KEYS + ["other", "ORV_prog_10", "orv_prog_1"]), values, max_size=12
)
# How the document is laid out: one line, indented, or with the platform's line ends.
layouts = st.sampled_from([None, 1, "\t", "crlf"])


def document(value, layout):
    if layout == "crlf":
        return json.dumps(value, indent=2).replace("\n", "\r\n")
    return json.dumps(value, indent=layout)


def expected_multipliers(form):
    """The multipliers the rules give, or the exception they raise (type and text)."""
    multipliers = []
    for key in KEYS:
        value = form.get(key)
        if value == False or value == " " or value == "" or value == None:  # noqa: E711, E712
            multipliers.append(2)
            continue
        try:
            multipliers.append(int(value))
        except Exception as exc:  # the first field int() refuses ends the reading
            return None, exc
    return multipliers, None


@pytest.fixture
def form_file(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    path = tmp_path / "appdata" / "Halvane_Roulette" / "form_data.txt"
    path.parent.mkdir(parents=True)
    return path


@GENERATED
@given(form=forms, layout=layouts)
def test_loaded_multipliers_follow_the_rules(orvanta, testing, form_file, form, layout):
    text = document(form, layout)
    form_file.write_bytes(text.encode("ascii"))
    multipliers, error = expected_multipliers(json.loads(text))
    event("loaded" if error is None else type(error).__name__)
    if error is None:
        result = testing.load_progressions(orvanta)
        assert result == multipliers
        assert [type(m) for m in result] == [int] * 9
    else:
        with pytest.raises(type(error)) as caught:
            testing.load_progressions(orvanta)
        assert type(caught.value) is type(error) and str(caught.value) == str(error)
    # A form that parses is consumed before its fields are turned into multipliers.
    assert form_file.read_bytes() == b""


documents = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=5)),
    lambda inner: st.one_of(
        st.lists(inner, max_size=3), st.dictionaries(st.text(max_size=5), inner, max_size=3)
    ),
    max_leaves=8,
)


@GENERATED
@given(value=st.one_of(documents, forms), layout=layouts)
def test_a_document_reads_back_and_its_fields_in_order(orvanta, tmp_path, value, layout):
    path = tmp_path / "form.txt"
    text = document(value, layout)
    path.write_bytes(text.encode("ascii"))
    read = orvanta.read_data_from_file(str(path))
    # Compared as JSON text: a NaN is equal to nothing, not even itself.
    assert json.dumps(read) == json.dumps(json.loads(text))
    assert path.read_bytes() == text.encode("ascii")
    if isinstance(read, dict):
        assert orvanta.process_data(read) == tuple(read.get(key) for key in KEYS)
