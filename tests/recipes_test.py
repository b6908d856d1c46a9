#!/usr/bin/env python3
"""The recipes that the README and the manual page give for many files, run
as a user would type them, on a tree of awkward files, each answer compared
with the truth worked out here from the files themselves.

A recipe is a code block marked in the README by a line
`<!-- recipe: ID -->` just before its fence, and in the manual page by a
line `.\\" recipe: ID` just before its `.nf`. Every marked block runs; a
marked block whose ID has no check here, or a check whose recipe is in
neither document, fails the test.

Usage: recipes_test.py SOURCE_DIR TAVIK
Exits 77 (skipped) when a tool the recipes use is missing.
"""

import base64
import collections
import errno
import json
import os
import random
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile

SOURCE, TAVIK = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []


def fail(message):
    failures.append(message)


for tool in ("jq", "sqlite3", "find", "xargs"):
    if shutil.which(tool) is None:
        print(f"recipes test skipped: {tool} not found (scripts/test installs it)")
        sys.exit(77)

# --- the recipes, as the documents give them ---------------------------------


def readme_recipes(path):
    recipes = []
    lines = open(path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        m = re.fullmatch(r"<!-- recipe: ([a-z-]+) -->", line)
        if not m:
            continue
        if not lines[i + 1].startswith("```"):
            fail(f"README line {i + 1}: recipe {m[1]} is not followed by a code block")
            continue
        end = lines.index("```", i + 2)
        recipes.append(("README", m[1], "\n".join(lines[i + 2:end]) + "\n"))
    return recipes


def unroff(line):
    for roff, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", "")):
        line = line.replace(roff, text)
    return line


def manual_recipes(path):
    recipes = []
    lines = open(path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        m = re.fullmatch(r'\.\\" recipe: ([a-z-]+)', line)
        if not m:
            continue
        start = lines.index(".nf", i) + 1
        end = lines.index(".fi", start)
        recipes.append(("manual page", m[1], "\n".join(unroff(l) for l in lines[start:end]) + "\n"))
    return recipes


# --- the tree ---------------------------------------------------------------

random.seed(20261214)


def single(width, height, depth, runs):
    header = bytearray(16)
    header[0:6:2] = b"SPR"
    header[6], header[8] = width >> 8, width & 255
    header[10], header[12] = height >> 8, height & 255
    header[14] = depth
    return bytes(header) + bytes(random.randrange(256) for _ in range(2 * runs))


def packed(width, height, depth, records):
    header = bytearray(24)
    header[0], header[3], header[6] = ord("P"), ord("P"), ord("R")
    header[9], header[12] = width >> 8, width & 255
    header[15], header[18] = height >> 8, height & 255
    header[21] = depth
    return bytes(header) + bytes(random.randrange(256) for _ in range(3 * records + random.randrange(3)))


def contents(i):
    kind = i % 7
    width, height = random.choice([1, 160, 300, 301, 320, 640, 65535]), random.randrange(1, 1000)
    if kind in (0, 1, 2):
        return single(width, height, random.randrange(20), random.randrange(40))
    if kind in (3, 4):
        return packed(width, height, random.randrange(20), random.randrange(40))
    if kind == 5:
        return [b"", b"SPR", b"S.P.R", b"P..P..R..", b"plain text\n"][i % 5]
    return [b"hello, world\n", b"spr spr spr spr spr spr"][i % 2]


# Bytes a name may hold on Linux that scripts trip over.
awkward = [b"plain", b"with space", b"quote's", b'dq"uote', b"new\nline", b"car\rriage", b"tab\there",
           b"bad\xffbyte", b"latin\xe9", b"-dash", b"--from0", b"--", b"back\\slash", b"a\\012b",
           b"comma,semi;", b"star*", b"utf8-\xc3\xa9t\xc3\xa9", b"\xe2\x80\xa8sep"]
extensions = [b".spr", b".ppr", b".SPR", b".PPR", b".Spr", b".txt", b""]


def build_tree(root):
    broot = os.fsencode(root)
    for sub in (b"", b"sub", b"sub/deeper", b"odd \xff dir"):
        os.makedirs(os.path.join(broot, sub), exist_ok=True)
    i = 0
    for sub in (b"", b"sub", b"sub/deeper", b"odd \xff dir"):
        for stem in awkward:
            for ext in extensions:
                if random.random() < 0.6:
                    with open(os.path.join(broot, sub, stem + b"-%d" % i + ext), "wb") as f:
                        f.write(contents(i))
                    i += 1
    os.mkdir(os.path.join(broot, b"folder.spr"))
    os.symlink(b"nowhere.spr", os.path.join(broot, b"dangling.spr"))
    os.mkfifo(os.path.join(broot, b"pipe.ppr"))
    locked = os.path.join(broot, b"sub", b"locked.SPR")
    with open(locked, "wb") as f:
        f.write(single(400, 2, 3, 5))
    os.chmod(locked, 0)


# --- the truth ----------------------------------------------------------------

REASONS = {errno.ENOENT: "not-found", errno.ENOTDIR: "not-found", errno.EACCES: "permission-denied",
           errno.EPERM: "permission-denied", errno.EISDIR: "is-a-directory", errno.ENAMETOOLONG: "name-too-long",
           errno.ELOOP: "link-loop"}


# As root no permission refuses a read, so the recipes, and the truth, are
# then run as nobody: the unreadable file stays unreadable.
AS_NOBODY = os.geteuid() == 0 and shutil.which("setpriv") is not None
NOBODY = 65534


def truth(name):
    """What a report of `name` (bytes, relative to the tree) must say."""
    if AS_NOBODY:
        os.seteuid(NOBODY)
        try:
            return truth_as_reader(name)
        finally:
            os.seteuid(0)
    return truth_as_reader(name)


def truth_as_reader(name):
    record = dict(status="ok", format=None, runs=None, width=None, height=None, colors=None, error=None,
                  size=None, reason=None)
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        return dict(record, status="missing", reason=REASONS.get(e.errno, "other"))
    try:
        info = os.fstat(fd)
        if stat.S_ISDIR(info.st_mode):
            return dict(record, status="missing", reason="is-a-directory")
        data = os.read(fd, 24) if stat.S_ISREG(info.st_mode) else b""
    finally:
        os.close(fd)
    size = info.st_size if stat.S_ISREG(info.st_mode) else None

    def at(offsets):
        return bytes(data[o] if o < len(data) else 0 for o in offsets)

    for tag, offsets, length, fields, runs in ((b"SPR", (0, 2, 4), 16, (6, 8, 10, 12, 14), size // 2 if size else 0),
                                               (b"PPR", (0, 3, 6), 24, (9, 12, 15, 18, 21),
                                                size // 3 * 2 if size else 0)):
        if at(offsets) == tag:
            if len(data) < length:
                return dict(record, status="error", error=100, size=size)
            w1, w2, h1, h2, depth = (data[o] for o in fields)
            return dict(record, format=tag.decode(), runs=runs, width=w1 * 256 + w2, height=h1 * 256 + h2,
                        colors=1 << depth if depth < 16 else 0, size=size)
    return dict(record, status="invalid")


def is_picture(name):
    return name.lower().endswith((b".spr", b".ppr"))


def regular_pictures():
    """What `find . -type f \\( -iname '*.spr' -o -iname '*.ppr' \\)` must find."""
    found = set()
    for top, dirs, files in os.walk(b"."):
        for f in files:
            path = os.path.join(top, f)
            if is_picture(f) and stat.S_ISREG(os.lstat(path).st_mode):
                found.add(path)
    return found


# --- the checks, one per recipe ----------------------------------------------


def read_records(path):
    records = {}
    raw = open(path, "rb").read()
    if not raw.endswith(b"\r\n"):
        fail(f"{path}: the last record is not ended by CR LF")
    for line in raw.split(b"\r\n")[:-1]:
        record = json.loads(line.decode("utf-8"))
        name = base64.b64decode(record.pop("name_base64")) if "name_base64" in record else record["name"].encode()
        del record["name"]
        records[name] = record
    return records


def check_inventory(out):
    records = read_records("inventory.jsonl")
    expected = regular_pictures()
    if set(records) != expected:
        fail(f"inventory: {len(records)} records, {len(expected)} files; "
             f"extra {sorted(set(records) - expected)[:3]}, missing {sorted(expected - set(records))[:3]}")
    for name in expected & set(records):
        if records[name] != truth(name):
            fail(f"inventory: {name!r}: {records[name]} where the file says {truth(name)}")


def check_counts(out):
    counted = collections.Counter()
    for line in out.decode().splitlines():
        count, key = line.strip().split(" ", 1)
        counted[tuple(key.split("\t"))] = int(count)
    expected = collections.Counter()
    for name in regular_pictures():
        t = truth(name)
        expected[(t["status"], t["format"] or "-")] += 1
    if counted != expected:
        fail(f"counts: {dict(counted)} where the files give {dict(expected)}")


def check_wide(out):
    listed = open("wide.list", "rb").read()
    names = listed.split(b"\0")
    if names[-1] != b"":
        fail("wide: the list does not end with a NUL")
    expected = sorted(n for n in regular_pictures() if (truth(n)["width"] or 0) > 300)
    if sorted(names[:-1]) != expected:
        fail(f"wide: {len(names) - 1} names where {len(expected)} files are wider than 300")
    # The list is good for another run: the same files, named again.
    again = subprocess.run(["xargs", "-0", TAVIK, "--jsonl", "--"], stdin=open("wide.list", "rb"),
                           capture_output=True).stdout
    if again.count(b"\r\n") != len(expected) or b'"status":"missing"' in again:
        fail("wide: the list does not name the same files again through xargs -0")


def tsv_field(text):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}[m[1]], text)


def check_damaged(out):
    shown = collections.Counter()
    for line in out.decode("utf-8").split("\n")[:-1]:
        shown[tuple(tsv_field(field) for field in line.split("\t"))] += 1
    expected = collections.Counter()
    for name in regular_pictures():
        t = truth(name)
        if t["status"] != "ok":
            expected[(t["status"], t["reason"] or "-", name.decode("utf-8", "replace"))] += 1
    if shown != expected:
        fail(f"damaged: {len(shown)} lines where {len(expected)} files are not ok; "
             f"first difference {sorted((shown - expected) + (expected - shown))[:2]}")


def check_sqlite(out):
    expected = [n for n in regular_pictures() if (truth(n)["width"] or 0) > 300]
    if out.decode().strip() != str(len(expected)):
        fail(f"sqlite: the count says {out.decode().strip()!r}, the files {len(expected)}")
    db = sqlite3.connect("inventory.db")
    db.text_factory = bytes
    columns = [row[1].decode() for row in db.execute("PRAGMA table_info(pictures)")]
    rows = {}
    for row in db.execute("SELECT * FROM pictures"):
        record = dict(zip(columns, row))
        name_base64 = record.pop("name_base64")
        name = base64.b64decode(name_base64) if name_base64 else record["name"]
        del record["name"]
        rows[name] = {k: v.decode() if isinstance(v, bytes) else v for k, v in record.items()}
    if set(rows) != regular_pictures():
        fail(f"sqlite: {len(rows)} rows for {len(regular_pictures())} files")
    for name in regular_pictures() & set(rows):
        if rows[name] != truth(name):
            fail(f"sqlite: {name!r}: {rows[name]} where the file says {truth(name)}")


def escaped(name):
    out = b""
    for byte in name:
        if byte < 32 or byte == 127:
            out += b"\\%03o" % byte
        elif byte == ord("\\"):
            out += b"\\\\"
        else:
            out += bytes([byte])
    return out


def text_lines(t):
    if t["status"] == "missing":
        return ["File does not exist!"]
    if t["status"] == "invalid":
        return ["Not a valid Pelorin SPR/PPR file."]
    if t["status"] == "error":
        return [f"Error: {t['error']}"]
    return [{"SPR": "Single Pixel Run Format", "PPR": "Packed Pixel Run Format"}[t["format"]],
            f"Run Count = {t['runs']}", f"Width     = {t['width']}", f"Height    = {t['height']}",
            f"Colors    = {t['colors']}"]


def check_each(out):
    # The shell sorts a pattern's matches by their bytes (LC_ALL=C).
    here = sorted(os.listdir(b"."))
    names = [n for n in here if re.fullmatch(rb"(?s).*\.[sS][pP][rR]", n)] + \
            [n for n in here if re.fullmatch(rb"(?s).*\.[pP][pP][rR]", n)]
    expected = b""
    for name in names:
        prefix = escaped(name)
        for line in text_lines(truth(name)):
            expected += prefix + b": " + line.encode() + b"\r\n"
    if out != expected:
        got, want = out.split(b"\r\n"), expected.split(b"\r\n")
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        fail(f"each: {len(got) - 1} lines where {len(want) - 1} are due; line {first + 1}: "
             f"{got[first] if first < len(got) else None!r} where {want[first] if first < len(want) else None!r}")


CHECKS = {"inventory": check_inventory, "counts": check_counts, "wide": check_wide, "damaged": check_damaged,
          "sqlite": check_sqlite, "each": check_each}

# --- the run ------------------------------------------------------------------

recipes = readme_recipes(os.path.join(SOURCE, "README.md")) + manual_recipes(os.path.join(SOURCE, "man/tavik.1"))
for document in ("README", "manual page"):
    ids = {r[1] for r in recipes if r[0] == document}
    for missing in sorted(set(CHECKS) - ids):
        fail(f"the {document} has no recipe {missing}")

bindir = tempfile.mkdtemp()
os.chmod(bindir, 0o755)
os.symlink(TAVIK, os.path.join(bindir, "tavik"))
environment = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"], LC_ALL="C")
runner = ["sh", "-c"]
if AS_NOBODY:
    # The system's own tools: root's private ones are out of nobody's reach.
    environment["PATH"] = bindir + ":/usr/local/bin:/usr/bin:/bin"
    runner = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", "sh", "-c"]
for document, rid, script in recipes:
    if rid not in CHECKS:
        fail(f"{document}: recipe {rid} has no check")
        continue
    work = tempfile.mkdtemp()
    os.chmod(work, 0o777)
    try:
        os.chdir(work)
        random.seed(20261214)
        build_tree(work)
        # The recipes that read the inventory find it made as the README says.
        if rid != "inventory":
            inventory = [r for r in recipes if r[1] == "inventory" and r[0] == document]
            subprocess.run(runner + [inventory[0][2]], env=environment)
        # Status 1 says that some file got no complete report, as some here do.
        ran = subprocess.run(runner + [script], env=environment, capture_output=True, timeout=120)
        if ran.returncode > 1 or ran.stderr:
            fail(f"{document}: recipe {rid} ended with status {ran.returncode}: {ran.stderr.decode(errors='replace')}")
        else:
            before = len(failures)
            CHECKS[rid](ran.stdout)
            for i in range(before, len(failures)):
                failures[i] = f"{document}: {failures[i]}"
    finally:
        os.chdir("/")
        subprocess.run(["chmod", "-R", "u+rwx", work])
        shutil.rmtree(work)
shutil.rmtree(bindir)

if failures:
    print("\n".join(failures[:int(os.environ.get("RECIPES_SHOW", "20"))]))
    if len(failures) > int(os.environ.get("RECIPES_SHOW", "20")):
        print(f"... and {len(failures) - 20} more")
    sys.exit(1)
print(f"{len(recipes)} recipes ran and gave the truth")
