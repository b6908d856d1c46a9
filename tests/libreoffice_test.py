#!/usr/bin/env python3
"""Holds the recipes test's stand-in for LibreOffice to LibreOffice itself,
where it is installed: the user guide's recipe `libreoffice` is run by the
real soffice and by the stand-in on one CSV of awkward names, and the two
sheets must give the same cells back. The reader of sheets is held to
LibreOffice too: the real sheet, saved again by LibreOffice as CSV, gives
what the reader reads.

Usage: libreoffice_test.py SOURCE_DIR
Exits 77 (skipped) when soffice is not installed.
"""

import csv
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soffice_stand_in  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from recipes import markdown_recipes  # noqa: E402

SOURCE = sys.argv[1]
SOFFICE = shutil.which("soffice")
if SOFFICE is None:
    print("libreoffice test skipped: soffice not found (Debian's libreoffice-calc-nogui has it)")
    sys.exit(77)
# A first start makes a profile and may take long; only a hang is caught.
DEADLINE = 300
HEADER = "name,name_base64,status,format,runs,width,height,colors,error,size,reason".split(",")


def recipe(rid):
    return dict(markdown_recipes(os.path.join(SOURCE, "docs", "USER-GUIDE.md")))[rid]


def names():
    """Every character a sheet may take amiss, alone and among others, and
    the names that must stay text."""
    out = [f"c{code:02x}-a{chr(code)}b.spr" for code in range(1, 32)]
    out += ["del\x7f", "c1\x80\x85\x9f", "ls\u2028ps\u2029", "non\ufffe\uffff\ufdd0\U0001fffe", "bom\ufeff",
            "cr\r\nlf", "lf\n\rcr", "\rlead-cr", "trail-cr\r", "\n", "a\n\nb", "\ttab-lead", "tab\t\ttwo",
            " lead", "trail ", "  two  spaces  ", " ", "=1+1", "0012", "-1", "+1", "@x", "1e5", "'quoted",
            'dq"uote', "comma,semi;", "\ufffd\ufffd", "utf8-\u00e9t\u00e9", "x" * 255]
    return out


def run(command, home):
    process = subprocess.Popen(["bash", "-c", command], cwd=home, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               env={"PATH": os.environ["PATH"], "HOME": home, "LC_ALL": "C.UTF-8"})
    try:
        stdout, stderr = process.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        sys.exit(f"libreoffice test: {command!r} still ran after {DEADLINE} s")
    if process.returncode != 0:
        sys.exit(f"libreoffice test: {command!r} ended with status {process.returncode}: {stderr!r}")
    return stdout


failures = []
work = tempfile.mkdtemp()
try:
    rows = [HEADER] + [[name, "", "ok", "SPR", "200", "160", "100", "16", "", "400", ""] for name in names()]
    text = io.StringIO(newline="")
    csv.writer(text, lineterminator="\r\n").writerows(rows)
    sheets = {}
    for who in ("LibreOffice", "stand-in"):
        home = os.path.join(work, who)
        os.mkdir(home)
        with open(os.path.join(home, "inventory-sheet.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(text.getvalue())
        command = recipe("libreoffice")
        if who == "stand-in":
            bindir = os.path.join(work, "bin")
            os.makedirs(bindir, exist_ok=True)
            shutil.copy(soffice_stand_in.__file__, os.path.join(bindir, "soffice"))
            os.chmod(os.path.join(bindir, "soffice"), 0o755)
            command = f"PATH={bindir}:$PATH\n" + command
        run(command, home)
        sheets[who] = soffice_stand_in.read_sheet(os.path.join(home, "inventory-sheet.ods"), len(HEADER))
    real, stand_in = sheets["LibreOffice"], sheets["stand-in"]
    if len(real) != len(stand_in):
        failures.append(f"LibreOffice's sheet has {len(real)} rows, the stand-in's {len(stand_in)}")
    for field, a, b in zip([r[0] for r in rows], real, stand_in):
        if a != b:
            failures.append(f"{field!r}: LibreOffice gives {a[:2]}, the stand-in {b[:2]}")
    # The reader, held to LibreOffice's own reading of its sheet.
    home = os.path.join(work, "LibreOffice")
    run(f"{SOFFICE} --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir back "
        "inventory-sheet.ods", home)
    with open(os.path.join(home, "back", "inventory-sheet.csv"), encoding="utf-8", newline="") as f:
        saved = list(csv.reader(f))
    for field, cells, again in zip([r[0] for r in rows], real, saved):
        if [t for t, _ in cells[:2]] != again[:2]:
            failures.append(f"{field!r}: read as {[t for t, _ in cells[:2]]}, saved by LibreOffice as {again[:2]}")
    if len(saved) != len(real):
        failures.append(f"LibreOffice saves {len(saved)} rows where the reader reads {len(real)}")
    # What the recipe `sheet` keeps from a sheet, LibreOffice keeps.
    unsafe = re.compile(r"[\x00-\x1f\x7f-\x9f\u2028\u2029\ufffe\uffff]")
    for field, cells in zip([r[0] for r in rows], real):
        if not unsafe.search(field) and cells[0][0] != field:
            failures.append(f"{field!r}, which the recipe sheet leaves as it is, comes back as {cells[0][0]!r}")
finally:
    shutil.rmtree(work)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"LibreOffice and its stand-in make the same sheet of {len(names())} awkward names")
