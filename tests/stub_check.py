"""Compares a module's type stub (.pyi text) with the module itself.

`mismatches(module, stub_text)` lists, one line each, every disagreement: a name the stub
declares that the module does not bind or the other way round, a function whose parameters
differ from the module's `inspect.signature` (names, order, kinds, defaults; for a function
without a text signature, the signature line pybind11 starts its docstring with), a function or
parameter without a type, a function declared as a variable or a variable declared as a
function, a class that the module binds as something else, and a re-exported import that is
not the object the module binds. Names starting with "_" are the stub's own helpers (type
aliases, protocols) and are not compared.
"""

from __future__ import annotations

import ast
import importlib
import inspect
import pathlib
from types import ModuleType

REPO = pathlib.Path(__file__).resolve().parents[1]


def installed_stubs(module: ModuleType) -> list[pathlib.Path]:
    """The stub beside the installed module and the one of its stub-only package."""
    folder = pathlib.Path(module.__file__).parent
    name = module.__name__
    return [folder / f"{name}.pyi", folder / f"{name}-stubs" / "__init__.pyi"]


def _runtime_names(module: ModuleType) -> set[str]:
    return {n for n in vars(module) if not (n.startswith("__") and n.endswith("__"))}


def _stub_parameters(function: ast.FunctionDef) -> list[tuple[str, str, bool]]:
    args = function.args
    kinds = (
        [(a, "POSITIONAL_ONLY") for a in args.posonlyargs]
        + [(a, "POSITIONAL_OR_KEYWORD") for a in args.args]
        + ([(args.vararg, "VAR_POSITIONAL")] if args.vararg else [])
        + [(a, "KEYWORD_ONLY") for a in args.kwonlyargs]
        + ([(args.kwarg, "VAR_KEYWORD")] if args.kwarg else [])
    )
    positional = args.posonlyargs + args.args
    with_default = {id(a) for a in positional[len(positional) - len(args.defaults) :]}
    keywords = zip(args.kwonlyargs, args.kw_defaults, strict=True)
    with_default |= {id(a) for a, d in keywords if d is not None}
    return [(a.arg, kind, id(a) in with_default) for a, kind in kinds]


def _runtime_parameters(function) -> list[tuple[str, str, bool]]:
    try:
        signature = inspect.signature(function)
    except ValueError:
        return _docstring_parameters(function)
    return [(p.name, p.kind.name, p.default is not p.empty) for p in signature.parameters.values()]


def _docstring_parameters(function) -> list[tuple[str, str, bool]]:
    """The parameters of a function without a text signature (plain pybind11), from the
    signature line its docstring starts with: `name(a: object, *, b: object = 0) -> dict`."""
    name = function.__name__
    line = (function.__doc__ or "").partition("\n")[0]
    if not line.startswith(name + "("):
        raise ValueError(f"{name}: neither a signature nor a docstring that starts with one")
    definition = ast.parse(f"def {line}: ...").body[0]
    assert isinstance(definition, ast.FunctionDef)
    return _stub_parameters(definition)


def _describe(parameters: list[tuple[str, str, bool]]) -> str:
    marks = {
        "POSITIONAL_ONLY": "/",
        "VAR_POSITIONAL": "*",
        "KEYWORD_ONLY": "kw:",
        "VAR_KEYWORD": "**",
    }
    return (
        "("
        + ", ".join(
            marks.get(kind, "") + name + ("=..." if default else "")
            for name, kind, default in parameters
        )
        + ")"
    )


def mismatches(module: ModuleType, stub_text: str) -> list[str]:
    tree = ast.parse(stub_text)
    problems: list[str] = []
    functions: dict[str, ast.FunctionDef] = {}
    variables: set[str] = set()
    classes: set[str] = set()
    imported: dict[str, tuple[str, str | None]] = {}  # name -> (module, attribute or None)

    for node in tree.body:
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant):
            continue  # the stub's docstring
        if isinstance(node, ast.FunctionDef):
            functions[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            is_alias = isinstance(node.annotation, ast.Name) and node.annotation.id == "TypeAlias"
            if is_alias and not node.target.id.startswith("_"):
                problems.append(
                    f"{node.target.id}: a type alias of the stub's own must start with '_'"
                )
            elif not is_alias:
                variables.add(node.target.id)
        elif isinstance(node, ast.Import):
            for alias in node.names:
                if alias.asname == alias.name:  # `import os as os`: re-exported
                    imported[alias.name] = (alias.name, None)
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.asname == alias.name:
                    imported[alias.name] = (node.module or "", alias.name)
        elif isinstance(node, ast.ClassDef) and node.name.startswith("_"):
            continue  # a helper type of the stub
        elif isinstance(node, ast.ClassDef):
            classes.add(node.name)
        else:
            problems.append(
                f"line {node.lineno}: a statement the stub check does not know: "
                f"{ast.unparse(node)[:60]!r}"
            )

    declared = {n for n in [*functions, *variables, *classes, *imported] if not n.startswith("_")}
    runtime = _runtime_names(module)
    for name in sorted(runtime - declared):
        problems.append(f"{name}: bound in {module.__name__} but missing from the stub")
    for name in sorted(declared - runtime):
        problems.append(f"{name}: in the stub but not bound in {module.__name__}")

    for name, function in functions.items():
        if name not in runtime:
            continue
        value = getattr(module, name)
        if not callable(value):
            problems.append(f"{name}: a function in the stub, {type(value).__name__} in the module")
            continue
        stub_params, real_params = _stub_parameters(function), _runtime_parameters(value)
        if stub_params != real_params:
            problems.append(
                f"{name}: stub {_describe(stub_params)} but module {_describe(real_params)}"
            )
        arguments = function.args.posonlyargs + function.args.args + function.args.kwonlyargs
        untyped = [a.arg for a in arguments if a.annotation is None]
        if untyped:
            problems.append(f"{name}: parameters without a type: {', '.join(untyped)}")
        if function.returns is None:
            problems.append(f"{name}: no return type")

    for name in sorted(classes & runtime):
        if not isinstance(getattr(module, name), type):
            problems.append(f"{name}: a class in the stub, not a type in the module")

    for name in sorted(variables & runtime):
        if inspect.isbuiltin(getattr(module, name)):
            problems.append(f"{name}: a function in the module, a variable in the stub")

    for name, (source, attribute) in imported.items():
        if name not in runtime:
            continue
        expected = importlib.import_module(source)
        if attribute is not None:
            expected = getattr(expected, attribute)
        if getattr(module, name) is not expected:
            problems.append(
                f"{name}: the stub re-exports {source}"
                f"{'.' + attribute if attribute else ''}, the module binds "
                f"{getattr(module, name)!r}"
            )
    return problems
