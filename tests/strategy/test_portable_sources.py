"""The C++ that every build compiles holds no compiler extension that Microsoft's compiler
lacks, outside a preprocessor branch that MSVC does not take: each such spelling sits under
`#if ... !ORVANTA_MSVC`, in the `#else` of `#if ORVANTA_MSVC`, under `ORVANTA_INLINE_ASM`, or
under a test for GCC or Clang themselves (strategy/core/include/orvanta/platform.hpp)."""

import re
import shutil
import subprocess

import pytest

from stub_check import REPO

# The folders of the modules' builds (the fuzz target is built with Clang alone).
FOLDERS = ["strategy", "installer", "analysis", "common"]
EXCLUDED = ("installer/fuzz/",)

# Spellings only GCC and Clang take.
GNU_ONLY = re.compile(
    r"__attribute__|__builtin_\w+|__asm__|\basm\s*(volatile\s*)?\(|__int128|__extension__"
    r"|__cpuid_count|__typeof__|\btypeof\s*\(|#\s*include\s*<(cpuid|x86intrin)\.h>"
)
# Conditions under which MSVC never compiles the branch.
NOT_MSVC = re.compile(
    r"!\s*ORVANTA_MSVC|ORVANTA_INLINE_ASM|defined\(__GNUC__\)\s*\|\|\s*defined\(__clang__\)"
)
# Conditions MSVC always meets (its #else, and an #ifndef of the name, it never takes).
MSVC = re.compile(
    r"^\s*(ORVANTA_MSVC|_WIN32|defined\(_WIN32\)|_MSC_VER|defined\(_MSC_VER\)"
    r"( && !defined\(__clang__\))?)\s*$"
)


def sources() -> list[str]:
    listed = subprocess.run(
        ["git", "ls-files", "--", *FOLDERS], cwd=REPO, capture_output=True, text=True, check=True
    ).stdout.split()
    return [p for p in listed if p.endswith((".cpp", ".hpp", ".h")) and not p.startswith(EXCLUDED)]


def extensions_msvc_compiles(text: str) -> list[tuple[int, str]]:
    """(line number, spelling) of every GNU-only spelling on a line that MSVC compiles: the
    branches of #if/#elif/#else are followed, and a line counts as kept from MSVC when any
    branch around it is one that MSVC does not take."""
    found = []
    branches: list[bool] = []  # per open #if: whether MSVC skips the branch we are in
    conditions: list[str] = []
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//", 1)[0]
        directive = re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", code)
        if directive:
            word, condition = directive.group(1), directive.group(2).strip()
            if word in ("if", "ifdef", "ifndef"):
                conditions.append(condition)
                skipped = bool(MSVC.match(condition)) if word == "ifndef" else False
                branches.append(skipped or (word == "if" and bool(NOT_MSVC.search(condition))))
            elif word == "elif":
                conditions[-1] = condition
                branches[-1] = bool(NOT_MSVC.search(condition))
            elif word == "else":
                branches[-1] = bool(MSVC.match(conditions[-1]))
            else:
                conditions.pop()
                branches.pop()
            continue
        if any(branches):
            continue
        found += [(number, m.group(0)) for m in GNU_ONLY.finditer(code)]
    return found


@pytest.mark.skipif(
    not (REPO / ".git").exists() or shutil.which("git") is None,
    reason="lists the sources with git",
)
def test_no_compiler_extension_reaches_msvc():
    problems = []
    for path in sources():
        text = (REPO / path).read_text(encoding="utf-8")
        for number, spelling in extensions_msvc_compiles(text):
            problems.append(f"{path}:{number}: {spelling}")
    assert not problems, "GNU-only spellings outside a branch MSVC skips:\n" + "\n".join(problems)


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("int x = __builtin_ctz(y);", [(1, "__builtin_ctz")]),
        ("#if ORVANTA_MSVC\nA\n#else\nB __attribute__((x))\n#endif", []),
        ("#if ORVANTA_MSVC\n__attribute__((x))\n#endif", [(2, "__attribute__")]),
        ('#if ORVANTA_X86 && !ORVANTA_MSVC\n__asm__("")\n#else\nasm("")\n#endif', [(4, "asm(")]),
        ('#if ORVANTA_INLINE_ASM\n__asm__("");\n#endif\n__int128 w;', [(4, "__int128")]),
        ("#ifdef _WIN32\n#else\n#include <cpuid.h>\n#endif", []),
        ("#ifndef _WIN32\n__builtin_trap();\n#endif", []),
        ("#ifdef __linux__\n__builtin_trap();\n#endif", [(2, "__builtin_trap")]),
        ("// __builtin_expect in a comment\nint a;", []),
    ],
    ids=[
        "bare",
        "msvc-else",
        "in-msvc-branch",
        "not-msvc-then-else",
        "after-endif",
        "win32-else",
        "not-win32",
        "other-platform",
        "comment",
    ],
)
def test_the_scan_follows_the_branches(text, expected):
    assert extensions_msvc_compiles(text) == expected
