#!/bin/sh
# Builds the fuzz targets with clang and runs each for SECONDS (default 20),
# growing fuzz/corpus/<name>; a crash leaves its input in fuzz/corpus/<name>
# so that the ordinary replay tests keep it. Usage: fuzz/run.sh [SECONDS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_TESTS=OFF \
  -DQEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug > build-fuzz.configure.log
cmake --build build-fuzz -j "$(nproc)"
status=0
for name in loader path kvtab origami schema commands config show metadata; do
  work=build-fuzz/corpus-$name
  mkdir -p "$work"
  echo "fuzzing $name for ${seconds}s"
  # The show target runs commands that use the fixed capture files of /tmp:
  # it gets a /tmp of its own where the machine allows it. The conversion
  # targets run faster without entropic scheduling.
  wrap=""
  extra=""
  case $name in
  config) extra="-entropic=0" ;;
  show) extra="-entropic=0"; wrap="sh tests/support/private_tmp.sh" ;;
  esac
  if ! ASAN_OPTIONS=detect_leaks=1 $wrap build-fuzz/fuzz/fuzz_$name -max_total_time="$seconds" \
        -artifact_prefix="fuzz/corpus/$name/crash-" -max_len=65536 $extra "$work" "fuzz/corpus/$name" \
        > "build-fuzz/fuzz-$name.log" 2>&1; then
    echo "fuzz_$name found a fault; its input is kept in fuzz/corpus/$name" >&2
    tail -40 "build-fuzz/fuzz-$name.log" >&2
    status=1
  fi
done
exit $status
