"""The strategy module as the host sees it: names, functions, argument rules, lookups,
tracebacks and the import itself."""

import inspect
import json
import os
import random
import subprocess
import sys
import textwrap
import time
import traceback
from datetime import datetime

import pytest

SIGNATURES = {
    "read_data_from_file": ["file_path"],
    "process_data": ["data"],
    "Orvanta_Strategy": [
        "casino",
        "table",
        "currency",
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "number",
        "to_addr",
        "version",
        "liveStats",
    ],
    "Orvanta_Simulator": ["base_unit", "initial_balance", "goal", "max_loss"],
    "Orvanta_Percentage": [
        "base_unit",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
        "already_checked",
    ],
    "Orvanta_Optimal_Base_Unit": [
        "casino",
        "table",
        "currency",
        "initial_balance",
        "goal",
        "max_loss",
        "username",
    ],
}


def test_import_binds_the_modules_then_the_functions_in_order(orvanta):
    names = [n for n in vars(orvanta) if not n.startswith("__")]
    assert names == [
        "Tablepilot",
        "time",
        "datetime",
        "os",
        "json",
        "Zavi_Viror",
        "random",
        "read_data_from_file",
        "process_data",
        "Orvanta_Strategy",
        "Orvanta_Simulator",
        "Orvanta_Percentage",
        "Orvanta_Optimal_Base_Unit",
    ]
    assert orvanta.time is time and orvanta.os is os and orvanta.json is json
    assert orvanta.random is random and orvanta.datetime is datetime
    assert orvanta.Tablepilot is sys.modules["Tablepilot"]
    assert orvanta.Zavi_Viror is sys.modules["Zavi_Viror"]


@pytest.mark.parametrize("name", SIGNATURES)
def test_each_function_is_a_plain_module_function(orvanta, name):
    function = getattr(orvanta, name)
    assert inspect.isbuiltin(function)
    assert function.__name__ == name and function.__qualname__ == name
    assert function.__module__ == "Orvanta"
    assert function.__self__ is orvanta  # a module function, bound to no instance
    parameters = inspect.signature(function).parameters.values()
    assert [p.name for p in parameters] == SIGNATURES[name]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in parameters)


def wrong_argument_lists(name):
    params = SIGNATURES[name]
    n = len(params)
    yield (
        "one missing",
        list(range(n - 1)),
        {},
        f"missing 1 required positional argument: '{params[-1]}'",
    )
    yield (
        "one too many",
        list(range(n + 1)),
        {},
        f"takes {n} positional argument{'s' * (n > 1)} but {n + 1} were given",
    )
    yield (
        "given twice",
        list(range(n)),
        {params[-1]: 0},
        f"got multiple values for argument '{params[-1]}'",
    )
    yield (
        "unknown keyword",
        list(range(n)),
        {"bogus": 1},
        "got an unexpected keyword argument 'bogus'",
    )
    yield "none at all", [], {}, f"missing {n} required positional argument"


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        pytest.param(name, a, k, m, id=f"{name}-{label}")
        for name in SIGNATURES
        for label, a, k, m in wrong_argument_lists(name)
    ],
)
def test_a_wrong_argument_list_raises_type_error_before_anything_runs(
    orvanta, host, capsys, monkeypatch, name, args, kwargs, message
):
    def no_draw(*_):
        raise AssertionError("the body ran")

    monkeypatch.setattr(orvanta, "random", type("NoDraws", (), {"randint": no_draw})())
    with pytest.raises(TypeError) as caught:
        getattr(orvanta, name)(*args, **kwargs)
    assert str(caught.value) == f"{name}() {message}" or message in str(caught.value)
    assert str(caught.value).startswith(f"{name}() ")
    assert host.log == [] and capsys.readouterr().out == ""
    assert not any(frame.name.startswith("Orvanta.") for frame in traceback.extract_tb(caught.tb))


class EqualsData(str):
    """A keyword that is not the parameter's name but equals it under its own `==`."""

    def __eq__(self, other):
        return other == "data"

    __hash__ = str.__hash__


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param((), {"\udc80": 1}, id="lone-surrogate"),
        pytest.param((), {"data": {}, "d\udcffta": 1}, id="surrogate-after-a-good-keyword"),
        pytest.param((), {"dat\u00e9": 1}, id="non-ascii"),
        pytest.param((), {EqualsData("other"): {}}, id="str-subclass-equal-to-the-name"),
        pytest.param(({},), {EqualsData("other"): {}}, id="str-subclass-given-twice"),
    ],
)
def test_keywords_are_matched_as_str_objects_like_a_def(orvanta, args, kwargs):
    def process_data(data):
        return ("bound", data)

    process_data.__qualname__ = "process_data"  # the interpreter names a def by its qualname
    try:
        expected = process_data(*args, **kwargs)
    except TypeError as error:
        with pytest.raises(TypeError) as caught:
            orvanta.process_data(*args, **kwargs)
        assert str(caught.value) == str(error)
    else:
        assert expected[0] == "bound"
        assert orvanta.process_data(*args, **kwargs) == (None,) * 9


def test_arguments_may_come_by_position_or_keyword(orvanta):
    random.seed(7)
    by_position = [orvanta.Orvanta_Simulator(1, 100, 10, 100) for _ in range(20)]
    random.seed(7)
    by_keyword = [orvanta.Orvanta_Simulator(1, 100, goal=10, max_loss=100) for _ in range(10)]
    by_keyword += [
        orvanta.Orvanta_Simulator(max_loss=100, goal=10, initial_balance=100, base_unit=1)
        for _ in range(10)
    ]
    assert by_position == by_keyword


class CountingRandom:
    """Stands in for the `random` module: always draws the same number, counting draws."""

    def __init__(self, number):
        self.number = number
        self.draws = 0

    def randint(self, a, b):
        assert (a, b) == (0, 36)
        self.draws += 1
        return self.number


def test_names_are_looked_up_in_the_namespace_at_call_time(orvanta, host, monkeypatch, tmp_path):
    # random: a wheel that always hits wins the goal of one unit in one spin; one that
    # always shows 0 loses until the stake no longer fits.
    monkeypatch.setattr(orvanta, "random", CountingRandom(1))
    assert orvanta.Orvanta_Simulator(1, 100, 1, 100) == "yes"
    assert orvanta.random.draws == 1
    monkeypatch.setattr(orvanta, "random", CountingRandom(0))
    assert orvanta.Orvanta_Simulator(1, 100, 1, 100) == "no"
    assert orvanta.random.draws == 3  # stakes 8, 16, 32; 64 would cross the floor

    # Orvanta_Simulator, as the percentage finds it.
    outcomes = iter(["yes"] * 2500 + ["no"] * 7500)
    monkeypatch.setattr(orvanta, "Orvanta_Simulator", lambda *a: next(outcomes))
    assert orvanta.Orvanta_Percentage(1, 100, 10, 100, "user", True) == 25.0

    # Orvanta_Percentage and Tablepilot, as the optimal base unit finds them.
    host.tablepilot.script("get_base_units", [1, 2])
    monkeypatch.setattr(orvanta, "Orvanta_Percentage", lambda b, *a: {1: 40.0, 2: 60.0}[b])
    assert orvanta.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u") == (2, 60.0)

    # os and json, as the form data reader finds them.
    path = tmp_path / "form.txt"
    path.write_text('{"a": 1}')

    class Os:
        stat = staticmethod(os.stat)

    class Json:
        @staticmethod
        def load(file):
            return ("parsed", file.read())

    monkeypatch.setattr(orvanta, "os", Os)
    monkeypatch.setattr(orvanta, "json", Json)
    assert orvanta.read_data_from_file(str(path)) == ("parsed", '{"a": 1}')


def test_a_name_deleted_from_the_namespace_raises_name_error(orvanta, monkeypatch):
    monkeypatch.delattr(orvanta, "random")
    with pytest.raises(NameError, match="name 'random' is not defined"):
        orvanta.Orvanta_Simulator(1, 100, 10, 100)


class HostFailure(Exception):
    pass


def failing(*_args, **_kwargs):
    raise HostFailure("from below")


@pytest.mark.parametrize(
    "name, call, entries",
    [
        (
            "read_data_from_file",
            lambda o: o.read_data_from_file(os.devnull + "-missing"),
            ["Orvanta.read_data_from_file"],
        ),
        ("process_data", lambda o: o.process_data(None), ["Orvanta.process_data"]),
        (
            "Orvanta_Simulator",
            lambda o: o.Orvanta_Simulator(1, 100, 10, 100),
            ["Orvanta.Orvanta_Simulator", "failing"],
        ),
        (
            "Orvanta_Percentage",
            lambda o: o.Orvanta_Percentage(1, 100, 10, 100, "u", True),
            ["Orvanta.Orvanta_Percentage", "Orvanta.Orvanta_Simulator", "failing"],
        ),
        (
            "Orvanta_Optimal_Base_Unit",
            lambda o: o.Orvanta_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 100, "u"),
            [
                "Orvanta.Orvanta_Optimal_Base_Unit",
                "Orvanta.Orvanta_Percentage",
                "Orvanta.Orvanta_Simulator",
                "failing",
            ],
        ),
    ],
)
def test_exceptions_pass_unchanged_with_one_entry_per_function(
    orvanta, host, monkeypatch, name, call, entries
):
    host.tablepilot.script("get_base_units", [1])
    monkeypatch.setattr(orvanta, "random", type("R", (), {"randint": staticmethod(failing)}))
    with pytest.raises(Exception) as caught:
        call(orvanta)
    frames = traceback.extract_tb(caught.tb)[2:]  # after this test and its lambda
    assert [f.name for f in frames] == entries
    own = frames[0]
    assert own.filename.endswith(".cpp") and not os.path.isabs(own.filename)
    assert own.lineno > 0
    if "failing" in entries:
        assert type(caught.value) is HostFailure and str(caught.value) == "from below"


def run_python(code, *, cwd, env_path):
    """Runs `code` in a fresh interpreter whose module path starts with `env_path`."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(env_path)] + sys.path))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


@pytest.mark.parametrize("missing", ["Tablepilot", "Zavi_Viror"])
def test_a_missing_host_module_fails_the_import_until_it_exists(tmp_path, missing):
    host_dir = tmp_path / "host"
    host_dir.mkdir()
    for module in {"Tablepilot", "Zavi_Viror"} - {missing}:
        (host_dir / f"{module}.py").write_text("")
    result = run_python(
        f"""
        import importlib, pathlib, sys
        try:
            import Orvanta
        except ModuleNotFoundError as exc:
            assert exc.name == {missing!r}, exc
            print("failed:", exc)
        else:
            raise SystemExit("imported without {missing}")
        assert "Orvanta" not in sys.modules
        pathlib.Path({str(host_dir)!r}, "{missing}.py").write_text("")
        importlib.invalidate_caches()
        import Orvanta
        print("then imported:", Orvanta.{missing}.__name__)
    """,
        cwd=tmp_path,
        env_path=host_dir,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        f"failed: No module named '{missing}'",
        f"then imported: {missing}",
    ]


def test_import_runs_nothing_and_a_second_import_returns_the_same_module(tmp_path):
    host_dir = tmp_path / "host"
    host_dir.mkdir()
    # Host modules that report any use of them.
    for module in ("Tablepilot", "Zavi_Viror"):
        (host_dir / f"{module}.py").write_text(
            "def __getattr__(name):\n"
            "    if not name.startswith('__'):\n"
            f"        print('{module}.' + name + ' used')\n"
            "    raise AttributeError(name)\n"
        )
    result = run_python(
        """
        import random, sys
        state = random.getstate()
        import Orvanta
        first = Orvanta
        del Orvanta
        import Orvanta
        assert Orvanta is first and sys.modules["Orvanta"] is first
        assert random.getstate() == state
    """,
        cwd=tmp_path,
        env_path=host_dir,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "" and result.stderr == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["host"]
