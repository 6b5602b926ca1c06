"""The Python package over the library: results, reports and errors."""

import errno
import os
import subprocess
import sys
from pathlib import Path

import pytest

import qel

SOURCE = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module", autouse=True)
def example():
    qel.load()
    yield


def test_config_document_and_report():
    result = qel.convert_config(
        "hostname r1\n"
        "interface GigabitEthernet0/0/0/0\n"
        " mtu 9000\n"
        " mtu nine\n"
        "\tshutdown\n"
        "!\n",
        format="compact",
    )
    assert result.text == (
        '{"Orvex-shellutil-cfg:host-name" : "r1",'
        '"Orvex-ifmgr-cfg:interface-configurations" : {"interface-configuration" : '
        '[{"interface-name" : "GigabitEthernet0/0/0/0","mtu" : 9000}]}}'
    )
    assert result.unconverted == [
        (4, " mtu nine", "bad uint32 'nine'"),
        (5, "\tshutdown", "indented with a tab"),
    ]
    assert not result.complete


def test_config_forms():
    command = "interface GigabitEthernet0/0/0/0 mtu 9000"
    starts = {"xml": "<edit-config>\n", "rpc": "<rpc message-id=", "json": "{\n", "compact": "{\""}
    for name, start in starts.items():
        result = qel.convert_config(command, format=name)
        assert result.complete, name
        assert result.text.startswith(start), name
    assert qel.convert_config(command, format="xpath").text == (
        "/Orvex-ifmgr-cfg:interface-configurations"
        "/interface-configuration[interface-name='GigabitEthernet0/0/0/0']/mtu\n"
    )
    # The library's own form keeps its empty key elements.
    classic = qel.convert_config(command, format="compact", standard=False).text
    assert '"interface-name" : [ null ]' in classic
    with pytest.raises(ValueError):
        qel.convert_config(command, format="yaml")
    with pytest.raises(TypeError):
        qel.convert_config(b"hostname a")


def test_config_that_converts_nothing():
    result = qel.convert_config("frobnicate\n\n!\n")
    assert result.text is None
    assert result.unconverted == [(1, "frobnicate", "no command matches")]
    assert qel.convert_config("").text is None


def test_nul_and_long_lines_are_reported_and_passed_over():
    result = qel.convert_config(
        "interface GigabitEthernet0/0/0/0\n mtu\x001\n mtu 9000\n" + "x" * 70000 + "\n", format="xpath"
    )
    assert result.text == (
        "/Orvex-ifmgr-cfg:interface-configurations"
        "/interface-configuration[interface-name='GigabitEthernet0/0/0/0']/mtu\n"
    )
    assert result.unconverted == [
        (2, " mtu\x001", "NUL byte in line"),
        (4, "x" * 65535, "line longer than 65535 characters"),
    ]


def test_show():
    text = qel.convert_show("show interface GigabitEthernet0/0/0/0", format="compact")
    assert text.startswith('{"Orvex-ifmgr-oper:interfaces" : {"interface" : [{"interface-name" : '
                           '"GigabitEthernet0/0/0/0"')
    assert '"mtu" : 9000' in text
    with pytest.raises(qel.Error) as failed:
        qel.convert_show("show interface Gi9")
    assert failed.value.code == qel.ERR_SHOW_FAILED
    assert str(failed.value) == "% Interface Gi9 not found"
    with pytest.raises(qel.Error) as unparsed:
        qel.convert_show("show nothing")
    assert unparsed.value.code == qel.ERR_PARSE


def test_xpaths():
    assert qel.xpaths("show interface GigabitEthernet0/0/0/0", standard=False) == [
        "/Orvex-ifmgr-oper:interfaces/interface/state",
        "/Orvex-ifmgr-oper:interfaces/interface/mtu",
        "/Orvex-ifmgr-oper:interfaces/interface/description",
        "/Orvex-ifmgr-oper:interfaces/interface/speed",
    ]
    assert "SYSDB_LIB_DEBUG_ACCESS" not in os.environ
    with pytest.raises(qel.Error):
        qel.xpaths("hostname r1")


def test_schema_path():
    assert qel.schema_path("RootCfg.OSPF") == "ns: http://orvex.net/ns/yang/Orvex-ospf-cfg\nOrvex-ospf-cfg:ospf/\n"
    with pytest.raises(qel.Error) as partial:
        qel.schema_path("RootCfg.OSPF.Bogus")
    assert partial.value.code == qel.ERR_PARSE
    assert "Orvex-ospf-cfg:ospf/" in str(partial.value)


@pytest.mark.parametrize("call, message", [
    (lambda: qel.convert_show("show interface Gi9\0 extra"), "command holds a NUL character"),
    (lambda: qel.xpaths("show interface\0"), "command holds a NUL character"),
    (lambda: qel.schema_path("RootCfg.OSPF\0.X"), "query holds a NUL character"),
    (lambda: qel.load("/tmp\0/meta", None), "meta holds a NUL character"),
    (lambda: qel.load(str(SOURCE / "examples" / "meta"), "/tmp\0x"), "commands holds a NUL character"),
])
def test_nul_in_a_command_query_or_path_is_refused(call, message):
    # The library would read such a text only up to the NUL, and act on a part.
    with pytest.raises(ValueError, match=message):
        call()
    assert qel.loaded()
    assert qel.convert_config("hostname r1", format="xpath").text == "/Orvex-shellutil-cfg:host-name\n"


def run_python(code):
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "python"))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_errors_before_a_load_and_for_a_bad_folder():
    done = run_python(
        "import qel\n"
        "try:\n"
        "    qel.convert_config('hostname a')\n"
        "except qel.Error as e:\n"
        "    print(hex(e.code), e)\n"
        "try:\n"
        "    qel.load('/nonexistent/meta')\n"
        "except qel.Error as e:\n"
        "    print(e.code, e)\n"
        "print(qel.loaded())\n"
        "try:\n"
        "    qel.convert_config('hostname a')\n"
        "except qel.Error as e:\n"
        "    print(hex(e.code), e)\n"
    )
    assert done.returncode == 0, done.stderr
    # The failed load leaves nothing loaded, and conversions say so.
    assert done.stdout == (
        "0xaaf2a402 no model loaded\n2 No such file or directory: /nonexistent/meta\nFalse\n"
        "0xaaf2a402 no model loaded\n"
    )


def test_a_command_table_that_is_no_regular_file_is_refused(tmp_path):
    # A FIFO would block the load forever, /dev/zero would never end.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    meta = str(SOURCE / "examples" / "meta")
    for table in (str(fifo), "/dev/zero"):
        with pytest.raises(qel.Error) as refused:
            qel.load(meta, table)
        assert refused.value.code == errno.EINVAL
        assert str(refused.value) == f"cannot read the command table {table}: not a regular file"
    assert qel.loaded()


def test_library_from_the_environment():
    done = run_python("import qel; print(qel.library_path())")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == os.environ.get("QEL_LIBRARY", str(SOURCE / "build" / "libqel.so"))
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "python"), QEL_LIBRARY="/nonexistent/libqel.so")
    missing = subprocess.run([sys.executable, "-c", "import qel; qel.load()"], env=env,
                             capture_output=True, text=True, timeout=60)
    assert missing.returncode != 0
    assert "cannot find libqel.so (set QEL_LIBRARY)" in missing.stderr


def test_diff_forms_and_sides():
    old = "hostname r1\ninterface Gi0/1\n mtu 9000\n!\n"
    new = "hostname r1\ninterface Gi0/1\n mtu 1500\n mtux 1\n!\nho\x00st\n"
    result = qel.diff(old, new, format="xpath")
    assert result.text == (
        "+ /Orvex-ifmgr-cfg:interface-configurations"
        "/interface-configuration[interface-name='Gi0/1']/mtu 1500\n"
    )
    assert result.changes == 1
    assert result.old_unconverted == []
    assert result.new_unconverted == [
        (4, " mtux 1", "no command matches"),
        (6, "ho\x00st", "NUL byte in line"),
    ]
    assert not result.complete
    same = qel.diff(old, old, format="json")
    assert same.changes == 0 and same.complete
    assert '"edit" : []' in same.text
    assert 'nc:operation="remove"' in qel.diff(old, "").text
    with pytest.raises(ValueError):
        qel.diff(old, new, format="yaml")


def test_conversions_on_threads_keep_their_own_settings():
    # Threads converting at once, some as standard data and some not, and
    # diffing, each get what a lone call gives.
    from concurrent.futures import ThreadPoolExecutor

    config = "hostname r1\ninterface GigabitEthernet0/0/0/0\n mtu 9000\n!\n"
    other = "hostname r2\ninterface GigabitEthernet0/0/0/0\n mtu 1500\n!\n"
    calls = [
        lambda: qel.convert_config(config, format="compact", standard=True).text,
        lambda: qel.convert_config(config, format="compact", standard=False).text,
        lambda: qel.convert_config(other, format="xml", standard=True).text,
        lambda: qel.diff(config, other, format="xpath").text,
    ]
    alone = [call() for call in calls]
    assert alone[0] != alone[1]
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda i: calls[i % 4](), range(400)))
    assert results == [alone[i % 4] for i in range(400)]


def test_load_needs_a_command_table(tmp_path):
    """A folder given alone finds its table beside it, or load raises."""
    meta = tmp_path / "model" / "meta"
    meta.mkdir(parents=True)
    for f in (SOURCE / "examples" / "meta").iterdir():
        (meta / f.name).write_bytes(f.read_bytes())
    code = (
        "import qel, sys\n"
        "try:\n"
        "    qel.load(sys.argv[1])\n"
        "except qel.Error as e:\n"
        "    print(hex(e.code), e)\n"
        "qel.load(sys.argv[1], sys.argv[2])\n"
        "print(qel.convert_config('hostname r1', format='compact').text, end='')\n"
    )
    env = dict(os.environ, PYTHONPATH=str(SOURCE / "python"))
    env.pop("QEL_CLI_COMMANDS", None)
    table = str(SOURCE / "examples" / "commands.txt")
    done = subprocess.run([sys.executable, "-c", code, str(meta), table], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        f"0xaaf2a401 no command table for {meta}: give load(meta, commands), set "
        "QEL_CLI_COMMANDS, or put commands.txt beside the folder\n"
        '{"Orvex-shellutil-cfg:host-name" : "r1"}'
    )
    (meta.parent / "commands.txt").write_bytes(Path(table).read_bytes())
    beside = subprocess.run(
        [sys.executable, "-c",
         "import qel, sys\nqel.load(sys.argv[1])\n"
         "print(qel.convert_config('hostname r2', format='compact').text, end='')\n", str(meta)],
        env=env, capture_output=True, text=True, timeout=60)
    assert beside.returncode == 0, beside.stderr
    assert beside.stdout == '{"Orvex-shellutil-cfg:host-name" : "r2"}'
