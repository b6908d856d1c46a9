#!/usr/bin/env python3
"""Exercises s3_server.py the way Tavik's network tests lean on it.

Run by hand: ``python3 tests/support/s3_server_selftest.py``.  Requests are
signed with botocore's signer, with curl's --aws-sigv4 (libcurl's signer,
the one Tavik uses) when curl is installed, and with a short signer written
here from AWS's description, so the server's check is held against three
signers.  It ends with a throughput figure for 64 concurrent keep-alive
clients with --latency-ms 20 (printed, not asserted).
"""

from __future__ import annotations

import asyncio
import datetime
import hashlib
import hmac
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET
from urllib.parse import quote, unquote

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "s3_server.py")
NS = {"s": "http://s3.amazonaws.com/doc/2006-03-01/"}
AK, SK, TOKEN = "AKIDTEST", "secret/with+odd=chars", "session-token-123"

PLAIN = bytes(range(100))
ODD_KEY = "odd %+=&<>'\"?#é雪.bin"
KEYS = {
    "plain.bin": PLAIN,
    "empty": b"",
    "dir/sub/a b.txt": b"hello world",
    ODD_KEY: b"odd content",
    "big.sparse": b"#SPARSE 5497558138880\nHEADBYTES",
    **{f"many/k{i:02d}": b"x" * i for i in range(10)},
    "many/\u00e9": b"e-acute",          # sorts after ASCII by UTF-8 bytes
    "many/Z": b"Z",
}


# ------------------------------------------------------------- harness

class ServerProcess:
    def __init__(self, root: str, *args: str) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--root", root, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            raise RuntimeError(f"server did not print a port: {line!r}")
        self.port = int(line)

    def stop(self) -> int:
        self.proc.stdin.close()          # end of file stops it
        return self.proc.wait(timeout=20)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.stop()


def make_root(tmp: str) -> str:
    root = os.path.join(tmp, "root")
    for key, data in KEYS.items():
        path = os.path.join(root, "bkt", *key.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "other"))
    return root


def key_path(bucket: str, key: str) -> str:
    return "/" + bucket + "/" + quote(key.encode(), safe="/~")


def query(params: dict) -> str:
    return "&".join(f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}"
                    for k, v in sorted(params.items()))


def botocore_headers(method: str, url: str, creds=None, region="us-east-1",
                     extra=None) -> dict:
    req = AWSRequest(method=method, url=url, headers=extra or {})
    S3SigV4Auth(creds or Credentials(AK, SK), "s3", region).add_auth(req)
    return dict(req.headers.items())


def request(port: int, method: str, target: str, headers=None, conn=None,
            tls_ctx=None):
    """(status, headers dict, body); the connection is kept when given."""
    own = conn is None
    if own:
        conn = (http.client.HTTPSConnection("127.0.0.1", port, context=tls_ctx)
                if tls_ctx else http.client.HTTPConnection("127.0.0.1", port))
    conn.request(method, target, headers=headers or {})
    resp = conn.getresponse()
    body = resp.read()
    result = resp.status, {k.lower(): v for k, v in resp.getheaders()}, body, resp
    if own:
        conn.close()
    return result


def signed_get(port, target, creds=None, region="us-east-1", extra=None,
               scheme="http", tls_ctx=None, conn=None, method="GET"):
    url = f"{scheme}://127.0.0.1:{port}{target}"
    headers = botocore_headers(method, url, creds, region, extra)
    return request(port, method, target, headers, conn=conn, tls_ctx=tls_ctx)


def error_code(body: bytes) -> str:
    return ET.fromstring(body).findtext("Code")


def read_log(path: str) -> list[list[str]]:
    with open(path, encoding="utf-8") as f:
        return [line.split(" ") for line in f.read().splitlines()]


class Checks:
    def __init__(self) -> None:
        self.passed = self.failed = 0

    def run(self, name, fn, *args):
        try:
            fn(*args)
        except Exception:
            self.failed += 1
            print(f"FAIL {name}")
            traceback.print_exc()
        else:
            self.passed += 1
            print(f"ok   {name}")


def eq(got, want, what=""):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


# ------------------------------------------------------------- a signer of our own

def own_sigv4_headers(method, host, raw_path, params, secret=SK, when=None):
    """SigV4 written out from AWS's description, independent of botocore."""
    when = when or datetime.datetime.now(datetime.timezone.utc)
    amz_date = when.strftime("%Y%m%dT%H%M%SZ")
    payload = hashlib.sha256(b"").hexdigest()
    headers = {"host": host, "x-amz-content-sha256": payload,
               "x-amz-date": amz_date}
    canonical_query = "&".join(
        f"{quote(k, safe='-_.~')}={quote(v, safe='-_.~')}"
        for k, v in sorted(params.items()))
    signed = ";".join(sorted(headers))
    canonical = "\n".join([
        method, raw_path, canonical_query,
        "".join(f"{k}:{headers[k]}\n" for k in sorted(headers)),
        signed, payload])
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (amz_date[:8], "us-east-1", "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    sig = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    headers["authorization"] = (f"AWS4-HMAC-SHA256 Credential={AK}/{scope}, "
                                f"SignedHeaders={signed}, Signature={sig}")
    del headers["host"]
    return headers


# ------------------------------------------------------------- checks

def check_ranges(port):
    cases = [  # (key, Range, status, Content-Range, body)
        ("plain.bin", "bytes=0-23", 206, "bytes 0-23/100", PLAIN[:24]),
        ("plain.bin", "bytes=90-200", 206, "bytes 90-99/100", PLAIN[90:]),
        ("plain.bin", "bytes=95-", 206, "bytes 95-99/100", PLAIN[95:]),
        ("plain.bin", "bytes=-3", 206, "bytes 97-99/100", PLAIN[97:]),
        ("plain.bin", "bytes=100-123", 416, "bytes */100", None),
        ("empty", "bytes=0-23", 416, "bytes */0", None),
        ("plain.bin", None, 200, None, PLAIN),
        ("big.sparse", "bytes=0-23", 206, "bytes 0-23/5497558138880",
         b"HEADBYTES" + bytes(15)),
        ("big.sparse", "bytes=5497558138870-", 206,
         "bytes 5497558138870-5497558138879/5497558138880", bytes(10)),
        ("dir/sub/a b.txt", "bytes=0-4", 206, "bytes 0-4/11", b"hello"),
        (ODD_KEY, "bytes=0-2", 206, "bytes 0-2/11", b"odd"),
    ]
    for key, rng, status, crange, body in cases:
        what = f"{key} {rng}"
        headers = {"Range": rng} if rng else {}
        st, h, b, _ = request(port, "GET", key_path("bkt", key), headers)
        eq(st, status, what)
        eq(h.get("content-range"), crange, what)
        eq(int(h["content-length"]), len(b), what)
        if body is not None:
            eq(b, body, what)
        else:
            eq(error_code(b), "InvalidRange", what)
    st, h, b, _ = request(port, "HEAD", key_path("bkt", "plain.bin"))
    eq((st, h["content-length"], b), (200, "100", b""), "HEAD")
    st, h, b, _ = request(port, "HEAD", key_path("bkt", "big.sparse"),
                          {"Range": "bytes=0-23"})
    eq((st, h["content-range"], b), (206, "bytes 0-23/5497558138880", b""), "HEAD range")


def check_errors(port):
    cases = [  # (method, target, status, code)
        ("GET", key_path("nobucket", "x"), 404, "NoSuchBucket"),
        ("GET", key_path("bkt", "nokey"), 404, "NoSuchKey"),
        ("GET", key_path("bkt", "dir"), 404, "NoSuchKey"),
        ("GET", "/bkt/%2E%2E/bkt/plain.bin", 404, "NoSuchKey"),
        ("GET", "/../etc/passwd", 404, "NoSuchBucket"),
        ("GET", "/nobucket?list-type=2", 404, "NoSuchBucket"),
        ("PUT", key_path("bkt", "plain.bin"), 405, "MethodNotAllowed"),
        ("DELETE", key_path("bkt", "plain.bin"), 405, "MethodNotAllowed"),
        # A key is decoded once: %2541 is the key "%41", not "A".
        ("GET", "/bkt/%2541", 404, "NoSuchKey"),
    ]
    for method, target, status, code in cases:
        st, _h, b, _ = request(port, method, target)
        eq((st, error_code(b)), (status, code), f"{method} {target}")


def list_all(port, prefix="", max_keys=None, signer=None, encoding="url"):
    """Every key under prefix, following continuation tokens."""
    keys, token, pages = [], None, 0
    while True:
        params = {"list-type": "2", "prefix": prefix}
        if encoding:
            params["encoding-type"] = encoding
        if max_keys is not None:
            params["max-keys"] = str(max_keys)
        if token is not None:
            params["continuation-token"] = token
        target = "/bkt?" + query(params)
        st, _h, body, _ = (signer(target) if signer
                           else request(port, "GET", target))
        eq(st, 200, f"list page {pages}: {body[:300]!r}")
        pages += 1
        doc = ET.fromstring(body)
        for k in doc.findall("s:Contents/s:Key", NS):
            keys.append(unquote(k.text) if encoding else k.text)
        eq(int(doc.findtext("s:KeyCount", namespaces=NS)),
           len(doc.findall("s:Contents", NS)), "KeyCount")
        if doc.findtext("s:IsTruncated", namespaces=NS) != "true":
            return keys, pages
        token = doc.findtext("s:NextContinuationToken", namespaces=NS)


def check_listing(port):
    want = sorted(KEYS, key=lambda k: k.encode())
    keys, pages = list_all(port)
    eq(keys, want, "all keys, page size 3")
    eq(pages, -(-len(want) // 3), "pages")
    keys, _ = list_all(port, encoding=None)
    eq(keys, want, "all keys, XML-escaped")
    keys, pages = list_all(port, prefix="many/", max_keys=2)
    eq(keys, [k for k in want if k.startswith("many/")], "prefix many/")
    eq(pages, 6, "prefix pages at max-keys 2")
    keys, _ = list_all(port, prefix="nothing")
    eq(keys, [], "empty prefix result")
    # A raw URL-encoded view of one page: what S3's encoding looks like.
    st, _h, body, _ = request(port, "GET", "/bkt?" + query(
        {"list-type": "2", "prefix": "odd", "encoding-type": "url"}))
    doc = ET.fromstring(body)
    eq(doc.findtext("s:Contents/s:Key", namespaces=NS),
       "odd%20%25%2B%3D%26%3C%3E%27%22%3F%23%C3%A9%E9%9B%AA.bin", "encoded key")
    eq(doc.findtext("s:Contents/s:Size", namespaces=NS), "11", "Size")
    eq(doc.findtext("s:Contents/s:ETag", namespaces=NS),
       '"' + hashlib.md5(b"odd content").hexdigest() + '"', "ETag")
    st, _h, body, _ = request(port, "GET", "/bkt?" + query(
        {"list-type": "2", "prefix": "big"}))
    eq(ET.fromstring(body).findtext("s:Contents/s:Size", namespaces=NS),
       "5497558138880", "sparse size listed")


def check_token_traps(port):
    st, _h, body, _ = request(port, "GET", "/bkt?list-type=2&max-keys=1")
    raw = body.decode()
    token = ET.fromstring(body).findtext("s:NextContinuationToken", namespaces=NS)
    for ch in "&<+/=%":
        assert ch in token, f"token {token!r} lacks {ch!r}"
    assert "&amp;" in raw and "&lt;" in raw, "token is XML-escaped on the wire"
    # Sent back unescaped from XML, or not URL-encoded: rejected.
    esc = raw.split("<NextContinuationToken>")[1].split("<")[0]
    for bad in (quote(esc, safe=""), token, token.replace("+", "%2B")):
        st, _h, body, _ = request(port, "GET", "/bkt?list-type=2&continuation-token=" + bad)
        eq((st, error_code(body)), (400, "InvalidArgument"), f"token {bad!r}")
    st, _h, body, _ = request(port, "GET", "/bkt?list-type=2&continuation-token="
                              + quote(token, safe=""))
    eq(st, 200, "token encoded properly")
    eq(ET.fromstring(body).findtext("s:ContinuationToken", namespaces=NS), token,
       "token echoed")


def check_keep_alive(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.connect()
    sock = conn.sock
    for i in range(50):
        st, h, b, resp = request(port, "GET", key_path("bkt", "plain.bin"),
                                 {"Range": f"bytes={i}-{i}"}, conn=conn)
        eq((st, b), (206, PLAIN[i:i + 1]), f"request {i}")
        assert resp.version == 11 and not resp.will_close
    st, *_ = request(port, "GET", "/bkt/nokey", conn=conn)
    eq(st, 404, "error keeps the connection")
    request(port, "GET", "/bkt?list-type=2", conn=conn)
    assert conn.sock is sock, "connection was replaced"
    conn.close()


def check_http10(root):
    with ServerProcess(root, "--http10") as srv:
        conn = http.client.HTTPConnection("127.0.0.1", srv.port)
        st, h, b, resp = request(srv.port, "GET", key_path("bkt", "plain.bin"),
                                 {"Range": "bytes=0-3"}, conn=conn)
        eq((st, b, resp.version, h.get("connection")),
           (206, PLAIN[:4], 10, "close"), "HTTP/1.0 answer")
        assert conn.sock is None, "connection left open"
        eq(srv.stop(), 0, "exit status")


def check_signatures(root):
    with ServerProcess(root, "--access-key", AK, "--secret-key", SK,
                       "--page-size", "4") as srv:
        p = srv.port
        target = key_path("bkt", ODD_KEY)
        st, _h, b, _ = signed_get(p, target, extra={"Range": "bytes=0-2"})
        eq((st, b), (206, b"odd"), "botocore-signed GET")
        st, _h, b, _ = signed_get(p, target, method="HEAD")
        eq(st, 200, "botocore-signed HEAD")
        keys, _ = list_all(p, signer=lambda t: signed_get(p, t))
        eq(keys, sorted(KEYS, key=lambda k: k.encode()), "signed listing")

        # Our own signer agrees with the server (and so with botocore).
        for key, params in ((ODD_KEY, {}), ("many/\u00e9", {}),
                            ("", {"list-type": "2", "prefix": "odd %+&",
                                  "encoding-type": "url"})):
            raw_path = key_path("bkt", key) if key else "/bkt"
            h = own_sigv4_headers("GET", f"127.0.0.1:{p}", raw_path, params)
            target = raw_path + ("?" + query(params) if params else "")
            st, _h, b, _ = request(p, "GET", target, h)
            eq(st, 200, f"own signer {target}: {b[:400]!r}")

        cases = [  # (what, headers, status, code)
            ("wrong secret", botocore_headers(
                "GET", f"http://127.0.0.1:{p}{target}", Credentials(AK, "nope")),
             403, "SignatureDoesNotMatch"),
            ("unknown key", botocore_headers(
                "GET", f"http://127.0.0.1:{p}{target}", Credentials("OTHER", SK)),
             403, "InvalidAccessKeyId"),
            ("wrong region", botocore_headers(
                "GET", f"http://127.0.0.1:{p}{target}", region="eu-west-1"),
             400, "AuthorizationHeaderMalformed"),
            ("no Authorization", {}, 403, "AccessDenied"),
            ("signed for another path", botocore_headers(
                "GET", f"http://127.0.0.1:{p}/bkt/plain.bin"),
             403, "SignatureDoesNotMatch"),
            ("old date", own_sigv4_headers(
                "GET", f"127.0.0.1:{p}", target, {},
                when=datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc)),
             403, "RequestTimeTooSkewed"),
            ("token not configured", botocore_headers(
                "GET", f"http://127.0.0.1:{p}{target}", Credentials(AK, SK, TOKEN)),
             403, "InvalidToken"),
        ]
        for what, headers, status, code in cases:
            st, _h, b, _ = request(p, "GET", target, headers)
            eq((st, error_code(b)), (status, code), what)

        # An x-amz-* header added after signing is refused.
        h = botocore_headers("GET", f"http://127.0.0.1:{p}{target}")
        h["x-amz-meta-late"] = "1"
        st, _h, b, _ = request(p, "GET", target, h)
        eq((st, error_code(b)), (403, "AccessDenied"), "unsigned x-amz header")
        # A query that is signed in one form and sent in another.
        t = "/bkt?list-type=2&prefix=a%20b"
        h = botocore_headers("GET", f"http://127.0.0.1:{p}/bkt?list-type=2&prefix=a+b")
        st, _h, b, _ = request(p, "GET", t, h)
        eq((st, error_code(b)), (403, "SignatureDoesNotMatch"), "'+' signed raw")
        root_el = ET.fromstring(b)
        assert "prefix=a%20b" in root_el.findtext("CanonicalRequest"), \
            "error shows the expected canonical request"
        # Headers other than host and x-amz-* may go unsigned, as libcurl
        # leaves a Range set with CURLOPT_RANGE.
        target = key_path("bkt", "plain.bin")
        h = botocore_headers("GET", f"http://127.0.0.1:{p}{target}")
        h["Range"] = "bytes=1-1"
        st, _h, b, _ = request(p, "GET", target, h)
        eq((st, b), (206, PLAIN[1:2]), "unsigned Range")
        eq(srv.stop(), 0, "exit status")

    with ServerProcess(root, "--access-key", AK, "--secret-key", SK,
                       "--session-token", TOKEN, "--region", "eu-central-1") as srv:
        p = srv.port
        target = key_path("bkt", "plain.bin")
        st, *_ = signed_get(p, target, Credentials(AK, SK, TOKEN), "eu-central-1")
        eq(st, 200, "with session token")
        st, _h, b, _ = signed_get(p, target, Credentials(AK, SK), "eu-central-1")
        eq((st, error_code(b)), (403, "InvalidToken"), "token missing")
        st, _h, b, _ = signed_get(p, target, Credentials(AK, SK, "other"), "eu-central-1")
        eq((st, error_code(b)), (403, "InvalidToken"), "wrong token")


def check_curl(root):
    """libcurl's own signer, as Tavik uses it, against the server."""
    if shutil.which("curl") is None:
        print("     (curl not installed: skipped)")
        return
    with ServerProcess(root, "--access-key", AK, "--secret-key", SK,
                       "--session-token", TOKEN) as srv:
        base = f"http://127.0.0.1:{srv.port}"

        def curl(target, *extra):
            out = subprocess.run(
                ["curl", "-sS", "--aws-sigv4", "aws:amz:us-east-1:s3",
                 "--user", f"{AK}:{SK}", "-H", f"x-amz-security-token: {TOKEN}",
                 "-o", "-", "-w", "\n%{http_code}", *extra, base + target],
                capture_output=True, check=True)
            body, _, code = out.stdout.rpartition(b"\n")
            return int(code), body

        st, body = curl(key_path("bkt", "plain.bin"), "-r", "0-23")
        eq((st, body), (206, PLAIN[:24]), "curl ranged GET")
        st, body = curl(key_path("bkt", "dir/sub/a b.txt"))
        eq((st, body), (200, b"hello world"), "curl GET, key with a space")
        # A query already in canonical order and encoding.
        st, body = curl("/bkt?" + query({"list-type": "2", "prefix": "dir/",
                                         "encoding-type": "url"}))
        eq(st, 200, f"curl listing {body[:500]!r}")


def check_faults(tmp, root):
    faults = {
        "bkt/f403": {"status": 403},
        "bkt/f500": {"status": 500},
        "bkt/thr": {"throttle": 2},
        "bkt/thr429": {"throttle": 1, "status": 429},
        "bkt/drop": {"drop": 2},
        "bkt/ignore": {"ignore_range": True},
        "bkt/big.sparse": {"ignore_range": True},
        "bkt/badcr": {"bad_content_range": "bytes 0-23/5"},
        "bkt/long": {"long_body": True},
        "bkt/short": {"short_body": True},
        "bkt/nolen": {"no_length": True},
        "bkt/?list": {"fail_after_pages": 2},
        "other/?list": {"status": 403},
    }
    for name in faults:
        bucket, key = name.split("/", 1)
        if key not in ("?list", "big.sparse"):
            with open(os.path.join(root, bucket, key), "wb") as f:
                f.write(PLAIN)
    fpath = os.path.join(tmp, "faults.json")
    with open(fpath, "w") as f:
        json.dump(faults, f)
    log = os.path.join(tmp, "faults.log")
    try:
        with ServerProcess(root, "--faults", fpath, "--log", log,
                           "--page-size", "5") as srv:
            _check_faults_on(srv.port, log)
    finally:
        for name in faults:
            bucket, key = name.split("/", 1)
            if key not in ("?list", "big.sparse"):
                os.remove(os.path.join(root, bucket, key))


def _check_faults_on(p, log):
    r = {"Range": "bytes=0-23"}
    get = lambda key, h=r: request(p, "GET", key_path("bkt", key), h)
    cases = [  # (key, [(status, code or Content-Range, body)] per request)
        ("f403", [(403, "AccessDenied", None)] * 2),
        ("f500", [(500, "InternalError", None)] * 2),
        ("thr", [(503, "SlowDown", None)] * 2 + [(206, "bytes 0-23/100", PLAIN[:24])]),
        ("thr429", [(429, "TooManyRequests", None), (206, "bytes 0-23/100", PLAIN[:24])]),
        ("badcr", [(206, "bytes 0-23/5", PLAIN[:24])]),
        ("long", [(206, "bytes 0-23/100", PLAIN[:88])]),
        ("short", [(206, "bytes 0-23/100", PLAIN[:12])]),
    ]
    for key, answers in cases:
        for i, (status, what, body) in enumerate(answers):
            st, h, b, _ = get(key)
            got = error_code(b) if st >= 400 else h.get("content-range")
            eq((st, got), (status, what), f"{key} #{i}")
            eq(int(h["content-length"]), len(b), f"{key} #{i} length")
            if body is not None:
                eq(b, body, f"{key} #{i} body")
    for i in range(2):
        try:
            get("drop")
        except (http.client.RemoteDisconnected, ConnectionResetError):
            pass
        else:
            raise AssertionError("drop: got an answer")
    st, _h, b, _ = get("drop")
    eq((st, b), (206, PLAIN[:24]), "drop, then an answer")
    st, h, b, _ = get("ignore")
    eq((st, h.get("content-range"), b), (200, None, PLAIN), "ignore_range")
    st, h, b, resp = get("nolen")
    eq((st, "content-length" in h, b, resp.will_close), (200, False, PLAIN, True),
       "no_length")

    # ignore_range on a 5 TiB object: the client reads 24 bytes and leaves.
    with socket.create_connection(("127.0.0.1", p)) as s:
        s.sendall(b"GET /bkt/big.sparse HTTP/1.1\r\nHost: x\r\nRange: bytes=0-23\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            got += s.recv(4096)
        assert got.startswith(b"HTTP/1.1 200 ") and b"Content-Length: 5497558138880" in got
    # the connection is gone; the server stops streaming and logs what it sent
    for _ in range(100):
        lines = [l for l in read_log(log) if l[1] == "/bkt/big.sparse"]
        if lines:
            break
        time.sleep(0.05)
    eq(lines[0][2:4], ["bytes=0-23", "200"], "big ignore_range log")
    assert int(lines[0][4]) < 1 << 30, "streamed far past what was read"

    # listing: two pages, then 500 every time; other bucket: 403.
    for i, status in enumerate([200, 200, 500, 500]):
        st, _h, b, _ = request(p, "GET", "/bkt?list-type=2")
        eq(st, status, f"list page {i}")
    st, _h, b, _ = request(p, "GET", "/other?list-type=2")
    eq((st, error_code(b)), (403, "AccessDenied"), "list 403")

    # The log: one line per request, Range and status as sent.
    entries = read_log(log)
    thr = [e for e in entries if e[1] == "/bkt/thr"]
    eq([e[3] for e in thr], ["503", "503", "206"], "log statuses")
    eq(thr[-1], ["GET", "/bkt/thr", "bytes=0-23", "206", "24"], "log line")
    eq([e[3] for e in entries if e[1] == "/bkt/drop"], ["000", "000", "206"],
       "dropped requests logged")


def check_bad_faults_file(tmp, root):
    path = os.path.join(tmp, "bad.json")
    with open(path, "w") as f:
        json.dump({"bkt/x": {"throtle": 1}}, f)
    out = subprocess.run([sys.executable, SERVER, "--root", root, "--faults", path],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    eq(out.returncode, 2, "typo in faults file")
    assert "throtle" in out.stderr


def make_tls(tmp):
    d = os.path.join(tmp, "tls")
    os.makedirs(d)
    run = lambda *a: subprocess.run(["openssl", *a], cwd=d, check=True,
                                    capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=s3 test CA")
    run("req", *ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext")
    return [os.path.join(d, n) for n in ("ca.pem", "srv.pem", "srv.key")]


def check_tls(tmp, root):
    ca, cert, key = make_tls(tmp)
    ctx = ssl.create_default_context(cafile=ca)
    ctx.set_alpn_protocols(["h2", "http/1.1"])
    with ServerProcess(root, "--cert", cert, "--key", key,
                       "--access-key", AK, "--secret-key", SK) as srv:
        conn = http.client.HTTPSConnection("127.0.0.1", srv.port, context=ctx)
        for i in range(3):
            st, h, b, _ = signed_get(srv.port, key_path("bkt", "plain.bin"),
                                     extra={"Range": "bytes=0-23"},
                                     scheme="https", conn=conn)
            eq((st, h["content-range"], b), (206, "bytes 0-23/100", PLAIN[:24]),
               "signed GET over TLS")
        eq(conn.sock.selected_alpn_protocol(), "http/1.1", "ALPN")
        conn.close()
        bad = ssl.create_default_context()  # does not trust the test CA
        try:
            request(srv.port, "GET", "/bkt/plain.bin", tls_ctx=bad)
        except ssl.SSLCertVerificationError:
            pass
        else:
            raise AssertionError("untrusted certificate accepted")


def check_stop_on_signal(root):
    srv = ServerProcess(root)
    srv.proc.terminate()
    status = srv.proc.wait(timeout=20)
    srv.proc.stdin.close()
    eq(status, 0, "exit status after SIGTERM")


async def _load(port, clients, per_client, target):
    req = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Range: bytes=0-23\r\n\r\n").encode()
    done = 0

    async def one():
        nonlocal done
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        for _ in range(per_client):
            writer.write(req)
            head = await reader.readuntil(b"\r\n\r\n")
            assert head.startswith(b"HTTP/1.1 206"), head
            length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
            await reader.readexactly(length)
            done += 1
        writer.close()

    start = time.monotonic()
    await asyncio.gather(*(one() for _ in range(clients)))
    return done, time.monotonic() - start


def measure(root):
    results = {}
    for latency in ("20", "0"):
        with ServerProcess(root, "--latency-ms", latency) as srv:
            done, secs = asyncio.run(_load(srv.port, 64, 100,
                                           key_path("bkt", "plain.bin")))
            eq(done, 6400, "all requests answered")
            results[latency] = done / secs
            print(f"     64 keep-alive clients, --latency-ms {latency}: "
                  f"{done} requests in {secs:.2f}s = {done / secs:.0f}/s")
    return results


def main():
    checks = Checks()
    tmp = tempfile.mkdtemp(prefix="s3sftest-")
    try:
        root = make_root(tmp)
        log = os.path.join(tmp, "plain.log")
        with ServerProcess(root, "--page-size", "3", "--log", log) as srv:
            checks.run("ranges", check_ranges, srv.port)
            checks.run("errors", check_errors, srv.port)
            checks.run("listing", check_listing, srv.port)
            checks.run("continuation token traps", check_token_traps, srv.port)
            checks.run("keep-alive", check_keep_alive, srv.port)
            checks.run("stops at end of stdin", lambda: eq(srv.stop(), 0, "exit"))
        checks.run("HTTP/1.0", check_http10, root)
        checks.run("signatures", check_signatures, root)
        checks.run("curl --aws-sigv4", check_curl, root)
        checks.run("faults", check_faults, tmp, root)
        checks.run("faults file typo", check_bad_faults_file, tmp, root)
        checks.run("TLS", check_tls, tmp, root)
        checks.run("SIGTERM", check_stop_on_signal, root)
        checks.run("64 concurrent clients", measure, root)
    finally:
        shutil.rmtree(tmp)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
