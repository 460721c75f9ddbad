"""Types of the Add_strategy_Orvanta installer module (a compiled extension module).

Importing the module patches the host's front end (index.html and scripts.js).
"""

import os as os
import sys as sys
from collections.abc import Collection
from typing import TypeAlias

_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...

# start_markers is iterated once per line of the file: a list or a tuple of str (a str acts
# as a collection of one-character markers).
def delete_blocks_from_html_file(file_path: _Path, start_markers: Collection[str]) -> None: ...
def delete_blocks_from_js_file(file_path: _Path, start_markers: Collection[str]) -> None: ...

# The four snippets the run inserts.
code1: str
code2: str
code3: str
code4: str

# Set by the run at import: the front-end folder and the two files patched there.
base_path: str
file_path_html: str
file_path_js: str
