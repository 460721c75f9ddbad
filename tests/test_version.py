"""One version number: the one in pyproject.toml is the one the installed distribution has."""

import importlib.metadata
import tomllib

from stub_check import REPO


def test_the_installed_distribution_has_the_project_version():
    with open(REPO / "pyproject.toml", "rb") as file:
        project = tomllib.load(file)["project"]
    assert importlib.metadata.version(project["name"]) == project["version"]
