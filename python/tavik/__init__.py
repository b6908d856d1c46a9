"""What the header of a pixel-run image file (tags SPR and PPR) says, as the
tavik program reports it: each result is the program's own record, as a
dict with the fields of a line of ``tavik --jsonl``.

    >>> import tavik
    >>> tavik.examine("examples/single.spr")["runs"]
    200
    >>> head = b"S.P.R.\\x00\\x00\\xa0\\x00\\x00\\x00d\\x00\\x04\\x00" + bytes(8)
    >>> tavik.examine_bytes(head, 400)["width"]
    160

Both calls may be made from any number of threads at once. The library is
libtavik: the one TAVIK_LIBRARY names, else the one installed with the
module (or built with it, in a build tree), else ``libtavik.so.1`` as the
system finds it. Where it cannot be loaded, importing the module raises
ImportError.
"""

import ctypes
import json
import operator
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
        pass
    try:
        # Written by `cmake --install`: where the library went, from here,
        # so that a prefix ld.so does not search (or has not searched yet)
        # needs no setting, and a tree moved whole still works.
        from . import _installed

        # (Lexically, as the install worked it out: ".." from a folder
        # reached through a link would lead elsewhere.)
        return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY))
    except ImportError:
        # Installed by pip or Debian's package, beside libtavik1.
        return "libtavik.so.1"


def _load():
    library = ctypes.CDLL(_where())
    library.tavik_examine_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int64, ctypes.POINTER(_Result)]
    library.tavik_examine_bytes.restype = ctypes.c_int
    library.tavik_examine_path.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Result)]
    library.tavik_examine_path.restype = ctypes.c_int
    library.tavik_json_record.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Result), ctypes.c_char_p,
                                          ctypes.c_size_t]
    library.tavik_json_record.restype = ctypes.c_size_t
    library.tavik_version.restype = ctypes.c_char_p
    return library


try:
    _library = _load()
except (OSError, AttributeError) as error:
    # As a module that is not there: code that treats tavik as optional
    # catches ImportError. A library without one of the calls is as unusable
    # as none.
    raise ImportError(f"tavik: the library could not be loaded: {error}") from error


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
    # The library says which fields the record holds (its *_known flags, a
    # NULL text, an error of 0), by the records' one rule; the tests hold
    # this to a line of `tavik --jsonl`.
    shown = result.values_known
    return {
        "name": text,
        "status": _STATUS[result.status],
        "format": _word(result.format),
        "runs": result.runs if result.runs_known else None,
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


# The most bytes a file can hold: the system's file offsets are signed 64-bit
# numbers.
_LONGEST = 2**63 - 1
# What tavik_examine_path returns for a URL.
_URL = -2


def _length(length):
    """``length`` as the library takes it, or the error a caller should see:
    ctypes would cut a number too large to fit to its low bits, silently."""
    if isinstance(length, bool):
        raise TypeError("a file's length is an int or None, not bool")
    try:
        length = operator.index(length)
    except TypeError:
        raise TypeError(f"a file's length is an int or None, not {type(length).__name__}") from None
    if length < 0:
        raise ValueError("a file's length is never negative")
    if length > _LONGEST:
        raise OverflowError("a file's length is at most 2**63 - 1 bytes")
    return length


def examine(path):
    """The record of the file at ``path`` (str, bytes or os.PathLike), by the
    rules of ``tavik FILE``: one open, nothing reported of a file that
    changed while it was read. A name holding a NUL names no file and is
    refused with ValueError, as the os module refuses it. So is a URL (a name
    that begins with s3://, https:// or http://, in any case): the program
    reads it over the network, and this module never opens a connection; a
    local path so spelled is reached as ``"./https://..."``, as it is by the
    program."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    result = _Result()
    refused = _library.tavik_examine_path(name, ctypes.byref(result))
    if refused == _URL:
        raise ValueError("a URL is not read here, as no call of this module opens a connection: the program reads "
                         "it (tavik --jsonl URL); a local path so spelled is reached as ./NAME")
    if refused:
        raise ValueError(f"the library refused the name (return {refused})")
    return _record(name, result)


def examine_bytes(head, length=None, name=""):
    """The record of a file whose first bytes are ``head`` (bytes-like) and
    whose whole length is ``length`` bytes, an int from 0 to 2**63 - 1 (None
    when it is not known: then ``runs`` and ``size`` are None, and fewer
    bytes than HEAD_SIZE are taken as all the file holds), under ``name``.
    Only the first HEAD_SIZE bytes matter; with a length, ``head`` holds at
    least those, or all of a shorter file, or the call is refused: bytes the
    file has and were not given would be taken for a file cut short.

    A length that is no int raises TypeError, one too large for any file
    OverflowError; a negative length, fewer bytes than the length asks for
    and more bytes than the length raise ValueError."""
    if type(head) is not bytes:
        try:
            head = memoryview(head).tobytes()
        except TypeError:
            raise TypeError(f"head is bytes-like, not {type(head).__name__}") from None
    given = _LENGTH_UNKNOWN if length is None else _length(length)
    encoded = os.fsencode(name)
    result = _Result()
    if _library.tavik_examine_bytes(head, len(head), given, ctypes.byref(result)):
        if length is not None and len(head) > given:
            raise ValueError("a file's length is at least the bytes given")
        raise ValueError(f"{len(head)} bytes given of a file of {given}: give its first {HEAD_SIZE} (HEAD_SIZE), "
                         "or all of a shorter file")
    return _record(encoded, result)
