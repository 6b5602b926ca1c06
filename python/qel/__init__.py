"""Router CLI commands to YANG-modelled data, over the qel C library.

The library keeps one model per process, so the functions are the module's
own: load a model once with :func:`load`, then convert as often as needed::

    import qel
    qel.load()                      # the bundled example model
    result = qel.convert_config("interface GigabitEthernet0/0/0/0\\n mtu 9000\\n")
    print(result.text)
    for line, text, reason in result.unconverted:
        print(f"{line}: {reason}: {text}")

The binding uses the standard library's ctypes. It finds ``libqel.so``
through the environment variable ``QEL_LIBRARY`` (a path to the library)
when set, otherwise in the build tree, the install prefix and the system's
library path, in that order. :func:`convert_config` and :func:`diff` run
at once on several threads (the library gives each call its own settings,
and ctypes lets go of the GIL while the library works); the show and schema
calls, which set the library's process-wide standard-data setting for their
call, and :func:`load` take turns on one lock.
"""

from __future__ import annotations

import contextlib
import ctypes
import ctypes.util
import errno
import os
import threading
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, List, Optional, Tuple

__all__ = [
    "Error",
    "ConfigResult",
    "DiffResult",
    "FORMATS",
    "load",
    "loaded",
    "convert_config",
    "diff",
    "convert_show",
    "xpaths",
    "schema_path",
    "library_path",
]

# Result codes of the library (include/qel.h).
OK = 0
ERR_PARSE = 3
ERR_BUSY = 16
ERR_NOMEM = 0xAAF2A400
ERR_ARGUMENT = 0xAAF2A401
ERR_NOT_LOADED = 0xAAF2A402
ERR_SHOW_FAILED = 0xAAF2A403
ERR_NO_DATA = 0xAAF2A404

#: Output formats by name: the values of the library's qel_format.
FORMATS = {"xml": 1, "rpc": 2, "json": 3, "compact": 4, "xpath": 5}

_PACKAGE = Path(__file__).resolve().parent
_SOURCE_ROOT = _PACKAGE.parent.parent  # python/qel -> the source tree
# What the command-table loader's own refusals mean.
_TABLE_ERRORS = {errno.EINVAL: "not a regular file", errno.EFBIG: "larger than 16 MiB"}

_REPORT = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
_SIDE_REPORT = ctypes.CFUNCTYPE(
    None, ctypes.c_int, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p
)
_SIDE_OLD = 1

_lock = threading.RLock()
_lib: Optional[ctypes.CDLL] = None
_lib_path: Optional[str] = None
_loaded = False


class _Options(ctypes.Structure):
    """qel_options: the settings of one configuration conversion."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("yang_standard", ctypes.c_int32),
        ("edit_target", ctypes.c_int32),
        ("yang_key_targets", ctypes.c_int32),
    ]


class Error(Exception):
    """A call of the library failed; ``code`` is the library's result code."""

    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code
        self.message = message


@dataclass
class ConfigResult:
    """What :func:`convert_config` gives: the document of everything that
    converted (``None`` when nothing did) and the lines that did not, as
    ``(line, text, reason)`` tuples with line numbers from 1."""

    text: Optional[str]
    unconverted: List[Tuple[int, str, str]] = field(default_factory=list)

    @property
    def complete(self) -> bool:
        """Whether every line converted."""
        return not self.unconverted


@dataclass
class DiffResult:
    """What :func:`diff` gives: the change that turns the old configuration
    into the new one, the number of changes (0: the two are the same), and
    the lines of each side that did not convert, as ``(line, text, reason)``
    tuples."""

    text: str
    changes: int = 0
    old_unconverted: List[Tuple[int, str, str]] = field(default_factory=list)
    new_unconverted: List[Tuple[int, str, str]] = field(default_factory=list)

    @property
    def complete(self) -> bool:
        """Whether every line of both sides converted."""
        return not self.old_unconverted and not self.new_unconverted


def _installed_locations() -> Optional[object]:
    try:
        from . import _locations  # written by cmake --install
    except ImportError:
        return None
    return _locations


def _library_candidates() -> List[str]:
    found = []
    env = os.environ.get("QEL_LIBRARY")
    if env:
        return [env]
    found.append(str(_SOURCE_ROOT / "build" / "libqel.so"))
    locations = _installed_locations()
    if locations is not None:
        found.append(os.path.normpath(_PACKAGE / locations.LIBDIR / "libqel.so"))
    system = ctypes.util.find_library("qel")
    found.append(system or "libqel.so.0")
    return found


def _open_library() -> ctypes.CDLL:
    global _lib, _lib_path
    if _lib is not None:
        return _lib
    errors = []
    for candidate in _library_candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            errors.append(f"{candidate}: not found")
            continue
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as e:
            errors.append(str(e))
            continue
        _declare(lib)
        _lib, _lib_path = lib, candidate
        return lib
    raise Error(ERR_NOT_LOADED, "cannot find libqel.so (set QEL_LIBRARY): " + "; ".join(errors))


def _declare(lib: ctypes.CDLL) -> None:
    c_text_out = ctypes.POINTER(ctypes.c_void_p)
    lib.qel_init_dir.argtypes = [ctypes.c_char_p]
    lib.qel_init_dir.restype = ctypes.c_uint32
    lib.qel_init_paths.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.qel_init_paths.restype = ctypes.c_uint32
    lib.qel_deinit.argtypes = []
    lib.qel_deinit.restype = None
    lib.qel_convert_config.argtypes = [ctypes.c_char_p, ctypes.c_int, c_text_out, _REPORT, ctypes.c_void_p]
    lib.qel_convert_config.restype = ctypes.c_uint32
    lib.qel_convert_config_with.argtypes = [
        ctypes.c_char_p,
        ctypes.c_int,
        ctypes.POINTER(_Options),
        c_text_out,
        _REPORT,
        ctypes.c_void_p,
    ]
    lib.qel_convert_config_with.restype = ctypes.c_uint32
    lib.qel_options_current.argtypes = [ctypes.POINTER(_Options)]
    lib.qel_options_current.restype = None
    lib.qel_diff_named.argtypes = [
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_char_p,
        ctypes.c_int,
        c_text_out,
        ctypes.POINTER(ctypes.c_uint32),
        _SIDE_REPORT,
        ctypes.c_void_p,
    ]
    lib.qel_diff_named.restype = ctypes.c_uint32
    lib.qel_convert_show.argtypes = [ctypes.c_char_p, ctypes.c_int, c_text_out]
    lib.qel_convert_show.restype = ctypes.c_uint32
    lib.qel_schema_path.argtypes = [ctypes.c_char_p, c_text_out]
    lib.qel_schema_path.restype = ctypes.c_uint32
    lib.qel_cli_to_yang.argtypes = [
        ctypes.c_char_p,
        ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)),
        ctypes.POINTER(ctypes.c_uint32),
    ]
    lib.qel_cli_to_yang.restype = ctypes.c_uint32
    lib.qel_free.argtypes = [ctypes.c_void_p]
    lib.qel_free.restype = None
    lib.qel_strerror.argtypes = [ctypes.c_uint32]
    lib.qel_strerror.restype = ctypes.c_char_p
    lib.set_yang_standard.argtypes = [ctypes.c_int32]
    lib.set_yang_standard.restype = None
    lib.get_yang_standard.argtypes = []
    lib.get_yang_standard.restype = ctypes.c_int32
    lib.shell_parser_load_commands.argtypes = [ctypes.c_char_p]
    lib.shell_parser_load_commands.restype = ctypes.c_int


def _decode(data: bytes) -> str:
    return data.decode("utf-8", errors="replace")


def _take_text(lib: ctypes.CDLL, pointer: ctypes.c_void_p) -> Optional[str]:
    """The library's text at pointer, released afterwards."""
    if not pointer.value:
        return None
    try:
        return _decode(ctypes.string_at(pointer.value))
    finally:
        lib.qel_free(pointer)


def _error(lib: ctypes.CDLL, code: int, detail: str = "") -> Error:
    message = _decode(lib.qel_strerror(code) or b"error")
    return Error(code, f"{message}: {detail}" if detail else message)


def _format_code(format: str) -> int:
    try:
        return FORMATS[format]
    except KeyError:
        raise ValueError(f"unknown format {format!r}; one of {', '.join(FORMATS)}") from None


def _encode(text: str, what: str, nul: bool = False) -> bytes:
    """text for the library. The library reads a text up to its first NUL,
    so one inside a command, query or path (nul False) would make it act on
    a part: refused as Python's own open() refuses it."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if not nul and "\0" in text:
        raise ValueError(f"{what} holds a NUL character")
    return text.encode("utf-8", errors="surrogateescape")


def _path(path: "os.PathLike[str] | str", what: str) -> bytes:
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError(f"{what} holds a NUL character")
    return data


def _examples() -> Path:
    """The bundled example: the source tree's, else the installed one."""
    source = _SOURCE_ROOT / "examples"
    if (source / "meta").is_dir():
        return source
    locations = _installed_locations()
    if locations is not None:
        installed = (_PACKAGE / locations.EXAMPLES).resolve()
        if (installed / "meta").is_dir():
            return installed
    raise Error(ERR_NOT_LOADED, "the bundled example is not installed")


def _bundled_tools(examples: Path) -> List[Path]:
    """Folders that the bundled example's show commands and schema_helper
    run from: the demo commands, and the built or installed schema_helper."""
    folders = [examples / "bin"]
    if _lib_path and os.sep in _lib_path:
        # A build tree keeps its programs in bin/ beside the library.
        folders.append(Path(_lib_path).resolve().parent / "bin")
    locations = _installed_locations()
    if locations is not None:
        folders.append((_PACKAGE / locations.BINDIR).resolve())
    return [f for f in folders if (f / "schema_helper").exists() or f == examples / "bin"]


@contextlib.contextmanager
def _standard(lib: ctypes.CDLL, standard: bool) -> Iterator[None]:
    """The standard-data setting for one call, put back afterwards."""
    saved = lib.get_yang_standard()
    lib.set_yang_standard(1 if standard else 0)
    try:
        yield
    finally:
        lib.set_yang_standard(saved)


def library_path() -> str:
    """The path of the libqel.so in use (opening it when needed)."""
    with _lock:
        _open_library()
        return str(_lib_path)


def _found_table(meta: str) -> Optional[str]:
    """The command table for a metadata folder given without one: that of
    ``QEL_CLI_COMMANDS`` (None, as the library reads it itself), else a
    ``commands.txt`` beside the folder or in it (as qel-meta writes them).
    A folder that is not there is left for the load to report."""
    folder = Path(os.fsdecode(meta))
    if os.environ.get("QEL_CLI_COMMANDS") or not folder.is_dir():
        return None
    for candidate in (folder.parent / "commands.txt", folder / "commands.txt"):
        if candidate.is_file():
            return str(candidate)
    raise Error(
        ERR_ARGUMENT,
        f"no command table for {meta}: give load(meta, commands), set QEL_CLI_COMMANDS, "
        "or put commands.txt beside the folder",
    )


def load(meta: Optional[str] = None, commands: Optional[str] = None) -> None:
    """Loads a model: the metadata folder ``meta`` and the command table file
    ``commands``. With both None it loads the bundled example, and then also
    points ``QEL_SCHEMA_HELPER_DATA`` (when unset) and ``PATH`` at the
    example's show commands and schema_helper. With ``meta`` alone the table
    is that of ``QEL_CLI_COMMANDS``, else ``commands.txt`` beside ``meta``
    or in it. A model loaded before is
    replaced. Raises :class:`Error` when the folder or the table cannot be
    read, and when no table can be found."""
    global _loaded
    with _lock:
        lib = _open_library()
        if meta is None and commands is None:
            examples = _examples()
            meta = str(examples / "meta")
            commands = str(examples / "commands.txt")
            os.environ.setdefault("QEL_SCHEMA_HELPER_DATA", str(examples / "schema_helper.data"))
            path = os.environ.get("PATH", "/usr/bin:/bin").split(os.pathsep)
            for folder in reversed(_bundled_tools(examples)):
                if str(folder) not in path:
                    path.insert(0, str(folder))
            os.environ["PATH"] = os.pathsep.join(path)
        # Both checked before either is loaded.
        meta_path = _path(meta, "meta") if meta is not None else None
        if meta_path is not None and commands is None:
            commands = _found_table(meta)
        commands_path = _path(commands, "commands") if commands is not None else None
        if commands_path is not None:
            rc = lib.shell_parser_load_commands(commands_path)
            if rc != 0:
                why = _TABLE_ERRORS.get(rc) or os.strerror(rc)
                raise Error(rc, f"cannot read the command table {commands}: {why}")
        if meta_path is not None:
            rc = lib.qel_init_paths(meta_path, None)
            if rc != 0:
                _loaded = False
                raise _error(lib, rc, meta)
            _loaded = True


def loaded() -> bool:
    """Whether a model is loaded."""
    return _loaded


def _configuration(text: str, what: str) -> Tuple[bytes, List[Tuple[int, str, str]]]:
    """A configuration for the library, and its lines that hold a NUL
    character. The library reads a text up to its first NUL: such a line is
    reported here and handed on as a comment line, which folding passes over
    without closing any block."""
    data = _encode(text, what, nul=True)
    unconverted: List[Tuple[int, str, str]] = []
    if b"\0" in data:
        lines = data.split(b"\n")
        for number, line in enumerate(lines, 1):
            if b"\0" in line:
                unconverted.append((number, _decode(line.rstrip(b"\r")), "NUL byte in line"))
                lines[number - 1] = b"!!"
        data = b"\n".join(lines)
    return data, unconverted


def convert_config(text: str, format: str = "xml", standard: bool = True) -> ConfigResult:
    """Converts one command or a whole indented configuration into one
    document in the edit-config form (``format``: xml, rpc, json, compact or
    xpath). ``standard`` gives standard instance data (keyed list entries,
    namespaces, RFC 7951 JSON); False gives the library's own form. Lines that
    do not convert are listed in the result, not raised. A line holding a NUL
    character is reported and passed over. Raises :class:`Error` when no model
    is loaded or memory runs out."""
    data, unconverted = _configuration(text, "text")

    def report(line: int, line_text: bytes, reason: bytes, _arg: object) -> None:
        unconverted.append((int(line), _decode(line_text or b""), _decode(reason or b"")))

    callback = _REPORT(report)
    code = _format_code(format)
    with _lock:
        lib = _open_library()
    options = _Options()
    lib.qel_options_current(ctypes.byref(options))
    options.yang_standard = 1 if standard else 0
    out = ctypes.c_void_p()
    rc = lib.qel_convert_config_with(data, code, ctypes.byref(options), ctypes.byref(out), callback, None)
    result_text = _take_text(lib, out)
    if rc not in (OK, ERR_PARSE):
        raise _error(lib, rc)
    unconverted.sort(key=lambda entry: entry[0])
    return ConfigResult(result_text, unconverted)


def diff(old: str, new: str, format: str = "xml") -> DiffResult:
    """The change that turns configuration ``old`` into configuration ``new``,
    both converted to standard data: in ``format`` xml or rpc an edit-config
    whose removals carry ``nc:operation="remove"``, in json or compact an RFC
    8072 YANG Patch, in xpath one line per change (``- XPATH``, ``+ XPATH
    VALUE``). Lines that do not convert are listed in the result for their
    side, not raised; the change of what converted is still given. Raises
    :class:`Error` when no model is loaded or memory runs out."""
    old_data, old_unconverted = _configuration(old, "old")
    new_data, new_unconverted = _configuration(new, "new")

    def report(side: int, line: int, line_text: bytes, reason: bytes, _arg: object) -> None:
        entry = (int(line), _decode(line_text or b""), _decode(reason or b""))
        (old_unconverted if side == _SIDE_OLD else new_unconverted).append(entry)

    callback = _SIDE_REPORT(report)
    code = _format_code(format)
    with _lock:
        lib = _open_library()
    out = ctypes.c_void_p()
    changes = ctypes.c_uint32()
    rc = lib.qel_diff_named(
        old_data, None, new_data, None, code, ctypes.byref(out), ctypes.byref(changes), callback, None,
    )
    result_text = _take_text(lib, out)
    if rc not in (OK, ERR_PARSE):
        raise _error(lib, rc)
    old_unconverted.sort(key=lambda entry: entry[0])
    new_unconverted.sort(key=lambda entry: entry[0])
    return DiffResult(result_text or "", int(changes.value), old_unconverted, new_unconverted)


def convert_show(command: str, format: str = "xml", standard: bool = True) -> str:
    """Runs a show command and returns the document of the data it read (get
    form; ``standard`` as for :func:`convert_config`). Raises :class:`Error` when the command does not parse, fails (with
    the command's own message), or reads nothing that the model maps."""
    data = _encode(command, "command")
    with _lock:
        lib = _open_library()
        out = ctypes.c_void_p()
        with _standard(lib, standard):
            rc = lib.qel_convert_show(data, _format_code(format), ctypes.byref(out))
        text = _take_text(lib, out)
        if rc == ERR_SHOW_FAILED and text:
            raise Error(rc, text.rstrip("\n"))
        if rc != OK:
            raise _error(lib, rc, command)
        return text or ""


def xpaths(command: str, standard: bool = True) -> List[str]:
    """The XPaths of the data that a show command reads, in document order;
    with ``standard`` they are instance identifiers."""
    data = _encode(command, "command")
    with _lock:
        lib = _open_library()
        array = ctypes.POINTER(ctypes.c_void_p)()
        count = ctypes.c_uint32(0)
        with _standard(lib, standard):
            rc = lib.qel_cli_to_yang(data, ctypes.byref(array), ctypes.byref(count))
        found: List[str] = []
        if array:
            for i in range(count.value):
                found.append(_decode(ctypes.string_at(array[i])))
                lib.qel_free(array[i])
            lib.qel_free(array)
        if rc != OK:
            raise _error(lib, rc, command)
        return found


def schema_path(query: str) -> str:
    """The namespace and YANG path that answer a dotted schema path (two
    lines: "ns: ..." and the path). Raises :class:`Error` when the query does
    not match to its last step; the error's message then holds the best
    partial answer, if any."""
    data = _encode(query, "query")
    with _lock:
        lib = _open_library()
        out = ctypes.c_void_p()
        rc = lib.qel_schema_path(data, ctypes.byref(out))
        text = _take_text(lib, out)
        if rc == ERR_PARSE:
            detail = f"{query}" + (f" (best match: {text.strip()})" if text else "")
            raise Error(rc, f"no schema node matches all of {detail}")
        if rc != OK:
            raise _error(lib, rc, query)
        return text or ""
