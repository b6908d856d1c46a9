#!/usr/bin/env python3
"""The runs of tavik that the README and the documents in docs/ show are
what the built program prints, byte for byte, with the status shown.

Which blocks are checked: a fenced code block with no info string whose
first line begins with "$ " shows runs. Each "$ " line in it is a command,
run by bash in a folder of its own, and the lines up to the next "$ " line
are what it writes to standard output, every line of which the program ends
with CR LF (the documents show LF). It must write nothing to standard
error. A command "echo $?" shows the status of the command before it. A
shown command is `tavik ...` or `build/tavik ...`, the program just built;
a block that begins otherwise but holds a line "$ tavik" or "$ build/tavik"
fails the test, as a run the documents show would go unchecked.

The folder a run starts in holds what the documents' examples name:
examples/ and README.md as in the source tree, and the files of FILES
below; no gone.spr.

Usage: document_examples_test.py SOURCE_DIR TAVIK
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, TAVIK = sys.argv[1], os.path.abspath(sys.argv[2])
SINGLE = open(os.path.join(SOURCE, "examples", "single.spr"), "rb").read()
NOTES = (b"Notes on the pictures of the archive.\n" * 9)[:311] + b"\n"
# The files the examples name, beside examples/: a text file, a Single file
# cut short within its header, and names that the output must write so
# that no line can be forged.
FILES = {
    b"notes.txt": NOTES,
    b"short.spr": SINGLE[:10],
    b"two\nlines.spr": SINGLE[:10],
    b"back\\slash.spr": SINGLE[:10],
    b"caf\xe9.spr": SINGLE,
}
STATUS = "echo $?"
# Only a hang is caught by this: a run takes milliseconds.
DEADLINE = 120

failures = []


def shown_runs(path, where):
    """(block, line number, command, the bytes shown after it) for each
    shown run of the Markdown file at path."""
    runs = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if not re.match(r" {0,3}```", lines[i]):
            i += 1
            continue
        info = lines[i].strip()[3:].strip()
        end = next((k for k in range(i + 1, len(lines)) if re.fullmatch(r" {0,3}```\s*", lines[k])), len(lines))
        block = lines[i + 1:end]
        if info == "" and block and block[0].startswith("$ "):
            for j, line in enumerate(block):
                if line.startswith("$ "):
                    after = next((k for k in range(j + 1, len(block)) if block[k].startswith("$ ")), len(block))
                    shown = "".join(text + "\n" for text in block[j + 1:after]).encode()
                    runs.append((i, i + 2 + j, line[2:], shown))
        else:
            for j, line in enumerate(block):
                if re.match(r"\$ (build/)?tavik\b", line):
                    failures.append(f"{where}:{i + 2 + j}: a run of tavik in a block that is not checked "
                                    f"(a block of runs has no info string and begins with \"$ \")")
        i = end + 1
    return runs


def folder(base):
    work = tempfile.mkdtemp(dir=base)
    shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(work, "examples"))
    shutil.copy(os.path.join(SOURCE, "README.md"), work)
    os.mkdir(os.path.join(work, "build"))
    shutil.copy(TAVIK, os.path.join(work, "build", "tavik"))
    for name, data in FILES.items():
        with open(os.path.join(os.fsencode(work), name), "wb") as f:
            f.write(data)
    return work


documents = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
base = tempfile.mkdtemp(prefix="tavik-documents-")
try:
    bindir = os.path.join(base, "bin")
    os.mkdir(bindir)
    shutil.copy(TAVIK, os.path.join(bindir, "tavik"))
    home = os.path.join(base, "home")
    os.mkdir(home)
    environment = {"PATH": bindir + os.pathsep + "/usr/bin:/bin", "HOME": home, "LC_ALL": "C"}
    checked = 0
    for document in documents:
        where = os.path.relpath(document, SOURCE)
        status, block = None, None
        for started, line, command, shown in shown_runs(document, where):
            at = f"{where}:{line}: {command}"
            if started != block:
                status, block = None, started
            if command == STATUS:
                if status is None:
                    failures.append(f"{at}: no run before it")
                elif shown != f"{status}\n".encode():
                    failures.append(f"{at}: the run before it ended with status {status}, "
                                    f"where the document shows {shown!r}")
                status = None
                continue
            if not re.match(r"(build/)?tavik( |$)", command):
                failures.append(f"{at}: not a run of tavik, which is all a block of runs may show")
                continue
            work = folder(base)
            try:
                ran = subprocess.run(["bash", "-c", command], cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=DEADLINE)
            finally:
                shutil.rmtree(work)
            checked += 1
            status = ran.returncode
            got = ran.stdout.replace(b"\r\n", b"\n")
            if b"\n" in ran.stdout.replace(b"\r\n", b""):
                failures.append(f"{at}: a line ends without CR LF: {ran.stdout!r}")
            if got != shown:
                failures.append(f"{at}: it prints\n{got.decode(errors='replace')}"
                                f"where the document shows\n{shown.decode(errors='replace')}")
            if ran.stderr:
                failures.append(f"{at}: it writes to standard error, which the document does not show: "
                                f"{ran.stderr!r}")
finally:
    shutil.rmtree(base)

if checked == 0:
    failures.append("the documents show no run of tavik")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{checked} runs the documents show print what they show")
