#!/usr/bin/env python3
"""The Python module, as a user imports it from the build tree: every
record it gives equals the program's own `tavik --jsonl` record of the same
file, whether it looked at the file itself (`tavik.examine`) or was handed
the file's first bytes and length (`tavik.examine_bytes`), from one thread
or eight at once.

Usage: python_test.py TAVIK BUILD_DIR
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

TAVIK = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[2]), "python"))
import tavik  # noqa: E402  (from the build tree, as the README says)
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

    def test_what_is_no_file_is_refused(self):
        with self.assertRaises(ValueError):
            tavik.examine("a\0b")
        with self.assertRaises(ValueError):
            tavik.examine_bytes(b"SPR", 2)
        with self.assertRaises(ValueError):
            tavik.examine_bytes(b"", -5)
        self.assertEqual(tavik.version(), subprocess.run([TAVIK, "--version"], capture_output=True,
                                                          text=True).stdout.strip().split("V")[-1])

    def test_eight_threads_at_once(self):
        wrong = []

        def work():
            for _ in range(20):
                for path, record in zip(self.paths, self.truth):
                    if tavik.examine(path) != record:
                        wrong.append(path)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
