#!/usr/bin/env python3
"""How connections to web servers end, end to end: the program against
nginx on loopback (plain HTTP beside HTTPS with HTTP/2, a test authority
made here by openssl), started and stopped here, and against small servers
of the test's own only for what nginx will not do (a server that never
answers, a count of connections open at once, a port opened only after a
connection to it was refused).

Usage: remote_connections_test.py SOURCE_DIR TAVIK
TAVIK must be able to read URLs (a dynamically linked build).
Exits 77 (skipped) when nginx or openssl is missing.
"""

import asyncio
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from authority import make_authority  # noqa: E402  (the tests' own helpers)
from pictures import packed, single  # noqa: E402

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)

# Only what a hang would pass: no run here waits on anything near it.
HANG = 120


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process):
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Nginx:
    """nginx as a child, plain HTTP on one port and HTTPS with HTTP/2 on
    another, serving `www`, with the redirects and answers the tests ask
    for."""

    def __init__(self, work, certs, www):
        self.dir = tempfile.mkdtemp(prefix="nginx-", dir=work)
        for _ in range(5):
            self.http, self.https = free_port(), free_port()
            conf = os.path.join(self.dir, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self.config(certs, www))
            self.process = subprocess.Popen([NGINX, "-p", self.dir, "-c", conf, "-g", "daemon off;"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if wait_for_port(self.http, self.process) and wait_for_port(self.https, self.process):
                return
            self.stop()
        raise RuntimeError("nginx did not start")

    def config(self, certs, www):
        d = self.dir
        user = "user root;\n" if os.geteuid() == 0 else ""
        return f"""{user}pid {d}/nginx.pid;
error_log {d}/error.log;
worker_processes 1;
events {{ worker_connections 512; }}
http {{
  access_log off;
  client_body_temp_path {d}/body; proxy_temp_path {d}/proxy; fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{
    listen 127.0.0.1:{self.http};
    root {www};
    location = /to-https {{ return 301 https://127.0.0.1:{self.https}/single.spr; }}
    location = /to-ftp {{ return 301 ftp://127.0.0.1:{self.http}/single.spr; }}
    location = /loop {{ return 302 /loop; }}
    location = /fails {{ return 500; }}
  }}
  server {{
    listen 127.0.0.1:{self.https} ssl http2;
    ssl_certificate {certs}/server.pem;
    ssl_certificate_key {certs}/server.key;
    root {www};
    location = /to-http {{ return 301 http://127.0.0.1:{self.http}/single.spr; }}
    location = /loop {{ return 302 /loop; }}
  }}
}}
"""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stderr.close()


class HeldAnswers:
    """A web server of the test's own that answers each request's status
    line and headers at once, but holds back the bytes of `body` asked for
    until `release_at` connections are open at once, or until no request
    has come for a while (so a run that never opens that many still ends).
    The first few are answered at once: the run goes wide once it has seen
    requests wait. Connections are kept open. It counts the most
    connections open at once."""

    def __init__(self, body, release_at):
        self.body, self.release_at = body, release_at
        self.open = self.most = 0
        self.free = 8
        self.ready = threading.Event()
        self.thread = threading.Thread(target=lambda: asyncio.run(self.serve()), daemon=True)
        self.thread.start()
        self.ready.wait(HANG)

    def release(self):
        self.gate.set()

    async def serve(self):
        self.loop = asyncio.get_running_loop()
        self.gate = asyncio.Event()
        self.stopped = asyncio.Event()
        self.last_request = time.monotonic()
        server = await asyncio.start_server(self.connection, "127.0.0.1", 0, backlog=512)
        self.port = server.sockets[0].getsockname()[1]
        self.ready.set()
        while not self.stopped.is_set():
            await asyncio.sleep(0.1)
            # Nothing new for a while: the run has opened all it will.
            if not self.gate.is_set() and self.free < 0 and time.monotonic() - self.last_request > 1.5:
                self.release()
        server.close()

    async def connection(self, reader, writer):
        self.open += 1
        self.most = max(self.most, self.open)
        if self.open >= self.release_at and not self.gate.is_set():
            self.release()
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                self.last_request = time.monotonic()
                want = int(re.search(rb"(?i)range: *bytes=0-(\d+)", head).group(1)) + 1
                part = self.body[:want]
                writer.write(b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-%d/%d\r\n"
                             b"Content-Length: %d\r\n\r\n" % (len(part) - 1, len(self.body), len(part)))
                await writer.drain()
                self.free -= 1
                if self.free < 0:
                    await self.gate.wait()
                writer.write(part)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, AttributeError):
            pass
        finally:
            self.open -= 1
            writer.close()

    def stop(self):
        self.loop.call_soon_threadsafe(self.stopped.set)
        self.thread.join(HANG)


class Silent:
    """A server that accepts every connection and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self.accept, daemon=True)
        self.thread.start()

    def accept(self):
        try:
            while True:
                self.held.append(self.socket.accept()[0])
        except OSError:
            pass

    def stop(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(HANG)
        for s in self.held:
            s.close()


class Connections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-connections-")
        os.chmod(cls.work, 0o755)
        cls.www = os.path.join(cls.work, "www")
        os.makedirs(cls.www)
        cls.files = {"single.spr": single(160, 100, 4, 200), "packed.ppr": packed(320, 200, 8, 100)}
        for name, data in cls.files.items():
            with open(os.path.join(cls.www, name), "wb") as f:
                f.write(data)
        cls.make_certificates()
        cls.nginx = Nginx(cls.work, cls.certs, cls.www)

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        shutil.rmtree(cls.work)

    @classmethod
    def make_certificates(cls):
        """A test authority, a certificate it signed for 127.0.0.1, and
        another authority that signed nothing here."""
        d = cls.certs = os.path.join(cls.work, "certs")
        os.makedirs(d)

        make_authority(d)
        cls.ca, cls.other_ca = os.path.join(d, "ca.pem"), os.path.join(d, "other.pem")

    def run_tavik(self, *words, env=None, hang=HANG):
        """Status, standard output and standard error of one run, in an
        environment holding none of the machine's AWS settings or proxies."""
        clean = {k: v for k, v in os.environ.items()
                 if not k.startswith("AWS_") and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        clean["HOME"] = self.work
        clean.update(env or {})
        done = subprocess.run([TAVIK, *words], env=clean, capture_output=True, timeout=hang)
        return done.returncode, done.stdout, done.stderr

    def http(self, path):
        return f"http://127.0.0.1:{self.nginx.http}/{path}"

    def https(self, path):
        return f"https://127.0.0.1:{self.nginx.https}/{path}"

    def records(self, out):
        return [json.loads(line) for line in out.splitlines()]

    def as_on_disk(self, record, name):
        """The record matches that of the same bytes on disk, name aside."""
        _, out, _ = self.run_tavik("--jsonl", os.path.join(self.www, name))
        expected = json.loads(out)
        self.assertEqual({k: v for k, v in record.items() if k != "name"},
                         {k: v for k, v in expected.items() if k != "name"})

    def assert_messages(self, err, expected):
        """Standard error holds whole lines `tavik: WHERE: WHY`, exactly
        the (where, why-pattern) pairs expected, in any order (each is said
        as soon as it is known)."""
        lines = err.split(b"\r\n")
        self.assertEqual(lines[-1], b"", err)
        lines = [line.decode() for line in lines[:-1]]
        self.assertEqual(len(lines), len(expected), lines)
        for where, why in expected:
            said = [line for line in lines if line.startswith(f"tavik: {where}: ")]
            self.assertEqual(len(said), 1, (where, lines))
            self.assertRegex(said[0][len(f"tavik: {where}: "):], why)

    # --- the bundle of authorities ------------------------------------------

    def test_a_bundle_that_is_no_readable_file_is_refused_before_any_request(self):
        fifo = os.path.join(self.work, "bundle.fifo")
        os.mkfifo(fifo)
        empty = os.path.join(self.work, "empty.pem")
        open(empty, "w").close()
        # The end of a certificate with no beginning is no certificate.
        half = os.path.join(self.work, "half.pem")
        with open(half, "w") as out:
            out.write("MIIB\n-----END CERTIFICATE-----\n")
        # Certificates in form, but more than any bundle of them holds.
        huge = os.path.join(self.work, "huge.pem")
        with open(huge, "w") as out:
            out.write("-----BEGIN CERTIFICATE-----\n" + "A" * (16 << 20) + "\n-----END CERTIFICATE-----\n")
        cases = [
            ("a named pipe with no writer", fifo, "it is not a file"),
            ("a device", "/dev/zero", "it is not a file"),
            ("a folder", self.certs, "it is a folder"),
            ("a missing file", os.path.join(self.work, "nosuch.pem"), "No such file or directory"),
            ("a file with no certificate", empty, "it holds no certificate"),
            ("a file with an end line and no begin line", half, "it holds no certificate"),
            ("a file too large to be certificates", huge, "it is larger than 16 MiB"),
        ]
        url = self.https("single.spr")
        for what, bundle, why in cases:
            for source, words, env in (("--ca-bundle", ["--ca-bundle", bundle], {}),
                                       ("AWS_CA_BUNDLE", [], {"AWS_CA_BUNDLE": bundle})):
                message = (f"tavik: {url}: URLs cannot be read: the authorities' certificates named by {source}, "
                           f"{bundle}, cannot be used: {why}")
                with self.subTest(what, source=source, form="many"):
                    status, out, err = self.run_tavik("--jsonl", *words, url, self.http("single.spr"), env=env)
                    self.assertEqual((status, out), (2, b""))
                    self.assertTrue(err.startswith(message.encode()) and err.count(b"\r\n") == 1, err)
                if source == "AWS_CA_BUNDLE":
                    # The one-file form says everything on standard output.
                    with self.subTest(what, source=source, form="one"):
                        status, out, err = self.run_tavik(url, env=env)
                        self.assertEqual((status, err), (2, b""))
                        self.assertTrue(out.startswith(message.encode()) and out.count(b"\r\n") == 1, out)

    def test_the_authorities_given_are_those_peers_are_checked_against(self):
        url = self.https("single.spr")
        unknown = ("https://127.0.0.1:%d" % self.nginx.https, "its certificate is signed by no authority trusted")
        cases = [
            ("--ca-bundle", ["--ca-bundle", self.ca], {}, "ok"),
            ("AWS_CA_BUNDLE", [], {"AWS_CA_BUNDLE": self.ca}, "ok"),
            ("--ca-bundle wins over AWS_CA_BUNDLE", ["--ca-bundle", self.ca], {"AWS_CA_BUNDLE": self.other_ca},
             "ok"),
            ("--ca-bundle wins, the other way round", ["--ca-bundle", self.other_ca], {"AWS_CA_BUNDLE": self.ca},
             "network"),
            ("the system's authorities only", [], {}, "network"),
        ]
        for what, words, env, expected in cases:
            with self.subTest(what):
                # Two URLs of one server: the cause is said once.
                status, out, err = self.run_tavik("--jsonl", *words, url, self.https("packed.ppr"), env=env)
                records = self.records(out)
                self.assertEqual([r["reason"] or r["status"] for r in records], [expected] * 2)
                if expected == "ok":
                    self.assertEqual((status, err), (0, b""))
                    self.as_on_disk(records[0], "single.spr")
                else:
                    self.assertEqual(status, 1)
                    self.assert_messages(err, [unknown])

    def test_the_one_file_form_reads_with_the_authorities_of_aws_ca_bundle(self):
        url = self.https("single.spr")
        status, out, err = self.run_tavik(url, env={"AWS_CA_BUNDLE": self.ca})
        self.assertEqual((status, out, err), (0,) + self.run_tavik(os.path.join(self.www, "single.spr"))[1:])
        status, out, err = self.run_tavik(url)
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(out, b"File does not exist!\r\ntavik: " + url.encode() +
                         b": its certificate is signed by no authority trusted here (see --ca-bundle)\r\n")

    # --- redirects ----------------------------------------------------------

    def test_redirects_are_followed_only_within_the_web_and_never_down_from_https(self):
        https_server = "https://127.0.0.1:%d" % self.nginx.https
        http_server = "http://127.0.0.1:%d" % self.nginx.http
        cases = [
            # What it leads to is a picture: following it would report one.
            ("https to http", self.https("to-http"), "network",
             [(https_server, "a redirect from https to another protocol was refused")]),
            ("http to https", self.http("to-https"), "ok", []),
            ("http to ftp", self.http("to-ftp"), "network",
             [(http_server, "a redirect to a protocol other than http or https was refused")]),
            ("a loop over https", self.https("loop"), "network",
             [(https_server, "it redirected more than 5 times")]),
        ]
        for what, url, expected, messages in cases:
            with self.subTest(what):
                status, out, err = self.run_tavik("--jsonl", "--ca-bundle", self.ca, url)
                record = self.records(out)[0]
                self.assertEqual(record["reason"] or record["status"], expected)
                self.assertEqual(status, 0 if expected == "ok" else 1)
                self.assert_messages(err, messages)
                if expected == "ok":
                    self.as_on_disk(record, "single.spr")

    # --- why, once per cause and server -------------------------------------

    def test_each_cause_is_said_once_for_each_server(self):
        refused = [free_port(), free_port()]
        # A user and password are never shown, and a '@' in a query is no
        # part of the server's name.
        names = [self.http("fails"), f"http://127.0.0.1:{refused[0]}/a.spr", self.http("nosuch.spr"),
                 f"http://reader:pa55word@127.0.0.1:{refused[0]}/b.spr",
                 f"HTTP://127.0.0.1:{refused[1]}?from=me@nosuch.invalid#x@y",
                 "http://nosuch.invalid/a.spr", self.http("fails"), self.http("single.spr")]
        status, out, err = self.run_tavik("--jsonl", "--timeout", "30", *names)
        records = self.records(out)
        self.assertEqual([r["name"] for r in records], [n.replace("reader:pa55word@", "") for n in names])
        self.assertNotIn(b"pa55word", err)
        self.assertEqual([r["reason"] or r["status"] for r in records],
                         ["network", "network", "not-found", "network", "network", "network", "network", "ok"])
        self.assertEqual(status, 1)
        self.assert_messages(err, [
            ("http://127.0.0.1:%d" % self.nginx.http, "^it answered 500$"),
            ("http://127.0.0.1:%d" % refused[0], "^the connection was refused$"),
            ("http://127.0.0.1:%d" % refused[1], "^the connection was refused$"),
            ("http://nosuch.invalid", "^the server's name could not be resolved$"),
        ])
        # The one-file form: the missing file's line, then why.
        status, out, err = self.run_tavik(names[1])
        self.assertEqual((status, out, err),
                         (1, b"File does not exist!\r\ntavik: " + names[1].encode() +
                          b": the connection was refused\r\n", b""))

    # --- one deadline per URL -----------------------------------------------

    def test_a_server_that_never_answers_costs_each_url_its_deadline_alone(self):
        silent = Silent()
        self.addCleanup(silent.stop)
        where = "http://127.0.0.1:%d" % silent.port
        names = [f"{where}/{i}.spr" for i in range(3)]
        # Without a deadline over every try, each would take minutes; with
        # a try left to wait for its 30 s without a byte, half a minute.
        # Twenty times the deadline asked for is still only a hang's limit.
        status, out, err = self.run_tavik("--jsonl", "--timeout", "1", *names, hang=20)
        self.assertEqual([r["reason"] for r in self.records(out)], ["network"] * 3)
        self.assertEqual(status, 1)
        self.assert_messages(err, [(where, r"^no answer within 1 s \(see --timeout\)$")])
        status, out, err = self.run_tavik("--jsonl", "--timeout", "0.25", names[0])
        self.assert_messages(err, [(where, r"^no answer within 0\.25 s")])

    def test_a_timeout_must_be_a_positive_number_of_seconds(self):
        usage = self.run_tavik("--jsonl")[2]
        self.assertTrue(usage.startswith(b"Tavik V"), usage)
        for words in (["--timeout", "0"], ["--timeout", "0.000"], ["--timeout", "-1"], ["--timeout", "abc"],
                      ["--timeout", ""], ["--timeout", "1e3"], ["--timeout", ".5"], ["--timeout", "5."],
                      ["--timeout", "1000000000"], ["--timeout"], ["--timeout", "5", "--timeout", "5"]):
            with self.subTest(words=words):
                self.assertEqual(self.run_tavik("--jsonl", *words, self.http("single.spr")), (2, b"", usage))
        for seconds in ("1", "30.5", "999999999"):
            with self.subTest(seconds=seconds):
                status, out, err = self.run_tavik("--csv", "--timeout", seconds, self.http("single.spr"))
                self.assertEqual((status, err), (0, b""))
        # A tenth of a millisecond is more than none: a millisecond, too short
        # for an answer, yet a deadline and no misuse.
        status, out, err = self.run_tavik("--jsonl", "--timeout", "0.0001", self.http("single.spr"))
        self.assertIn(status, (0, 1))
        self.assertEqual(len(self.records(out)), 1)

    # --- a refused connection is tried again --------------------------------

    def test_a_refused_connection_is_tried_again_within_the_deadline(self):
        done = self.in_own_network("--refused-then-open", TAVIK, self.www)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        record = json.loads(done.stdout)
        self.assertEqual(record["status"], "ok", record)
        self.as_on_disk(record, "single.spr")

    # --- connections at once ------------------------------------------------

    def in_own_network(self, *words):
        """Runs this file's helper `words` in a network namespace of its
        own, where the system's counts of connections are the run's alone."""
        if shutil.which("unshare") is None or shutil.which("ip") is None:
            self.skipTest("unshare or ip not found")
        probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no network namespace can be made here: " + probe.stderr.decode(errors="replace"))
        return subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), *words],
                              capture_output=True, timeout=HANG)

    def test_a_small_listen_backlog_overflows_never(self):
        done = self.in_own_network("--backlog-overflows", TAVIK, self.www)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual([r["status"] for r in self.records(done.stdout)], ["ok"] * 40)

    def test_a_web_server_gets_at_most_16_connections_at_once_unless_jobs_says_more(self):
        body = single(160, 100, 4, 200)
        cases = [
            ("https:// names, the default", [], False, 16),
            ("--jobs 40", ["--jobs", "40"], False, 40),
            ("an S3 endpoint, the default", [], True, 40),
        ]
        for what, words, s3, most in cases:
            with self.subTest(what):
                # Held until one more than allowed is open, or until no new
                # one comes.
                server = HeldAnswers(body, release_at=17)
                self.addCleanup(server.stop)
                where = f"http://127.0.0.1:{server.port}"
                names = [f"s3://b/{i}.spr" if s3 else f"{where}/{i}.spr" for i in range(80)]
                status, out, err = self.run_tavik("--jsonl", "--no-sign-request", *words, *names,
                                                  env={"AWS_ENDPOINT_URL": where})
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(len(self.records(out)), 80)
                if most == 16:
                    self.assertLessEqual(server.most, 16)
                else:
                    self.assertGreater(server.most, 16)


def refused_then_open(tavik, www):
    """In a network namespace of its own: a run is started on a port whose
    socket is bound but not listening, so connections to it are refused;
    once one was (the system's count of failed connection attempts says
    so), the socket listens and answers. Prints the run's record."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open(os.path.join(www, "single.spr"), "rb") as f:
        body = f.read()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    def attempts_failed():
        with open("/proc/net/snmp") as f:
            rows = [line.split() for line in f if line.startswith("Tcp:")]
        return int(rows[1][rows[0].index("AttemptFails")])

    def answer():
        connection, _ = listener.accept()
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                request += connection.recv(4096)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
                               + body)

    before = attempts_failed()
    run = subprocess.Popen([tavik, "--jsonl", "--timeout", str(HANG), f"http://127.0.0.1:{port}/single.spr"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + HANG
    while attempts_failed() == before and run.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    refused = attempts_failed() > before
    listener.listen(1)
    threading.Thread(target=answer, daemon=True).start()
    out, err = run.communicate(timeout=HANG)
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    return 0 if refused else 3


def tcp_count(table, name):
    with open(table) as f:
        rows = [line.split() for line in f]
    for head, values in zip(rows[::2], rows[1::2]):
        if name in head:
            return int(values[head.index(name)])
    raise KeyError(name)


def backlog_overflows(tavik, www):
    """In a network namespace of its own: a web server with a listen
    backlog of 5 that answers the first requests at once (so the run goes
    wide), then accepts nothing for two seconds, then all again, closing
    each connection after its answer so that every request opens one.
    Prints the run's records; fails when the server's queue of connections
    to accept overflowed, which drops a connection."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open(os.path.join(www, "single.spr"), "rb") as f:
        body = f.read()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    port = listener.getsockname()[1]

    def answer(connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                part = connection.recv(4096)
                if not part:
                    return
                request += part
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
                               + body)

    def serve():
        served = 0
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=answer, args=(connection,), daemon=True).start()
            served += 1
            if served == 8:
                time.sleep(2)

    threading.Thread(target=serve, daemon=True).start()
    before = tcp_count("/proc/net/netstat", "ListenOverflows")
    done = subprocess.run([tavik, "--jsonl", *[f"http://127.0.0.1:{port}/{i}/../single.spr" for i in range(40)]],
                          capture_output=True, timeout=HANG)
    sys.stdout.buffer.write(done.stdout)
    sys.stderr.buffer.write(done.stderr)
    overflows = tcp_count("/proc/net/netstat", "ListenOverflows") - before
    if overflows:
        print(f"the listen queue overflowed {overflows} times", file=sys.stderr)
    return 4 if overflows else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--refused-then-open":
        sys.exit(refused_then_open(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "--backlog-overflows":
        sys.exit(backlog_overflows(sys.argv[2], sys.argv[3]))
    SOURCE = sys.argv[1]
    TAVIK = os.path.abspath(sys.argv[2])
    if NGINX is None:
        print("remote_connections test skipped: nginx not found (scripts/test installs it)")
        sys.exit(77)
    if shutil.which("openssl") is None:
        print("remote_connections test skipped: openssl not found")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
