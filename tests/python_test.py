#!/usr/bin/env python3
"""The Python module, as a user imports it from the build tree: every
record it gives equals the program's own `tavik --jsonl` record of the same
file, whether it looked at the file itself (`tavik.examine`) or was handed
the file's first bytes and length (`tavik.examine_bytes`), from one thread
or eight at once.

Usage: python_test.py TAVIK BUILD_DIR
"""

import base64
import doctest
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

TAVIK = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[2]), "python"))
import tavik  # noqa: E402  (from the build tree, as the library's document says)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from pictures import packed, single  # noqa: E402  (the tests' own helpers)




def files():
    """Every start of both headers, and whole files under awkward names."""
    made = {}
    spr, ppr = single(160, 100, 4, 200), packed(320, 200, 8, 100)
    for length in range(tavik.HEAD_SIZE + 1):
        made[b"single-%d" % length] = spr[:length]
        made[b"packed-%d" % length] = ppr[:length]
    made[b"both tags"] = b"S.PPR.R" + b"." * 17
    made[b"text"] = b"not a picture at all\n"
    made["quote'\"and space.spr".encode()] = spr
    made["\u00e9t\u00e9 \u2603.ppr".encode()] = ppr
    made[b"line\nfeed.spr"] = spr
    made[b"not-utf8-\xff\xfe.spr"] = spr
    return made


# Holds the file it is given under a lease, as a file server does, and lets
# go once the system asks for it back; says "y" once it holds it, "n" where
# no lease can be taken. Exits 0 when the system asked.
LEASE_HOLDER = r"""
import fcntl, os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})
fd = os.open(sys.argv[1], os.O_RDWR)
try:
    fcntl.fcntl(fd, getattr(fcntl, "F_SETLEASE", 1024), fcntl.F_WRLCK)
except OSError:
    print("n", flush=True)
    sys.exit(1)
print("y", flush=True)
asked = signal.sigtimedwait({signal.SIGIO}, 20)
fcntl.fcntl(fd, getattr(fcntl, "F_SETLEASE", 1024), fcntl.F_UNLCK)
sys.exit(0 if asked else 2)
"""


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-python-")
        cls.contents = {}
        for name, data in files().items():
            path = os.path.join(os.fsencode(cls.work), name)
            with open(path, "wb") as f:
                f.write(data)
            cls.contents[path] = data
        cls.paths = sorted(cls.contents) + [os.path.join(os.fsencode(cls.work), b"not-there")]
        listing = b"".join(p + b"\0" for p in cls.paths)
        out = subprocess.run([TAVIK, "--jsonl", "--from0", "-"], input=listing, capture_output=True).stdout
        cls.truth = [json.loads(line) for line in out.splitlines()]
        assert len(cls.truth) == len(cls.paths)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_records_are_the_programs(self):
        for path, record in zip(self.paths, self.truth):
            with self.subTest(path=path):
                self.assertEqual(tavik.examine(path), record)
                # The same name as text, where it is text.
                try:
                    self.assertEqual(tavik.examine(path.decode("utf-8")), record)
                except UnicodeDecodeError:
                    pass
                if path in self.contents:
                    data = self.contents[path]
                    self.assertEqual(tavik.examine_bytes(data[: tavik.HEAD_SIZE], len(data), name=path), record)
                    # Extra bytes never matter.
                    self.assertEqual(tavik.examine_bytes(data, len(data), name=path), record)

    def test_without_a_length_only_the_count_and_size_are_unknown(self):
        data = single(160, 100, 4, 200)
        record = tavik.examine_bytes(data, None, name="x")
        self.assertEqual((record["status"], record["width"], record["runs"], record["size"]), ("ok", 160, None, None))

    def test_what_no_file_can_be_is_refused(self):
        ppr = packed(320, 200, 8, 100)
        cases = [
            ("a NUL in a name", lambda: tavik.examine("a\0b"), ValueError),
            ("more bytes than the length", lambda: tavik.examine_bytes(b"SPR", 2), ValueError),
            ("a negative length", lambda: tavik.examine_bytes(b"", -5), ValueError),
            ("the library's mark for no length", lambda: tavik.examine_bytes(b"", -1), ValueError),
            ("a length past 64 bits", lambda: tavik.examine_bytes(b"hello", 2**64 + 3), OverflowError),
            ("a length past a signed 64 bits", lambda: tavik.examine_bytes(b"hello", 2**63), OverflowError),
            ("a length of 10**30", lambda: tavik.examine_bytes(ppr, 10**30), OverflowError),
            ("a length as a float", lambda: tavik.examine_bytes(ppr, float(len(ppr))), TypeError),
            ("a length as text", lambda: tavik.examine_bytes(ppr, str(len(ppr))), TypeError),
            ("a length as a bool", lambda: tavik.examine_bytes(b"", False), TypeError),
            ("a head that is a number", lambda: tavik.examine_bytes(5), TypeError),
            ("a head that is text", lambda: tavik.examine_bytes("P..P..R..", 9), TypeError),
            ("five bytes of a longer file", lambda: tavik.examine_bytes(ppr[:5], 1000), ValueError),
            ("a header less one byte", lambda: tavik.examine_bytes(ppr[:23], len(ppr)), ValueError),
        ]
        for what, call, error in cases:
            with self.subTest(what):
                with self.assertRaises(error):
                    call()
        self.assertEqual(tavik.version(), subprocess.run([TAVIK, "--version"], capture_output=True,
                                                          text=True).stdout.strip().split("V")[-1])

    def test_every_length_a_file_can_have_is_taken(self):
        ppr = packed(320, 200, 8, 100)
        record = tavik.examine_bytes(ppr, len(ppr))

        class Length:
            def __index__(self):
                return len(ppr)

        self.assertEqual(tavik.examine_bytes(ppr[: tavik.HEAD_SIZE], Length()), record)
        self.assertEqual(tavik.examine_bytes(bytearray(ppr), len(ppr)), record)
        self.assertEqual(tavik.examine_bytes(memoryview(ppr)[: tavik.HEAD_SIZE], len(ppr)), record)
        self.assertEqual(tavik.examine_bytes(ppr[:9], 9)["error"], 100)
        largest = tavik.examine_bytes(ppr[: tavik.HEAD_SIZE], 2**63 - 1)
        self.assertEqual((largest["status"], largest["size"]), ("ok", 2**63 - 1))

    def test_a_url_is_refused_not_taken_for_a_local_path(self):
        """The program reads a URL over the network, and the module opens no
        connection; a local file of that spelling is reached as ./NAME, as
        the program reaches it."""
        work = tempfile.mkdtemp(prefix="tavik-python-url-")
        before = os.getcwd()
        try:
            os.makedirs(os.path.join(work, "https:", "host"))
            with open(os.path.join(work, "https:", "host", "x.spr"), "wb") as f:
                f.write(single(160, 100, 4, 200))
            os.chdir(work)
            for url in ("https://host/x.spr", "HTTP://host/x.spr", b"s3://host/x.spr"):
                with self.subTest(url):
                    with self.assertRaisesRegex(ValueError, "URL"):
                        tavik.examine(url)
            local = "./https://host/x.spr"
            out = subprocess.run([TAVIK, "--jsonl", local], capture_output=True).stdout
            self.assertEqual(tavik.examine(local), json.loads(out))
            self.assertEqual(tavik.examine(local)["status"], "ok")
        finally:
            os.chdir(before)
            shutil.rmtree(work)

    def test_a_long_name_that_is_not_utf8_comes_back_whole(self):
        """Its record, longer than the first buffer the module tries, and
        every length of record about that buffer's size."""
        name = os.path.join(os.fsencode(self.work), *[b"\xff" * 200] * 15, b"x.spr")
        out = subprocess.run([TAVIK, "--jsonl", "--from0", "-"], input=name + b"\0", capture_output=True).stdout
        self.assertEqual(tavik.examine(name), json.loads(out))
        for length in range(900, 1100):
            name = b"\xff" * length
            with self.subTest(length=length):
                record = tavik.examine_bytes(b"", 0, name=name)
                self.assertEqual((base64.b64decode(record["name_base64"]), record["reason"]), (name, "empty"))

    def test_the_library_is_the_one_tavik_library_names(self):
        """A library that cannot be loaded makes the import fail as a module
        that is not there does, with ImportError."""
        work = tempfile.mkdtemp(prefix="tavik-python-library-")
        try:
            copy = os.path.join(work, "libtavik-copy.so")
            shutil.copy(tavik._built.LIBRARY, copy)
            not_one = os.path.join(work, "not-a-library.so")
            with open(not_one, "w") as f:
                f.write("not a library\n")
            # Which file the process mapped says which library was loaded.
            probe = ("import sys\ntry:\n    import tavik\nexcept ImportError:\n    print('ImportError')\n"
                     "    sys.exit()\nprint(tavik.examine_bytes(b'', 0)['reason'])\n"
                     "maps = open('/proc/self/maps').read().splitlines()\n"
                     "print(any(line.endswith(' ' + sys.argv[1]) for line in maps))\n")
            cases = [
                ("a copy of the library", copy, "empty\nTrue\n"),
                ("no such file", os.path.join(work, "none.so"), "ImportError\n"),
                ("a file that is no library", not_one, "ImportError\n"),
                ("a library without the calls", "libm.so.6", "ImportError\n"),
            ]
            environment = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(sys.argv[2]), "python"))
            for what, library, expected in cases:
                with self.subTest(what):
                    ran = subprocess.run([sys.executable, "-c", probe, library], capture_output=True, text=True,
                                         env=dict(environment, TAVIK_LIBRARY=library))
                    self.assertEqual((ran.stdout, ran.stderr), (expected, ""))
        finally:
            shutil.rmtree(work)

    def test_the_modules_own_examples(self):
        """As its docstring shows them, from the source tree."""
        before = os.getcwd()
        try:
            os.chdir(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
            self.assertEqual(doctest.testmod(tavik).failed, 0)
        finally:
            os.chdir(before)

    def test_an_install_for_an_interpreters_own_prefix_goes_where_it_looks(self):
        """Where `cmake --install` puts the module for a prefix, asked of the
        interpreter: for the prefixes it takes packages from (Debian's
        python3: /usr, and /usr/local through a scheme that adds "local" to
        the base), one of its own folders for packages."""
        place = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "purelib.py")
        ask = ("import json, site, sys, sysconfig\n"
               "local = sysconfig.get_default_scheme() == 'posix_local'\n"
               "print(json.dumps([site.getsitepackages(), [sys.prefix] + [sys.prefix + '/local'] * local]))\n")
        interpreters = [sys.executable] + [p for p in ["/usr/bin/python3"] if os.path.exists(p)]
        for python in interpreters:
            looks, prefixes = json.loads(subprocess.run([python, "-c", ask], capture_output=True, check=True,
                                                        text=True).stdout)
            for prefix in prefixes:
                with self.subTest(python=python, prefix=prefix):
                    ran = subprocess.run([python, place, prefix], capture_output=True, text=True)
                    self.assertEqual(ran.stderr, "")
                    self.assertIn(ran.stdout.rstrip("\n"), looks)

    def test_many_are_each_what_examine_gives(self):
        """Beside every file above and a missing one: a folder, a FIFO with
        no writer (never waited for, as the program never waits for one), an
        empty name and a file named twice; given as bytes, as text, as
        os.PathLike and from a generator, with every jobs."""
        work = os.fsencode(tempfile.mkdtemp(prefix="tavik-python-many-"))
        try:
            folder, fifo = os.path.join(work, b"folder"), os.path.join(work, b"fifo")
            os.mkdir(folder)
            os.mkfifo(fifo)
            paths = self.paths + [folder, fifo, b"", self.paths[0]]
            expected = [tavik.examine(path) for path in paths]
            self.assertEqual(expected[: len(self.truth)], self.truth)
            for jobs in (None, 1, 8, tavik.MOST_JOBS):
                with self.subTest(jobs=jobs):
                    self.assertEqual(tavik.examine_many(paths, jobs=jobs), expected)
            texts = [os.fsdecode(path) for path in paths]
            self.assertEqual(tavik.examine_many(texts), expected)
            self.assertEqual(tavik.examine_many(pathlib.Path(text) for text in texts[:-4]), expected[:-4])
            self.assertEqual(tavik.examine_many(iter([])), [])
        finally:
            shutil.rmtree(work)

    def test_many_keep_their_order_on_the_pool(self):
        """A leased file first sends the call wide: it waits on its holder,
        and with more than one job the files after it go to the pool, whose
        results come back in any order. Each still comes back in its name's
        place, with one job or eight."""
        work = tempfile.mkdtemp(prefix="tavik-python-order-")
        try:
            leased = os.path.join(work, "leased.ppr")
            with open(leased, "wb") as f:
                f.write(packed(320, 200, 8, 300))
            spr = single(160, 100, 4, 400)
            paths = [leased]
            for i in range(300):
                path = os.path.join(work, "%d.%s" % (i, ("spr", "ppr", "none", "cut")[i % 4]))
                if i % 4 != 2:
                    with open(path, "wb") as f:
                        f.write(single(160, 100, 4, 40 + i) if i % 4 == 0 else
                                packed(i, 2, 8, 60) if i % 4 == 1 else spr[: i % (tavik.HEAD_SIZE + 1)])
                paths.append(path)
            expected = [tavik.examine(path) for path in paths]
            for jobs in (1, 8):
                with self.subTest(jobs=jobs):
                    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, leased], stdout=subprocess.PIPE,
                                              text=True)
                    if holder.stdout.readline() != "y\n":
                        holder.wait()
                        self.skipTest("this file system or user cannot take a lease")
                    try:
                        self.assertEqual(tavik.examine_many(paths, jobs), expected)
                    finally:
                        self.assertEqual(holder.wait(timeout=30), 0, "the lease was never asked for")
                        holder.stdout.close()
        finally:
            shutil.rmtree(work)

    def test_many_refused_as_examine_refuses_one(self):
        path = self.paths[0]
        cases = [
            ("a NUL in a name", lambda: tavik.examine_many([path, b"a\0b"]), ValueError),
            ("a NUL in a text name", lambda: tavik.examine_many(["a\0b", path]), ValueError),
            ("a URL among the paths", lambda: tavik.examine_many([path, "HTTPS://host/x.spr"]), ValueError),
            ("an S3 URL as bytes", lambda: tavik.examine_many([b"s3://bucket/key"]), ValueError),
            ("a path that is a number", lambda: tavik.examine_many([path, 5]), TypeError),
            ("a path that is None", lambda: tavik.examine_many([None]), TypeError),
            ("paths that are no iterable", lambda: tavik.examine_many(5), TypeError),
            ("one path as text", lambda: tavik.examine_many("single.spr"), TypeError),
            ("one path as bytes", lambda: tavik.examine_many(b"single.spr"), TypeError),
            ("one os.PathLike", lambda: tavik.examine_many(pathlib.Path("single.spr")), TypeError),
            ("no jobs", lambda: tavik.examine_many([path], jobs=0), ValueError),
            ("jobs of -1", lambda: tavik.examine_many([path], jobs=-1), ValueError),
            ("jobs past the most", lambda: tavik.examine_many([path], jobs=tavik.MOST_JOBS + 1), ValueError),
            ("jobs past 32 bits", lambda: tavik.examine_many([path], jobs=2**32 + 4), ValueError),
            ("jobs as a float", lambda: tavik.examine_many([path], jobs=4.0), TypeError),
            ("jobs as text", lambda: tavik.examine_many([path], jobs="4"), TypeError),
            ("jobs as a bool", lambda: tavik.examine_many([path], jobs=True), TypeError),
            ("jobs out of range, with no paths", lambda: tavik.examine_many([], jobs=0), ValueError),
        ]
        for what, call, error in cases:
            with self.subTest(what):
                with self.assertRaises(error):
                    call()
        with self.assertRaisesRegex(ValueError, "URL"):
            tavik.examine_many([path, "http://host/x.spr"])

        class Jobs:
            def __index__(self):
                return 3

        self.assertEqual(tavik.examine_many([path], jobs=Jobs()), [tavik.examine(path)])

    def test_the_modules_constants_are_the_headers(self):
        header = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib", "tavik.h")
        with open(header) as f:
            defined = dict(re.findall(r"^#define TAVIK_(\w+) (\d+)$", f.read(), re.M))
        self.assertEqual((int(defined["HEAD_SIZE"]), int(defined["MOST_JOBS"])), (tavik.HEAD_SIZE, tavik.MOST_JOBS))

    def test_eight_threads_at_once(self):
        wrong = []

        def work():
            for _ in range(20):
                for path, record in zip(self.paths, self.truth):
                    if tavik.examine(path) != record:
                        wrong.append(path)
                if tavik.examine_many(self.paths, jobs=4) != self.truth:
                    wrong.append("examine_many")

        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
