"""The installer run on a large page: its peak memory and time beside a plain read and rewrite
of the same file.

    .venv/py3.11/bin/python bench/installer_memory.py [MEGABYTES]   (default 100)

The sample front end's index.html grows to MEGABYTES with filler lines of 10 and of 100 bytes
(before its closing tag), scripts.js stays as it is. Each run is a process of its own: the
installer's import, and a plain `open(p).read()` then `open(p, "w").write(text)` of the same
file, on a single link (the replace way) and with a second hard link (in place, with its backup
and the copy of the new content). Printed per case: the peak resident memory above that of a
process that only started the interpreter, in MB and as a multiple of the page's size, and the
wall time; the bound asked of the installer is twice the page's size plus a constant.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "tests", "installer", "frontend_fixture")

PEAK = (
    "import resource, sys\n"
    "def peak():\n"
    "    kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
    "    return kb * 1024 if sys.platform.startswith('linux') else kb\n"
)
RUNS = {
    "interpreter only": PEAK + "print(peak())\n",
    "plain read and rewrite": PEAK
    + (
        "p = sys.argv[1] + '/index.html'\n"
        "text = open(p).read()\n"
        "open(p, 'w').write(text)\n"
        "print(peak())\n"
    ),
    "installer": PEAK + "sys._MEIPASS = sys.argv[1]\nimport Add_strategy_Orvanta\nprint(peak())\n",
}


def page(folder, size, line_bytes):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(FIXTURE, folder)
    path = os.path.join(folder, "index.html")
    with open(path, newline="") as f:
        text = f.read()
    cut = text.rindex("</body>")
    filler_line = "x" * (line_bytes - 1) + "\n"
    count = max(0, (size - len(text)) // line_bytes)
    with open(path, "w", newline="") as f:
        f.write(text[:cut])
        f.write(filler_line * count)
        f.write(text[cut:])
    return os.path.getsize(path)


def run(code, folder):
    start = time.perf_counter()
    done = subprocess.run(
        [sys.executable, "-c", code, folder], capture_output=True, text=True, check=True
    )
    return int(done.stdout.split()[-1]), time.perf_counter() - start


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 100.0
    size = int(megabytes * 1_000_000)
    top = tempfile.mkdtemp()
    try:
        folder = os.path.join(top, "front")
        base, _ = run(RUNS["interpreter only"], top)
        for line_bytes in (100, 10):
            for links in (1, 2):
                rows = []
                for name in ("plain read and rewrite", "installer"):
                    page_size = page(folder, size, line_bytes)
                    if links == 2:
                        os.link(os.path.join(folder, "index.html"), os.path.join(top, "other"))
                    peak, seconds = run(RUNS[name], folder)
                    if links == 2:
                        os.unlink(os.path.join(top, "other"))
                    rows.append((name, peak - base, seconds))
                print(f"{page_size / 1e6:.0f} MB page, {line_bytes}-byte lines, {links} link(s):")
                for name, above, seconds in rows:
                    print(
                        f"  {name:24} {above / 1e6:8.0f} MB  {above / page_size:5.2f} x page"
                        f"  {seconds:6.2f} s"
                    )
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
