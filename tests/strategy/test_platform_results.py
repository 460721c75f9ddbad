"""The same seeds give the same results and the same generator state on every platform.

scripts/windows.sh writes the Linux build's results (tests/platform_results.py) and points
ORVANTA_PLATFORM_REFERENCE at them for the run on the Windows interpreter.
"""

import json
import os

import pytest

import platform_results

REFERENCE = os.environ.get("ORVANTA_PLATFORM_REFERENCE")


@pytest.mark.skipif(
    not REFERENCE,
    reason="no other build's results given (ORVANTA_PLATFORM_REFERENCE, set by scripts/windows.sh)",
)
@pytest.mark.parametrize("part", ["percentage", "optimal_base_unit", "session"])
def test_seeded_results_equal_the_reference_build(orvanta, part, capsys):
    with open(REFERENCE, encoding="utf-8") as f:
        reference = json.load(f)
    got = json.loads(json.dumps(platform_results.collect(orvanta)))
    capsys.readouterr()
    assert got[part] == reference[part]
