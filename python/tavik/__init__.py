"""What the header of a pixel-run image file (tags SPR and PPR) says, as the
tavik program reports it: each result is the program's own record, as a
dict with the fields of a line of ``tavik --jsonl``.

    >>> import tavik
    >>> tavik.examine("examples/single.spr")["runs"]
    200
    >>> tavik.examine_bytes(b"S.P.R.\\x00\\xa0\\x00\\x00\\x00d\\x00\\x00\\x04\\x00", 400)["width"]
    160

Both calls may be made from any number of threads at once. The library is
libtavik, found as ``libtavik.so.1`` (or where TAVIK_LIBRARY names it).
"""

import ctypes
import json
import os

__all__ = ["examine", "examine_bytes", "HEAD_SIZE", "version"]

# The most bytes of a file's start that a result can depend on.
HEAD_SIZE = 24
_LENGTH_UNKNOWN = -1


class _Result(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("values_known", ctypes.c_int),
        ("runs_known", ctypes.c_int),
        ("runs", ctypes.c_int64),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("colors", ctypes.c_uint32),
        ("error", ctypes.c_uint32),
        ("size_known", ctypes.c_int),
        ("size", ctypes.c_int64),
        ("reason", ctypes.c_char_p),
    ]


def _where():
    named = os.environ.get("TAVIK_LIBRARY")
    if named:
        return named
    try:
        # Written by the build, for a run from the build tree.
        from . import _built

        return _built.LIBRARY
    except ImportError:
        return "libtavik.so.1"


try:
    _library = ctypes.CDLL(_where())
except OSError as error:
    # As a module that is not there: code that treats tavik as optional
    # catches ImportError.
    raise ImportError(f"tavik: the library could not be loaded: {error}") from error
_library.tavik_examine_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int64, ctypes.POINTER(_Result)]
_library.tavik_examine_bytes.restype = ctypes.c_int
_library.tavik_examine_path.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Result)]
_library.tavik_examine_path.restype = ctypes.c_int
_library.tavik_json_record.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Result), ctypes.c_char_p,
                                       ctypes.c_size_t]
_library.tavik_json_record.restype = ctypes.c_size_t
_library.tavik_version.restype = ctypes.c_char_p


def version():
    """The library's version, as "1.0"."""
    return _library.tavik_version().decode()


_STATUS = ("ok", "missing", "invalid", "error")
# The library's words, as text, once.
_WORDS = {}


def _word(raw):
    if raw is None:
        return None
    word = _WORDS.get(raw)
    if word is None:
        word = _WORDS[raw] = raw.decode("ascii")
    return word


def _record(name, result):
    try:
        text = name.decode("utf-8")
    except UnicodeDecodeError:
        # A name that is not UTF-8 is given as the records give it: with
        # its bytes in name_base64, from the library's own record.
        return _json_record(name, result)
    # The record's own rules for which fields are null, as a line of
    # `tavik --jsonl` gives them; the tests hold the two to each other.
    shown = result.values_known
    return {
        "name": text,
        "status": _STATUS[result.status],
        "format": _word(result.format),
        "runs": result.runs if shown and result.runs_known else None,
        "width": result.width if shown else None,
        "height": result.height if shown else None,
        "colors": result.colors if shown else None,
        "error": result.error or None,
        "size": result.size if result.size_known else None,
        "reason": _word(result.reason),
    }


def _json_record(name, result):
    buffer = ctypes.create_string_buffer(512 + 4 * len(name))
    needed = _library.tavik_json_record(name, len(name), ctypes.byref(result), buffer, len(buffer))
    if needed >= len(buffer):
        buffer = ctypes.create_string_buffer(needed + 1)
        _library.tavik_json_record(name, len(name), ctypes.byref(result), buffer, len(buffer))
    return json.loads(buffer.value.decode())


def examine(path):
    """The record of the file at ``path`` (str, bytes or os.PathLike), by the
    rules of ``tavik FILE``: one open, nothing reported of a file that
    changed while it was read. A name holding a NUL names no file and is
    refused with ValueError, as the os module refuses it."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    result = _Result()
    _library.tavik_examine_path(name, ctypes.byref(result))
    return _record(name, result)


def examine_bytes(head, length=None, name=""):
    """The record of a file whose first bytes are ``head`` (bytes-like; up to
    HEAD_SIZE of them matter, and fewer only where the file holds no more)
    and whose whole length is ``length`` bytes (None when it is not known:
    then ``runs`` and ``size`` are None), under ``name``."""
    head = bytes(head)
    if length is not None and (length < 0 or length < len(head)):
        raise ValueError("a file's length is at least the bytes given")
    result = _Result()
    given = _LENGTH_UNKNOWN if length is None else length
    _library.tavik_examine_bytes(head, len(head), given, ctypes.byref(result))
    encoded = os.fsencode(name)
    return _record(encoded, result)
