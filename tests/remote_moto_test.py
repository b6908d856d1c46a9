#!/usr/bin/env python3
"""Objects in a store that answers as S3 does: the program against
moto_server, a store no one here wrote, started and stopped here on
127.0.0.1 and filled with boto3. Every record of an object is held to the
record of a file on disk holding the same bytes; every listing to boto3's
own listing of the bucket.

Usage: remote_moto_test.py SOURCE_DIR TAVIK
TAVIK must be able to read URLs (a dynamically linked build).
Exits 77 (skipped) when moto_server or boto3 is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from pictures import packed, single  # noqa: E402  (the tests' own helpers)
from stores import MOTO, Moto  # noqa: E402

SOURCE = sys.argv[1]
TAVIK = os.path.abspath(sys.argv[2])

try:
    import boto3
except ImportError:
    print("moto test skipped: boto3 not found (pip install boto3 moto[server])")
    sys.exit(77)
if MOTO is None:
    print("moto test skipped: moto_server not found (pip install moto[server])")
    sys.exit(77)

# Objects of every kind, and keys that need encoding in a path, a query and
# XML alike, or that a path would take apart.
OBJECTS = {
    "single.spr": single(160, 100, 4, 200),
    "dir/packed.ppr": packed(320, 200, 8, 100),
    "dir/empty.spr": b"",
    "empty": b"",
    "odd names/a b+c=d&e<f>%g'h\".spr": single(1, 2, 1, 30),
    "odd names/100%25.ppr": packed(2, 2, 1, 9),
    "\u00e9t\u00e9/\u00fc\u2603.ppr": packed(640, 480, 4, 12),
    "#hash?query=1;semi,comma[b]{c}~`^|\\.spr": single(7, 7, 3, 9),
    "a//double": single(3, 3, 1, 5),
    "./dot/../dots.spr": single(4, 4, 1, 6),
    "cut.spr": b"S.P.R.....",
    "text": b"not a picture at all\n",
}
# Folders as stores show them: keys of no bytes ending in '/'; a key ending
# in '/' that holds bytes is an object like another.
MARKERS = ["dir/", "odd names/", "nested/deeper/"]
FULL_SLASH = {"nested/full/": single(5, 5, 2, 40)}
# More keys than one page of a listing holds (1,000 on S3).
MANY = 1100


class RealStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-moto-")
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        cls.moto_log = open(os.path.join(cls.work, "moto.log"), "wb")
        cls.addClassCleanup(shutil.rmtree, cls.work)
        cls.addClassCleanup(cls.moto_log.close)
        cls.moto = Moto(cls.moto_log)
        # Stopped even when filling it fails, which skips tearDownClass.
        cls.addClassCleanup(cls.moto.stop)
        cls.s3 = boto3.client("s3", endpoint_url=cls.moto.url, region_name="us-east-1",
                              aws_access_key_id="AKIDMOTO", aws_secret_access_key="moto-secret-never-shown")
        cls.bytes_of = {}
        cls.fill("archive", dict(OBJECTS, **FULL_SLASH, **{m: b"" for m in MARKERS}))
        many = {f"many/{n:05d}.{'spr' if n % 2 else 'ppr'}":
                single(n % 300 + 1, 7, 4, n + 12) if n % 2 else packed(5, n % 200 + 1, 8, n + 8)
                for n in range(MANY)}
        many["many/empty"] = b""
        cls.fill("many-keys", many)
        cls.fill("tidy", {"a.spr": single(2, 2, 1, 12), "sub/b.ppr": packed(2, 2, 1, 8), "sub/": b"", "sub/c/": b""})

    @classmethod
    def fill(cls, bucket, objects):
        cls.s3.create_bucket(Bucket=bucket)
        # Readable by anyone, so that a plain URL reads them too.
        with ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda item: cls.s3.put_object(Bucket=bucket, Key=item[0], Body=item[1],
                                                         ACL="public-read"), objects.items()))
        cls.bytes_of[bucket] = dict(objects)

    def env(self, **more):
        clean = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        clean.update(HOME=self.home, AWS_ENDPOINT_URL=self.moto.url, AWS_ACCESS_KEY_ID="AKIDMOTO",
                     AWS_SECRET_ACCESS_KEY="moto-secret-never-shown")
        clean.update(more)
        return clean

    def run_tavik(self, *words, env=None, stdin=None):
        done = subprocess.run([TAVIK, *words], env=env or self.env(), input=stdin, capture_output=True,
                              timeout=300)
        return done.returncode, done.stdout, done.stderr

    def store_keys(self, bucket, prefix=""):
        """The bucket's keys as boto3 lists them, in small pages."""
        pages = self.s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix,
                                                                  PaginationConfig={"PageSize": 70})
        return [o["Key"] for page in pages for o in page.get("Contents", [])]

    def disk_records(self, contents):
        """The records of files holding each of `contents`, in order."""
        folder = tempfile.mkdtemp(dir=self.work)
        paths = []
        for n, data in enumerate(contents):
            paths.append(os.path.join(folder, str(n)))
            with open(paths[-1], "wb") as f:
                f.write(data)
        _, out, _ = self.run_tavik("--jsonl", "--from0", "-", stdin=b"".join(p.encode() + b"\0" for p in paths))
        lines = out.splitlines()
        self.assertEqual(len(lines), len(contents))
        return lines

    def assert_records_as_on_disk(self, out, bucket, keys):
        """`out` holds one record per key, in order, each that of its bytes on
        disk but for the name."""
        lines = out.splitlines()
        self.assertEqual([json.loads(line)["name"] for line in lines], [f"s3://{bucket}/{k}" for k in keys])
        truth = self.disk_records([self.bytes_of[bucket][k] for k in keys])
        for line, want, key in zip(lines, truth, keys):
            self.assertEqual(line.split(b',"status":', 1)[1], want.split(b',"status":', 1)[1], key)

    def test_a_listing_gives_every_object_once_and_no_folder(self):
        for bucket, status in (("archive", 1), ("many-keys", 1), ("tidy", 0)):
            keys = [k for k in self.store_keys(bucket) if not (k.endswith("/") and not self.bytes_of[bucket][k])]
            for jobs in ([], ["--jobs", "1"]):
                with self.subTest(bucket=bucket, jobs=jobs):
                    got, out, err = self.run_tavik("--jsonl", *jobs, f"s3://{bucket}/")
                    self.assertEqual((got, err), (status, b""))
                    self.assert_records_as_on_disk(out, bucket, keys)
        self.assertGreater(len(self.store_keys("many-keys")), 1000)

    def test_prefixes_list_what_begins_with_them(self):
        cases = [
            (["s3://archive/dir/"], "dir/"),
            (["--recursive", "s3://archive/odd"], "odd"),
            (["--recursive", "s3://many-keys/many/010"], "many/010"),
            (["s3://archive/nested/"], "nested/"),
        ]
        for words, prefix in cases:
            with self.subTest(words=words):
                bucket = words[-1].split("/")[2]
                keys = [k for k in self.store_keys(bucket, prefix) if k not in MARKERS]
                _, out, err = self.run_tavik("--jsonl", *words)
                self.assertEqual(err, b"")
                self.assert_records_as_on_disk(out, bucket, keys)

    def test_named_objects_and_urls_report_their_bytes(self):
        keys = list(OBJECTS)
        status, out, err = self.run_tavik("--jsonl", "--from0", "-",
                                          stdin=b"".join(f"s3://archive/{k}".encode() + b"\0" for k in keys))
        self.assertEqual((status, err), (1, b""))
        self.assert_records_as_on_disk(out, "archive", keys)
        # The one-file form, byte for byte, an empty object among them.
        for key in ("single.spr", "empty", "dir/empty.spr", "odd names/a b+c=d&e<f>%g'h\".spr", "text"):
            with self.subTest(key=key):
                local = os.path.join(self.work, "one")
                with open(local, "wb") as f:
                    f.write(OBJECTS[key])
                self.assertEqual(self.run_tavik(f"s3://archive/{key}"), self.run_tavik(local))
        # A key that is not there, and a bucket that is not.
        status, out, err = self.run_tavik("--jsonl", "s3://archive/nothing-here", "s3://archive/dir")
        self.assertEqual((status, err), (1, b""))
        self.assertEqual([json.loads(line)["reason"] for line in out.splitlines()], ["not-found", "not-found"])
        status, out, err = self.run_tavik("--jsonl", "s3://no-such-bucket/x.spr", "s3://no-such-bucket/")
        self.assertEqual(status, 2)
        self.assertEqual(err, b"tavik: s3://no-such-bucket/: no such bucket\r\n")

    def test_a_url_with_a_space_is_read_as_its_key(self):
        # moto serves an object anyone may read to a plain GET, by path.
        keys = ["odd names/a b+c=d&e<f>%g'h\".spr", "\u00e9t\u00e9/\u00fc\u2603.ppr", "odd names/100%25.ppr"]
        # What is encoded already is sent as it is.
        names = [f"{self.moto.url}/archive/{k}" for k in keys[:2]]
        names.append(f"{self.moto.url}/archive/odd%20names/100%2525.ppr")
        status, out, err = self.run_tavik("--jsonl", *names)
        self.assertEqual((status, err), (0, b""))
        truth = self.disk_records([OBJECTS[k] for k in keys])
        for line, want, name in zip(out.splitlines(), truth, names):
            self.assertEqual(json.loads(line)["name"], name)
            self.assertEqual(line.split(b',"status":', 1)[1], want.split(b',"status":', 1)[1], name)
        self.assertNotIn(b"moto-secret", out + err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
