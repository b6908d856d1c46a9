#!/usr/bin/env python3
"""The recipes that the user guide and the manual page give for many files,
run as a user would type them (in bash, from the folder of pictures, with a
home folder of their own), on a tree of awkward files, each answer compared
with the truth worked out here from the files themselves. No recipe may
write into the tree it looks at. (The runs of tavik the documents show, with
what they print, are document_examples_test.py's.)

Nothing of the caller's is used but the tools on the PATH: the recipes get
an environment of their own, an empty input, a copy of the program and
folders that the user they run as can reach, wherever the build and TMPDIR
are; so what else runs or is installed beside the test changes nothing. A
failure names the document, the recipe, and for each name that differs,
its bytes and both values.

A recipe is a code block marked in the user guide by a line
`<!-- recipe: ID -->` just before its fence, and in the manual page by a
line `.\\" recipe: ID` just before its `.nf`. Every marked block runs; a
marked block whose ID has no check here, or a check whose recipe is in
neither document, fails the test.

Usage: recipes_test.py SOURCE_DIR TAVIK
Exits 77 (skipped) when a tool the recipes use is missing.
"""

import base64
import collections
import csv
import errno
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import stat
import subprocess
import sys
import tempfile

SOURCE, TAVIK_BUILT = sys.argv[1], os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soffice_stand_in  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from recipes import RecipeError, markdown_recipes  # noqa: E402

failures = []
# Who speaks: the document and the recipe whose answer is being checked.
speaker = ""


def fail(message):
    failures.append(f"{speaker}: {message}" if speaker else message)


# As root no permission refuses a read, so the recipes, and the truth, are
# then run as nobody: what is unreadable stays unreadable.
AS_NOBODY = os.geteuid() == 0 and shutil.which("setpriv") is not None
NOBODY = 65534

# The tools the recipes call, found where the recipes will look for them:
# nobody gets the system's own folders, root's private ones being out of
# its reach; anyone else keeps their own PATH.
TOOLS_PATH = "/usr/local/bin:/usr/bin:/bin" if AS_NOBODY else os.environ.get("PATH", os.defpath)
for tool in ("jq", "sqlite3", "find", "xargs", "bash", "python3", "tr", "sort", "uniq", "cat"):
    if shutil.which(tool, path=TOOLS_PATH) is None:
        print(f"recipes test skipped: {tool} not found in {TOOLS_PATH} (scripts/test installs it)")
        sys.exit(77)
RECIPE_PYTHON = shutil.which("python3", path=TOOLS_PATH)

# --- the recipes, as the documents give them ---------------------------------


def guide_recipes(path):
    try:
        return [("user guide", rid, text) for rid, text in markdown_recipes(path)]
    except RecipeError as e:
        fail(str(e))
        return []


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


# Files that end early or never begin: empty, too short for any tag (fewer
# than 5 bytes, or fewer than 7 without Single's tag), a tag and less than
# its header (5 to 15 bytes after Single's, 7 to 23 after Packed's), and
# foreign bytes of any length.
short = [b"", b"SPR", b"S.P.", b"S.P.R", b"S.P.R.", single(300, 2, 3, 0)[:15], b"P..P..", b"P..P..R",
         packed(320, 2, 3, 0)[:23], b"P..P..R..", b"plain text\n", b"\x89PNG\r\n\x1a\n" + bytes(40)]


def contents(i):
    kind = i % 7
    width, height = random.choice([1, 160, 300, 301, 320, 640, 65535]), random.randrange(1, 1000)
    if kind in (0, 1, 2):
        return single(width, height, random.randrange(20), random.randrange(40))
    if kind in (3, 4):
        return packed(width, height, random.randrange(20), random.randrange(40))
    if kind == 5:
        return short[i % len(short)]
    return [b"hello, world\n", b"spr spr spr spr spr spr"][i % 2]


# Bytes a name may hold on Linux that scripts trip over.
awkward = [b"plain", b"with space", b"quote's", b'dq"uote', b"new\nline", b"car\rriage", b"tab\there",
           b"bad\xffbyte", b"latin\xe9", b"-dash", b"--from0", b"--", b"back\\slash", b"a\\012b",
           b"comma,semi;", b"star*", b"=formula", b"utf8-\xc3\xa9t\xc3\xa9", b"\xe2\x80\xa8sep", b"esc\x1b[31mred",
           b"bell\x07", b"non\xef\xbf\xbechar", b"0012"]
extensions = [b".spr", b".ppr", b".SPR", b".PPR", b".Spr", b".txt", b""]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def build_tree(root):
    """The folder of pictures, as a user's archive may hold it."""
    broot = os.fsencode(root)
    folders = (b"", b"sub", b"sub/deeper", b"sub/deeper/deepest", b"odd \xff dir")
    for sub in folders:
        os.makedirs(os.path.join(broot, sub), exist_ok=True)
    i = 0
    for sub in folders:
        for stem in awkward:
            for ext in extensions:
                if random.random() < 0.5:
                    write(os.path.join(broot, sub, stem + b"-%d" % i + ext), contents(i))
                    i += 1
    for n, data in enumerate(short):
        write(os.path.join(broot, b"sub", b"short-%d.spr" % n), data)
    at = lambda *parts: os.path.join(broot, *parts)
    write(at(b"good.spr"), single(640, 480, 8, 100))
    os.mkdir(at(b"folder.spr"))
    # Links: to a good picture (from above and from below), nowhere, round in
    # loops, to a folder beside them and to a folder above them.
    os.symlink(b"good.spr", at(b"link-to-good.spr"))
    os.symlink(b"../../good.spr", at(b"sub", b"deeper", b"up-to-good.ppr"))
    os.symlink(b"nowhere.spr", at(b"dangling.spr"))
    os.symlink(b"loop-b.spr", at(b"loop-a.spr"))
    os.symlink(b"loop-a.spr", at(b"loop-b.spr"))
    os.symlink(b"self.ppr", at(b"sub", b"self.ppr"))
    os.symlink(b"sub", at(b"to-sub"))
    os.symlink(b"../..", at(b"sub", b"deeper", b"to-top"))
    # Neither a file nor a folder.
    os.mkfifo(at(b"pipe.ppr"))
    listener = socket.socket(socket.AF_UNIX)
    # Named from here: a socket's full name must fit in 108 bytes.
    listener.bind(os.path.relpath(at(b"sub", b"socket.spr")))
    listener.close()
    # Unreadable: a file, a folder no one may read (mode 000), and, when the
    # recipes run as nobody, a folder only its owner may read.
    write(at(b"sub", b"locked.SPR"), single(400, 2, 3, 5))
    os.chmod(at(b"sub", b"locked.SPR"), 0)
    for folder, mode in ((b"sealed", 0), (b"private", 0o700)):
        os.mkdir(at(folder))
        write(at(folder, b"hidden.spr"), single(320, 2, 3, 5))
        os.chmod(at(folder), mode)


# --- the truth ----------------------------------------------------------------

REASONS = {errno.ENOENT: "not-found", errno.ENOTDIR: "not-found", errno.EACCES: "permission-denied",
           errno.EPERM: "permission-denied", errno.EISDIR: "is-a-directory", errno.ENAMETOOLONG: "name-too-long",
           errno.ELOOP: "link-loop"}


def as_reader(work):
    """`work` done with the rights the recipes run with: nobody's user and
    group, and no other group, as setpriv gives them."""
    if not AS_NOBODY:
        return work()
    groups = os.getgroups()
    os.setgroups([])
    os.setegid(NOBODY)
    os.seteuid(NOBODY)
    try:
        return work()
    finally:
        os.seteuid(0)
        os.setegid(0)
        os.setgroups(groups)


def record(**values):
    return dict(dict(status="ok", format=None, runs=None, width=None, height=None, colors=None, error=None,
                     size=None, reason=None), **values)


def judged(data, size):
    """What a file of `size` bytes that begins with `data` must say."""
    if size == 0:
        return record(status="invalid", reason="empty", size=0)
    for tag, offsets, length, fields, runs in ((b"SPR", (0, 2, 4), 16, (6, 8, 10, 12, 14), size // 2),
                                               (b"PPR", (0, 3, 6), 24, (9, 12, 15, 18, 21), size // 3 * 2)):
        if len(data) > offsets[-1] and bytes(data[o] for o in offsets) == tag:
            if len(data) < length:
                # The read of the header fails before any line is written:
                # the one line is "Error: 100", and no format is shown.
                return record(status="error", error=100, size=size)
            w1, w2, h1, h2, depth = (data[o] for o in fields)
            return record(format=tag.decode(), runs=runs, width=w1 * 256 + w2, height=h1 * 256 + h2,
                          colors=1 << depth if depth < 16 else 0, size=size)
    return record(status="invalid", reason="no-tag", size=size)


def examined(name):
    """What a report of `name` (bytes, relative to the tree) must say, the
    file opened as named, through any link."""
    def look():
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK)
        except OSError as e:
            return record(status="missing", reason=REASONS.get(e.errno, "other"))
        try:
            info = os.fstat(fd)
            if stat.S_ISDIR(info.st_mode):
                return record(status="missing", reason="is-a-directory")
            if stat.S_ISREG(info.st_mode):
                return judged(os.read(fd, 24), info.st_size)
            # A named pipe without a writer gives no byte at all.
            data = os.read(fd, 1 << 16)
            return judged(data, len(data))
        finally:
            os.close(fd)
    return as_reader(look)


def walked(top):
    """The records of `tavik --recursive top`, in order: each folder's
    entries in byte order of their names, a subfolder's entries where it
    sorts; links reported under their own names, never walked."""
    records = []

    def walk(path):
        try:
            names = sorted(as_reader(lambda: os.listdir(path)))
        except OSError as e:
            records.append((path, record(status="missing", reason=REASONS.get(e.errno, "other"))))
            return
        for entry in names:
            name = path + entry if path.endswith(b"/") else path + b"/" + entry
            mode = os.lstat(name).st_mode
            if stat.S_ISDIR(mode):
                walk(name)
            elif stat.S_ISLNK(mode):
                try:
                    target = as_reader(lambda: os.stat(name)).st_mode
                except OSError as e:
                    records.append((name, record(status="missing", reason=REASONS.get(e.errno, "other"))))
                    continue
                if stat.S_ISDIR(target):
                    records.append((name, record(status="missing", reason="link-to-folder")))
                else:
                    records.append((name, examined(name)))
            elif stat.S_ISREG(mode):
                records.append((name, examined(name)))
            else:
                records.append((name, record(status="invalid", reason="not-a-file")))

    walk(top)
    return records


def found():
    """What `find . \\( -type f -o -type l \\)` lists, and the folders it
    cannot read."""
    names, unread = set(), set()

    def walk(path):
        try:
            entries = as_reader(lambda: os.listdir(path))
        except OSError:
            unread.add(path)
            return
        for entry in entries:
            name = path + b"/" + entry
            mode = os.lstat(name).st_mode
            if stat.S_ISDIR(mode):
                walk(name)
            elif stat.S_ISREG(mode) or stat.S_ISLNK(mode):
                names.add(name)

    walk(b".")
    return names, unread


def tree_listing():
    listing = []
    for top, dirs, files in os.walk(b"."):
        for entry in dirs + files:
            path = os.path.join(top, entry)
            listing.append((path, os.lstat(path).st_mode, os.lstat(path).st_size))
    return sorted(listing)


# --- the checks, one per recipe ----------------------------------------------


def home(name):
    return os.path.join(os.environ["HOME"], name)


def first_difference(got, expected):
    """Where two lists first part, as `at N: GOT where EXPECTED`."""
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return (f"at {at + 1}: {got[at] if at < len(got) else 'nothing'!r} "
            f"where {expected[at] if at < len(expected) else 'nothing'!r} is due")


def read_records(path):
    """The records of a JSON Lines file, in order, as (name bytes, fields)."""
    records = []
    raw = open(path, "rb").read()
    if not raw.endswith(b"\r\n"):
        fail(f"{path}: the last record is not ended by CR LF")
    for line in raw.split(b"\r\n")[:-1]:
        fields = json.loads(line.decode("utf-8"))
        name = base64.b64decode(fields.pop("name_base64")) if "name_base64" in fields else fields["name"].encode()
        del fields["name"]
        records.append((name, fields))
    return records


def compare(got, expected):
    """Two lists of (name, record), in order: each name the answer lacks or
    adds, and each field that differs, with both values."""
    if got == expected:
        return
    got_names, due_names = [n for n, _ in got], [n for n, _ in expected]
    if sorted(got_names) == sorted(due_names) and got_names != due_names:
        fail(f"the records are not in the walk's order: name {first_difference(got_names, due_names)}")
    elif got_names != due_names:
        extra = [n for n in got_names if n not in set(due_names)]
        lacking = [n for n in due_names if n not in set(got_names)]
        fail(f"{len(got)} records where the tree gives {len(expected)}: {len(extra)} names not in the tree "
             f"{extra[:3]}, {len(lacking)} of the tree's lacking {lacking[:3]}")
        if len(got) == len(expected):
            changed = [(i, a, b) for i, (a, b) in enumerate(zip(got_names, due_names)) if a != b]
            for i, a, b in changed[:5]:
                fail(f"record {i + 1}: the name comes back as {a!r} where the file's is {b!r}")
    truth = dict(expected)
    for name, fields in got:
        due = truth.get(name)
        if due is not None and fields != due:
            differ = [f"{k} {fields.get(k)!r} where the file gives {due.get(k)!r}" for k in sorted(set(fields) | set(due))
                      if fields.get(k) != due.get(k)]
            fail(f"{name!r}: " + "; ".join(differ))


def check_inventory(ran):
    compare(read_records(home("inventory.jsonl")), walked(b"."))


def check_inventory_find(ran):
    names, unread = found()
    records = read_records(home("inventory.jsonl"))
    # find lists the names in the order the folders hold them.
    compare(sorted(records), sorted((name, examined(name)) for name in names))
    # What find could not read it says on standard error; nothing else does.
    said = ran.stderr.splitlines()
    expected = sorted(b"find: '" + name + b"': Permission denied" for name in unread)
    if sorted(said) != expected:
        fail(f"find said {said} where it cannot read {sorted(unread)}")


def check_counts(ran):
    counted = collections.Counter()
    for line in ran.stdout.decode().splitlines():
        count, key = line.strip().split(" ", 1)
        counted[tuple(key.split("\t"))] = int(count)
    expected = collections.Counter()
    for _, t in walked(b"."):
        why = t["reason"] or (str(t["error"]) if t["error"] else "-")
        expected[(t["status"], t["format"] or "-", why)] += 1
    for key in sorted(set(counted) | set(expected)):
        if counted[key] != expected[key]:
            fail(f"{chr(9).join(key)!r} counted {counted[key]} where the files give {expected[key]}")


def check_damaged(ran):
    listed = open(home("damaged.list"), "rb").read()
    entries = listed.split(b"\0")
    if entries[-1] != b"":
        fail("the list does not end with a NUL")
    shown = []
    for entry in entries[:-1]:
        status, why, name = entry.split(b"\t", 2)
        shown.append((name, (status.decode(), why.decode())))
    expected = [(name, (t["status"], t["reason"] or str(t["error"]))) for name, t in walked(b".")
                if t["status"] != "ok"]
    if shown != expected:
        fail(f"{len(shown)} entries where {len(expected)} files are not ok; entry {first_difference(shown, expected)}")
    lines = listed.replace(b"\0", b"\n")
    if ran.stdout != lines:
        where = first_difference(ran.stdout.split(b"\n"), lines.split(b"\n"))
        fail(f"tr does not show the list one entry a line: line {where}")
    # Each name finds its file again, as exactly the file the walk reported.
    for name, _ in shown:
        if not os.path.lexists(name):
            fail(f"{name!r} names no file")


def check_wide(ran):
    listed = open(home("wide.list"), "rb").read()
    names = listed.split(b"\0")
    if names[-1] != b"":
        fail("the list does not end with a NUL")
    expected = [n for n, t in walked(b".") if (t["width"] or 0) > 300]
    if names[:-1] != expected:
        fail(f"{len(names) - 1} names where {len(expected)} files are wider than 300; "
             f"name {first_difference(names[:-1], expected)}")
    # The list is good for another run: the same files, named again.
    again = subprocess.run(["xargs", "-0", TAVIK, "--jsonl", "--"], stdin=open(home("wide.list"), "rb"),
                           capture_output=True, env=environment(os.environ["HOME"]), timeout=DEADLINE).stdout
    if again.count(b"\r\n") != len(expected) or b'"status":"ok"' not in again or b'"status":"missing"' in again:
        fail("the list does not name the same files again through xargs -0")


def check_sqlite(ran):
    expected = walked(b".")
    wide = [n for n, t in expected if (t["width"] or 0) > 300]
    if ran.stdout.decode().strip() != str(len(wide)):
        fail(f"the count says {ran.stdout.decode().strip()!r}, the files {len(wide)}")
    db = sqlite3.connect(home("inventory.db"))
    db.text_factory = bytes
    columns = [row[1].decode() for row in db.execute("PRAGMA table_info(pictures)")]
    rows = []
    for row in db.execute("SELECT * FROM pictures ORDER BY rowid"):
        fields = dict(zip(columns, row))
        name_base64 = fields.pop("name_base64")
        name = base64.b64decode(name_base64) if name_base64 is not None else fields["name"]
        del fields["name"]
        # Integers stay integers and nulls nulls: only text comes back as bytes.
        rows.append((name, {k: v.decode() if isinstance(v, bytes) else v for k, v in fields.items()}))
    db.close()
    compare(rows, expected)


CSV_HEADER = "name,name_base64,status,format,runs,width,height,colors,error,size,reason".split(",")
# What no cell of a sheet may hold, as the recipes say: the control
# characters, the line and paragraph separators, U+FFFE and U+FFFF.
SHEET_UNSAFE = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029\ufffe\uffff]")


def sheet_rows(rows):
    """A sheet's rows of text, the header first, held to the tree: a row's
    name is its name_base64 decoded when that is filled, else its name."""
    if not rows or rows[0] != CSV_HEADER:
        fail(f"the header row is {rows[:1]}")
        return
    got, unsafe = [], []
    for row in rows[1:]:
        fields = dict(zip(CSV_HEADER, row))
        name_base64, name = fields.pop("name_base64"), fields.pop("name")
        unsafe += [f"{k} {v!r}" for k, v in zip(CSV_HEADER, row) if SHEET_UNSAFE.search(v)]
        got.append((base64.b64decode(name_base64) if name_base64 else name.encode(), fields))
    if unsafe:
        fail(f"{len(unsafe)} cells hold what a sheet cannot, such as {', '.join(unsafe[:3])}")
    compare(got, [(name, {k: "" if v is None else str(v) for k, v in t.items()}) for name, t in walked(b".")])


def sheet_csv(raw):
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    # Nothing but what tavik wrote: a name a sheet can hold keeps its row as
    # it was, whole.
    made = run("tavik --csv --recursive .", environment(os.environ["HOME"])).stdout
    tavik_rows = list(csv.reader(io.StringIO(made.decode("utf-8"), newline="")))
    kept = [(a, b) for a, b in zip(rows, tavik_rows) if not SHEET_UNSAFE.search(b[0]) and a != b]
    if len(rows) != len(tavik_rows) or kept:
        fail(f"{len(rows)} rows where tavik --csv writes {len(tavik_rows)}; first changed row {kept[:1]}")
    return rows


def check_sheet(ran):
    sheet_rows(sheet_csv(open(home("inventory-sheet.csv"), "rb").read()))


def check_libreoffice(ran):
    # LibreOffice itself is not installed for the tests: the recipe's
    # soffice is the stand-in of soffice_stand_in.py, which does to each
    # field what LibreOffice does, and writes the .ods it would. What is
    # checked is that LibreOffice was asked for what the user guide says, read
    # by the rules of its CSV filter options (field separator, text
    # delimiter, character set, first line, then column/format pairs, where
    # format 2 is Text), and that the sheet it makes gives every name back.
    words = [os.fsdecode(w) for w in open(home("soffice.args"), "rb").read().split(b"\0")[:-1]]
    infilter = [w.split("=", 1)[1] for w in words if w.startswith("--infilter=")]
    if "--headless" not in words or len(infilter) != 1:
        fail(f"soffice was given {words}")
        return
    name, _, options = infilter[0].partition(":")
    tokens = options.split(",")
    if name != "Text - txt - csv (StarCalc)" or len(tokens) < 5 or tokens[:4] != ["44", "34", "76", "1"]:
        fail(f"the filter is {infilter[0]!r}, not comma, quote, UTF-8 (76), from line 1")
        return
    pairs = tokens[4].split("/")
    formats = dict(zip(pairs[0::2], pairs[1::2]))
    if formats.get("1") != "2" or formats.get("2") != "2":
        fail(f"the name columns are not imported as Text (2): {tokens[4]!r}")
    imported, outdir = words[-1], words[words.index("--outdir") + 1]
    if not imported.startswith(os.environ["HOME"]) or os.path.realpath(outdir) != os.environ["HOME"]:
        fail(f"the file imported, {imported}, or the sheet's folder, {outdir}, is not in the home folder")
        return
    sheet = os.path.join(outdir, os.path.splitext(os.path.basename(imported))[0] + ".ods")
    cells = soffice_stand_in.read_sheet(sheet, len(CSV_HEADER))
    # A name stays text, however it reads: 0012 is no number.
    numbers = [row[:2] for row in cells if any(kind not in ("string", None) for _, kind in row[:2])]
    if numbers:
        fail(f"name cells that are not text: {numbers[:3]}")
    sheet_rows([[text for text, _ in row] for row in cells])


def check_excel(ran):
    raw = open(home("inventory-excel.csv"), "rb").read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        fail("the CSV does not begin with UTF-8's byte order mark, by which Excel knows UTF-8")
        return
    sheet_rows(sheet_csv(raw[3:]))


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
    # A format line only where the report got that far.
    lines = [{"SPR": "Single Pixel Run Format", "PPR": "Packed Pixel Run Format"}[t["format"]]] if t["format"] else []
    if t["status"] == "error":
        return lines + [f"Error: {t['error']}"]
    return lines + [f"Run Count = {t['runs']}", f"Width     = {t['width']}", f"Height    = {t['height']}",
                    f"Colors    = {t['colors']}"]


def check_each(ran):
    # The shell sorts a pattern's matches by their bytes (LC_ALL=C).
    here = sorted(os.listdir(b"."))
    names = [n for n in here if re.fullmatch(rb"(?s).*\.[sS][pP][rR]", n)] + \
            [n for n in here if re.fullmatch(rb"(?s).*\.[pP][pP][rR]", n)]
    expected = b""
    for name in names:
        prefix = escaped(name)
        for line in text_lines(examined(name)):
            expected += prefix + b": " + line.encode() + b"\r\n"
    if ran.stdout != expected:
        got, want = ran.stdout.split(b"\r\n"), expected.split(b"\r\n")
        fail(f"{len(got) - 1} lines where {len(want) - 1} are due; line {first_difference(got, want)}")


CHECKS = {"inventory": check_inventory, "inventory-find": check_inventory_find, "counts": check_counts,
          "damaged": check_damaged, "wide": check_wide, "sqlite": check_sqlite, "sheet": check_sheet,
          "libreoffice": check_libreoffice, "excel": check_excel, "each": check_each}
# The recipes that read what another made find it made as the document says.
READS = {"counts": "inventory", "damaged": "inventory", "wide": "inventory", "sqlite": "inventory",
         "libreoffice": "sheet", "excel": "sheet"}
# Run twice, as a user runs it again: the second run's answer is checked.
RERUN = {"sqlite"}
# Its find says on standard error which folders it could not read.
MAY_COMPLAIN = {"inventory-find"}

# --- how the recipes run ------------------------------------------------------

# Only a hang is caught by this: a recipe takes a second or less.
DEADLINE = 600


def reachable_folder():
    """A new folder of this run's own that the recipes' user can reach,
    wherever TMPDIR points (root's own may be closed to nobody)."""
    for parent in (None, "/tmp"):
        folder = tempfile.mkdtemp(prefix="tavik-recipes-", dir=parent)
        os.chmod(folder, 0o755)
        try:
            as_reader(lambda: os.listdir(folder))
            return folder
        except OSError:
            os.rmdir(folder)
    print("recipes test: neither TMPDIR nor /tmp can be reached by nobody, as whom the recipes run")
    sys.exit(1)


def environment(home_folder):
    """What the recipes run with, and nothing of the caller's: the PATH
    with tavik and the stand-in first, a home of their own, and a locale
    whose character set is ASCII, where Python's standard streams are not
    UTF-8, so that no recipe may take a name's bytes from the locale."""
    return {"PATH": bindir + os.pathsep + TOOLS_PATH, "HOME": os.path.abspath(home_folder), "LC_ALL": "C",
            "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"}


class Ran:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run(command, env):
    """`command` run by bash as the recipes' user, its input empty, in a
    session of its own so that a hang ends with all it started."""
    process = subprocess.Popen(runner + [command], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        stdout, stderr = process.communicate()
        return Ran(None, stdout, stderr + f"\n(still running after {DEADLINE} s, ended)".encode())
    return Ran(process.returncode, stdout, stderr)


def ended_badly(ran, may_complain):
    """Status 1 says that some file got no complete report, as some here do."""
    return ran.returncode is None or ran.returncode > 1 or (ran.stderr and not may_complain)


# --- the run ------------------------------------------------------------------

os.umask(0o022)
recipes = (guide_recipes(os.path.join(SOURCE, "docs", "USER-GUIDE.md"))
           + manual_recipes(os.path.join(SOURCE, "man/tavik.1")))
# Every recipe is in the user guide; the manual page shows a few of them.
for document in ("user guide",):
    ids = {r[1] for r in recipes if r[0] == document}
    for missing in sorted(set(CHECKS) - ids):
        fail(f"the {document} has no recipe {missing}")

base = reachable_folder()
bindir = os.path.join(base, "bin")
os.mkdir(bindir)
# The program is copied in, so the recipes' user reaches it wherever the
# build is.
TAVIK = os.path.join(bindir, "tavik")
shutil.copy(TAVIK_BUILT, TAVIK)
os.chmod(TAVIK, 0o755)
# The stand-in for LibreOffice (see check_libreoffice), run by the python3
# the recipes find.
with open(os.path.join(bindir, "soffice"), "w") as f:
    f.write(f"#!{RECIPE_PYTHON}\n" + open(soffice_stand_in.__file__).read().split("\n", 1)[1])
os.chmod(os.path.join(bindir, "soffice"), 0o755)
runner = ["bash", "-c"]
if AS_NOBODY:
    runner = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", "bash", "-c"]
try:
    for document, rid, script in recipes:
        speaker = f"{document}, recipe {rid}"
        if rid not in CHECKS:
            fail("it has no check")
            continue
        work = tempfile.mkdtemp(dir=base)
        os.chmod(work, 0o755)
        tree, home_folder = os.path.join(work, "pictures"), os.path.join(work, "home")
        os.mkdir(tree)
        os.mkdir(home_folder)
        if AS_NOBODY:
            os.chown(home_folder, NOBODY, NOBODY)
        os.environ["HOME"] = home_folder
        try:
            os.chdir(tree)
            random.seed(20261214)
            build_tree(tree)
            if AS_NOBODY:
                # The tree is the user's own, as a user's pictures are, so a
                # recipe could write into it; only `private` is another's.
                os.chown(b".", NOBODY, NOBODY)
                for top, dirs, files in os.walk(b"."):
                    if top == b".":
                        dirs.remove(b"private")
                    for entry in dirs + files:
                        os.lchown(os.path.join(top, entry), NOBODY, NOBODY)
            before = tree_listing()
            if rid in READS:
                first = [r for r in recipes if r[1] == READS[rid] and r[0] == document]
                made = run(first[0][2], environment(home_folder)) if first else None
                if made is None:
                    fail(f"the recipe {READS[rid]}, whose answer it reads, is not in the {document}")
                    continue
                if ended_badly(made, False):
                    fail(f"the recipe {READS[rid]}, whose answer it reads, ended with status {made.returncode}: "
                         f"{made.stderr!r}")
                    continue
            for _ in range(2 if rid in RERUN else 1):
                ran = run(script, environment(home_folder))
            if ended_badly(ran, rid in MAY_COMPLAIN):
                fail(f"ended with status {ran.returncode}: {ran.stderr!r}")
            else:
                try:
                    CHECKS[rid](ran)
                except (OSError, ValueError, KeyError, subprocess.SubprocessError) as e:
                    fail(f"the answer cannot be read: {e!r}")
            after = tree_listing()
            if after != before:
                fail(f"it changed the tree it looked at: (name, mode, size) {first_difference(after, before)}")
        finally:
            os.chdir("/")
            subprocess.run(["chmod", "-R", "u+rwx", work])
            shutil.rmtree(work)
    speaker = ""
finally:
    shutil.rmtree(base)

if failures:
    show = int(os.environ.get("RECIPES_SHOW", "20"))
    print("\n".join(failures[:show]))
    if len(failures) > show:
        print(f"... and {len(failures) - show} more")
    sys.exit(1)
print(f"{len(recipes)} recipes ran and gave the truth")
