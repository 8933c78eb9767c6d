#!/usr/bin/env bash
# bench/fetch_vs_curl.sh BUILD_DIR [REPETITIONS]
# Runs the fetch benchmark of an existing build (it builds nothing) and prints, per document
# size, the median wall time of one fetch by fetchDocument and by curl from the same local
# HTTPS server in the same run, repetitions of the three interleaved at random, and the ratios
# (below 1: fetchDocument is faster). curl is
# measured writing to /dev/null (its least work) and writing to a file (how a user fetches a
# document); fetchDocument holds the body in memory, as the program does.
set -euo pipefail
build=${1:?usage: bench/fetch_vs_curl.sh BUILD_DIR [REPETITIONS]}
repetitions=${2:-5}
bench="$build/bench/fetch_bench"
[ -x "$bench" ] || { echo "no benchmark program at $bench: build the project first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

"$bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
awk -F, '
    # Rows look like: "withCurl/50MB/min_time:2.000/real_time_median",iterations,real_time,cpu_time,ms,...
    /_median"/ {
        name = $1; gsub(/"/, "", name)
        split(name, part, "/")
        tool = part[1]; size = part[2]
        time[tool, size] = $3; unit = $5
        if (!(size in seen)) { seen[size] = 1; order[++count] = size }
    }
    END {
        if (count == 0) { print "the benchmark produced no figures" > "/dev/stderr"; exit 1 }
        printf "%-6s %16s %16s %16s %10s %10s\n", "size", "fetchDocument", "curl >/dev/null", "curl >file", \
               "ratio null", "ratio file"
        for (i = 1; i <= count; ++i) {
            size = order[i]
            own = time["withFetchDocument", size]
            null = time["withCurl", size]; file = time["withCurlToFile", size]
            printf "%-6s %13.1f %-2s %13.1f %-2s %13.1f %-2s %10.2f %10.2f\n", size, own, unit, null, unit, \
                   file, unit, own / null, own / file
        }
    }'
