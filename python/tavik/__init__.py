"""What the header of a pixel-run image file (tags SPR and PPR) says, as the
tavik program reports it: each result is the program's own record, as a
dict with the fields of a line of ``tavik --jsonl``.

    >>> import tavik
    >>> tavik.examine("examples/single.spr")["runs"]
    200
    >>> head = b"S.P.R.\\x00\\x00\\xa0\\x00\\x00\\x00d\\x00\\x04\\x00" + bytes(8)
    >>> tavik.examine_bytes(head, 400)["width"]
    160

Many files are examined in one call, as the program examines a list of
names, one after another while they come from the cache and several at
once when they wait on the storage:

    >>> [r["format"] for r in tavik.examine_many(["examples/single.spr", "examples/packed.ppr"])]
    ['SPR', 'PPR']

Every call may be made from any number of threads at once. The library is
libtavik: the one TAVIK_LIBRARY names, else the one installed with the
module (or built with it, in a build tree), else ``libtavik.so.1`` as the
system finds it. Where it cannot be loaded, importing the module raises
ImportError.
"""

import ctypes
import itertools
import operator
import os
import struct

__all__ = ["examine", "examine_bytes", "examine_many", "HEAD_SIZE", "MOST_JOBS", "version"]

# The most bytes of a file's start that a result can depend on.
HEAD_SIZE = 24
_LENGTH_UNKNOWN = -1
# The most files examine_many examines at once (the library's
# TAVIK_MOST_JOBS).
MOST_JOBS = 256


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


def _layout():
    """The results' layout as the struct module reads it, so that many are
    read in one pass rather than field by field through ctypes; None where
    it is not the one ctypes gives (then each is read through ctypes)."""
    codes = {ctypes.c_int: "i", ctypes.c_char_p: "P", ctypes.c_int64: "q", ctypes.c_uint32: "I"}
    layout = "@"
    for name, kind in _Result._fields_:
        code = codes.get(kind)
        if code is None or struct.calcsize(layout + code) - struct.calcsize(code) != getattr(_Result, name).offset:
            return None
        layout += code
    # (The trailing padding too.)
    if struct.calcsize(layout) != ctypes.sizeof(_Result):
        return None
    return struct.Struct(layout)


_LAYOUT = _layout()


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
    library.tavik_examine_many.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, ctypes.c_uint,
                                           ctypes.POINTER(_Result)]
    library.tavik_examine_many.restype = ctypes.c_int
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


class _Words(dict):
    """The library's words by their address (they live as long as the
    library), as text, each decoded once."""

    def __missing__(self, address):
        word = self[address] = ctypes.string_at(address).decode("ascii")
        return word


_WORDS_AT = _Words({0: None})


def _records(names, texts, results):
    """The records of ``results`` under ``names``, read in one pass: the
    fields of all of them unpacked at once, and each record made as
    _record makes it (which the tests hold it to). ``texts`` are the names
    as text, when all of them are UTF-8, else None."""
    if _LAYOUT is None:
        return [_record(name, result) for name, result in zip(names, results)]
    odd = []
    if texts is None:
        texts = []
        for i, name in enumerate(names):
            try:
                texts.append(name.decode("utf-8"))
            except UnicodeDecodeError:
                texts.append(None)
                odd.append(i)
    status, words = _STATUS, _WORDS_AT
    records = [
        {"name": text, "status": status[state], "format": words[kind], "runs": runs if counted else None,
         "width": width, "height": height, "colors": colors, "error": error or None,
         "size": size if sized else None, "reason": words[reason]} if shown else
        {"name": text, "status": status[state], "format": words[kind], "runs": None, "width": None,
         "height": None, "colors": None, "error": error or None, "size": size if sized else None,
         "reason": words[reason]}
        for text, (state, kind, shown, counted, runs, width, height, colors, error, sized, size, reason)
        in zip(texts, _LAYOUT.iter_unpack(results))]
    for i in odd:
        # Given as the records give it: its bytes in name_base64.
        records[i] = _json_record(names[i], results[i])
    return records


def _json_record(name, result):
    # Imported here, for the few names that are not UTF-8: json (with re)
    # would be a third of the module's import.
    import json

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


def _jobs(jobs):
    if jobs is None:
        return 0
    if isinstance(jobs, bool):
        raise TypeError("jobs is an int or None, not bool")
    try:
        jobs = operator.index(jobs)
    except TypeError:
        raise TypeError(f"jobs is an int or None, not {type(jobs).__name__}") from None
    if not 1 <= jobs <= MOST_JOBS:
        raise ValueError(f"jobs is from 1 to {MOST_JOBS} (MOST_JOBS), or None for the program's default")
    return jobs


def examine_many(paths, jobs=None):
    """The records of the files at ``paths`` (an iterable of str, bytes or
    os.PathLike), as a list in their order, each the one ``examine`` gives.
    The files are examined as the program examines a list of names: one
    after another while they come from the cache, and once files are seen
    to wait on the storage, up to ``jobs`` at once (an int from 1 to
    MOST_JOBS; None for the program's default, 32). Other threads run
    meanwhile.

    The call is refused whole, before any file is opened, for what
    ``examine`` refuses of one name: ValueError for a name holding a NUL or
    a URL among the paths, TypeError for a path that is no str, bytes or
    os.PathLike (and for a single str or bytes in the place of the
    iterable, whose characters are no paths). A jobs that is no int raises
    TypeError, one out of range ValueError."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"paths is an iterable of paths, not one {type(paths).__name__}: examine_many([path])")
    given = _jobs(jobs)
    names = list(paths)
    if set(map(type, names)) - {bytes}:
        names = list(map(os.fsencode, names))
    count = len(names)
    if not count:
        return []
    # All the names in one bytes object, each ended by a NUL (the last by
    # the one every bytes object ends with), and where each begins: the
    # library reads them there, in place, as ctypes passes bytes.
    joined = b"\0".join(names)
    if joined.count(b"\0") != count - 1:
        raise ValueError("embedded null byte")
    lengths = map((1).__add__, map(len, names))
    at = ctypes.cast(joined, ctypes.c_void_p).value
    starts = itertools.islice(itertools.accumulate(lengths, initial=at), count)
    pointers = (ctypes.c_char_p * count).from_buffer_copy(struct.pack(f"@{count}P", *starts))
    results = (_Result * count)()
    refused = _library.tavik_examine_many(pointers, count, given, results)
    if refused == _URL:
        raise ValueError("a URL is among the paths, which is not read here, as no call of this module opens a "
                         "connection: the program reads it (tavik --jsonl URL); a local path so spelled is "
                         "reached as ./NAME")
    if refused:
        raise ValueError(f"the library refused the paths (return {refused})")
    try:
        texts = joined.decode("utf-8").split("\0")
    except UnicodeDecodeError:
        texts = None
    return _records(names, texts, results)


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
