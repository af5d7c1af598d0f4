#!/usr/bin/env bash
# The service at rest: started in process mode under a machine root of its own with the
# development configuration (all three collections on), then left with no events for RUNS
# windows of SECONDS each. By default the three collections' log files are first filled until
# they wrap, as they are in a service that has run for a few days, and the service is left to
# store what they hold; FILL=0 measures with empty files instead. Prints, for each window, the
# CPU time and voluntary context switches per thread from /proc, then the medians: each consumer
# should wake once per 10-second pass and nothing else should wake at all.
# The events come from etw_pipeline_benchmark's emitter, so the build needs
# -DNORVAK_BENCHMARKS=ON.
# usage: [FILL=0|1] [PIN=CPUS] bench/idle_service.sh [BUILD_DIR] [SECONDS] [RUNS]
#   PIN: a taskset CPU list for the service, such as 14.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
seconds=${2:-60}
runs=${3:-3}
fill=${FILL:-1}
service=$build_dir/bin/norvaknetworktrackingservice
ctl=$build_dir/bin/norvakctl
emitter=$build_dir/bench/etw_pipeline_benchmark
pin=()
[[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")
# Events of each collection written to fill the files: five times what a 10 MB file holds of the
# largest (app domain) events, twice what it holds of the others.
events_per_collection=100000

make_service_root idle
echo "commit $(measured_commit); disk" \
    "$(df --output=fstype "$NORVAK_ROOT" | tail -1); log files $([[ $fill == 1 ]] &&
        echo full || echo empty)"

"$service" -RegServer
"$top/scripts/seed-dev-config" "$ctl"
"${pin[@]}" "$service" > "$NORVAK_ROOT/service.out" 2>&1 &
pid=$!
# Running once the three collections' sessions exist.
for _ in $(seq 100); do
    [[ $("$ctl" trace list 2>/dev/null | grep -c .) -ge 3 ]] && break
    sleep 0.1
done
sleep 1

# The session lines of norvakctl status: "NAME  log file PATH (N bytes)  lost N  not yet stored N".
sessions() { "$ctl" status | grep ' not yet stored '; }

if [[ $fill == 1 ]]; then
    # The emitter waits for nothing: its window ahead of the store, a thousand files, is larger
    # than all it writes, and its shared counts start at zero.
    truncate -s 24 "$NORVAK_ROOT/emitted-counts"
    "$emitter" --emit 0 $((3 * events_per_collection)) 100000
    # A file wrapped when it holds fewer events than were written to it (the dump's first line
    # is the file's header event).
    while read -r _ _ _ file _; do
        held=$(($("$ctl" trace dump "$file" | wc -l) - 1))
        if ((held >= events_per_collection)); then
            echo "$file did not wrap: it holds $held of $events_per_collection events" >&2
            exit 1
        fi
        echo "$file wrapped: it holds $held of $events_per_collection events"
    done < <(sessions)
    # Stored once the passes have taken everything the files hold.
    for _ in $(seq 60); do
        sessions | awk '$NF != 0 { waiting = 1 } END { exit waiting }' && break
        sleep 1
    done
    sessions
    sessions | awk '$NF != 0 { waiting = 1 } END { exit waiting }' ||
        { echo "the service did not store the files' events within 60 s" >&2; exit 1; }
    # The pass that stored them is over before the first window opens.
    sleep 11
else
    # The first upload cycle, at most InitialMaxDelayToStartSec (10 s in the development
    # configuration) after the start, is over before the first window opens.
    sleep 15
fi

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
for run in $(seq "$runs"); do
    sample > "$NORVAK_ROOT/before"
    sleep "$seconds"
    sample > "$NORVAK_ROOT/after"
    echo "window $run:"
    awk -v seconds="$seconds" '
        NR == FNR { cpu[$1] = $2; switches[$1] = $3; next }
        {
            dcpu = ($2 - cpu[$1]) / 1e6
            dsw = $3 - switches[$1]
            printf "  thread %-8s cpu %8.3f ms  voluntary switches %5d\n", $1, dcpu, dsw
            total_cpu += dcpu; total_sw += dsw
        }
        END {
            printf "  over %d s: cpu %.3f ms (%.5f%% of one core), voluntary switches %d (%.2f/s)\n",
                seconds, total_cpu, total_cpu / (seconds * 10), total_sw, total_sw / seconds
        }' "$NORVAK_ROOT/before" "$NORVAK_ROOT/after" | tee -a "$NORVAK_ROOT/windows"
done
# The middle value of a column of the windows' totals.
median() { awk "/^  over/ { print \$$1 }" "$NORVAK_ROOT/windows" | sort -g |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median of $runs windows: cpu $(median 5) ms, voluntary switches $(median 13)"
