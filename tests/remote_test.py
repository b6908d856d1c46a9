#!/usr/bin/env python3
"""Objects read over the network, end to end: the program against a local
S3-compatible server (tests/support/s3_server.py) on loopback, started and
stopped here. Every object's report is compared with the report of a file
on disk holding the same bytes, which is the truth a URL's must equal.

Usage: remote_test.py SOURCE_DIR TAVIK [static]
TAVIK must be able to read URLs (a dynamically linked build), unless the
word static follows: then it is a statically linked one, which must say it
cannot, and that is all that is tested.
Exits 77 (skipped) when python3-botocore or openssl is missing.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import quote
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from authority import make_authority  # noqa: E402  (the tests' own helpers)
from pictures import packed, single  # noqa: E402
from stores import TestStore as Server  # noqa: E402

SOURCE = sys.argv[1]
TAVIK = os.path.abspath(sys.argv[2])
STATIC = sys.argv[3:] == ["static"]
FIVE_TIB = 5 << 40

if not STATIC:
    try:
        import botocore  # noqa: F401  (the server checks signatures with it)
    except ImportError:
        print("remote test skipped: python3-botocore not found (scripts/test installs it)")
        sys.exit(77)
    if shutil.which("openssl") is None:
        print("remote test skipped: openssl not found")
        sys.exit(77)




# The bucket's objects: every outcome, and names that need encoding in a
# path, a query and XML alike.
OBJECTS = {
    "single.spr": single(160, 100, 4, 200),
    "dir/packed.ppr": packed(320, 200, 8, 100),
    "odd names/a b+c=d&e<f>%g'h\".spr": single(1, 2, 1, 30),
    "\u00e9t\u00e9/\u00fc\u2603.ppr": packed(640, 480, 4, 12),
    "line\nfeed.spr": single(7, 7, 3, 9),
    "cut.spr": b"S.P.R.....",
    "empty": b"",
    "short": b"SxP",
    "text": b"not a picture at all\n",
    "zz/last.spr": single(9, 9, 2, 10),
}


def key_order(keys):
    return sorted(keys, key=lambda k: k.encode("utf-8"))


@unittest.skipIf(STATIC, "the program is linked statically")
class Remote(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-remote-")
        cls.root = os.path.join(cls.work, "store")
        cls.local = os.path.join(cls.root, "pics")
        for key, data in OBJECTS.items():
            path = os.path.join(cls.local, *key.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        # Stands for an object of the largest size S3 holds.
        with open(os.path.join(cls.root, "pics", "huge.spr"), "wb") as f:
            f.write(b"#SPARSE %d\n" % FIVE_TIB + single(160, 100, 4, 8)[:16])
        cls.home = os.path.join(cls.work, "home")
        os.makedirs(cls.home)
        cls.make_certificates()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def make_certificates(cls):
        """A test authority and a certificate it signed for 127.0.0.1."""
        d = cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(d)

        make_authority(d)

    def serve(self, *options):
        server = Server(self.root, *options)
        self.addCleanup(server.stop)
        return server

    def run_tavik(self, *words, env=None, stdin=None):
        """Status, standard output and standard error of one run, in an
        environment holding nothing of the machine's own AWS settings."""
        clean = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
        clean["HOME"] = self.home
        clean.update(env or {})
        done = subprocess.run([TAVIK, *words], env=clean, input=stdin, capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def signed(self, server, **more):
        env = {"AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "s3cr3t-never-shown",
               "AWS_ENDPOINT_URL": server.url()}
        env.update(more)
        return env

    def local_records(self, keys, *options):
        """The records of the same bytes on disk, one per key, by key."""
        paths = [os.path.join(self.local, *k.split("/")) for k in keys]
        _, out, _ = self.run_tavik("--jsonl", *options, *paths)
        lines = out.split(b"\r\n")[:-1] if b"\r\n" in out else out.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(keys))
        return dict(zip(keys, lines))

    def assert_records_as_on_disk(self, out, names_and_keys):
        """Each line of `out` is the record of its object, byte for byte as
        the record of the same bytes on disk but for the name."""
        ending = b"\r\n" if out.endswith(b"\r\n") else b"\n"
        lines = out.split(ending)[:-1]
        self.assertEqual([json.loads(line)["name"] for line in lines], [n for n, _ in names_and_keys])
        truth = self.local_records([k for _, k in names_and_keys])
        for line, (name, key) in zip(lines, names_and_keys):
            self.assertEqual(line.split(b',"status":', 1)[1], truth[key].split(b',"status":', 1)[1], name)

    # --- what an object reports --------------------------------------------

    def test_a_listing_reports_every_object_as_its_bytes_on_disk(self):
        server = self.serve("--access-key", "AKIDTEST", "--secret-key", "s3cr3t-never-shown",
                            "--page-size", "3", "--log", os.path.join(self.work, "listing.log"))
        keys = key_order(list(OBJECTS))
        for jobs in ([], ["--jobs", "1"], ["--jobs", "7"]):
            with self.subTest(jobs=jobs):
                status, out, err = self.run_tavik("--jsonl", *jobs, "s3://pics/", env=self.signed(server))
                self.assertEqual(err, b"")
                self.assertEqual(status, 1)  # the damaged objects
                lines = out.split(b"\n")[:-1]
                huge = [line for line in lines if line.startswith(b'{"name":"s3://pics/huge.spr"')]
                self.assertEqual(len(huge), 1)
                record = json.loads(huge[0])
                self.assertEqual((record["status"], record["size"], record["runs"]), ("ok", FIVE_TIB, FIVE_TIB // 2))
                rest = b"".join(line + b"\n" for line in lines if line not in huge)
                self.assert_records_as_on_disk(rest, [("s3://pics/" + k, k) for k in keys])
        # One request per object, asking for its first 24 bytes only; the
        # empty object is known empty from the listing, which costs none.
        with open(os.path.join(self.work, "listing.log"), encoding="utf-8") as log:
            gets = [line.split() for line in log if line.startswith("GET /pics/") and "list-type" not in line]
        self.assertEqual(sorted(g[1] for g in gets),
                         sorted(3 * ["/pics/" + quote(k) for k in OBJECTS if OBJECTS[k]] + 3 * ["/pics/huge.spr"]))
        self.assertTrue(all(g[2] == "bytes=0-23" for g in gets), gets)
        self.assertTrue(all(int(g[4]) <= 24 for g in gets), gets)

    def test_one_file_form_prints_what_the_same_bytes_on_disk_print(self):
        server = self.serve()
        for key in ("single.spr", "dir/packed.ppr", "cut.spr", "empty", "text", "nothing-here"):
            with self.subTest(key=key):
                local = os.path.join(self.local, *key.split("/"))
                want = self.run_tavik(local)
                got = self.run_tavik(f"s3://pics/{key}", "--ignored", env={
                    "AWS_ENDPOINT_URL": server.url(), "AWS_ACCESS_KEY_ID": "a", "AWS_SECRET_ACCESS_KEY": "b"})
                self.assertEqual(got, want)
                self.assertEqual(self.run_tavik(f"{server.url()}/pics/{key}"), want)

    def test_names_prefixes_and_local_look_alikes(self):
        server = self.serve()
        env = {"AWS_ENDPOINT_URL": server.url()}
        names = [f"{server.url()}/pics/single.spr", "s3://pics/dir/packed.ppr", "./s3://pics/single.spr"]
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", "--from0", "-", env=env,
                                          stdin=b"\0".join(n.encode() for n in names) + b"\0")
        self.assertEqual((status, err), (1, b""))
        lines = out.split(b"\n")
        self.assert_records_as_on_disk(b"\n".join(lines[:2]) + b"\n",
                                       [(names[0], "single.spr"), (names[1], "dir/packed.ppr")])
        self.assertEqual(json.loads(lines[2])["reason"], "not-found")
        # In a walk, any prefix lists what begins with it; a bucket alone is
        # listed whole.
        status, out, _ = self.run_tavik("--jsonl", "--recursive", "--no-sign-request", "s3://pics/di", env=env)
        self.assertEqual([json.loads(line)["name"] for line in out.splitlines()], ["s3://pics/dir/packed.ppr"])
        status, out, _ = self.run_tavik("--csv", "--no-sign-request", "s3://pics", env=env)
        self.assertEqual(status, 1)
        self.assertEqual(out.count(b"\r\n"), len(OBJECTS) + 2)  # the header, and huge.spr

    # --- credentials --------------------------------------------------------

    def test_requests_are_signed_as_the_s3_tools_sign_them(self):
        server = self.serve("--access-key", "AKIDTEST", "--secret-key", "s3cr3t-never-shown",
                            "--session-token", "T0KEN-never-shown", "--region", "eu-central-1")
        name = "s3://pics/odd names/a b+c=d&e<f>%g'h\".spr"
        key = "odd names/a b+c=d&e<f>%g'h\".spr"
        good = self.signed(server, AWS_SESSION_TOKEN="T0KEN-never-shown", AWS_REGION="eu-central-1")
        profile_dir = os.path.join(self.work, "profiles")
        os.makedirs(profile_dir, exist_ok=True)
        with open(os.path.join(profile_dir, "credentials"), "w") as f:
            f.write("[archive]\naws_access_key_id = AKIDTEST\naws_secret_access_key = s3cr3t-never-shown\n"
                    "aws_session_token = T0KEN-never-shown\n")
        with open(os.path.join(profile_dir, "config"), "w") as f:
            f.write(f"[profile archive]\nregion = eu-central-1\nendpoint_url = {server.url()}\n")
        from_profile = {"AWS_PROFILE": "archive",
                        "AWS_SHARED_CREDENTIALS_FILE": os.path.join(profile_dir, "credentials"),
                        "AWS_CONFIG_FILE": os.path.join(profile_dir, "config")}
        cases = [
            ("keys in the environment", good, [], "ok"),
            ("a profile's files", from_profile, [], "ok"),
            ("a wrong secret", dict(good, AWS_SECRET_ACCESS_KEY="wrong"), [], "permission-denied"),
            ("no token", {k: v for k, v in good.items() if k != "AWS_SESSION_TOKEN"}, [], "permission-denied"),
            ("unsigned", good, ["--no-sign-request"], "permission-denied"),
        ]
        for what, env, options, expected in cases:
            with self.subTest(what):
                status, out, err = self.run_tavik("--jsonl", *options, name, "s3://pics/", env=env)
                records = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(err, b"")
                self.assertEqual(records[0]["reason"] or records[0]["status"], expected)
                if expected == "ok":
                    self.assert_records_as_on_disk(out.splitlines(keepends=True)[0], [(name, key)])
                    self.assertEqual(len(records), len(OBJECTS) + 2)
                for secret in (b"s3cr3t", b"T0KEN", b"wrong"):
                    self.assertNotIn(secret, out + err)

    def test_no_credentials_is_said_once_and_nothing_is_reported(self):
        server = self.serve()
        for words in (["--jsonl", "single.spr", "s3://pics/single.spr"], ["s3://pics/single.spr"]):
            with self.subTest(words=words):
                status, out, err = self.run_tavik(*words, env={"AWS_ENDPOINT_URL": server.url()})
                self.assertEqual(status, 2)
                message = b"tavik: s3://pics/single.spr: no credentials were found"
                # The one-file form says everything on standard output.
                shown, silent = (out, err) if len(words) == 1 else (err, out)
                self.assertTrue(shown.startswith(message), shown)
                self.assertEqual(silent, b"" if len(words) == 1 else
                                 self.run_tavik("--jsonl", "single.spr")[1])

    # --- failures -----------------------------------------------------------

    def test_failures_speak_and_a_lying_server_is_never_believed(self):
        faults = {
            "pics/single.spr": {"throttle": 2},
            "pics/dir/packed.ppr": {"throttle": 2, "status": 429},
            "pics/zz/last.spr": {"drop": 3},
            "pics/huge.spr": {"ignore_range": True},
            "pics/cut.spr": {"throttle": 50},
            "pics/text": {"status": 403},
            "pics/short": {"bad_content_range": "bytes 0-2/2"},
            "pics/empty": {"status": 500},
            "pics/line\nfeed.spr": {"long_body": True},
            "pics/odd names/a b+c=d&e<f>%g'h\".spr": {"short_body": True},
            "pics/\u00e9t\u00e9/\u00fc\u2603.ppr": {"no_length": True},
        }
        path = os.path.join(self.work, "faults.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(faults, f)
        log = os.path.join(self.work, "faults.log")
        server = self.serve("--faults", path, "--log", log)
        names = ["single.spr", "dir/packed.ppr", "zz/last.spr", "huge.spr", "cut.spr", "text", "short", "empty",
                 "line\nfeed.spr", "odd names/a b+c=d&e<f>%g'h\".spr", "\u00e9t\u00e9/\u00fc\u2603.ppr", "gone"]
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", *[f"s3://pics/{n}" for n in names],
                                          env={"AWS_ENDPOINT_URL": server.url()})
        self.assertEqual(status, 1)
        # Why, once for each cause at the server, in whole lines.
        where = f"tavik: {server.url()}: "
        self.assertEqual(sorted(err.decode().split("\r\n")), sorted(["", *(where + why for why in (
            "it answered 503", "it answered 500", "it sent more than the range asked for",
            "its answer (206) did not match the range asked for",
            "its answer (200) did not match the range asked for"))]))
        got = {json.loads(line)["name"][len("s3://pics/"):]: json.loads(line) for line in out.splitlines()}
        self.assertEqual(list(got), names)
        # Refused for a while, then answered: as if it had answered at once.
        self.assert_records_as_on_disk(b"\n".join(out.splitlines()[:3]) + b"\n",
                                       [(f"s3://pics/{n}", n) for n in names[:3]])
        self.assertEqual((got["huge.spr"]["status"], got["huge.spr"]["size"]), ("ok", FIVE_TIB))
        expected = {"cut.spr": "network", "text": "permission-denied", "short": "network", "empty": "network",
                    "line\nfeed.spr": "network", "odd names/a b+c=d&e<f>%g'h\".spr": "network",
                    "\u00e9t\u00e9/\u00fc\u2603.ppr": "network", "gone": "not-found"}
        self.assertEqual({n: got[n]["reason"] for n in expected}, expected)
        for record in got.values():
            if record["status"] == "missing":
                self.assertEqual([record[f] for f in ("format", "runs", "size", "error")], [None] * 4)
        with open(log, encoding="utf-8") as f:
            entries = [line.split() for line in f]
        # A server that sends the whole object is read only as far as the
        # header goes: what it managed to send is what the sockets' buffers
        # took, never 5 TiB.
        huge = [e for e in entries if e[1] == "/pics/huge.spr"]
        self.assertEqual(len(huge), 1)
        self.assertLess(int(huge[0][4]), 64 << 20)
        # Retries are bounded.
        self.assertLessEqual(len([e for e in entries if e[1] == "/pics/cut.spr"]), 5)

    def test_a_bucket_that_does_not_exist_ends_the_run_and_a_cut_listing_is_a_record(self):
        faults = os.path.join(self.work, "list-faults.json")
        with open(faults, "w") as f:
            json.dump({"pics/?list": {"fail_after_pages": 1}}, f)
        server = self.serve("--page-size", "2", "--faults", faults)
        env = {"AWS_ENDPOINT_URL": server.url()}
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", "s3://pics/single.spr",
                                          "s3://nobucket/", "s3://pics/text", env=env)
        self.assertEqual(status, 2)
        self.assertEqual(err, b"tavik: s3://nobucket/: no such bucket\r\n")
        self.assertEqual([json.loads(line)["name"] for line in out.splitlines()], ["s3://pics/single.spr"])
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", "s3://pics/", env=env)
        records = [json.loads(line) for line in out.splitlines()]
        self.assertEqual((status, err), (1, f"tavik: {server.url()}: it answered 500\r\n".encode()))
        first_page = key_order(list(OBJECTS) + ["huge.spr"])[:2]
        self.assertEqual([r["name"] for r in records], [f"s3://pics/{k}" for k in first_page] + ["s3://pics/"])
        self.assertEqual((records[-1]["status"], records[-1]["reason"]), ("missing", "network"))

    # --- stores that loop, empty objects, other regions, names to encode ---

    def faulty(self, faults, *options):
        path = os.path.join(self.work, f"faults-{len(os.listdir(self.work))}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(faults, f)
        log = path[:-len(".json")] + ".log"
        return self.serve("--faults", path, "--log", log, *options), log

    def logged(self, log):
        with open(log, encoding="utf-8") as f:
            return [line.split() for line in f]

    def test_a_listing_that_does_not_lead_on_ends_with_its_record(self):
        first_page = key_order(list(OBJECTS) + ["huge.spr"])[:3]
        cases = [
            ("every page the first, with its token", {"lost_token": "same"}, first_page, "network"),
            ("every page the first, with a new token", {"lost_token": "fresh"}, first_page, "network"),
            ("more promised with an empty token", {"lost_token": "empty"}, [], "network"),
            ("the listing refused", {"status": 403}, [], "permission-denied"),
            ("a page that is no listing", {"cut_page": True}, [], "network"),
        ]
        for what, fault, keys, reason in cases:
            with self.subTest(what):
                server, log = self.faulty({"pics/?list": fault}, "--page-size", "3")
                status, out, err = self.run_tavik("--jsonl", "--no-sign-request", "s3://pics/",
                                                  env={"AWS_ENDPOINT_URL": server.url()})
                why = ("it sent a listing page that could not be read" if "cut_page" in fault or keys == []
                       else "its listing led back to pages it had already given")
                said = f"tavik: {server.url()}: {why}\r\n".encode() if reason == "network" else b""
                self.assertEqual((status, err), (1, said))
                lines = out.splitlines(keepends=True)
                self.assert_records_as_on_disk(b"".join(lines[:-1]), [("s3://pics/" + k, k) for k in keys])
                record = json.loads(lines[-1])
                self.assertEqual((record["name"], record["status"], record["reason"]),
                                 ("s3://pics/", "missing", reason))
                # The page that led back was the last asked for.
                listings = [e for e in self.logged(log) if "list-type=2" in e[1]]
                self.assertEqual(len(listings), 2 if keys else 1)

    def test_an_empty_object_is_empty_as_a_store_says_it(self):
        server, log = self.faulty({"pics/empty": {"range_refused": True}, "pics/single.spr": {"range_refused": True},
                                   "pics/short": {"bad_content_range": "bytes 1-2/3"}})
        env = {"AWS_ENDPOINT_URL": server.url()}
        names = ["s3://pics/empty", "s3://pics/single.spr", "s3://pics/short"]
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", *names, env=env)
        self.assertEqual(status, 1)
        # Why each could not be read is said once for its cause.
        self.assertEqual(sorted(err.splitlines()),
                         [f"tavik: {server.url()}: its answer ({code}) did not match the range asked for".encode()
                          for code in (206, 416)])
        records = out.splitlines(keepends=True)
        self.assert_records_as_on_disk(records[0], [("s3://pics/empty", "empty")])
        # An object of bytes that S3 says cannot be ranged, and a range that
        # does not start where asked, tell nothing.
        self.assertEqual([json.loads(r)["reason"] for r in records[1:]], ["network", "network"])
        self.assertEqual(self.run_tavik("s3://pics/empty", env=dict(env, AWS_ACCESS_KEY_ID="a",
                                                                    AWS_SECRET_ACCESS_KEY="b")),
                         self.run_tavik(os.path.join(self.local, "empty")))
        # A listing that gives no sizes says nothing of which objects are
        # empty: each is asked for.
        server, log = self.faulty({"pics/?list": {"no_sizes": True}})
        status, out, err = self.run_tavik("--jsonl", "--no-sign-request", "s3://pics/",
                                          env={"AWS_ENDPOINT_URL": server.url()})
        self.assertEqual((status, err), (1, b""))
        keys = key_order(OBJECTS)
        self.assert_records_as_on_disk(b"".join(line for line in out.splitlines(keepends=True)
                                                if b"huge.spr" not in line), [("s3://pics/" + k, k) for k in keys])
        self.assertIn("/pics/empty", [e[1] for e in self.logged(log)])

    def test_a_bucket_in_another_region_is_followed_there_once(self):
        signing = ("--access-key", "AKIDTEST", "--secret-key", "s3cr3t-never-shown")
        keys = key_order([k for k in OBJECTS if OBJECTS[k]])
        server, log = self.faulty({"pics": {"region": "eu-west-3"}}, *signing)
        status, out, err = self.run_tavik("--jsonl", "--jobs", "1", "s3://pics/", env=self.signed(server))
        self.assertEqual((status, err), (1, b""))
        self.assert_records_as_on_disk(b"".join(line for line in out.splitlines(keepends=True)
                                                if b"huge.spr" not in line and b'"empty"' not in line),
                                       [("s3://pics/" + k, k) for k in keys if k != "empty"])
        # The bucket's region is learnt once: one request redirected in all.
        self.assertEqual([e[3] for e in self.logged(log)].count("301"), 1)
        for key in ("single.spr", "dir/packed.ppr"):
            with self.subTest(key=key):
                self.assertEqual(self.run_tavik(f"s3://pics/{key}", env=self.signed(server)),
                                 self.run_tavik(os.path.join(self.local, *key.split("/"))))
        # Told the region, no request is redirected.
        before = len(self.logged(log))
        self.run_tavik("--jsonl", "s3://pics/single.spr", env=self.signed(server, AWS_REGION="eu-west-3"))
        self.assertEqual([e[3] for e in self.logged(log)[before:]], ["206"])
        # The request sent again is the same request, not one more try.
        server, log = self.faulty({"pics": {"region": "eu-west-3"}, "pics/single.spr": {"throttle": 4}}, *signing)
        self.assertEqual(self.run_tavik("s3://pics/single.spr", env=self.signed(server)),
                         self.run_tavik(os.path.join(self.local, "single.spr")))
        self.assertEqual([e[3] for e in self.logged(log)], ["301"] + ["503"] * 4 + ["206"])

        cases = [
            ("a store that redirects again, elsewhere", {"region": "eu-west-3", "insist": True}, 2),
            ("a region that cannot be one", {"region": "eu:west/3"}, 1),
        ]
        for what, fault, requests in cases:
            server, log = self.faulty({"pics": fault}, *signing)
            for name in ("s3://pics/single.spr", "s3://pics/dir/"):
                with self.subTest(what, name=name):
                    before = len(self.logged(log))
                    status, out, err = self.run_tavik("--jsonl", name, env=self.signed(server))
                    self.assertEqual((status, err), (1, f"tavik: {server.url()}: it answered 301\r\n".encode()))
                    record = json.loads(out)
                    self.assertEqual((record["name"], record["status"], record["reason"]), (name, "missing", "network"))
                    self.assertEqual(len(self.logged(log)) - before, requests)

    def test_a_url_is_sent_with_what_it_cannot_carry_encoded(self):
        server = self.serve()
        keys = ["odd names/a b+c=d&e<f>%g'h\".spr", "\u00e9t\u00e9/\u00fc\u2603.ppr", "single.spr"]
        names = [f"{server.url()}/pics/{k}" for k in keys[:2]] + [f"{server.url()}/pics/single.spr?v=a b"]
        bad = f"{server.url()}/pics/line\nfeed.spr"
        status, out, err = self.run_tavik("--jsonl", "--from0", "-",
                                          stdin=b"".join(n.encode() + b"\0" for n in names + [bad]))
        self.assertEqual((status, err), (1, b""))
        lines = out.splitlines(keepends=True)
        self.assert_records_as_on_disk(b"".join(lines[:3]), list(zip(names, keys)))
        record = json.loads(lines[3])
        self.assertEqual((record["name"], record["status"], record["reason"]), (bad, "missing", "bad-name"))
        self.assertEqual(self.run_tavik(names[0]), self.run_tavik(os.path.join(self.local, "odd names", keys[0][10:])))

    # --- TLS ----------------------------------------------------------------

    def test_certificates_are_checked_against_the_authority_given(self):
        server = self.serve("--cert", os.path.join(self.certs, "server.pem"),
                            "--key", os.path.join(self.certs, "server.key"))
        ca = os.path.join(self.certs, "ca.pem")
        secret_url = f"https://reader:pa55word@127.0.0.1:{server.port}/pics/single.spr"
        shown = f"https://127.0.0.1:{server.port}/pics/single.spr"
        cases = [
            ("--ca-bundle", ["--ca-bundle", ca], {}, "ok"),
            ("AWS_CA_BUNDLE", [], {"AWS_CA_BUNDLE": ca}, "ok"),
            ("the system's authorities only", [], {}, "network"),
            ("an authority that did not sign it", ["--ca-bundle", os.path.join(self.certs, "other.pem")], {},
             "network"),
        ]
        for what, options, env, expected in cases:
            with self.subTest(what):
                status, out, err = self.run_tavik("--jsonl", *options, secret_url, env=env)
                record = json.loads(out)
                self.assertEqual(record["name"], shown)
                self.assertEqual(record["reason"] or record["status"], expected)
                self.assertNotIn(b"pa55word", out + err)
                self.assertNotIn(b"reader", out + err)

    # --- a break ------------------------------------------------------------

    def test_a_break_ends_a_run_waiting_on_the_network(self):
        server = self.serve("--latency-ms", "60000")
        local = os.path.join(self.local, "single.spr")
        for words in (["--jsonl", local, f"{server.url()}/pics/single.spr"], [f"{server.url()}/pics/text"]):
            with self.subTest(words=words):
                clean = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
                run = subprocess.Popen([TAVIK, *words], env=clean, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # Long enough for the request to be under way; the server
                # answers only after a minute.
                time.sleep(1)
                run.send_signal(signal.SIGINT)
                out, err = run.communicate(timeout=30)
                self.assertEqual((run.returncode, err), (255, b""))
                self.assertEqual(out, self.run_tavik(*words[:-1])[1] if len(words) > 1 else b"")


@unittest.skipUnless(STATIC, "the program is linked dynamically")
class StaticProgram(unittest.TestCase):
    """A program linked statically cannot load libcurl: given a URL, it says
    so, and never takes the URL for a missing file."""

    def run_tavik(self, *words):
        done = subprocess.run([TAVIK, *words], capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def test_a_static_program_says_it_reads_no_urls(self):
        status, out, err = self.run_tavik("--jsonl", "s3://pics/single.spr")
        self.assertEqual((status, out), (2, b""))
        self.assertTrue(err.startswith(b"tavik: s3://pics/single.spr: URLs cannot be read: this program is "
                                       b"linked statically"), err)
        status, out, err = self.run_tavik("https://u:p@example.invalid/x")
        self.assertEqual((status, err), (2, b""))
        self.assertTrue(out.startswith(b"tavik: https://example.invalid/x: URLs cannot be read"), out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
