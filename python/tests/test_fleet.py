"""examples/fleet.py: a folder converted on a Dask cluster gives what one
process gives, file by file, with a summary of the lines that did not convert."""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import qel

SOURCE = Path(__file__).resolve().parents[2]
FLEET = SOURCE / "examples" / "fleet.py"


def router(i):
    return (
        f"hostname edge-{i}\n"
        f"interface GigabitEthernet0/0/0/{i % 3}\n"
        f" description \"site {i}\"\n"
        f" mtu {1500 + i}\n"
        "!\n"
        f"router ospf {100 + i}\n"
        f" router-id 10.0.0.{i}\n"
        "!\n"
    ).encode()


# Twenty files: most convert whole; some hold lines that do not.
FILES = {f"r{i:02}.cfg": router(i) for i in range(1, 21)}
FILES["r05.cfg"] += b"interface GigabitEthernet0/0/0/1\n mtu nine\n!\n"
FILES["r09.cfg"] += b"frobnicate\n"
FILES["r13.cfg"] = b"hostname\n"  # nothing converts: an empty output
FILES["r17.cfg"] += b"hostname bad\x00name\n"
FILES["r20.cfg"] += b"interface GigabitEthernet0/0/0/2\n description caf\xc3\xa9\n!\n"

EXTENSION = {"xml": ".xml", "compact": ".json"}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fleet-in")
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
    (folder / ".hidden.cfg").write_bytes(b"frobnicate\n")  # not an input
    return folder


def single_process(format):
    """Every file's document as one process converts it."""
    qel.load()
    documents = {}
    for name, data in FILES.items():
        text = qel.convert_config(data.decode("utf-8", errors="surrogateescape"), format=format).text
        documents[name[:-4] + EXTENSION[format]] = (text or "").encode("utf-8", errors="surrogateescape")
    return documents


def fleet(*args, timeout=300):
    return subprocess.run([sys.executable, str(FLEET), *map(str, args)], capture_output=True,
                          timeout=timeout, env=dict(os.environ))


def outputs(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())}


SUMMARY_LINES = (
    b"r05.cfg:10: bad uint32 'nine':  mtu nine\n"
    b"r09.cfg:9: no command matches: frobnicate\n"
    b"r13.cfg:1: incomplete command: hostname\n"
    b"r17.cfg:9: NUL byte in line: hostname bad\\0name\n"
)
TOTALS = re.compile(rb"20 of 20 files converted, 4 unconverted lines in 4 files, on ([12]) workers \(\1 model loads\)\n")


def check_run(done, out, format):
    assert done.returncode == 1, done.stderr.decode()
    assert done.stdout.startswith(SUMMARY_LINES), done.stdout
    assert TOTALS.fullmatch(done.stdout[len(SUMMARY_LINES):]), done.stdout
    documents = outputs(out)
    assert documents == single_process(format)
    assert documents["r13" + EXTENSION[format]] == b""
    assert documents["r01" + EXTENSION[format]].count(b"edge-1") == 1
    assert b"caf\xc3\xa9" in documents["r20" + EXTENSION[format]]


def test_local_cluster_of_two_workers(inputs, tmp_path):
    out = tmp_path / "out"
    check_run(fleet("--workers", 2, inputs, out), out, "xml")


def load_fleet():
    found = importlib.util.spec_from_file_location("fleet", FLEET)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_running_scheduler(inputs, tmp_path):
    from distributed import Client, LocalCluster

    out = tmp_path / "out"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      local_directory=str(tmp_path / "scratch")) as cluster:
        check_run(fleet("--scheduler", cluster.scheduler_address, "--format", "compact", inputs, out),
                  out, "compact")
        # The workers now hold that run's model (the bundled one): a file of a
        # run that asked for another is refused, not converted with this one.
        with Client(cluster) as client:
            other = client.submit(load_fleet().convert_file, "a.cfg", "hostname a\n", "xml", True,
                                  ("/other/meta", "/other/commands.txt"), pure=False)
            with pytest.raises(RuntimeError, match="the worker holds another run's model"):
                other.result(timeout=60)
        # A model that cannot load on the workers stops the run before any file.
        failed = fleet("--scheduler", cluster.scheduler_address, "--meta", tmp_path / "missing",
                       "--commands", SOURCE / "examples" / "commands.txt", inputs, tmp_path / "out2")
    assert failed.returncode == 1
    assert failed.stdout == b""
    assert re.fullmatch(rb"fleet.py: worker tcp://\S+ cannot load the model: No such file or directory: "
                        + re.escape(str(tmp_path / "missing").encode()) + rb"\n", failed.stderr), failed.stderr
    assert not (tmp_path / "out2").exists() or not any((tmp_path / "out2").iterdir())


@pytest.mark.parametrize("args, message", [
    (["--workers", "0"], b"--workers must be at least 1"),
    (["--meta", "/tmp"], b"--meta and --commands go together"),
])
def test_bad_command_lines(inputs, tmp_path, args, message):
    done = fleet(*args, inputs, tmp_path / "out", timeout=60)
    assert done.returncode == 2
    assert message in done.stderr


def test_a_document_that_cannot_be_written_is_reported(inputs, tmp_path):
    # An output name taken by a folder: that one document cannot be put in
    # place; the others are written, and the summary names it.
    out = tmp_path / "out"
    (out / "r03.xml").mkdir(parents=True)
    done = fleet("--workers", 1, inputs, out)
    assert done.returncode == 1, done.stderr.decode()
    expected = SUMMARY_LINES + f"r03.cfg: not written: {out / 'r03.xml'}: Is a directory\n".encode()
    assert done.stdout.startswith(expected), done.stdout
    assert done.stdout[len(expected):].startswith(b"19 of 20 files converted"), done.stdout
    assert (out / "r03.xml").is_dir()
    assert len(list(out.iterdir())) == 20
    assert not [p for p in out.iterdir() if p.name.startswith(".")]


def test_a_full_disk_leaves_no_file_under_the_final_name(tmp_path, monkeypatch):
    import errno

    fleet_module = load_fleet()

    def full(fd, data):
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    monkeypatch.setattr(fleet_module.os, "write", full)
    target = tmp_path / "r01.xml"
    with pytest.raises(OSError) as failed:
        fleet_module.write_output(target, b"<data/>")
    monkeypatch.undo()
    assert failed.value.errno == errno.ENOSPC
    assert list(tmp_path.iterdir()) == []
    # An earlier document under that name stays whole.
    target.write_bytes(b"<old/>")
    monkeypatch.setattr(fleet_module.os, "write", full)
    with pytest.raises(OSError):
        fleet_module.write_output(target, b"<data/>")
    monkeypatch.undo()
    assert list(tmp_path.iterdir()) == [target]
    assert target.read_bytes() == b"<old/>"
    fleet_module.write_output(target, b"<data/>")
    assert target.read_bytes() == b"<data/>"
