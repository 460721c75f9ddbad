"""Checks the DLL imports of Windows extension modules.

    python scripts/pe_imports.py WHEEL_OR_PYD ...

Every `.pyd` (inside each wheel given, or given itself) may import only the interpreter's DLL
(`python3XY.dll` of the tag in its name, or `python3.dll`), the Universal C Runtime
(`api-ms-win-crt-*.dll`, `ucrtbase.dll`) and DLLs of Windows itself. Anything else (a compiler
runtime such as libstdc++, libgcc, libwinpthread, libc++, vcruntime or msvcp, or the old
msvcrt.dll) would have to ship beside the module or would bring a second C runtime into the
host's process. Reads the import tables with `objdump -p` (binutils). Exits 1 naming every
module and DLL at fault, 2 when there is nothing to check or objdump cannot read a file.
"""

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

# DLLs of Windows itself that a module may use (lower case).
SYSTEM_DLLS = frozenset(
    {
        "kernel32.dll",
        "kernelbase.dll",
        "ntdll.dll",
        "user32.dll",
        "advapi32.dll",
        "shell32.dll",
        "ole32.dll",
        "oleaut32.dll",
        "ws2_32.dll",
        "bcrypt.dll",
        "shlwapi.dll",
        "version.dll",
        "gdi32.dll",
        "crypt32.dll",
        "secur32.dll",
        "userenv.dll",
        "dbghelp.dll",
        "synchronization.dll",
    }
)


def allowed(dll: str, module_name: str) -> bool:
    name = dll.lower()
    if name in SYSTEM_DLLS or name == "ucrtbase.dll" or name.startswith("api-ms-win-crt-"):
        return True
    if name == "python3.dll":
        return True
    tag = re.search(r"\.cp(\d)(\d+)-win_amd64\.pyd$", module_name)
    return tag is not None and name == f"python{tag[1]}{tag[2]}.dll"


def imports(path: Path) -> list[str]:
    result = subprocess.run(["objdump", "-p", str(path)], capture_output=True, text=True)
    if result.returncode != 0 or "pei-x86-64" not in result.stdout:
        raise SystemExit(
            f"error: objdump cannot read {path} as a Windows x64 DLL: "
            f"{result.stderr.strip() or 'not pei-x86-64'}"
        )
    return re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", result.stdout, re.MULTILINE)


def modules(paths: list[str], scratch: Path):
    """(shown name, file on disk) of every .pyd in the arguments."""
    for arg in paths:
        path = Path(arg)
        if path.suffix == ".whl":
            with zipfile.ZipFile(path) as wheel:
                for member in wheel.namelist():
                    if member.endswith(".pyd"):
                        target = scratch / str(len(list(scratch.iterdir()))) / Path(member).name
                        target.parent.mkdir()
                        target.write_bytes(wheel.read(member))
                        yield f"{path.name}:{member}", target
        elif path.is_dir():
            for pyd in sorted(path.rglob("*.pyd")):
                yield str(pyd), pyd
        else:
            yield str(path), path


def main(argv: list[str]) -> int:
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    faults, checked = [], 0
    with tempfile.TemporaryDirectory() as scratch:
        for shown, pyd in modules(argv, Path(scratch)):
            checked += 1
            bad = [dll for dll in imports(pyd) if not allowed(dll, pyd.name)]
            if bad:
                faults.append(f"{shown} imports {', '.join(bad)}")
    if checked == 0:
        print(f"error: no .pyd in {' '.join(argv)}", file=sys.stderr)
        return 2
    if faults:
        print(
            "error: unexpected DLL imports (only the interpreter's DLL, the UCRT and Windows' "
            "own DLLs may be imported):",
            file=sys.stderr,
        )
        for fault in faults:
            print(f"  {fault}", file=sys.stderr)
        return 1
    print(
        f"DLL imports checked: {checked} module(s), only the interpreter, the UCRT and "
        "Windows' own DLLs",
        file=sys.stderr,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
