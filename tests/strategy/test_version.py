"""One version number: the one in pyproject.toml is the one the installed distribution has."""

import importlib.metadata
import pathlib
import tomllib

PYPROJECT = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"


def test_the_installed_distribution_has_the_project_version():
    with open(PYPROJECT, "rb") as file:
        project = tomllib.load(file)["project"]
    assert importlib.metadata.version(project["name"]) == project["version"]
