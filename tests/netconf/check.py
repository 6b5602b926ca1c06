#!/usr/bin/env python3
"""Checks qel's edit-configs and change sets against a real NETCONF server.

For each pair of configurations OLD and NEW it starts a private netconfd
(yuma123) with the model's YANG modules, pushes `qel file OLD` as an
edit-config, commits it, pushes `qel diff --data OLD NEW` as the content of an
edit-config with the default operation merge, commits that, reads the running
datastore back and compares it, ignoring sibling order, with `qel file NEW`.
It also checks that the diff holds no more elements than the smallest change
between the two documents.

Without OLD and NEW it builds pairs from the bundled examples/router.cfg.
Run it by hand, as root (netconfd is started in a mount namespace of its own so
that its ~/.yuma files stay in a temporary folder):

    tests/netconf/check.py                     # the bundled model's pairs
    tests/netconf/check.py --meta M --commands C --yang Y OLD NEW

It needs Debian's netconfd package (netconfd and netconf-subsystem).
"""

import argparse
import copy
import os
import pwd
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
EOM = b"]]>]]>"
PORT = "830"
TIMEOUT = 60


class Failure(Exception):
    pass


# ---------------------------------------------------------------- the server

class Server:
    """A netconfd of our own: its own socket, log and ~/.yuma folder."""

    def __init__(self, workdir, yang_dirs, modules, target):
        self.dir = workdir
        self.sock = os.path.join(workdir, "ncxserver.sock")
        self.log = os.path.join(workdir, "netconfd.log")
        dot_yuma = os.path.join(workdir, "dot-yuma")
        os.makedirs(dot_yuma, exist_ok=True)
        modpath = ":".join(yang_dirs + ["/usr/share/yuma/modules"])
        args = ["netconfd", "--ncxserver-sockname=" + self.sock,
                "--modpath=" + modpath, "--no-startup",
                "--target=" + target, "--superuser=" + pwd.getpwuid(os.getuid()).pw_name,
                "--log=" + self.log, "--log-level=info"]
        args += ["--module=" + m for m in modules]
        # netconfd writes its transaction id and startup file to ~/.yuma whatever
        # it is told; a private mount namespace puts our own folder there.
        home_yuma = os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".yuma")
        if os.getuid() == 0 and shutil.which("unshare") and os.path.isdir(home_yuma):
            cmd = ["unshare", "-m", "sh", "-c",
                   'mount --bind "$0" "$1" && shift && exec "$@"',
                   dot_yuma, home_yuma] + args
        else:
            print("warning: netconfd will write to " + home_yuma, file=sys.stderr)
            cmd = args
        if os.path.exists(self.sock):
            os.unlink(self.sock)
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        for _ in range(100):
            if os.path.exists(self.sock):
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise Failure("netconfd did not start; see " + self.log)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Session:
    """One NETCONF session over netconf-subsystem, base 1.0 or 1.1 framing."""

    def __init__(self, server, base):
        env = dict(os.environ, SSH_CONNECTION="127.0.0.1 50000 127.0.0.1 " + PORT,
                   USER=pwd.getpwuid(os.getuid()).pw_name)
        self.proc = subprocess.Popen(
            ["netconf-subsystem", "--ncxserver-sockname=%s@%s" % (PORT, server.sock)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.buf = b""
        self.chunked = False
        self.next_id = 1
        hello = self._read()
        caps = ["urn:ietf:params:netconf:base:1.0"]
        if base == "1.1":
            caps.append("urn:ietf:params:netconf:base:1.1")
        self._write('<?xml version="1.0" encoding="UTF-8"?><hello xmlns="%s"><capabilities>%s'
                    '</capabilities></hello>' % (NC, "".join(
                        "<capability>%s</capability>" % c for c in caps)))
        self.chunked = base == "1.1" and "urn:ietf:params:netconf:base:1.1" in hello
        self.capabilities = hello

    def _fill(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        if not ready:
            raise Failure("no answer from the server in %d seconds" % TIMEOUT)
        data = os.read(self.proc.stdout.fileno(), 65536)
        if not data:
            raise Failure("the server closed the session: " + self.buf.decode(errors="replace"))
        self.buf += data

    def _read(self):
        if not self.chunked:
            while EOM not in self.buf:
                self._fill()
            msg, self.buf = self.buf.split(EOM, 1)
            return msg.decode()
        msg = b""
        while True:
            while not re.match(rb"\s*\n#(#\n|\d+\n)", self.buf):
                self._fill()
            head = re.match(rb"\s*\n#(#\n|\d+\n)", self.buf)
            self.buf = self.buf[head.end():]
            if head.group(1) == b"#\n":
                return msg.decode()
            size = int(head.group(1))
            while len(self.buf) < size:
                self._fill()
            msg, self.buf = msg + self.buf[:size], self.buf[size:]

    def _write(self, text):
        data = text.encode()
        if self.chunked:
            data = b"\n#%d\n%s\n##\n" % (len(data), data)
        else:
            data += EOM
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def rpc(self, body):
        """Sends one operation; returns the reply's text, raising on an rpc-error."""
        mid = str(self.next_id)
        self.next_id += 1
        self._write('<rpc message-id="%s" xmlns="%s">%s</rpc>' % (mid, NC, body))
        reply = self._read()
        root = ET.fromstring(reply)
        if root.get("message-id") != mid:
            raise Failure("reply to message %s instead of %s" % (root.get("message-id"), mid))
        if root.find("{%s}rpc-error" % NC) is not None:
            raise Failure(reply)
        return reply

    def close(self):
        try:
            self.rpc("<close-session/>")
        except Failure:
            pass
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


# ------------------------------------------------------------ qel's documents

class Qel:
    def __init__(self, binary, meta, commands):
        self.base = [binary]
        if meta:
            self.base += ["--meta", meta]
        if commands:
            self.base += ["--commands", commands]
        self.reported = set()

    def run(self, *args):
        res = subprocess.run(self.base + list(args), capture_output=True, text=True)
        if res.returncode not in (0, 1):
            raise Failure("qel %s: exit %d: %s" % (" ".join(args), res.returncode, res.stderr))
        # Lines that do not convert are not part of the check, but are worth
        # seeing; each is shown once.
        for line in res.stderr.splitlines():
            if res.returncode == 1 and line not in self.reported and not line.startswith("qel: "):
                self.reported.add(line)
                print("qel: " + line, file=sys.stderr)
        return res.stdout


def parse_forest(text):
    """Parses XML elements that sit side by side (instance data) into a list of
    (namespace, name, text, children) trees. Identityref values written as
    PREFIX:NAME become {NAMESPACE}NAME, so that the prefix a writer chose does
    not count."""
    events = ET.XMLPullParser(events=("start-ns", "start", "end"))
    events.feed("<forest>" + text + "</forest>")
    events.close()
    stack, scopes, pending = [[]], [{}], {}
    for kind, item in events.read_events():
        if kind == "start-ns":
            pending[item[0]] = item[1]
        elif kind == "start":
            scope = dict(scopes[-1])
            scope.update(pending)
            pending = {}
            scopes.append(scope)
            stack.append([])
        else:
            scope = scopes.pop()
            children = stack.pop()
            value = (item.text or "").strip() if not children else ""
            m = re.fullmatch(r"([A-Za-z_][\w.-]*):([A-Za-z_][\w.-]*)", value)
            if m and m.group(1) in scope:
                value = "{%s}%s" % (scope[m.group(1)], m.group(2))
            ns, name = item.tag[1:].split("}", 1) if item.tag.startswith("{") else ("", item.tag)
            op = item.get("{%s}operation" % NC)
            stack[-1].append((ns, name, value, children, op))
    return stack[0][0][3]


def canonical(nodes):
    """An order-free text of a forest: children sorted at every level."""
    return sorted("<%s %s>%s[%s]" % (n[0], n[1], n[2], ",".join(canonical(n[3])))
                  for n in nodes)


def show(nodes, depth=0):
    out = []
    for ns, name, value, children, op in sorted(nodes, key=lambda n: canonical([n])):
        out.append("%s%s%s%s" % ("  " * depth, name, " = " + value if value else "",
                                 " (%s)" % op if op else ""))
        out += show(children, depth + 1)
    return out


def schema_facts(qel, files):
    """List keys and leaf-lists by the path of node names, from qel's XPaths."""
    keys, leaf_lists = {}, set()
    for f in files:
        for line in qel.run("--format", "xpath", "file", f).splitlines():
            path = ()
            for step in re.findall(r"/([^/\[]+)((?:\[(?:[^\]']|'[^']*')*\])*)", line):
                path += (step[0].split(":")[-1],)
                preds = re.findall(r"\[([^=\]]+)=", step[1])
                if preds == ["."]:
                    leaf_lists.add(path)
                elif preds:
                    keys[path] = preds
    return keys, leaf_lists


def identity(node, path, keys, leaf_lists):
    ns, name, value, children, _ = node
    if path in leaf_lists:
        return (ns, name, value)
    if path in keys:
        by_name = {c[1]: c[2] for c in children}
        return (ns, name) + tuple(by_name.get(k) for k in keys[path])
    return (ns, name)


def without_removals(nodes):
    """What a document leaves in a datastore: a `no` line's element goes."""
    return [(ns, name, value, without_removals(children), None)
            for ns, name, value, children, op in nodes if op != "remove"]


def size(nodes):
    return sum(1 + size(n[3]) for n in nodes)


def minimal_change(old, new, keys, leaf_lists, path=()):
    """The number of elements of the smallest edit-config that turns old into
    new: removals with their keys, additions whole, a changed entry with its
    keys and only what changed below it."""
    def index(nodes):
        return {identity(n, path + (n[1],), keys, leaf_lists): n for n in nodes}
    o, n = index(old), index(new)
    count = 0
    for ident, node in o.items():
        p = path + (node[1],)
        if ident not in n:
            count += 1 + (len(keys[p]) if p in keys else 0)
    for ident, node in n.items():
        p = path + (node[1],)
        if ident not in o:
            count += 1 + size(node[3])
        elif node[3] or o[ident][3]:
            below = minimal_change(o[ident][3], node[3], keys, leaf_lists, p)
            if below:
                count += 1 + below + (len(keys[p]) if p in keys else 0)
        elif node[2] != o[ident][2]:
            count += 1
    return count


# ------------------------------------------------------------------ the pairs

def example_pairs(workdir):
    """OLD/NEW pairs cut from the bundled router.cfg: the kinds of change a
    real changed copy of a configuration holds."""
    with open(os.path.join(ROOT, "examples", "router.cfg")) as f:
        base = f.read()

    def edit(text, *changes):
        for old, new in changes:
            if old not in text:
                raise Failure("example pair: %r not in router.cfg" % old)
            text = text.replace(old, new, 1)
        return text

    gi2 = ("interface GigabitEthernet0/0/0/2\n description \"access <lab> & 'test'\"\n"
           " mtu 1500\n ipv4 address 192.168.1.1 255.255.255.0\n!\n")
    gi3 = "interface GigabitEthernet0/0/0/3\n description spare\n mtu 9216\n speed 100\n!\n"
    ospf = base[base.index("router ospf"):base.index("router static")]
    cases = {
        "interfaces-removed-added": [(gi2, gi3)],
        "leaves-removed": [(' description "uplink to core"\n', ""), (" shutdown\n", ""),
                           (" router-id 10.255.0.1\n", "")],
        "containers-removed": [(" ipv4 address 10.0.0.1 255.255.255.0\n", ""),
                               (" speed 1000\n", ""), (ospf, "")],
        "leaf-list-values-removed": [(" label uplink\n", ""),
                                     (" switchport trunk vlan 10\n", "")],
        "values-changed": [("hostname edge-router-1", "hostname edge-router-2"),
                           (" mtu 9000\n", " mtu 9216\n"), ("   cost 10\n", "   cost 20\n"),
                           (" enabled False\n", " enabled true\n"),
                           ("Orvex-if-types:qinq", "dot1q"),
                           ("next-hop 2 192.168.1.254", "next-hop 2 192.168.1.253")],
        "entries-removed-added": [
            ("vlan GigabitEthernet0/0/0/2 200\n enabled False\n"
             " encapsulation Orvex-if-types:qinq\n!\n", ""),
            (" next-hop 1 10.0.0.2\n", ""),
            ("  interface GigabitEthernet0/0/0/1\n   passive\n  !\n",
             "  interface GigabitEthernet0/0/0/2\n   cost 5\n  !\n"),
            (" switchport trunk vlan 100..200\n", " switchport trunk vlan 300\n"),
            (" label uplink\n", " label core\n")],
        "no-lines": [("router static", "no interface GigabitEthernet0/0/0/1 mtu 1514\n"
                      "no interface GigabitEthernet0/0/0/1 switchport trunk vlan 10\n"
                      "no vlan GigabitEthernet0/0/0/2 200\n!\n"
                      "no vlan GigabitEthernet0/0/0/2 100 label uplink\n"
                      "interface GigabitEthernet0/0/0/0\n no description whatever\n!\n"
                      "router static")],
        "unchanged": [],
    }
    # Whole top-level containers and a top-level leaf go, or come from nothing.
    rest = base[base.index("interface GigabitEthernet0/0/0/0"):]
    cases["top-level-removed"] = [("hostname edge-router-1\n", ""), (rest, "")]
    cases["leaf-lists-emptied"] = [(" label customer-a\n label uplink\n label customer-a\n", ""),
                                   (" switchport trunk vlan 10\n switchport trunk vlan 100..200\n",
                                    "")]
    cases["everything"] = [c for name in ("interfaces-removed-added", "leaves-removed",
                                          "leaf-list-values-removed", "values-changed")
                           for c in cases[name]] + [(" speed 1000\n", "")]
    texts = [(name, base, edit(base, *changes)) for name, changes in cases.items()]
    texts.append(("real-size",) + real_size_pair())
    texts.append(("from-nothing", "hostname edge-router-1\n", base))
    # A no line in OLD: what it names is not in the datastore, and NEW brings it back.
    texts.append(("no-line-in-old", base + "no vlan GigabitEthernet0/0/0/2 200\n"
                  "no interface GigabitEthernet0/0/0/0 description old\n", base))
    pairs = []
    for name, old_text, new_text in texts:
        old = os.path.join(workdir, name + ".old.cfg")
        new = os.path.join(workdir, name + ".new.cfg")
        with open(old, "w") as f:
            f.write(old_text)
        with open(new, "w") as f:
            f.write(new_text)
        pairs.append((name, old, new))
    return pairs


def render(cfg):
    """CLI text of a configuration held as plain dictionaries."""
    out = ["hostname " + cfg["hostname"], "!"]
    for name, i in cfg["interfaces"].items():
        out.append("interface " + name)
        if "desc" in i:
            out.append(' description "%s"' % i["desc"])
        for key, line in (("mtu", " mtu %s"), ("speed", " speed %s"),
                          ("access", " switchport access vlan %s")):
            if key in i:
                out.append(line % i[key])
        if i.get("shutdown"):
            out.append(" shutdown")
        if "ipv4" in i:
            out.append(" ipv4 address %s %s" % i["ipv4"])
        out += [" switchport trunk vlan " + v for v in i.get("trunk", [])]
        out.append("!")
    for (name, vid), v in cfg["vlans"].items():
        out.append("vlan %s %d" % (name, vid))
        for key in ("enabled", "encapsulation"):
            if key in v:
                out.append(" %s %s" % (key, v[key]))
        out += [" label " + label for label in v.get("labels", [])]
        out.append("!")
    for proc, o in cfg["ospf"].items():
        out += ["router ospf " + proc, " router-id " + o["rid"]]
        for area, ifs in o["areas"].items():
            out.append(" area %d" % area)
            for name, setting in ifs.items():
                out += ["  interface " + name, "   " + setting, "  !"]
            out.append(" !")
        out.append("!")
    for prefix, hops in cfg["static"].items():
        out.append("router static " + prefix)
        out += [" next-hop %d %s" % hop for hop in hops.items()]
        out.append("!")
    return "\n".join(out) + "\n"


def real_size_pair(seed=23):
    """A configuration of about 2,000 lines and a changed copy: interfaces
    removed and added, leaves, containers and leaf-list values removed, values
    changed, list entries removed and added."""
    rnd = random.Random(seed)
    ifname = "GigabitEthernet0/0/%d/%d".__mod__

    def interface(n):
        i = {"mtu": rnd.choice([1500, 1514, 9000, 9216])}
        if rnd.random() < 0.8:
            i["desc"] = rnd.choice(["uplink %d" % n, "access <lab%d> & 'test'" % n,
                                    "to core %d" % n])
        if rnd.random() < 0.2:
            i["shutdown"] = True
        if rnd.random() < 0.6:
            i["ipv4"] = ("10.%d.%d.1" % (n // 256, n % 256), "255.255.255.0")
        if rnd.random() < 0.5:
            i["speed"] = rnd.choice([100, 1000, 10000])
        if rnd.random() < 0.3:
            i["access"] = rnd.randint(2, 4094)
        if rnd.random() < 0.4:
            i["trunk"] = sorted({str(rnd.randint(2, 99)) for _ in range(3)}) + ["100..200"]
        return i

    cfg = {"hostname": "edge-router-1",
           "interfaces": {ifname((n // 48, n % 48)): interface(n) for n in range(130)},
           "vlans": {}, "ospf": {}, "static": {}}
    names = list(cfg["interfaces"])
    for n in range(150):
        v = {"enabled": rnd.choice(["true", "False"]),
             "encapsulation": rnd.choice(["dot1q", "Orvex-if-types:qinq"])}
        if rnd.random() < 0.7:
            v["labels"] = sorted({"customer-%s" % rnd.choice("abcdefgh") for _ in range(2)})
        cfg["vlans"][(names[n % 40], 100 + n)] = v
    cfg["ospf"]["100"] = {"rid": "10.255.0.1", "areas": {
        area: {names[area * 20 + k]: rnd.choice(["cost %d" % rnd.randint(1, 100), "passive"])
               for k in range(20)} for area in range(3)}}
    for n in range(60):
        cfg["static"]["172.%d.%d.0/24" % (16 + n // 256, n % 256)] = {
            k: "10.0.%d.%d" % (n, k) for k in range(1, rnd.randint(2, 3))}

    new = copy.deepcopy(cfg)
    ifs = new["interfaces"]
    for name in rnd.sample(names, 10):
        del ifs[name]
    for n in range(130, 138):
        ifs[ifname((n // 48, n % 48))] = interface(n)
    left = [n for n in names if n in ifs]
    for name in rnd.sample(left, 40):
        i = ifs[name]
        key = rnd.choice(["desc", "shutdown", "ipv4", "speed", "access", "trunk", "mtu-change",
                          "desc-change", "trunk-value"])
        if key == "mtu-change":
            i["mtu"] += 4
        elif key == "desc-change":
            i["desc"] = "changed " + i.get("desc", "")
        elif key == "trunk-value" and i.get("trunk"):
            i["trunk"] = i["trunk"][1:]
        else:
            i.pop(key, None)
    vlans = new["vlans"]
    for key in rnd.sample(list(vlans), 12):
        del vlans[key]
    for n in range(150, 155):
        vlans[(names[n % 40 + 40], 100 + n)] = {"enabled": "true"}
    for key in rnd.sample(list(vlans), 25):
        v = vlans[key]
        change = rnd.choice(["enabled", "encapsulation", "labels"])
        if change == "enabled":
            v["enabled"] = "true" if v.get("enabled") == "False" else "False"
        elif change == "encapsulation":
            v["encapsulation"] = "dot1q" if "qinq" in v.get("encapsulation", "") else \
                "Orvex-if-types:qinq"
        elif v.get("labels"):
            v["labels"] = v["labels"][:-1]
    ospf = new["ospf"]["100"]
    ospf["rid"] = "10.255.0.2"
    del ospf["areas"][2]
    for name in list(ospf["areas"][1])[:5]:
        ospf["areas"][1][name] = "cost 77"
    static = new["static"]
    for prefix in rnd.sample(list(static), 6):
        del static[prefix]
    for prefix in rnd.sample(list(static), 6):
        static[prefix][1] = "192.0.2.%d" % rnd.randint(1, 254)
        static[prefix].pop(2, None)
    static["198.51.100.0/24"] = {1: "10.9.9.9"}
    return render(cfg), render(new)


# ------------------------------------------------------------------- checking

# netconfd (2.13) stops answering some edit-configs whose <config> holds a
# top-level leaf: one followed by any text or by nothing but its container
# siblings (a lone host-name, pretty-printed, or one after a container). The
# same data with the top-level leaves first and no text between elements it
# takes, so that is what it is sent unless --keep-layout is given.
BETWEEN_ELEMENTS = re.compile(r">\s*\n\s*<")
TAG = re.compile(r"<(/?)[^>]*?(/?)>")


def top_level_leaves_first(edit):
    edit = BETWEEN_ELEMENTS.sub("><", edit.strip())
    start, end = edit.find("<config>"), edit.rfind("</config>")
    if start < 0 or end < 0:
        return edit
    start += len("<config>")
    leaves, rest, depth, begin, nested = [], [], 0, start, False
    for tag in TAG.finditer(edit, start, end):
        if tag.group(0).startswith("<!--"):
            continue
        if tag.group(1):
            depth -= 1
        else:
            nested = nested or depth > 0
            depth += 0 if tag.group(2) else 1
        if depth == 0:
            (rest if nested else leaves).append(edit[begin:tag.end()])
            begin, nested = tag.end(), False
    return edit[:start] + "".join(leaves + rest) + edit[end:]


def apply_edits(folder, args, modules, namespaces, edits):
    """Starts a server, sends each (what, edit-config) in turn, committing
    after each, and returns the running datastore's data of our modules."""
    server = Server(folder, args.yang, modules, args.target)
    try:
        session = Session(server, args.base)
        for what, edit in edits:
            try:
                session.rpc(edit if args.keep_layout else top_level_leaves_first(edit))
                if args.target == "candidate":
                    session.rpc("<commit/>")
            except Failure as e:
                raise Failure("netconfd did not take %s:\n%s" % (what, e))
        reply = session.rpc("<get-config><source><running/></source></get-config>")
        session.close()
    finally:
        server.stop()
    # Parsed from the reply's own text: its xmlns declarations give the
    # prefixes of identityref values.
    reply = parse_forest(re.sub(r"^<\?xml[^>]*\?>", "", reply))
    data = [n for n in reply[0][3] if n[:2] == (NC, "data")][0]
    return [n for n in data[3] if n[0] in namespaces]


def compare(held, want, what):
    if canonical(held) == canonical(want):
        return []
    return ["read back after %s:\n  %s\nqel file NEW:\n  %s"
            % (what, "\n  ".join(show(held)), "\n  ".join(show(want)))]


def check_pair(name, old, new, args, qel, modules, namespaces, workdir):
    folder = os.path.join(workdir, name + ".server")
    # OLD goes in qel's own edit-config, the diff as the content of ours.
    old_edit = ("qel file OLD", qel.run("--target", args.target, "file", old))
    diff = qel.run("--data", "diff", old, new)
    held = apply_edits(folder, args, modules, namespaces, [old_edit, (
        "qel diff --data OLD NEW",
        "<edit-config><target><%s/></target><config>%s</config></edit-config>"
        % (args.target, diff))])
    new_doc = qel.run("--data", "file", new)
    want = without_removals(parse_forest(new_doc))
    problems = compare(held, want, "the diff")
    # NEW's own no lines, sent as they convert, must remove what they name.
    if 'nc:operation="remove"' in new_doc:
        held = apply_edits(folder + "2", args, modules, namespaces, [
            old_edit, ("qel file NEW", qel.run("--target", args.target, "file", new))])
        problems += compare(held, want, "qel file NEW")
    keys, leaf_lists = schema_facts(qel, [old, new])
    smallest = minimal_change(parse_forest(qel.run("--data", "file", old)), want,
                              keys, leaf_lists)
    sent = size(parse_forest(diff))
    if sent > smallest:
        problems.append("the diff has %d elements, the smallest change %d" % (sent, smallest))
    if problems:
        raise Failure("\n".join(problems))
    return sent, smallest


LOOSE_LEAFREF = re.compile(
    r"type\s+leafref\s*\{(?=[^{}]*require-instance\s+false)[^{}]*\}")


def loosen_leafrefs(yang_dirs, workdir):
    """netconfd (2.13) demands an instance for every leafref, also one whose
    module says require-instance false. Such a leafref checks nothing more
    than its value's text, so netconfd gets copies of the modules where it is
    a string; every other module is used as it is."""
    out = os.path.join(workdir, "yang")
    os.makedirs(out)
    changed = []
    for d in yang_dirs:
        for f in os.listdir(d):
            if not f.endswith(".yang"):
                continue
            with open(os.path.join(d, f)) as src:
                text = src.read()
            loose, n = LOOSE_LEAFREF.subn("type string;", text)
            if n:
                changed.append("%s (%d)" % (f, n))
            with open(os.path.join(out, f), "w") as dst:
                dst.write(loose)
    return [out], changed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--qel", default=os.path.join(ROOT, "build", "bin", "qel"),
                    help="the qel tool (default build/bin/qel)")
    ap.add_argument("--meta", help="metadata folder (default: qel's bundled model)")
    ap.add_argument("--commands", help="command table (default: qel's bundled one)")
    ap.add_argument("--yang", action="append",
                    help="folder of the YANG modules (may repeat; default examples/yang)")
    ap.add_argument("--module", action="append",
                    help="module to load (may repeat; default every module of the folders)")
    ap.add_argument("--target", choices=("candidate", "running"), default="candidate",
                    help="the datastore the edits go to (default candidate, then commit)")
    ap.add_argument("--base", choices=("1.0", "1.1"), default="1.1",
                    help="the NETCONF framing to offer (default 1.1)")
    ap.add_argument("--strict-leafrefs", action="store_true",
                    help="give netconfd the modules as they are, also leafrefs with "
                         "require-instance false (which netconfd 2.13 refuses to leave unset)")
    ap.add_argument("--keep-layout", action="store_true",
                    help="send the edit-configs as qel prints them (netconfd 2.13 stops "
                         "answering some that hold a top-level leaf)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder and its logs")
    ap.add_argument("pair", nargs="*", metavar="OLD NEW")
    args = ap.parse_args()
    if len(args.pair) % 2:
        ap.error("configurations come in pairs: OLD NEW")
    args.yang = [os.path.abspath(d) for d in (args.yang or [os.path.join(ROOT, "examples", "yang")])]
    for tool in ("netconfd", "netconf-subsystem"):
        if not shutil.which(tool):
            sys.exit("check.py: %s not found (Debian package netconfd)" % tool)
    modules = args.module or sorted(
        f[:-5] for d in args.yang for f in os.listdir(d) if f.endswith(".yang"))
    meta = args.meta or os.path.join(ROOT, "examples", "meta")
    namespaces = {ET.parse(os.path.join(meta, f)).getroot().get("ns")
                  for f in os.listdir(meta) if f.endswith(".xml")}
    qel = Qel(args.qel, args.meta, args.commands)

    workdir = tempfile.mkdtemp(prefix="qel-netconf-")
    if not args.strict_leafrefs:
        args.yang, changed = loosen_leafrefs(args.yang, workdir)
        if changed:
            print("netconfd gets leafrefs without require-instance as strings: " +
                  ", ".join(changed))
    if args.pair:
        pairs = [("pair%d" % (i // 2 + 1), os.path.abspath(args.pair[i]),
                  os.path.abspath(args.pair[i + 1])) for i in range(0, len(args.pair), 2)]
    else:
        pairs = example_pairs(workdir)
    failed = 0
    for name, old, new in pairs:
        try:
            sent, smallest = check_pair(name, old, new, args, qel, modules, namespaces, workdir)
            print("ok    %-26s diff of %d elements, smallest change %d"
                  % (name, sent, smallest))
        except Failure as e:
            failed += 1
            print("FAIL  %s (%s %s)\n%s" % (name, old, new, e))
    if args.keep or failed:
        print("work folder: " + workdir)
    else:
        shutil.rmtree(workdir)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
