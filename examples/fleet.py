#!/usr/bin/python3
"""Converts a folder of router configurations on a Dask cluster.

Every regular file of INPUT (hidden files aside) is read here and handed to a
worker, which converts it with the qel package. Each worker process loads the
model once, when it joins, and then converts every file it is given. The
document of INPUT/NAME.cfg goes to OUTPUT/NAME.EXT (EXT by format: .xml for
xml and rpc, .json for json and compact, .txt for xpath, as qel file -o does); a file of which
nothing converted gets an empty output. Each document is written under a
temporary name and renamed into place, so that a full disk leaves no cut file.
The standard output ends with a summary: one line for each line that did not
convert (FILE:LINE: REASON: TEXT), one for each file that could not be
converted or written, and a last line with the totals.

By default the script starts a LocalCluster on this machine (--workers
processes of one thread each). With --scheduler ADDRESS it uses a running
cluster instead; its workers then need the qel package and libqel.so
(QEL_LIBRARY) and, with --meta, that folder at the same path. Only the text of
the files and of the documents travels, so the workers need no shared folder.
A worker process holds one model, so runs with different models share a
cluster one after the other; a file that meets a worker holding another run's
model is reported as not converted, never converted with the wrong model.

Exit status: 0 when every line of every file converted, 1 when some line did
not or a file could not be read or converted, 2 for a bad command line.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import uuid
from pathlib import Path
from typing import Dict, List, Optional, Tuple

HERE = Path(__file__).resolve().parent
# The package beside the script: python/ in the source tree, or the installed
# one when the script runs from PREFIX/share/qel/examples.
for PACKAGE_DIR in (HERE.parent / "python", HERE.parents[2] / "lib" / "python3" / "dist-packages"):
    if (PACKAGE_DIR / "qel" / "__init__.py").exists():
        sys.path.insert(0, str(PACKAGE_DIR))
        # Worker processes of a LocalCluster start afresh and see the
        # environment, not this sys.path.
        paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        if str(PACKAGE_DIR) not in paths:
            os.environ["PYTHONPATH"] = os.pathsep.join([str(PACKAGE_DIR)] + paths)
        break

from distributed import WorkerPlugin  # noqa: E402  (after the path set-up)

EXTENSIONS = {"xml": ".xml", "rpc": ".xml", "json": ".json", "compact": ".json", "xpath": ".txt"}


class LoadModel(WorkerPlugin):
    """Worker plugin: loads the model once in every worker process, when the
    worker joins (also a worker that joins later)."""

    name = "qel-model"

    def __init__(self, meta: Optional[str], commands: Optional[str]):
        self.meta = meta
        self.commands = commands

    def setup(self, worker) -> None:
        import qel

        # A failed load is kept for model_error to report: an exception
        # here would reach the client only as its repr.
        try:
            qel.load(self.meta, self.commands)
        except qel.Error as e:
            worker.qel_error = str(e)
        else:
            worker.qel_error = None
            worker.qel_model = (self.meta, self.commands)
            worker.qel_loads = getattr(worker, "qel_loads", 0) + 1


def model_error(dask_worker) -> Optional[str]:
    """Runs on every worker: why its model did not load, or None."""
    return getattr(dask_worker, "qel_error", "the model was never loaded")


def convert_file(name: str, text: str, format: str, standard: bool, model: Tuple[Optional[str], Optional[str]]):
    """Runs on a worker: converts one file's text with the model that the
    worker loaded. Gives the name, the document (None when nothing
    converted), the unconverted lines, and which worker did it with how many
    loads of the model."""
    import os

    import qel
    from distributed import get_worker

    worker = get_worker()
    loads = getattr(worker, "qel_loads", 0)
    if not qel.loaded():
        raise RuntimeError(getattr(worker, "qel_error", None) or "no model loaded on this worker")
    # A worker process holds one model: another run on the same cluster may
    # have loaded its own since.
    if getattr(worker, "qel_model", None) != model:
        raise RuntimeError("the worker holds another run's model")
    result = qel.convert_config(text, format=format, standard=standard)
    return name, result.text, result.unconverted, (worker.address, os.getpid(), loads)


def write_output(path: Path, data: bytes) -> None:
    """Writes a document under a temporary name beside path and renames it
    into place, so that a failed write (a full disk) leaves no cut or empty
    file under the final name; the temporary file is removed then. Raises
    OSError."""
    fd, temp = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".tmp", dir=path.parent)
    try:
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def input_files(folder: Path) -> List[Path]:
    return sorted(p for p in folder.iterdir() if p.is_file() and not p.name.startswith("."))


def output_names(files: List[Path], format: str) -> Dict[str, str]:
    """The output name of every input; two inputs that would write the same
    output are refused."""
    names: Dict[str, str] = {}
    taken: Dict[str, str] = {}
    for path in files:
        out = path.stem + EXTENSIONS[format]
        if out in taken:
            raise SystemExit(f"fleet.py: {taken[out]} and {path.name} would both write {out}")
        taken[out] = path.name
        names[path.name] = out
    return names


def parse_args(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="fleet.py",
        description="Convert a folder of router configurations on a Dask cluster.",
        epilog="By default a LocalCluster runs on this machine; --scheduler uses a running cluster.",
    )
    parser.add_argument("input", type=Path, help="folder of configuration files")
    parser.add_argument("output", type=Path, help="folder for the documents (made when missing)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="address of a running Dask scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the LocalCluster (default: the number of cores)")
    parser.add_argument("--format", choices=list(EXTENSIONS), default="xml", help="output format (default: xml)")
    parser.add_argument("--classic", action="store_true",
                        help="the library's own form instead of standard instance data")
    parser.add_argument("--meta", metavar="DIR", help="metadata folder (default: the bundled example)")
    parser.add_argument("--commands", metavar="FILE", help="command table (default: the bundled example's)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if not args.input.is_dir():
        parser.error(f"{args.input} is not a folder")
    if (args.meta is None) != (args.commands is None):
        parser.error("--meta and --commands go together")
    # Paths the workers open are made absolute, since their working folder
    # is their own.
    if args.meta is not None:
        args.meta = os.path.abspath(args.meta)
        args.commands = os.path.abspath(args.commands)
    return args


def run(client, args: argparse.Namespace) -> int:
    from distributed import as_completed

    files = input_files(args.input)
    names = output_names(files, args.format)
    args.output.mkdir(parents=True, exist_ok=True)

    client.register_worker_plugin(LoadModel(args.meta, args.commands), name=LoadModel.name)
    for address, error in sorted(client.run(model_error).items()):
        if error:
            print(f"fleet.py: worker {address} cannot load the model: {error}", file=sys.stderr)
            return 1

    failed: List[Tuple[str, str]] = []
    unwritten: List[Tuple[str, str]] = []  # converted, but the document could not be written
    unconverted: Dict[str, List[Tuple[int, str, str]]] = {}
    workers: Dict[str, Tuple[int, int]] = {}

    # A bounded number of files is in flight, so that a large fleet is not
    # held in memory at once.
    window = max(4, 4 * sum(client.nthreads().values()))
    pending = iter(files)
    futures = as_completed()
    # Keys are the scheduler's, shared with every client of a cluster: a key
    # of this run alone keeps another run's files of the same names apart.
    run_id = uuid.uuid4().hex
    names_by_key: Dict[str, str] = {}

    def submit_next() -> bool:
        for path in pending:
            try:
                data = path.read_bytes()
            except OSError as e:
                failed.append((path.name, e.strerror or str(e)))
                continue
            text = data.decode("utf-8", errors="surrogateescape")
            key = f"qel-{run_id}-{len(names_by_key)}"
            names_by_key[key] = path.name
            futures.add(client.submit(convert_file, path.name, text, args.format, not args.classic,
                                      (args.meta, args.commands), key=key, pure=False))
            return True
        return False

    for _ in range(window):
        if not submit_next():
            break
    for future in futures:
        try:
            name, document, lines, (address, pid, loads) = future.result()
        except Exception as e:  # a worker's error is reported per file
            failed.append((names_by_key[future.key], str(e)))
        else:
            target = args.output / names[name]
            try:
                write_output(target, (document or "").encode("utf-8", errors="surrogateescape"))
            except OSError as e:
                unwritten.append((name, f"{target}: {e.strerror or e}"))
            if lines:
                unconverted[name] = lines
            workers[address] = (pid, loads)
        finally:
            future.release()
        submit_next()

    bad_lines = 0
    for name in sorted(unconverted):
        for line, text, reason in unconverted[name]:
            # A NUL is shown as \0, as qel file shows it.
            shown = text.replace("\0", "\\0")
            print(f"{name}:{line}: {reason}: {shown}")
            bad_lines += 1
    for name, message in sorted(failed):
        print(f"{name}: not converted: {message}")
    for name, message in sorted(unwritten):
        print(f"{name}: not written: {message}")
    loads = sum(count for _, count in workers.values())
    print(f"{len(files) - len(failed) - len(unwritten)} of {len(files)} files converted, "
          f"{bad_lines} unconverted lines in {len(unconverted)} files, "
          f"on {len(workers)} workers ({loads} model loads)")
    return 1 if failed or unwritten or bad_lines else 0


def main(argv: Optional[List[str]] = None) -> int:
    args = parse_args(argv)
    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            return run(client, args)
    with tempfile.TemporaryDirectory(prefix="qel-fleet-") as scratch:
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, local_directory=scratch) as cluster:
            with Client(cluster) as client:
                return run(client, args)


if __name__ == "__main__":
    sys.exit(main())
