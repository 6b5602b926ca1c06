#!/bin/sh
# Installs the build into a fresh prefix and uses it as a host would: the
# libraries' names and search path, the headers, a C program built through
# pkg-config, one built on the embedding header alone, a CMake program built
# through find_package(qel), and the Python package, all with no
# LD_LIBRARY_PATH.
#
# usage: check_install.sh BUILD SOURCE LIBDIR PYTHON_DIR PYTHON [EXTRA_CFLAGS [PRELOAD]]
# A sanitized build gives the sanitizer flags, and the runtime that the
# uninstrumented interpreter must load first.
set -eu
build=$1 source=$2 libdir=$3 pydir=$4 python=$5 extra_cflags=${6:-} preload=${7:-}
unset LD_LIBRARY_PATH QEL_LIBRARY QEL_CLI_COMMANDS QEL_SCHEMA_HELPER_DATA PYTHONPATH
work=$(mktemp -d "${TMPDIR:-/tmp}/qel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# same WHAT EXPECTED ACTUAL
same() {
    if [ "$2" != "$3" ]; then
        fail "$1: expected [$2], got [$3]"
    fi
}

run_logged() {
    log=$1
    shift
    if ! "$@" > "$log" 2>&1; then
        cat "$log" >&2
        fail "$*"
        return 1
    fi
}

run_logged "$work/install.log" cmake --install "$build" --prefix "$prefix" || exit 1

lib=$prefix/$libdir
# The libraries: versioned names, and libqel.so finds the platform library
# beside itself.
same "libqel.so SONAME" "libqel.so.0" \
    "$(readelf -d "$lib/libqel.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
same "libqel-platform.so SONAME" "libqel-platform.so.0" \
    "$(readelf -d "$lib/libqel-platform.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
same "libqel.so RUNPATH" "\$ORIGIN" \
    "$(readelf -d "$lib/libqel.so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
for name in libqel.so.0 libqel-platform.so.0; do
    [ -e "$lib/$name" ] || fail "$lib/$name is missing"
done

# The headers: qel.h at the top, the embedding header and the platform
# stand-ins below qel/.
same "installed headers" "qel.h qel/ltrace.h qel/qel_embed.h qel/shell_parser.h qel/sysutil.h qel/vem.h" \
    "$(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"

# The C functions give the library's own form by default, the Python package
# standard instance data.
expected="0 /Orvex-ifmgr-cfg:interface-configurations/interface-configuration/mtu"
examples=$prefix/share/qel/examples

# A C program through pkg-config.
export PKG_CONFIG_PATH="$lib/pkgconfig"
if flags=$(pkg-config --cflags --libs qel); then
    # shellcheck disable=SC2086  # the flags are words
    if run_logged "$work/cc.log" cc -std=c11 -Wall -Wextra -Werror $extra_cflags \
            -o "$work/by-pkg-config" "$source/tests/install/consumer/consumer.c" $flags; then
        same "program built through pkg-config" "$expected" "$("$work/by-pkg-config" "$examples" 2>&1)"
        # Every result released with free(), clean under valgrind where it is
        # installed (a sanitized build checks the same through its runtime).
        if [ -z "$extra_cflags" ] && command -v valgrind > /dev/null; then
            run_logged "$work/valgrind.log" valgrind --quiet --error-exitcode=97 --leak-check=full \
                --errors-for-leak-kinds=definite,indirect "$work/by-pkg-config" "$examples"
        fi
    fi
else
    fail "pkg-config --cflags --libs qel"
fi

# A C program that includes the embedding header alone, built with the
# installed include folder only (no libxml2 or platform header on its path).
if includedir=$(pkg-config --variable=includedir qel) && libs=$(pkg-config --libs qel); then
    # shellcheck disable=SC2086  # the flags are words
    if run_logged "$work/embed-cc.log" cc -std=c11 -pedantic -Wall -Wextra -Werror $extra_cflags \
            -I"$includedir" -o "$work/embed" "$source/tests/abi/embed_c_test.c" $libs; then
        same "program built on qel/qel_embed.h alone" "" "$("$work/embed" "$examples" 2>&1)"
    fi
fi

# A CMake program through find_package(qel).
if run_logged "$work/cmake.log" cmake -S "$source/tests/install/consumer" -B "$work/consumer" \
        -DCMAKE_PREFIX_PATH="$prefix" "-DCMAKE_C_FLAGS=$extra_cflags" \
        "-DCMAKE_EXE_LINKER_FLAGS=$extra_cflags" &&
   run_logged "$work/cmake-build.log" cmake --build "$work/consumer"; then
    same "program built through find_package(qel)" "$expected" \
        "$("$work/consumer/consumer" "$examples" 2>&1)"
fi

# The Python package, importable from the prefix alone: it finds the
# installed library, example and programs by itself.
if [ -n "$python" ]; then
    # The source tree's package must not be the one found.
    out=$(cd "$work" && PYTHONPATH="$prefix/$pydir" LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
        "$python" -c '
import qel
print(qel.__file__)
print(qel.library_path())
qel.load()
print(qel.convert_config("interface GigabitEthernet0/0/0/0 mtu 9000", format="xpath").text, end="")
print(qel.xpaths("show interface GigabitEthernet0/0/0/0", standard=False)[0])
' 2>&1) || true
    same "installed Python package" "$prefix/$pydir/qel/__init__.py
$lib/libqel.so
/Orvex-ifmgr-cfg:interface-configurations/interface-configuration[interface-name='GigabitEthernet0/0/0/0']/mtu
/Orvex-ifmgr-oper:interfaces/interface/state" "$out"
fi

# The installed fleet script, on a LocalCluster of one worker, with the
# installed package and library only. Dask's own warnings (a busy machine
# makes it warn of slow scratch folders) are no part of the script's output.
if [ -n "$python" ] && "$python" -c "import distributed" 2>/dev/null; then
    mkdir "$work/fleet-in"
    printf 'hostname r1\nfrobnicate\n' > "$work/fleet-in/r1.cfg"
    out=$(cd "$work" && LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 PYTHONWARNINGS=ignore \
        DASK_LOGGING__DISTRIBUTED=error "$python" \
        "$examples/fleet.py" --workers 1 --format xpath "$work/fleet-in" "$work/fleet-out" 2>&1) || true
    same "installed fleet.py" "r1.cfg:2: no command matches: frobnicate
1 of 1 files converted, 1 unconverted lines in 1 files, on 1 workers (1 model loads)" "$out"
    same "installed fleet.py output" "/Orvex-shellutil-cfg:host-name" "$(cat "$work/fleet-out/r1.txt" 2>&1)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures install checks failed" >&2
    exit 1
fi
echo "install into $prefix: libraries, headers, pkg-config, CMake package and Python package work"
