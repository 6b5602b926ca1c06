#!/bin/sh
# A short tour of the host tool on the bundled model: run by `make demo` as
#   sh examples/demo.sh BUILD_DIR
# Each step prints the command, then what it printed.

build=${1:-build}
QEL="$build/bin/qel"
here=$(dirname "$0")
if [ ! -x "$QEL" ]; then
    echo "demo: $QEL is not built" >&2
    exit 1
fi

qel() { "$QEL" "$@"; }

failed=0
run() {
    printf '\n$ %s\n' "$1"
    eval "$1" || { failed=$((failed + 1)); echo "demo: the step above failed" >&2; }
}

echo "qel on the bundled model in $here (meta/, commands.txt, bin/show-demo)"

echo
echo "== Configuration commands, in each output form"
run 'qel cfg "hostname edge-router-1"'
run 'qel --format rpc cfg "interface GigabitEthernet0/0/0/0 mtu 9000"'
run 'qel --format json cfg "interface GigabitEthernet0/0/0/0 ipv4 address 10.0.0.1 255.255.255.0"'
run 'qel --format compact cfg "router ospf 100 area 0 interface GigabitEthernet0/0/0/0 cost 10"'
run 'qel --format xpath cfg "router ospf 100 router-id 10.255.0.1"'

echo
echo "== A configuration file with indented blocks"
run "cat $here/router.cfg"
run "qel --format json file $here/router.cfg"

echo
echo "== A line that does not convert is named; the rest is still printed"
run "printf 'hostname r1\\nhostnme r2\\n' | qel --format compact file - || echo \"exit status \$?\""

echo
echo "== Checked by libyang against the YANG modules of examples/yang"
run "qel --yang $here/yang --data file $here/router.cfg > /dev/null && echo valid"
run "qel --yang $here/yang --format json file $here/router.cfg > /dev/null && echo valid"

echo
echo "== Several files: one document each, in a folder"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run "qel -o $out file $here/router.cfg - < $here/router.cfg && ls $out"

echo
echo "== A show command: the SysDB paths it reads, with the values it shows"
run 'qel -v show interface GigabitEthernet0/0/0/0'
run 'qel xpaths show ospf neighbor'

echo
echo "== Schema queries"
run 'qel schema "RootOper.Interfaces.Interface(GigabitEthernet0/0/0/0).MTU"'
run 'qel schema "RootCfg.OSPF.ProcessTable.Process(100).AreaTable.Area(0).InterfaceTable.Interface(GigabitEthernet0/0/0/0).Cost"'

if [ "$failed" -ne 0 ]; then
    echo "demo: $failed step(s) failed" >&2
    exit 1
fi
