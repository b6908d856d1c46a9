#!/usr/bin/env python3
"""A program as a user gets it, built from a fresh clone or installed from
its package, reads S3 buckets: one on the project's test server
(tests/support/s3_server.py, which checks every request's signature) and
one on moto_server, a store no one here wrote, each started and stopped
here on 127.0.0.1. A listing's records and the one-file form's report are
held to those of the same bytes on disk, read by the same program.

Usage: reads_s3_test.py TAVIK
A store is skipped, saying why, where what it needs is missing: botocore
for the test server, moto_server and boto3 for moto.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from pictures import packed, single  # noqa: E402  (the tests' own helpers)
from stores import MOTO, Moto, TestStore  # noqa: E402

TAVIK = os.path.abspath(sys.argv[1])
KEY_ID = "AKIDREADS"
SECRET = "reads-secret-never-shown"

# Each outcome a file can have, and a key a path must encode.
OBJECTS = {
    "single.spr": single(160, 100, 4, 200),
    "dir/packed.ppr": packed(320, 200, 8, 100),
    "odd names/a b+c.spr": single(1, 2, 1, 30),
    "cut.spr": b"S.P.R.....",
    "empty": b"",
    "text": b"not a picture at all\n",
}


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        return False


class ReadsBuckets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-reads-s3-")
        cls.addClassCleanup(shutil.rmtree, cls.work)
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        cls.local = os.path.join(cls.work, "store", "pics")
        for key, data in OBJECTS.items():
            path = os.path.join(cls.local, *key.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def run_tavik(self, *words, endpoint=None):
        """Status, standard output and standard error of one run, signed
        with the test's keys, with nothing of the machine's AWS settings."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        env.update(HOME=self.home, AWS_ACCESS_KEY_ID=KEY_ID, AWS_SECRET_ACCESS_KEY=SECRET)
        if endpoint:
            env["AWS_ENDPOINT_URL"] = endpoint
        done = subprocess.run([TAVIK, *words], env=env, capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def assert_bucket_read(self, endpoint):
        keys = sorted(OBJECTS, key=lambda k: k.encode())
        status, out, err = self.run_tavik("--jsonl", "s3://pics/", endpoint=endpoint)
        self.assertEqual((status, err), (1, b""))  # the damaged objects
        records = out.splitlines()
        self.assertEqual([json.loads(r)["name"] for r in records], [f"s3://pics/{k}" for k in keys])
        _, disk, _ = self.run_tavik("--jsonl", *(os.path.join(self.local, *k.split("/")) for k in keys))
        truths = disk.splitlines()
        self.assertEqual(len(truths), len(keys))
        for record, truth, key in zip(records, truths, keys):
            self.assertEqual(record.split(b',"status":', 1)[1], truth.split(b',"status":', 1)[1], key)
        # The one-file form, byte for byte as for the file on disk.
        for key in ("single.spr", "dir/packed.ppr", "empty"):
            with self.subTest(key=key):
                self.assertEqual(self.run_tavik(f"s3://pics/{key}", endpoint=endpoint),
                                 self.run_tavik(os.path.join(self.local, *key.split("/"))))
        self.assertNotIn(SECRET.encode(), out + err)

    @unittest.skipUnless(have("botocore"), "botocore not found (python3-botocore), which checks the signatures")
    def test_the_test_server(self):
        store = TestStore(os.path.dirname(self.local), "--access-key", KEY_ID, "--secret-key", SECRET,
                          "--page-size", "4")
        self.addCleanup(store.stop)
        self.assert_bucket_read(store.url())

    @unittest.skipUnless(MOTO and have("boto3"), "moto_server or boto3 not found (pip install boto3 moto[server])")
    def test_moto(self):
        import boto3
        with open(os.path.join(self.work, "moto.log"), "wb") as log:
            moto = Moto(log)
            self.addCleanup(moto.stop)
        s3 = boto3.client("s3", endpoint_url=moto.url, region_name="us-east-1", aws_access_key_id=KEY_ID,
                          aws_secret_access_key=SECRET)
        s3.create_bucket(Bucket="pics")
        for key, data in OBJECTS.items():
            s3.put_object(Bucket="pics", Key=key, Body=data)
        self.assert_bucket_read(moto.url)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
