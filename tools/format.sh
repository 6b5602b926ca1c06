#!/bin/sh
# Formats the C and C++ sources with clang-format and the project's
# .clang-format (tuned for clang-format 14).
#
# usage: tools/format.sh [--check | --apply] [FILE...]
#   --apply  rewrite every file that the style changes (the default)
#   --check  change nothing; list the files that the style would change and
#            exit 1 when there are any
# Without FILEs: every tracked *.c, *.cc and *.h file of the repository.
# CLANG_FORMAT names the program to run (default: clang-format-14, else
# clang-format).
set -eu

usage() {
    echo "usage: tools/format.sh [--check | --apply] [FILE...]" >&2
    exit 2
}

mode=apply
case ${1:-} in
--check) mode=check; shift ;;
--apply) shift ;;
-h | --help)
    sed -n '2,11s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
-*) usage ;;
esac
[ "${1:-}" = "--" ] && shift

# Files given on the command line are relative to where the script was run.
here=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${CLANG_FORMAT:-}" ]; then
    format=$CLANG_FORMAT
elif command -v clang-format-14 > /dev/null; then
    format=clang-format-14
elif command -v clang-format > /dev/null; then
    format=clang-format
else
    echo "tools/format.sh: clang-format not found (Debian: apt-get install clang-format-14)" >&2
    exit 2
fi
version=$("$format" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
if [ "$version" != 14 ]; then
    echo "tools/format.sh: $format is version ${version:-unknown}, the style is tuned for 14;" \
        "its results may differ" >&2
fi
# A style file that clang-format cannot read would otherwise show as every
# file changing.
if ! (cd "$root" && "$format" --style=file --dump-config > /dev/null); then
    echo "tools/format.sh: $format cannot read $root/.clang-format" >&2
    exit 2
fi

list=$(mktemp "${TMPDIR:-/tmp}/qel-format.XXXXXX")
changed=$(mktemp "${TMPDIR:-/tmp}/qel-format.XXXXXX")
trap 'rm -f "$list" "$changed"' EXIT

# NUL-separated file names, relative to the repository's root.
if [ $# -gt 0 ]; then
    for file; do
        case $file in
        /*) path=$file ;;
        *) path=$here/$file ;;
        esac
        if [ ! -f "$path" ]; then
            echo "tools/format.sh: no such file: $file" >&2
            exit 2
        fi
        printf '%s\0' "$path"
    done > "$list"
elif git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git -C "$root" ls-files -z -- '*.c' '*.cc' '*.h' > "$list"
else
    (cd "$root" && find . -path ./.git -prune -o -path './build*' -prune -o \
        \( -name '*.c' -o -name '*.cc' -o -name '*.h' \) -type f -print0) > "$list"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
# Each job prints the names of the files the style changes (or would change),
# and "FAILED NAME" for a file clang-format could not format. A file is
# rewritten only when its text changes.
# shellcheck disable=SC2016  # expanded by the job's shell
xargs -0 -r -P "$jobs" -n 16 sh -c '
    mode=$1 format=$2
    shift 2
    out=$(mktemp "${TMPDIR:-/tmp}/qel-format.XXXXXX") || exit 1
    for f; do
        [ -f "$f" ] || continue  # tracked, but deleted in the work tree
        if ! "$format" --style=file "$f" > "$out"; then
            echo "FAILED $f"
        elif ! cmp -s "$out" "$f"; then
            [ "$mode" = apply ] && cat "$out" > "$f"
            echo "$f"
        fi
    done
    rm -f "$out"' sh "$mode" "$format" < "$list" | sed 's|^\./||' | sort > "$changed"

if grep -q '^FAILED ' "$changed"; then
    sed -n 's/^FAILED /tools\/format.sh: clang-format failed on /p' "$changed" >&2
    exit 2
fi
count=$(wc -l < "$changed" | tr -d ' ')
files="$count files"
[ "$count" = 1 ] && files="1 file"
if [ "$mode" = check ]; then
    if [ "$count" -ne 0 ]; then
        cat "$changed"
        echo "tools/format.sh: $files would change; make format (tools/format.sh) formats them" >&2
        exit 1
    fi
else
    cat "$changed"
    echo "tools/format.sh: formatted $files" >&2
fi
