#!/usr/bin/env bash
# On ext4 and tmpfs (or the directories DISKS names), for each number of events of
# etw_pipeline_benchmark:
#  - events per second from four emitter processes through the three collections into the
#    database, as fast as the store takes them, and the rate of SQLite alone storing the same rows
#    in the same batches with statements prepared once, the same durability and the same kept UX
#    row count and pruning (sqlite_batch_anchor_benchmark, the same number of events);
#  - the service side's CPU time per event beside the anchor's: the difference is what
#    everything but SQLite costs.
# Each pipeline run is paired with the anchor run next to it (the two take turns, the pipeline
# first in odd rounds and the anchor first in even ones, so that a drift of the disk's speed
# weighs on both sides alike); the ratio of each pair is printed with the median, minimum and
# maximum of the pairs. A pipeline run that lost events to a wrap of a log file or did not store
# every event exactly once makes the comparison invalid: it is printed and the script exits 1.
# A measurement too noisy to count is printed as such and the script exits 2: when the pair
# ratios of one number of events spread (maximum - minimum) more than MAX_SPREAD, or an anchor
# run is more than ANCHOR_DEVIATION (a share) away from the median of its anchor runs.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: [DISKS="/tmp /dev/shm"] [PIN=CPUS] [MAX_SPREAD=0.10] [ANCHOR_DEVIATION=0.10]
#        [EVENTS="480000 1920000"] bench/compare_etw_pipeline.sh [BUILD_DIR] [ROUNDS]
#   PIN: a taskset CPU list for both programs, such as 8-13.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
rounds=${2:-5}
disks=${DISKS:-/tmp /dev/shm}
sizes=${EVENTS:-480000 1920000}
max_spread=${MAX_SPREAD:-0.10}
anchor_deviation=${ANCHOR_DEVIATION:-0.10}
pin=()
[[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")

work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT
echo "commit $(measured_commit); pairs too noisy beyond a spread of $max_spread" \
    "or an anchor run $anchor_deviation from its median"

# run_one KIND PROGRAM EVENTS ROUND WORK
run_one() {
    local out=$5/$1-$3-$4
    # The collections' controllers write their console lines beside the report.
    TMPDIR=$5 "${pin[@]}" "$build_dir/bench/$2" --benchmark_filter="/(events:)?$3/" \
        --benchmark_out="$out.json" --benchmark_out_format=json > "$out.log" 2>&1 ||
        { cat "$out.log" >&2; exit 1; }
}

compare_on() {
    local work
    work=$(mktemp -d "$1/norvak-pipeline-XXXXXX")
    work_dirs+=("$work")
    echo
    echo "disk: $(df --output=fstype "$work" | tail -1) at $work; $rounds rounds"
    for round in $(seq "$rounds"); do
        for events in $sizes; do
            if ((round % 2)); then
                run_one pipeline etw_pipeline_benchmark "$events" "$round" "$work"
                run_one anchor sqlite_batch_anchor_benchmark "$events" "$round" "$work"
            else
                run_one anchor sqlite_batch_anchor_benchmark "$events" "$round" "$work"
                run_one pipeline etw_pipeline_benchmark "$events" "$round" "$work"
            fi
        done
    done
    report "$work"
}

report() {
python3 - "$1" "$rounds" "$max_spread" "$anchor_deviation" $sizes <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
max_spread, anchor_deviation = float(sys.argv[3]), float(sys.argv[4])
sizes = [int(s) for s in sys.argv[5:]]

def result(kind, events, round_):
    benchmarks = json.load(open("%s/%s-%d-%d.json" % (work, kind, events, round_)))["benchmarks"]
    if len(benchmarks) != 1:
        return None, "%d results for %d events" % (len(benchmarks), events)
    b = benchmarks[0]
    if b.get("error_occurred"):
        return None, "%s: %s" % (b["name"], b.get("error_message", ""))
    if kind == "pipeline" and b["events_lost"] != 0:
        return None, "%s: %d events lost" % (b["name"], b["events_lost"])
    return b, None

invalid, noisy = [], []
print("%-9s %5s %10s %11s %6s %13s %12s %10s %9s %6s" %
      ("events", "round", "events/s", "anchor ev/s", "ratio", "service us/ev", "anchor us/ev",
       "difference", "steady", "stops"))
summaries = []
for events in sizes:
    pairs = []
    for round_ in range(1, rounds + 1):
        pipeline, why = result("pipeline", events, round_)
        if pipeline is None:
            invalid.append("round %d: %s" % (round_, why))
            continue
        anchor, why = result("anchor", events, round_)
        if anchor is None:
            invalid.append("round %d: %s" % (round_, why))
            continue
        pairs.append((round_, pipeline, anchor))
        print("%-9d %5d %10.0f %11.0f %6.3f %13.2f %12.2f %10.2f %9.3f %6.3f" %
              (events, round_, pipeline["items_per_second"], anchor["items_per_second"],
               pipeline["items_per_second"] / anchor["items_per_second"],
               pipeline["service_cpu_us_per_event"], anchor["cpu_us_per_event"],
               pipeline["service_cpu_us_per_event"] - anchor["cpu_us_per_event"],
               pipeline["stored_while_emitting"], pipeline["stop_share"]))
    if not pairs:
        continue
    ratios = [p["items_per_second"] / a["items_per_second"] for _, p, a in pairs]
    anchor_rates = [a["items_per_second"] for _, _, a in pairs]
    anchor_median = statistics.median(anchor_rates)
    summaries.append((events, statistics.median(ratios), min(ratios), max(ratios),
                      statistics.median(p["items_per_second"] for _, p, _ in pairs), anchor_median))
    if max(ratios) - min(ratios) > max_spread:
        noisy.append("%d events: the pair ratios spread %.3f (%.3f to %.3f), beyond %.2f" %
                     (events, max(ratios) - min(ratios), min(ratios), max(ratios), max_spread))
    for (round_, _, _), rate in zip(pairs, anchor_rates):
        if abs(rate / anchor_median - 1) > anchor_deviation:
            noisy.append("%d events, round %d: anchor %.0f events/s is %.0f%% from its median %.0f"
                         % (events, round_, rate, (rate / anchor_median - 1) * 100, anchor_median))
print("pair ratios, median (min to max); median pipeline | anchor events/s:")
for events, median, low, high, rate, anchor_rate in summaries:
    print("  %-9d %.3f (%.3f to %.3f); %.0f | %.0f" % (events, median, low, high, rate, anchor_rate))
for line in invalid:
    print("INVALID " + line)
for line in noisy:
    print("TOO NOISY " + line)
sys.exit(1 if invalid else 2 if noisy else 0)
PY
}

status=0
for disk in $disks; do
    compare_on "$disk" || status=$(( status == 1 ? 1 : $? ))
done
exit "$status"
