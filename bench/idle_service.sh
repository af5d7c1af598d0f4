#!/usr/bin/env bash
# The service at rest: started in process mode under a machine root of its own with the
# development configuration (all three collections on), then left for SECONDS with no events.
# Prints its CPU time and voluntary context switches over that time, per thread, from /proc;
# each consumer should wake once per 10-second pass and nothing else should wake at all.
# usage: bench/idle_service.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build}
seconds=${2:-60}
service=$build_dir/bin/norvaknetworktrackingservice
ctl=$build_dir/bin/norvakctl

NORVAK_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/norvak-idle-XXXXXX")
export NORVAK_ROOT
pid=""
cleanup() {
    if [[ -n $pid ]]; then
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$NORVAK_ROOT"
}
trap cleanup EXIT

"$service" -RegServer
"$top/scripts/seed-dev-config" "$ctl"
"$service" > "$NORVAK_ROOT/service.out" 2>&1 &
pid=$!
# Running once the three collections' sessions exist.
for _ in $(seq 100); do
    [[ $("$ctl" trace list 2>/dev/null | grep -c .) -ge 3 ]] && break
    sleep 0.1
done
sleep 1

# Per thread: "tid cpu_ns voluntary_switches". The CPU time comes from schedstat (nanoseconds
# on the CPU), since stat counts in 10 ms ticks, far coarser than a pass.
sample() {
    for task in /proc/"$pid"/task/*; do
        local tid=${task##*/} schedstat
        schedstat=$(< "$task/schedstat") || continue
        echo "$tid ${schedstat%% *} $(awk '/^voluntary_ctxt_switches/ { print $2 }' \
            "$task/status")"
    done
}
sample > "$NORVAK_ROOT/before"
sleep "$seconds"
sample > "$NORVAK_ROOT/after"

awk -v seconds="$seconds" '
    NR == FNR { cpu[$1] = $2; switches[$1] = $3; next }
    {
        dcpu = ($2 - cpu[$1]) / 1e6
        dsw = $3 - switches[$1]
        printf "thread %-8s cpu %8.3f ms  voluntary switches %5d\n", $1, dcpu, dsw
        total_cpu += dcpu; total_sw += dsw
    }
    END {
        printf "over %d s: cpu %.3f ms (%.5f%% of one core), voluntary switches %d (%.2f/s)\n",
            seconds, total_cpu, total_cpu / (seconds * 10), total_sw, total_sw / seconds
    }' "$NORVAK_ROOT/before" "$NORVAK_ROOT/after"
