#!/bin/sh
# Generates router-scale inputs (once) and runs the benchmarks. Usage: bench/run.sh BUILD_DIR
set -eu
build=${1:-build-bench}
inputs=$build/bench-inputs
[ -f "$inputs/entries/yang/bench-entries-cfg.yang" ] || "$build/bench/gen_inputs" "$inputs"
"$build/bench/qel_bench" "$inputs"
sh "$(dirname "$0")/tool_bench.sh" "$build"
