#!/bin/sh
# Builds BUILD_DIR (Release, benchmarks on) from a profile: first with
# counters, then the training below writes the profile, then the build from
# it. The training runs the host tool over the generated inputs, as a user
# would, in the forms the library prints; it never runs the timing harness.
# Usage: bench/pgo.sh BUILD_DIR [JOBS]
set -eu
build=${1:-build-bench}
jobs=${2:-$(nproc)}
configure() {
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=ON -DQEL_BUILD_TESTS=OFF -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DQEL_PGO="$1" > /dev/null
}

configure generate
cmake --build "$build" -j "$jobs"
find "$build" -name '*.gcda' -delete

inputs=$build/bench-inputs
[ -f "$inputs/entries/yang/bench-entries-cfg.yang" ] || "$build/bench/gen_inputs" "$inputs"
qel=$build/bin/qel
train() { "$qel" -j 1 -q "$@" > /dev/null; }
for form in --classic --data; do
    for format in xml json compact; do
        train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" $form --format "$format" file "$inputs/config-10k.cfg"
    done
done
train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" --classic file "$inputs/config-100k.cfg"
train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" file "$inputs/config-100k.cfg"
train --meta "$inputs/meta" --commands "$inputs/commands-100k.txt" --classic file "$inputs/spread-100k.cfg"
train --meta "$inputs/meta" --commands "$inputs/commands-100k.txt" --format json file "$inputs/spread-100k.cfg"
train --meta "$inputs/entries/meta" --commands "$inputs/commands-entries.txt" file "$inputs/entries-100k.cfg"
train --meta "$inputs/entries/meta" --commands "$inputs/commands-entries.txt" --classic file "$inputs/entries-100k.cfg"
train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" diff "$inputs/config-10k.cfg" "$inputs/config-100k.cfg"
train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" --format rpc cfg 'bench m0 group0 leaf0 1' 'bench m1 item 2 value v2'
train --meta "$inputs/meta" --commands "$inputs/commands-10k.txt" --format xpath file "$inputs/config-10k.cfg"

configure use
cmake --build "$build" -j "$jobs"
