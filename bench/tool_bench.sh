#!/bin/sh
# The host tool on a configuration file of 1,000,000 lines, once clean and once
# with every tenth line bad, side by side (best of three rounds, the two in turn): reporting
# the bad lines must cost little; then files of one very long parent line beside
# same-sized controls, and the sections after them. Usage: bench/tool_bench.sh
# BUILD_DIR [lines|parent] (one of the first two sections alone; all by default)
set -eu
build=${1:-build-bench}
section=${2:-all}
qel=$build/bin/qel
[ -x "$qel" ] || { echo "tool_bench.sh: no $qel; build it first (make bench)" >&2; exit 1; }
inputs=$build/bench-inputs
mkdir -p "$inputs"
clean=$inputs/tool-1m.cfg
bad=$inputs/tool-1m-bad.cfg

# Blocks of ten lines: an interface, eight sub-commands and a "!". In the bad
# file the first sub-command of each block is one that no table row matches.
if [ "$section" != parent ] && { [ ! -s "$clean" ] || [ ! -s "$bad" ]; }; then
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

# Seconds of one run of qel on a file ($1), its report (the standard error)
# kept in a file ($2) as a user would keep it.
timed_run() {
    start=$(date +%s.%N)
    "$qel" -j 1 file "$1" > /dev/null 2> "$2" || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

# Three rounds of two files ($1, $3; reports in $2, $4) in turn; sets
# first_time and second_time to the best of each.
best_of_three() {
    first_time=""
    second_time=""
    for round in 1 2 3; do
        took=$(timed_run "$1" "$2")
        if [ -z "$first_time" ] || [ "$(echo "$took < $first_time" | bc)" = 1 ]; then first_time=$took; fi
        took=$(timed_run "$3" "$4")
        if [ -z "$second_time" ] || [ "$(echo "$took < $second_time" | bc)" = 1 ]; then second_time=$took; fi
    done
}

if [ "$section" != parent ]; then
    best_of_three "$clean" "$inputs/tool-1m.err" "$bad" "$inputs/tool-1m-bad.err"
    clean_time=$first_time
    bad_time=$second_time
    # Every bad line once, with its number: line 10*i+2 holds " mtux i".
    checked=$(awk -v file="$bad" '
        /^qel: / { next }
        { expected = sprintf("%s:%d: no command matches:  mtux %d", file, 10 * n + 2, n); n++
          if ($0 != expected) { wrong++; if (!first) first = NR ": " $0 } }
        END { if (n != 100000) wrong++
              if (wrong) printf "WRONG (%d reported; first difference at report line %s)", n, first
              else printf "%d reported, each once with its line number", n }' "$inputs/tool-1m-bad.err")
    printf 'tool: qel file, 1,000,000 lines: clean %.2f s, 10%% bad lines %.2f s (%s), ratio %.2fx\n' \
        "$clean_time" "$bad_time" "$checked" "$(echo "$bad_time / $clean_time" | bc -l)"
fi
[ "$section" = lines ] && exit 0

# Five rounds of two files ($1, $3; reports in $2, $4) in turn; sets first_min,
# first_median, second_min and second_median.
five_rounds() {
    first_times=""
    second_times=""
    for round in 1 2 3 4 5; do
        first_times="$first_times $(timed_run "$1" "$2")"
        second_times="$second_times $(timed_run "$3" "$4")"
    done
    first_min=$(echo $first_times | tr ' ' '\n' | sort -g | head -n 1)
    first_median=$(echo $first_times | tr ' ' '\n' | sort -g | sed -n 3p)
    second_min=$(echo $second_times | tr ' ' '\n' | sort -g | head -n 1)
    second_median=$(echo $second_times | tr ' ' '\n' | sort -g | sed -n 3p)
}

# A 65,000-character parent line with $1 children beside a control of the
# same size made of short blocks (min / median of five rounds, in turn):
# folding should cost in proportion to the file's bytes, however long a
# parent its children are joined to.
wide_parent() {
    wide=$inputs/tool-wide-parent-$1.cfg
    narrow=$inputs/tool-wide-control-$1.cfg
    if [ ! -s "$wide" ] || [ ! -s "$narrow" ]; then
        awk -v wide="$wide" -v narrow="$narrow" -v children="$1" 'BEGIN {
            name = "interface Gi"
            while (length(name) < 65000) name = name "x"
            print name > wide
            size = length(name) + 1
            for (i = 0; i < children; i++) { print " mtu 5" > wide; size += 7 }
            for (made = 0; made < size; made += length(block) + 1) {
                block = sprintf("interface Gi%d\n mtu 5", made)
                print block > narrow
            }
        }'
    fi
    five_rounds "$wide" "$inputs/tool-wide-parent-$1.err" "$narrow" "$inputs/tool-wide-control-$1.err"
    # Every child is reported once, as the parent is.
    reported=$(grep -c ': expanded text too long:  mtu 5$' "$inputs/tool-wide-parent-$1.err" || true)
    if [ "$reported" = "$1" ]; then reported="every child reported"; else reported="WRONG: $reported children reported"; fi
    printf 'tool: qel file, a 65,000-character parent with %s children: %.3f s / %.3f s, same-sized control %.3f s / %.3f s, ratio %.2fx / %.2fx (%s)\n' \
        "$1" "$first_min" "$first_median" "$second_min" "$second_median" \
        "$(echo "$first_min / $second_min" | bc -l)" "$(echo "$first_median / $second_median" | bc -l)" "$reported"
}
wide_parent 20000
wide_parent 100000
[ "$section" = parent ] && exit 0

# qel --yang on 100,000 lines over 1,500 modules against the same run without
# it: five rounds, the two in turn; min and median of each and of the ratio
# of each round's pair.
meta=$inputs/meta
spread=$inputs/spread-100k.cfg
table=$inputs/commands-100k.txt
run_seconds() {
    start=$(date +%s.%N)
    "$qel" --meta "$meta" --commands "$table" "$@" file "$spread" > /dev/null 2>> "$inputs/yang-bench.err" || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
: > "$inputs/yang-bench.err"
plain_times=""
yang_times=""
pair_ratios=""
for round in 1 2 3 4 5; do
    plain=$(run_seconds)
    checked=$(run_seconds --yang "$inputs/yang")
    plain_times="$plain_times $plain"
    yang_times="$yang_times $checked"
    pair_ratios="$pair_ratios $(echo "$checked / $plain" | bc -l)"
done
# "min / median" of five numbers.
min_median() {
    printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f / %.2f", v[1], v[3] }'
}
verdicts=$(grep -c -v '^qel: 1 file' "$inputs/yang-bench.err" || true)
printf 'tool: qel --yang, 100,000 lines over 1,500 modules: %s s, without --yang %s s, round by round %sx (%s other report lines)\n' \
    "$(min_median "$yang_times")" "$(min_median "$plain_times")" "$(min_median "$pair_ratios")" "$verdicts"

# Peak memory of the standard fold of 1,000,000 lines (100,000 list entries)
# beside libyang holding the same document, parsed from its text, with the
# same modules: the entries' module alone, then with the 1,500 others. Five
# rounds, the two in turn; min / median of each in MiB and of each round's
# ratio.
peak_rss=$build/bench/peak_rss
hold_data=$build/bench/hold_data
entries_table=$inputs/commands-entries.txt
entries_config=$inputs/entries-1m.cfg
entries_data=$inputs/entries-1m-data.xml
if [ -x "$hold_data" ]; then
    "$qel" --meta "$inputs/entries/meta" --commands "$entries_table" --data file "$entries_config" \
        > "$entries_data" 2> /dev/null || true
    for model in entries all; do
        if [ "$model" = entries ]; then
            model_meta=$inputs/entries/meta model_yang=$inputs/entries/yang
            what="the entries' module alone"
        else
            model_meta=$inputs/meta model_yang=$inputs/yang
            what="with the 1,500 other modules"
        fi
        qel_peaks="" ly_peaks="" peak_ratios=""
        for round in 1 2 3 4 5; do
            q=$("$peak_rss" /dev/null "$qel" --meta "$model_meta" --commands "$entries_table" file "$entries_config" 2> /dev/null | tail -1)
            l=$("$peak_rss" /dev/null "$hold_data" "$model_yang" "$entries_data" | tail -1)
            qel_peaks="$qel_peaks $(echo "$q / 1024" | bc -l)"
            ly_peaks="$ly_peaks $(echo "$l / 1024" | bc -l)"
            peak_ratios="$peak_ratios $(echo "$q / $l" | bc -l)"
        done
        printf 'memory: qel file, 1,000,000 lines, standard data, %s: peak %s MiB, libyang holding the same document %s MiB, %sx\n' \
            "$what" "$(min_median "$qel_peaks")" "$(min_median "$ly_peaks")" "$(min_median "$peak_ratios")"
    done
fi
