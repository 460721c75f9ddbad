"""The tool's native modules against their stubs: each stub declares exactly the names its
module binds, and each function's keyword parameters as the binding takes them."""

import ast
import pathlib
import re

import pytest

from orvanta_lab import _analysis, _frontend_files

LAB = pathlib.Path(__file__).resolve().parents[2] / "lab" / "orvanta_lab"


def declared(stub: str) -> dict[str, ast.stmt]:
    tree = ast.parse(stub)
    names: dict[str, ast.stmt] = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            names[node.name] = node
        # A constant (MAX_HORIZON), not one of the stub's own type aliases (Number).
        elif (
            isinstance(node, ast.AnnAssign)
            and isinstance(node.target, ast.Name)
            and node.target.id.isupper()
        ):
            names[node.target.id] = node
    return {name: node for name, node in names.items() if not name.startswith("_")}


@pytest.mark.parametrize("module", [_analysis, _frontend_files], ids=lambda m: m.__name__)
def test_the_stub_declares_exactly_what_the_module_binds(module):
    stub = (LAB / f"{module.__name__.rsplit('.', 1)[-1]}.pyi").read_text()
    names = declared(stub)
    bound = {name for name in vars(module) if not name.startswith("_")}
    assert set(names) == bound
    for name, node in names.items():
        if not isinstance(node, ast.FunctionDef):
            continue
        # pybind11 names every parameter, in order, in the first line of the docstring.
        signature = getattr(module, name).__doc__.splitlines()[0]
        inside = signature[signature.index("(") + 1 : signature.rindex(")")]
        parameters = [a.arg for a in node.args.args + node.args.kwonlyargs]
        assert re.findall(r"(\w+):", inside) == parameters, (name, signature)
        keyword_only = [a.arg for a in node.args.kwonlyargs]
        if keyword_only:
            assert f"*, {keyword_only[0]}:" in inside, (name, signature)
