#!/usr/bin/env bash
# On ext4 and tmpfs (or the directories DISKS names), beside each other for each run of
# etw_pipeline_benchmark:
#  - events per second from four emitter processes through the three collections into the
#    database, as fast as the store takes them, and the rate of SQLite alone storing the same rows
#    in the same batches with statements prepared once, the same durability and the same kept UX
#    row count and pruning (sqlite_batch_anchor_benchmark, the same number of events);
#  - the service side's CPU time per event beside the anchor's: the difference is what
#    everything but SQLite costs.
# Each figure is the median of RUNS runs, the two programs taking turns; the ratio is that of the
# medians. A pipeline run that lost events to a wrap of a log file or did not store every event
# exactly once makes the comparison invalid: it is printed and the script fails.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: [DISKS="/tmp /dev/shm"] [PIN=CPUS] bench/compare_etw_pipeline.sh [BUILD_DIR] [RUNS]
#   PIN: a taskset CPU list for both programs, such as 8-13.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
runs=${2:-3}
disks=${DISKS:-/tmp /dev/shm}
pin=()
[[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")

work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT
echo "commit $(measured_commit)"

compare_on() {
    local work
    work=$(mktemp -d "$1/norvak-pipeline-XXXXXX")
    work_dirs+=("$work")
    echo
    echo "disk: $(df --output=fstype "$work" | tail -1) at $work; $runs runs"
    for run in $(seq "$runs"); do
        # The collections' controllers write their console lines beside the report.
        TMPDIR=$work "${pin[@]}" "$build_dir/bench/etw_pipeline_benchmark" \
            --benchmark_out="$work/pipeline$run.json" --benchmark_out_format=json \
            > "$work/pipeline$run.log" 2>&1 || { cat "$work/pipeline$run.log" >&2; return 1; }
        TMPDIR=$work "${pin[@]}" "$build_dir/bench/sqlite_batch_anchor_benchmark" \
            --benchmark_out="$work/anchor$run.json" --benchmark_out_format=json \
            > "$work/anchor$run.log" 2>&1 || { cat "$work/anchor$run.log" >&2; return 1; }
    done
    report "$work"
}

report() {
python3 - "$1" "$runs" <<'PY'
import json, re, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])

def results(kind):
    for run in range(1, runs + 1):
        yield json.load(open("%s/%s%d.json" % (work, kind, run)))["benchmarks"]

def events_of(name):
    return int(re.search(r"/(?:events:)?(\d+)/", name).group(1))

invalid = False
pipeline, anchor = {}, {}
for benchmarks in results("pipeline"):
    for b in benchmarks:
        if b.get("error_occurred"):
            print("INVALID %s: %s" % (b["name"], b.get("error_message", "")))
            invalid = True
            continue
        pipeline.setdefault(b["name"], []).append(b)
for benchmarks in results("anchor"):
    for b in benchmarks:
        if b.get("error_occurred"):
            print("INVALID %s: %s" % (b["name"], b.get("error_message", "")))
            invalid = True
            continue
        anchor.setdefault(events_of(b["name"]), []).append(b)
if invalid:
    sys.exit(1)

def median(samples, key):
    return statistics.median(s[key] for s in samples)

rows = []
header = ("%-32s %10s %11s %6s %13s %12s %10s %6s %9s %6s" %
          ("pipeline run", "events/s", "anchor ev/s", "ratio", "service us/ev",
           "anchor us/ev", "difference", "lost", "steady", "stops"))
print(header)
for name, samples in pipeline.items():
    if len(samples) != runs:
        print("INVALID %s: %d of %d runs stored every event" % (name, len(samples), runs))
        sys.exit(1)
    reference = anchor.get(events_of(name))
    if reference is None:
        print("INVALID %s: no anchor run of %d events" % (name, events_of(name)))
        sys.exit(1)
    rate = median(samples, "items_per_second")
    anchor_rate = median(reference, "items_per_second")
    service_cpu = median(samples, "service_cpu_us_per_event")
    anchor_cpu = median(reference, "cpu_us_per_event")
    label = name.replace("BM_EventsToRows/", "").split("/iterations")[0]
    print("%-32s %10.0f %11.0f %6.3f %13.2f %12.2f %10.2f %6d %9.3f %6.3f" %
          (label, rate, anchor_rate, rate / anchor_rate, service_cpu, anchor_cpu,
           service_cpu - anchor_cpu, max(s["events_lost"] for s in samples),
           median(samples, "stored_while_emitting"), median(samples, "stop_share")))
    rows.append((label, samples, reference))
print("each run's events/s, pipeline | anchor:")
for label, samples, reference in rows:
    print("  %-30s %s | %s" % (label, " ".join("%.0f" % s["items_per_second"] for s in samples),
                               " ".join("%.0f" % s["items_per_second"] for s in reference)))
PY
}

for disk in $disks; do
    compare_on "$disk"
done
