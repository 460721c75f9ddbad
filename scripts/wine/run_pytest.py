"""Runs pytest on the Windows interpreter under wine and writes its exit status to the file that
ORVANTA_PYTEST_STATUS names, once pytest has returned.

Wine can end a python.exe that died inside an unimplemented system function with exit status 0
(it starts its own debugger instead), so scripts/windows.sh trusts only this file: no file means
the run did not finish."""

import os
import sys

import pytest

sys.path.insert(0, os.getcwd())  # as `python -m pytest` has it
code = int(pytest.main(sys.argv[1:]))
with open(os.environ["ORVANTA_PYTEST_STATUS"], "w", encoding="ascii") as status:
    status.write(str(code))
sys.exit(code)
