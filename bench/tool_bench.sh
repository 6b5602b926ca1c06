#!/bin/sh
# The host tool on a configuration file of 1,000,000 lines, once clean and once
# with every tenth line bad, side by side (best of three runs each): reporting
# the bad lines must cost little. Usage: bench/tool_bench.sh BUILD_DIR
set -eu
build=${1:-build-bench}
qel=$build/bin/qel
inputs=$build/bench-inputs
mkdir -p "$inputs"
clean=$inputs/tool-1m.cfg
bad=$inputs/tool-1m-bad.cfg

# Blocks of ten lines: an interface, eight sub-commands and a "!". In the bad
# file the first sub-command of each block is one that no table row matches.
if [ ! -s "$clean" ] || [ ! -s "$bad" ]; then
    awk -v clean="$clean" -v bad="$bad" 'BEGIN {
        for (i = 0; i < 100000; i++) {
            name = sprintf("GigabitEthernet%d/%d/%d/%d", i % 8, int(i / 8) % 8, int(i / 64) % 64, int(i / 4096))
            mtu = " mtu " (1500 + i % 8000)
            desc = " description link-" i
            addr = sprintf(" ipv4 address 10.%d.%d.1 255.255.255.0", int(i / 256) % 256, i % 256)
            block = "interface " name "\n%s\n" desc "\n" addr "\n shutdown\n" mtu "\n" desc "\n" addr "\n" mtu "\n!\n"
            printf block, mtu > clean
            printf block, " mtux " i > bad
        }
    }'
fi

# Seconds of the best of three runs of qel on a file.
best_of_three() {
    best=""
    for run in 1 2 3; do
        start=$(date +%s.%N)
        "$qel" -q -j 1 file "$1" > /dev/null 2> "$inputs/tool-bench.err" || true
        end=$(date +%s.%N)
        took=$(echo "$end - $start" | bc)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best=$took; fi
    done
    echo "$best"
}

reported=$("$qel" -j 1 file "$bad" 2>&1 > /dev/null | grep -c ': no command matches: ' || true)
clean_time=$(best_of_three "$clean")
bad_time=$(best_of_three "$bad")
printf 'tool: qel file, 1,000,000 lines: clean %.2f s, 10%% bad lines %.2f s (%s reported), ratio %.2fx\n' \
    "$clean_time" "$bad_time" "$reported" "$(echo "$bad_time / $clean_time" | bc -l)"
