"""Start-up fixes for running the Windows interpreter under wine 8 (test runs only; never on
Windows itself, never shipped).

- `shutil.copy2` and `shutil.copyfile` call `_winapi.CopyFile2`, which wine 8 lacks: without
  it `shutil` falls back to copying the file's bytes itself.
- `platform` asks Windows Management Instrumentation through `_wmi`; wine's answer calls an
  unimplemented function and ends the process. Without `_wmi`, `platform` falls back to
  `sys.getwindowsversion()` and the registry.
"""

import _winapi
import sys

if hasattr(_winapi, "CopyFile2"):
    del _winapi.CopyFile2
sys.modules["_wmi"] = None
