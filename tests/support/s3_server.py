#!/usr/bin/env python3
"""A small S3-compatible object server for Tavik's network tests.

Tavik reads objects named ``s3://BUCKET/KEY`` (path-style, against a custom
endpoint) and ``http(s)://HOST/PATH``.  This server lets a test run those
reads against a folder on disk, with the failures a real object store shows:
throttling, dropped connections, servers that ignore ``Range``, lying
``Content-Range`` headers, signature checks.

How a test uses it
------------------
Start it with a pipe on stdin and read the first line of stdout::

    python3 tests/support/s3_server.py --root DIR [options]

It binds 127.0.0.1 on a port the OS picks and prints that port, alone, as
the first line of stdout.  It serves until SIGTERM, SIGINT, or end of file
on stdin: a test that dies closes the pipe and so stops the server.  (Run it
by hand with ``--ignore-stdin``.)

Options::

    --root DIR            each subfolder of DIR is a bucket; each file below
                          it, recursively, an object whose key is its path
                          relative to the bucket folder, with '/' separators
    --latency-ms N        wait N ms before each answer (other connections
                          are not held up)
    --page-size N         ListObjectsV2 page size: default and cap of max-keys
                          (default 1000)
    --access-key K --secret-key S [--session-token T] [--region R]
                          check AWS Signature Version 4 on every request
                          (region defaults to us-east-1); without
                          --access-key any request is accepted
    --cert PEM --key PEM  serve HTTPS (ALPN offers http/1.1 only)
    --faults FILE.json    misbehave on chosen objects (below)
    --log FILE            append one line per request (below)
    --http10              answer HTTP/1.0 and close after every answer
    --ignore-stdin        do not stop at end of file on stdin

Routes (path-style addressing, path percent-decoded exactly once)::

    GET|HEAD /BUCKET/KEY                 the object; honours Range: bytes=A-B,
                                         bytes=A- and bytes=-N
    GET /BUCKET?list-type=2&...          ListObjectsV2: prefix,
                                         continuation-token, max-keys,
                                         encoding-type=url

A range that starts at or past the end (any range on an empty object)
answers 416 with ``Content-Range: bytes */TOTAL`` and a small XML body.
Other methods answer 405.  Errors carry S3's XML ``<Error>`` body
(NoSuchBucket, NoSuchKey, AccessDenied, SignatureDoesNotMatch, ...).

In a query string ``+`` stands for a space, as S3 reads it: a client must
percent-encode ``+`` (and ``&``, ``=``, ``%``) in parameter values.  The
continuation token is opaque and deliberately holds ``&``, ``<``, ``%``,
``+``, ``/`` and ``=``, so a client that does not XML-unescape it or does
not URL-encode it when sending it back gets ``400 InvalidArgument``.

Large objects without large files
---------------------------------
A file whose content starts with the 8 bytes ``#SPARSE `` followed by a
decimal length and a newline is read as an object of that length whose
bytes are whatever follows the newline (meant to be short, up to 64 bytes)
and then zeros.  ``printf '#SPARSE 5497558138880\\nHEAD...'`` stands for a
5 TiB object.  Its ETag is the MD5 of the small file itself.

Faults
------
``--faults`` names a JSON object mapping ``"BUCKET/KEY"`` (the decoded key)
or ``"BUCKET/?list"`` (that bucket's listing) to a behaviour object::

    {"status": 403}                 always answer 403 AccessDenied (any
                                    status works: 500 InternalError, ...)
    {"throttle": N}                 the first N requests answer 503 SlowDown
    {"throttle": N, "status": 429}  ... 429 TooManyRequests instead
    {"drop": N}                     the first N requests: close the
                                    connection without any answer
    {"ignore_range": true}          200 with the whole body, streamed
    {"bad_content_range": "bytes 0-23/5"}
                                    206 with that Content-Range verbatim and
                                    the asked bytes
    {"long_body": true}             206, right Content-Range, 64 bytes more
                                    than asked (Content-Length matches)
    {"short_body": true}            206, right Content-Range, fewer bytes than
                                    asked (Content-Length matches)
    {"no_length": true}             200 without Content-Length; the whole
                                    body, then the connection is closed
    {"fail_after_pages": N}         (listing) after N pages were answered,
                                    every listing request answers 500
    {"lost_token": "same"}          (listing) every page is the first one,
                                    truncated, with the first page's token
    {"lost_token": "fresh"}         ... with a token never given before
    {"lost_token": "empty"}         (listing) a truncated page carries an
                                    empty <NextContinuationToken>
    {"no_sizes": true}              (listing) no <Size> in any <Contents>
    {"cut_page": true}              (listing) each page cut off halfway,
                                    as a 200 whose length matches
    {"range_refused": true}         416 InvalidRange as S3 answers it: no
                                    Content-Range, the object's size in
                                    <ActualObjectSize>

A fault keyed by a bucket's name alone applies to every request for it::

    {"region": "eu-west-3"}         the bucket lives in that region: a
                                    request not signed for it (unsigned
                                    included) answers 301 PermanentRedirect
                                    with x-amz-bucket-region; one signed for
                                    it is checked against that region
    {"region": "...", "insist": true}
                                    301 whatever the request was signed
                                    for: naming the region unless signed for
                                    it, then naming us-east-1, so that a
                                    client that follows every time never
                                    stops

``drop`` and ``throttle`` count the requests for that key (GET and HEAD)
since the server started; with both, the first ``drop`` requests are dropped
and the next ``throttle`` ones throttled.  An unknown field is an error at
start-up, so a typo in a test does not silently test nothing.

Log
---
``--log FILE`` gets one line per request, appended and flushed as soon as
its answer was handed to the connection (a streamed answer's once it was
sent)::

    METHOD TARGET RANGE STATUS BYTES_SENT

TARGET is the request target exactly as received, RANGE the Range header
with blanks removed (``-`` if none), STATUS ``000`` for a dropped
connection, and BYTES_SENT the body bytes handed to the connection (for a
streamed body cut short by the client, those written before it went away).

Signatures
----------
With ``--access-key`` every request must carry ``Authorization:
AWS4-HMAC-SHA256 Credential=K/DATE/REGION/s3/aws4_request,
SignedHeaders=..., Signature=...``.  The expected signature is computed by
botocore (``S3SigV4Auth``) over a request rebuilt from what arrived: the
method; the path decoded once and re-encoded the canonical way (every byte
but ``A-Za-z0-9-_.~/`` percent-encoded); the query parameters decoded and
handed to botocore, which encodes and sorts them; exactly the headers named
in ``SignedHeaders``, with their values as received; the time in
``X-Amz-Date``.  So a client that signs a path or query in a non-canonical
form is rejected, as S3 rejects it.  Answers: no Authorization header 403
AccessDenied; unknown access key 403 InvalidAccessKeyId; malformed header
or wrong region/service/date in the scope 400 AuthorizationHeaderMalformed;
``host`` or an ``x-amz-*`` header left unsigned 403 AccessDenied;
X-Amz-Date more than 15 minutes off 403 RequestTimeTooSkewed; missing,
wrong or unsigned ``x-amz-security-token`` when ``--session-token`` is
given 403 InvalidToken; an ``x-amz-content-sha256`` that is neither
``UNSIGNED-PAYLOAD`` nor the body's SHA-256 400 XAmzContentSHA256Mismatch;
any other difference 403 SignatureDoesNotMatch, whose body shows the
canonical request and string to sign the server expected.  Headers other
than ``host`` and ``x-amz-*`` may go unsigned (libcurl leaves ``Range``
unsigned).  botocore (Debian's python3-botocore) is needed only with
``--access-key``; the rest is the standard library.
"""

from __future__ import annotations

import argparse
import asyncio
import base64
import binascii
import calendar
import dataclasses
import email.utils
import hashlib
import hmac
import json
import os
import re
import signal
import ssl
import stat
import sys
import threading
import time
from typing import Callable, Iterator, Optional
from urllib.parse import quote, unquote, unquote_plus
from xml.sax.saxutils import escape as xml_escape

S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"
XML_DECL = '<?xml version="1.0" encoding="UTF-8"?>\n'
SPARSE_MAGIC = b"#SPARSE "
CHUNK = 256 * 1024
MAX_HEAD = 64 * 1024
MAX_BODY = 16 * 1024 * 1024
MAX_SKEW_SECONDS = 15 * 60
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()

REASONS = {
    200: "OK", 206: "Partial Content", 301: "Moved Permanently",
    400: "Bad Request", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 411: "Length Required",
    413: "Payload Too Large", 416: "Requested Range Not Satisfiable",
    429: "Too Many Requests", 431: "Request Header Fields Too Large",
    500: "Internal Server Error", 501: "Not Implemented",
    503: "Service Unavailable", 505: "HTTP Version Not Supported",
}

# The S3 error code a bare {"status": N} fault answers with.
FAULT_CODES = {
    400: ("BadRequest", "Bad Request"),
    403: ("AccessDenied", "Access Denied"),
    404: ("NoSuchKey", "The specified key does not exist."),
    429: ("TooManyRequests", "Please reduce your request rate."),
    500: ("InternalError", "We encountered an internal error. Please try again."),
    503: ("SlowDown", "Please reduce your request rate."),
}


class HttpError(Exception):
    """An answer with an S3 XML error body."""

    def __init__(self, status: int, code: str, message: str,
                 extra: Optional[dict] = None,
                 headers: Optional[dict] = None) -> None:
        super().__init__(f"{status} {code}: {message}")
        self.status = status
        self.code = code
        self.message = message
        self.extra = extra or {}
        self.headers = headers or {}


# ---------------------------------------------------------------- objects

@dataclasses.dataclass
class StoredObject:
    path: str
    size: int
    mtime: float
    sparse_head: Optional[bytes]  # None for an ordinary file

    def chunks(self, start: int, length: int) -> Iterator[bytes]:
        """The object's bytes [start, start+length), clipped to its end."""
        length = max(0, min(length, self.size - start))
        if self.sparse_head is not None:
            yield from self._sparse_chunks(start, length)
            return
        with open(self.path, "rb") as f:
            f.seek(start)
            while length > 0:
                data = f.read(min(CHUNK, length))
                if not data:  # the file shrank under us
                    return
                length -= len(data)
                yield data

    def _sparse_chunks(self, start: int, length: int) -> Iterator[bytes]:
        head = self.sparse_head[start:start + length]
        if head:
            yield head
        length -= len(head)
        zeros = bytes(CHUNK)
        while length > 0:
            n = min(CHUNK, length)
            yield zeros if n == CHUNK else bytes(n)
            length -= n

    def read(self, start: int, length: int) -> bytes:
        return b"".join(self.chunks(start, length))


def load_object(path: str) -> Optional[StoredObject]:
    """The object stored at path, or None if there is no regular file."""
    try:
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode):
                return None
            sparse = _read_sparse_header(f) if st.st_size >= 10 else None
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError,
            PermissionError):
        return None
    if sparse is not None:
        size, head = sparse
        return StoredObject(path, size, st.st_mtime, head[:size])
    return StoredObject(path, st.st_size, st.st_mtime, None)


def _read_sparse_header(f) -> Optional[tuple[int, bytes]]:
    if f.read(len(SPARSE_MAGIC)) != SPARSE_MAGIC:
        return None
    rest = f.read(4096)
    line, nl, head = rest.partition(b"\n")
    if not nl or not line.isdigit():
        return None
    return int(line), head


class EtagCache:
    """MD5 ETags, computed once per file version."""

    LIMIT = 8 * 1024 * 1024

    def __init__(self) -> None:
        self._cache: dict[tuple, str] = {}

    def etag(self, obj: StoredObject) -> str:
        st = os.stat(obj.path)
        key = (obj.path, st.st_size, st.st_mtime_ns)
        tag = self._cache.get(key)
        if tag is None:
            tag = self._compute(obj.path, st)
            if len(self._cache) > 100000:
                self._cache.clear()
            self._cache[key] = tag
        return tag

    def _compute(self, path: str, st: os.stat_result) -> str:
        if st.st_size > self.LIMIT:
            # Big files stand for multipart uploads, whose ETag is no MD5
            # of the content either; hashing them on every request is waste.
            seed = f"{path}:{st.st_size}:{st.st_mtime_ns}".encode()
            return '"' + hashlib.md5(seed).hexdigest() + '-1"'
        with open(path, "rb") as f:
            return '"' + hashlib.md5(f.read()).hexdigest() + '"'


class Store:
    """Buckets and keys as folders and files under a root folder."""

    def __init__(self, root: str) -> None:
        self.root = os.path.abspath(root)
        self.etags = EtagCache()

    def bucket_dir(self, bucket: str) -> str:
        if (not bucket or bucket in (".", "..") or "/" in bucket
                or "\0" in bucket):
            raise no_such_bucket(bucket)
        path = os.path.join(self.root, bucket)
        if not os.path.isdir(path):
            raise no_such_bucket(bucket)
        return path

    def get(self, bucket: str, key: str) -> StoredObject:
        base = self.bucket_dir(bucket)
        parts = key.split("/")
        if (not key or "\0" in key
                or any(p in ("", ".", "..") for p in parts)):
            raise no_such_key(key)
        obj = load_object(os.path.join(base, *parts))
        if obj is None:
            raise no_such_key(key)
        return obj

    def keys(self, bucket: str) -> list[str]:
        """Every key of the bucket, in UTF-8 byte order."""
        base = self.bucket_dir(bucket)
        keys = []
        for dirpath, _dirs, files in os.walk(base):
            rel = os.path.relpath(dirpath, base)
            for name in files:
                key = name if rel == "." else f"{rel}/{name}".replace(os.sep, "/")
                if os.path.isfile(os.path.join(dirpath, name)) and _utf8(key):
                    keys.append(key)
        keys.sort(key=lambda k: k.encode("utf-8"))
        return keys


def _utf8(text: str) -> bool:
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:  # a file name that is not UTF-8
        return False


def no_such_bucket(bucket: str) -> HttpError:
    return HttpError(404, "NoSuchBucket", "The specified bucket does not exist",
                     {"BucketName": bucket})


def no_such_key(key: str) -> HttpError:
    return HttpError(404, "NoSuchKey", "The specified key does not exist.",
                     {"Key": key})


# ---------------------------------------------------------------- ranges

def parse_range(header: Optional[str], size: int
                ) -> Optional[tuple[int, int]]:
    """(first, last) byte of a single byte range, clipped to the object.

    None when there is no usable Range header: the whole object is sent, as
    HTTP says an unparsable range is ignored.  Raises 416 when the range
    starts at or past the end.
    """
    if header is None:
        return None
    asked = header.replace(" ", "").replace("\t", "")
    if not asked.startswith("bytes=") or "," in asked:
        return None
    first_s, dash, last_s = asked[len("bytes="):].partition("-")
    if not dash or not (first_s.isdigit() or last_s.isdigit()):
        return None
    if first_s and not first_s.isdigit() or last_s and not last_s.isdigit():
        return None
    if not first_s:  # suffix: the last N bytes
        n = int(last_s)
        if n == 0 or size == 0:
            raise range_not_satisfiable(header, size)
        return max(0, size - n), size - 1
    first = int(first_s)
    last = int(last_s) if last_s else size - 1
    if last < first:
        return None
    if first >= size:
        raise range_not_satisfiable(header, size)
    return first, min(last, size - 1)


def range_not_satisfiable(header: str, size: int) -> HttpError:
    return HttpError(416, "InvalidRange", "The requested range is not satisfiable",
                     {"RangeRequested": header, "ActualObjectSize": str(size)},
                     {"Content-Range": f"bytes */{size}"})


# ---------------------------------------------------------------- listing

TOKEN_MARK = "t&<%2B"          # XML-escaping and URL-encoding traps
TOKEN_MAGIC = b"\xfb\xef\xbe\xff\xff\xff"  # base64 "++++////"


def make_token(last_key: str) -> str:
    raw = TOKEN_MAGIC + last_key.encode("utf-8")
    raw += b"\0" * ((1 - len(raw)) % 3)  # length = 1 mod 3: ends in "=="
    return TOKEN_MARK + base64.b64encode(raw).decode("ascii")


def read_token(token: str) -> str:
    bad = HttpError(400, "InvalidArgument",
                    "The continuation token provided is incorrect",
                    {"ArgumentName": "continuation-token"})
    if not token.startswith(TOKEN_MARK):
        raise bad
    try:
        raw = base64.b64decode(token[len(TOKEN_MARK):], validate=True)
    except (binascii.Error, ValueError):
        raise bad from None
    if not raw.startswith(TOKEN_MAGIC) or len(raw) % 3 != 1:
        raise bad
    try:
        return raw[len(TOKEN_MAGIC):].rstrip(b"\0").decode("utf-8")
    except UnicodeDecodeError:
        raise bad from None


def s3_url_encode(text: str) -> str:
    """S3's encoding-type=url: all but unreserved characters and '/'."""
    return quote(text.encode("utf-8"), safe="/")


def iso_time(t: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + \
        ".%03dZ" % int((t % 1) * 1000)


def list_objects(store: Store, bucket: str, params: dict, page_size: int
                 ) -> tuple[str, bool]:
    """One ListObjectsV2 page as XML, and whether more pages follow."""
    prefix = params.get("prefix", "")
    token = params.get("continuation-token")
    encoding = params.get("encoding-type")
    if encoding not in (None, "url"):
        raise HttpError(400, "InvalidArgument", "Invalid Encoding Method specified in Request",
                        {"ArgumentName": "encoding-type"})
    max_keys = _max_keys(params.get("max-keys"), page_size)
    after = read_token(token).encode("utf-8") if token is not None else None
    keys = [k for k in store.keys(bucket) if k.startswith(prefix)
            and (after is None or k.encode("utf-8") > after)]
    page = keys[:max_keys]
    truncated = len(keys) > max_keys and max_keys > 0
    enc = s3_url_encode if encoding == "url" else (lambda s: s)

    out = [XML_DECL, f'<ListBucketResult xmlns="{S3_NS}">',
           f"<Name>{xml_escape(bucket)}</Name>",
           f"<Prefix>{xml_escape(enc(prefix))}</Prefix>"]
    if token is not None:
        out.append(f"<ContinuationToken>{xml_escape(token)}</ContinuationToken>")
    out += [f"<KeyCount>{len(page)}</KeyCount>",
            f"<MaxKeys>{max_keys}</MaxKeys>"]
    if encoding:
        out.append(f"<EncodingType>{encoding}</EncodingType>")
    out.append(f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>")
    if truncated:
        out.append("<NextContinuationToken>"
                   f"{xml_escape(make_token(page[-1]))}</NextContinuationToken>")
    for key in page:
        out.append(_contents_xml(store, bucket, key, enc))
    out.append("</ListBucketResult>")
    return "".join(out), truncated


def _max_keys(value: Optional[str], page_size: int) -> int:
    if value is None:
        return page_size
    if not value.isdigit():
        raise HttpError(400, "InvalidArgument",
                        "Provided max-keys not an integer or within integer range",
                        {"ArgumentName": "max-keys", "ArgumentValue": value})
    return min(int(value), page_size)


def _contents_xml(store: Store, bucket: str, key: str,
                  enc: Callable[[str], str]) -> str:
    try:
        obj = store.get(bucket, key)
        etag = store.etags.etag(obj)
    except (HttpError, OSError):  # removed while listing
        return ""
    return ("<Contents>"
            f"<Key>{xml_escape(enc(key))}</Key>"
            f"<LastModified>{iso_time(obj.mtime)}</LastModified>"
            f"<ETag>{xml_escape(etag, {chr(34): '&quot;'})}</ETag>"
            f"<Size>{obj.size}</Size>"
            "<StorageClass>STANDARD</StorageClass>"
            "</Contents>")


# ---------------------------------------------------------------- requests

@dataclasses.dataclass
class Request:
    method: str
    target: str
    version: str
    headers: list[tuple[str, str]]  # lower-case names, in order received
    body: bytes = b""
    path: str = ""                  # decoded once
    raw_path: str = ""
    params: list[tuple[str, str]] = dataclasses.field(default_factory=list)

    def header(self, name: str) -> Optional[str]:
        values = self.header_all(name)
        return ",".join(values) if values else None

    def header_all(self, name: str) -> list[str]:
        return [v for n, v in self.headers if n == name]

    def param(self, name: str) -> Optional[str]:
        for n, v in self.params:
            if n == name:
                return v
        return None


def parse_head(head: bytes) -> Request:
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        raise HttpError(400, "BadRequest", "Malformed request line")
    method, target, version = parts
    if version not in ("HTTP/1.0", "HTTP/1.1"):
        raise HttpError(505, "HttpVersionNotSupported",
                        "The HTTP version specified is not supported.")
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip():
            raise HttpError(400, "BadRequest", "Malformed header line")
        headers.append((name.lower(), value.strip(" \t")))
    req = Request(method, target, version, headers)
    _split_target(req)
    return req


def _split_target(req: Request) -> None:
    target = req.target
    if target.startswith(("http://", "https://")):  # absolute form
        slash = target.find("/", target.index("//") + 2)
        target = target[slash:] if slash >= 0 else "/"
    if not target.startswith("/"):
        raise HttpError(400, "BadRequest", "Malformed request target")
    raw_path, _, query = target.partition("?")
    req.raw_path = raw_path
    try:
        req.path = unquote(raw_path, errors="strict")
        req.params = _parse_query(query)
    except UnicodeDecodeError:
        raise HttpError(400, "InvalidURI",
                        "Couldn't parse the specified URI.") from None


def _parse_query(query: str) -> list[tuple[str, str]]:
    params = []
    for piece in query.split("&"):
        if piece:
            name, _, value = piece.partition("=")
            params.append((unquote_plus(name, errors="strict"),
                           unquote_plus(value, errors="strict")))
    return params


# ---------------------------------------------------------------- signatures

class SigV4Verifier:
    """Checks AWS Signature Version 4 with botocore as the reference."""

    def __init__(self, access_key: str, secret_key: str,
                 session_token: Optional[str], region: str) -> None:
        from botocore.auth import S3SigV4Auth
        from botocore.awsrequest import AWSRequest
        from botocore.credentials import Credentials

        class ClientListedHeaders(S3SigV4Auth):
            # botocore picks the headers it would sign itself; the server
            # must take the ones the client says it signed.
            def headers_to_sign(self, request):
                return request.headers

        self._request_cls = AWSRequest
        self._signer = ClientListedHeaders(
            Credentials(access_key, secret_key, session_token), "s3", region)
        self.access_key = access_key
        self.token = session_token
        self.region = region

    def check(self, req: Request, scheme: str) -> None:
        auth = req.header("authorization")
        if auth is None:
            raise HttpError(403, "AccessDenied", "Access Denied")
        signed, scope, signature = self._parse_authorization(auth)
        amz_date = self._check_date(req, scope)
        self._check_signed_headers(req, signed)
        self._check_token(req, signed)
        self._check_payload_hash(req)
        aws_req = self._rebuild(req, scheme, signed, amz_date)
        canonical = self._signer.canonical_request(aws_req)
        to_sign = self._signer.string_to_sign(aws_req, canonical)
        expected = self._signer.signature(to_sign, aws_req)
        if not hmac.compare_digest(expected, signature):
            raise HttpError(
                403, "SignatureDoesNotMatch",
                "The request signature we calculated does not match the "
                "signature you provided. Check your key and signing method.",
                {"AWSAccessKeyId": self.access_key,
                 "StringToSign": to_sign,
                 "SignatureProvided": signature,
                 "CanonicalRequest": canonical})

    def _parse_authorization(self, auth: str) -> tuple[list[str], list[str], str]:
        algorithm, _, rest = auth.strip().partition(" ")
        if algorithm != "AWS4-HMAC-SHA256":
            raise HttpError(400, "InvalidArgument", "Unsupported Authorization Type")
        fields = {}
        for item in rest.split(","):
            name, eq, value = item.strip().partition("=")
            if not eq or name in fields:
                raise malformed("The authorization header is malformed.")
            fields[name] = value
        if set(fields) != {"Credential", "SignedHeaders", "Signature"}:
            raise malformed("The authorization header is malformed; it must "
                            "name Credential, SignedHeaders and Signature.")
        scope = fields["Credential"].split("/")
        if len(scope) != 5:
            raise malformed("The authorization header is malformed; the "
                            "Credential is mal-formed.")
        if scope[0] != self.access_key:
            raise HttpError(403, "InvalidAccessKeyId",
                            "The AWS Access Key Id you provided does not exist "
                            "in our records.", {"AWSAccessKeyId": scope[0]})
        if scope[2] != self.region:
            raise malformed(f"The authorization header is malformed; the region "
                            f"'{scope[2]}' is wrong; expecting '{self.region}'",
                            {"Region": self.region})
        if scope[3] != "s3" or scope[4] != "aws4_request":
            raise malformed("The authorization header is malformed; incorrect "
                            "service or terminal in the Credential scope.")
        return fields["SignedHeaders"].split(";"), scope, fields["Signature"]

    def _check_date(self, req: Request, scope: list[str]) -> str:
        amz_date = req.header("x-amz-date")
        try:
            when = calendar.timegm(time.strptime(amz_date or "", "%Y%m%dT%H%M%SZ"))
        except ValueError:
            raise HttpError(403, "AccessDenied",
                            "AWS authentication requires a valid Date or "
                            "x-amz-date header") from None
        if scope[1] != amz_date[:8]:
            raise malformed("The authorization header is malformed; the "
                            f"credential date '{scope[1]}' does not match "
                            f"X-Amz-Date '{amz_date}'.")
        if abs(time.time() - when) > MAX_SKEW_SECONDS:
            raise HttpError(403, "RequestTimeTooSkewed",
                            "The difference between the request time and the "
                            "current time is too large.",
                            {"RequestTime": amz_date})
        return amz_date

    def _check_signed_headers(self, req: Request, signed: list[str]) -> None:
        if "host" not in signed:
            raise HttpError(403, "AccessDenied",
                            "The host header must be signed.")
        present = {n for n, _ in req.headers}
        missing = [h for h in signed if h not in present]
        if missing:
            raise HttpError(403, "SignatureDoesNotMatch",
                            "Signed headers are missing from the request: "
                            + ";".join(missing))
        unsigned = sorted(n for n in present
                          if n.startswith("x-amz-") and n not in signed)
        if unsigned:
            raise HttpError(403, "AccessDenied",
                            "There were headers present in the request which "
                            "were not signed",
                            {"HeadersNotSigned": ", ".join(unsigned)})

    def _check_token(self, req: Request, signed: list[str]) -> None:
        sent = req.header("x-amz-security-token")
        if self.token is None and sent is None:
            return
        if sent != self.token or "x-amz-security-token" not in signed:
            raise HttpError(403, "InvalidToken",
                            "The provided token is malformed or otherwise invalid.")

    def _check_payload_hash(self, req: Request) -> None:
        claimed = req.header("x-amz-content-sha256")
        if claimed is None or claimed == "UNSIGNED-PAYLOAD":
            return
        if claimed != hashlib.sha256(req.body).hexdigest():
            raise HttpError(400, "XAmzContentSHA256Mismatch",
                            "The provided 'x-amz-content-sha256' header does "
                            "not match what was computed.",
                            {"ClientComputedContentSHA256": claimed})

    def _rebuild(self, req: Request, scheme: str, signed: list[str],
                 amz_date: str):
        host = req.header("host") or "127.0.0.1"
        path = quote(req.path.encode("utf-8"), safe="/")
        aws_req = self._request_cls(method=req.method,
                                    url=f"{scheme}://{host}{path}",
                                    params=list(req.params), data=req.body)
        for name in signed:
            for value in req.header_all(name):
                aws_req.headers[name] = value  # repeated names add up
        aws_req.context["timestamp"] = amz_date
        # Without x-amz-content-sha256 the payload hash is the body's.
        aws_req.context["payload_signing_enabled"] = True
        return aws_req


def signed_region(req: Request) -> Optional[str]:
    """The region a request says it was signed for, or None."""
    auth = req.header("authorization") or ""
    for item in auth.partition(" ")[2].split(","):
        name, _, value = item.strip().partition("=")
        if name == "Credential":
            scope = value.split("/")
            return scope[2] if len(scope) == 5 else None
    return None


def malformed(message: str, extra: Optional[dict] = None) -> HttpError:
    return HttpError(400, "AuthorizationHeaderMalformed", message, extra)


# ---------------------------------------------------------------- faults

FAULT_FIELDS = {"status", "throttle", "drop", "ignore_range",
                "bad_content_range", "long_body", "short_body", "no_length",
                "fail_after_pages", "lost_token", "range_refused", "region",
                "insist", "no_sizes", "cut_page"}
LOST_TOKENS = {"same", "fresh", "empty"}


class Faults:
    """Behaviours chosen by a test, and how often each key was asked for."""

    def __init__(self, table: dict) -> None:
        if not isinstance(table, dict):
            raise ValueError("the faults file must hold a JSON object")
        for name, fault in table.items():
            if not isinstance(fault, dict):
                raise ValueError(f"fault for {name!r} must be a JSON object")
            unknown = set(fault) - FAULT_FIELDS
            if unknown:
                raise ValueError(f"fault for {name!r}: unknown field(s) "
                                 f"{sorted(unknown)}")
            if fault.get("lost_token", "same") not in LOST_TOKENS:
                raise ValueError(f"fault for {name!r}: lost_token must be "
                                 f"one of {sorted(LOST_TOKENS)}")
            if ("region" in fault) != ("/" not in name) or \
                    ("insist" in fault and "region" not in fault):
                raise ValueError(f"fault for {name!r}: region (and insist) "
                                 "go with a bucket's name alone, and only "
                                 "there")
        self.table = table
        self.seen: dict[str, int] = {}
        self.pages: dict[str, int] = {}

    @classmethod
    def load(cls, path: Optional[str]) -> "Faults":
        if path is None:
            return cls({})
        with open(path, encoding="utf-8") as f:
            return cls(json.load(f))

    def get(self, name: str) -> dict:
        return self.table.get(name, {})

    def before_answer(self, name: str) -> str:
        """'drop', 'throttle' or 'answer' for this request of name."""
        fault = self.table.get(name)
        if not fault:
            return "answer"
        n = self.seen.get(name, 0)
        self.seen[name] = n + 1
        drop = int(fault.get("drop", 0))
        if n < drop:
            return "drop"
        if n < drop + int(fault.get("throttle", 0)):
            return "throttle"
        return "answer"


def status_error(status: int) -> HttpError:
    code, message = FAULT_CODES.get(status, ("InternalError", "Injected failure"))
    return HttpError(status, code, message)


def throttle_error(fault: dict) -> HttpError:
    return status_error(int(fault.get("status", 503)))


# ---------------------------------------------------------------- answers

@dataclasses.dataclass
class Answer:
    status: int
    headers: dict
    body: bytes = b""
    stream: Optional[Iterator[bytes]] = None  # instead of body
    length: Optional[int] = None              # Content-Length; None: omit
    close: bool = False


def error_answer(err: HttpError, req_id: str) -> Answer:
    parts = [XML_DECL, "<Error>", f"<Code>{err.code}</Code>",
             f"<Message>{xml_escape(err.message)}</Message>"]
    for name, value in err.extra.items():
        parts.append(f"<{name}>{xml_escape(str(value))}</{name}>")
    parts.append(f"<RequestId>{req_id}</RequestId><HostId>tavik-test</HostId>")
    parts.append("</Error>")
    body = "".join(parts).encode("utf-8")
    headers = {"Content-Type": "application/xml"}
    headers.update(err.headers)
    return Answer(err.status, headers, body, length=len(body))


class Server:
    def __init__(self, args: argparse.Namespace) -> None:
        self.store = Store(args.root)
        self.latency = args.latency_ms / 1000.0
        self.page_size = args.page_size
        self.http10 = args.http10
        self.faults = Faults.load(args.faults)
        self.verifier = None
        self.credentials = None
        # One verifier per region a bucket lives in.
        self.regional_verifiers: dict[str, SigV4Verifier] = {}
        if args.access_key is not None:
            self.credentials = (args.access_key, args.secret_key,
                                args.session_token)
            self.verifier = SigV4Verifier(*self.credentials, args.region)
        self.scheme = "https" if args.cert else "http"
        self.log = open(args.log, "a", encoding="utf-8") if args.log else None
        self.request_count = 0
        self.writers: set[asyncio.StreamWriter] = set()
        self._date = (0, "")

    # -- connection loop

    async def handle(self, reader: asyncio.StreamReader,
                     writer: asyncio.StreamWriter) -> None:
        self.writers.add(writer)
        try:
            while await self._one_exchange(reader, writer):
                pass
        except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
            pass
        finally:
            self.writers.discard(writer)
            writer.close()

    async def close_connections(self) -> None:
        handlers = [t for t in asyncio.all_tasks()
                    if t is not asyncio.current_task()]
        for writer in list(self.writers):
            writer.transport.abort()
        if handlers:
            await asyncio.wait(handlers, timeout=5)

    async def _one_exchange(self, reader, writer) -> bool:
        """Read a request and answer it; False once the connection is done."""
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except asyncio.IncompleteReadError:
            return False
        except asyncio.LimitOverrunError:
            await self._send(writer, None, error_answer(HttpError(
                431, "RequestHeaderSectionTooLarge", "Request header too large"),
                self._next_id()), keep=False)
            return False
        try:
            req = parse_head(head[:-4])
            req.body = await self._read_body(reader, req)
        except HttpError as err:
            print(f"s3_server: bad request: {head[:200]!r}", file=sys.stderr)
            await self._send(writer, None, error_answer(err, self._next_id()),
                             keep=False)
            return False
        keep = self._keep_alive(req)
        if self.latency:
            await asyncio.sleep(self.latency)
        answer = self._answer(req)
        if answer is None:  # a dropped connection
            self._log(req, "000", 0)
            return False
        return await self._send(writer, req, answer, keep)

    async def _read_body(self, reader, req: Request) -> bytes:
        if req.header("transfer-encoding") is not None:
            raise HttpError(501, "NotImplemented",
                            "Transfer-Encoding is not supported here")
        length = req.header("content-length")
        if length is None:
            return b""
        if not length.isdigit():
            raise HttpError(400, "BadRequest", "Bad Content-Length")
        if int(length) > MAX_BODY:
            raise HttpError(413, "EntityTooLarge", "Request body too large")
        return await reader.readexactly(int(length))

    def _keep_alive(self, req: Request) -> bool:
        if self.http10:
            return False
        conn = (req.header("connection") or "").lower()
        if req.version == "HTTP/1.0":
            return "keep-alive" in conn
        return "close" not in conn

    # -- routing

    def _answer(self, req: Request) -> Optional[Answer]:
        req_id = self._next_id()
        try:
            verifier = self._bucket_region(req)
            if verifier is not None:
                verifier.check(req, self.scheme)
            return self._route(req)
        except HttpError as err:
            return error_answer(err, req_id)

    def _bucket_region(self, req: Request) -> Optional[SigV4Verifier]:
        """The verifier for the region of the bucket asked for, after a
        request not signed for that region was answered 301, as S3 answers
        one sent to another region's address."""
        bucket = req.path[1:].partition("/")[0]
        region = self.faults.get(bucket).get("region")
        if region is None:
            return self.verifier
        signed = signed_region(req)
        if signed != region or self.faults.get(bucket).get("insist"):
            if signed == region:
                region = "us-east-1"
            raise HttpError(
                301, "PermanentRedirect",
                "The bucket you are attempting to access must be addressed "
                "using the specified endpoint. Please send all future "
                "requests to this endpoint.",
                {"Bucket": bucket, "Endpoint": f"{bucket}.s3.{region}.amazonaws.com"},
                {"x-amz-bucket-region": region})
        if self.credentials is None:
            return None
        if region not in self.regional_verifiers:
            self.regional_verifiers[region] = SigV4Verifier(*self.credentials, region)
        return self.regional_verifiers[region]

    def _route(self, req: Request) -> Optional[Answer]:
        bucket, slash, key = req.path[1:].partition("/")
        if req.method not in ("GET", "HEAD"):
            raise HttpError(405, "MethodNotAllowed",
                            "The specified method is not allowed against this "
                            "resource.", {"Method": req.method},
                            {"Allow": "GET, HEAD"})
        if not bucket:
            raise HttpError(400, "InvalidRequest",
                            "This server does not list buckets.")
        if key:
            return self._object(req, bucket, key)
        if req.param("list-type") == "2":
            return self._list(req, bucket)
        self.store.bucket_dir(bucket)
        raise HttpError(400, "InvalidRequest",
                        "Only ListObjectsV2 (list-type=2) is answered here.")

    def _faults_before_answer(self, name: str) -> Optional[dict]:
        """The faults planned for `name`, after those that answer for it
        (a throttle, a fixed status) were raised; None when the connection
        is to be dropped unanswered."""
        fault = self.faults.get(name)
        verdict = self.faults.before_answer(name)
        if verdict == "drop":
            return None
        if verdict == "throttle":
            raise throttle_error(fault)
        if "status" in fault and "throttle" not in fault:
            raise status_error(int(fault["status"]))
        return fault

    def _list(self, req: Request, bucket: str) -> Optional[Answer]:
        name = f"{bucket}/?list"
        fault = self._faults_before_answer(name)
        if fault is None:
            return None
        served = self.faults.pages.get(bucket, 0)
        if "fail_after_pages" in fault and served >= int(fault["fail_after_pages"]):
            raise status_error(500)
        params = dict(req.params)
        lost = fault.get("lost_token")
        if lost in ("same", "fresh"):
            params.pop("continuation-token", None)
        xml, more = list_objects(self.store, bucket, params, self.page_size)
        if more and lost == "fresh":
            served_token = f"{TOKEN_MARK}fresh{served}"
            xml = re.sub("<NextContinuationToken>[^<]*</NextContinuationToken>",
                         f"<NextContinuationToken>{xml_escape(served_token)}"
                         "</NextContinuationToken>", xml)
        if more and lost == "empty":
            xml = re.sub("<NextContinuationToken>[^<]*</NextContinuationToken>",
                         "<NextContinuationToken></NextContinuationToken>", xml)
        if fault.get("no_sizes"):
            xml = re.sub("<Size>[0-9]*</Size>", "", xml)
        self.faults.pages[bucket] = served + 1
        body = xml.encode("utf-8")
        if fault.get("cut_page"):
            body = body[:len(body) // 2]
        return Answer(200, {"Content-Type": "application/xml"},
                      b"" if req.method == "HEAD" else body, length=len(body))

    def _object(self, req: Request, bucket: str, key: str) -> Optional[Answer]:
        name = f"{bucket}/{key}"
        fault = self._faults_before_answer(name)
        if fault is None:
            return None
        obj = self.store.get(bucket, key)
        headers = {
            "Content-Type": "application/octet-stream",
            "Last-Modified": email.utils.formatdate(obj.mtime, usegmt=True),
            "ETag": self.store.etags.etag(obj),
            "Accept-Ranges": "bytes",
        }
        if fault.get("ignore_range"):
            return self._whole(req, obj, headers)
        if fault.get("no_length"):
            answer = self._whole(req, obj, headers)
            answer.length = None
            answer.close = True
            return answer
        if fault.get("range_refused"):
            err = range_not_satisfiable(req.header("range") or "", obj.size)
            err.headers.pop("Content-Range")
            raise err
        rng = parse_range(req.header("range"), obj.size)
        if rng is None and "bad_content_range" not in fault:
            return self._whole(req, obj, headers)
        first, last = rng if rng is not None else (0, obj.size - 1)
        return self._partial(req, obj, headers, first, last, fault)

    def _whole(self, req: Request, obj: StoredObject, headers: dict) -> Answer:
        stream = None if req.method == "HEAD" else obj.chunks(0, obj.size)
        return Answer(200, headers, stream=stream, length=obj.size)

    def _partial(self, req: Request, obj: StoredObject, headers: dict,
                 first: int, last: int, fault: dict) -> Answer:
        headers["Content-Range"] = fault.get(
            "bad_content_range", f"bytes {first}-{last}/{obj.size}")
        body = obj.read(first, last - first + 1)
        if fault.get("long_body"):
            extra = obj.read(last + 1, 64)
            body += extra + bytes(64 - len(extra))
        if fault.get("short_body"):
            body = body[:len(body) // 2]
        length = len(body)
        return Answer(206, headers, b"" if req.method == "HEAD" else body,
                      length=length)

    # -- writing

    async def _send(self, writer, req: Optional[Request], answer: Answer,
                    keep: bool) -> bool:
        keep = keep and not answer.close
        version = "HTTP/1.0" if self.http10 else "HTTP/1.1"
        lines = [f"{version} {answer.status} {REASONS.get(answer.status, 'Unknown')}",
                 f"Date: {self._http_date()}", "Server: AmazonS3",
                 f"x-amz-request-id: {self.request_count:016X}"]
        lines += [f"{k}: {v}" for k, v in answer.headers.items()]
        if answer.length is not None:
            lines.append(f"Content-Length: {answer.length}")
        if not keep:
            lines.append("Connection: close")
        elif req is not None and req.version == "HTTP/1.0":
            lines.append("Connection: keep-alive")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if req is not None and req.method == "HEAD":
            answer.body, answer.stream = b"", None
        if answer.stream is None:
            # Logged once handed over and before the drain yields: the
            # client may have its answer, and its test read the log, before
            # this coroutine runs again.
            writer.write(head + answer.body)
            self._log(req, str(answer.status), len(answer.body))
            await writer.drain()
            return keep
        sent = 0
        try:
            writer.write(head)
            for chunk in answer.stream:
                writer.write(chunk)
                await writer.drain()
                sent += len(chunk)
        finally:
            self._log(req, str(answer.status), sent)
        return keep

    def _log(self, req: Optional[Request], status: str, sent: int) -> None:
        if self.log is None:
            return
        if req is None:
            method, target, rng = "-", "-", "-"
        else:
            method, target = req.method, req.target
            rng = (req.header("range") or "-").replace(" ", "").replace("\t", "")
        self.log.write(f"{method} {target} {rng or '-'} {status} {sent}\n")
        self.log.flush()

    def _next_id(self) -> str:
        self.request_count += 1
        return f"{self.request_count:016X}"

    def _http_date(self) -> str:
        now = int(time.time())
        if self._date[0] != now:
            self._date = (now, email.utils.formatdate(now, usegmt=True))
        return self._date[1]


# ---------------------------------------------------------------- start-up

def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="S3-compatible test server")
    p.add_argument("--root", required=True)
    p.add_argument("--latency-ms", type=int, default=0)
    p.add_argument("--page-size", type=int, default=1000)
    p.add_argument("--access-key")
    p.add_argument("--secret-key")
    p.add_argument("--session-token")
    p.add_argument("--region", default="us-east-1")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--faults")
    p.add_argument("--log")
    p.add_argument("--http10", action="store_true")
    p.add_argument("--ignore-stdin", action="store_true")
    args = p.parse_args(argv)
    if (args.access_key is None) != (args.secret_key is None):
        p.error("--access-key and --secret-key go together")
    if args.session_token is not None and args.access_key is None:
        p.error("--session-token needs --access-key")
    if (args.cert is None) != (args.key is None):
        p.error("--cert and --key go together")
    if args.page_size < 1:
        p.error("--page-size must be at least 1")
    if not os.path.isdir(args.root):
        p.error(f"--root {args.root!r} is not a folder")
    return args


def tls_context(cert: str, key: str) -> ssl.SSLContext:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def watch_stdin(loop: asyncio.AbstractEventLoop, stop: asyncio.Event) -> None:
    """Stop the server when whoever started it goes away."""
    def wait_for_eof() -> None:
        # os.read, not sys.stdin: a daemon thread must not hold the
        # buffered reader's lock while the interpreter shuts down.
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        loop.call_soon_threadsafe(stop.set)
    threading.Thread(target=wait_for_eof, daemon=True).start()


async def serve(args: argparse.Namespace) -> None:
    server = Server(args)
    ctx = tls_context(args.cert, args.key) if args.cert else None
    # Whoever reads the port may signal at once: be ready for it first.
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    listener = await asyncio.start_server(
        server.handle, "127.0.0.1", 0, ssl=ctx, backlog=1024,
        limit=MAX_HEAD)
    port = listener.sockets[0].getsockname()[1]
    sys.stdout.write(f"{port}\n")
    sys.stdout.flush()
    if not args.ignore_stdin:
        watch_stdin(loop, stop)
    await stop.wait()
    listener.close()
    # Idle keep-alive connections would otherwise hold up the shutdown.
    await server.close_connections()
    await asyncio.wait_for(listener.wait_closed(), 10)
    if server.log is not None:
        server.log.close()


def main(argv: Optional[list[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        Faults.load(args.faults)
    except (OSError, ValueError) as err:
        print(f"s3_server: --faults: {err}", file=sys.stderr)
        return 2
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
