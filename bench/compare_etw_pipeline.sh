#!/usr/bin/env bash
# On the disk TMPDIR names, beside each other for each run of etw_pipeline_benchmark:
#  - events per second from four emitter processes through the three collections into the
#    database, and the rate of SQLite alone storing the same rows in the same batches with
#    statements prepared once (sqlite_batch_anchor_benchmark, the same number of events);
#  - the service side's CPU time per event beside the anchor's: the difference is what
#    everything but SQLite costs.
# Each figure is the median of RUNS runs, the two programs taking turns; the ratio is that of the
# medians. A pipeline run that did not store every event exactly once makes the comparison
# invalid: it is printed and the script fails.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_etw_pipeline.sh [BUILD_DIR] [RUNS] [PIPELINE_FILTER]
#   PIPELINE_FILTER: a --benchmark_filter for etw_pipeline_benchmark, every run when empty.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
runs=${2:-3}
filter=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-pipeline-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "disk: $(df --output=fstype "$work" | tail -1) at $work; $runs runs"

for run in $(seq "$runs"); do
    # The collections' controllers write their console lines beside the report.
    TMPDIR=$work "$build_dir/bench/etw_pipeline_benchmark" ${filter:+--benchmark_filter="$filter"} \
        --benchmark_out="$work/pipeline$run.json" --benchmark_out_format=json \
        > "$work/pipeline$run.log" 2>&1 || { cat "$work/pipeline$run.log" >&2; exit 1; }
    TMPDIR=$work "$build_dir/bench/sqlite_batch_anchor_benchmark" \
        --benchmark_out="$work/anchor$run.json" --benchmark_out_format=json \
        > "$work/anchor$run.log" 2>&1 || { cat "$work/anchor$run.log" >&2; exit 1; }
done

python3 - "$work" "$runs" <<'PY'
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
header = ("%-44s %12s %12s %7s %12s %12s %12s" %
          ("pipeline run", "events/s", "anchor ev/s", "ratio", "service us/ev",
           "anchor us/ev", "difference"))
print(header)
for name, samples in pipeline.items():
    if len(samples) != runs:
        print("INVALID %s: %d of %d runs stored every event" % (name, len(samples), runs))
        sys.exit(1)
    reference = anchor[events_of(name)]
    rate = median(samples, "items_per_second")
    anchor_rate = median(reference, "items_per_second")
    service_cpu = median(samples, "service_cpu_us_per_event")
    anchor_cpu = median(reference, "cpu_us_per_event")
    label = name.replace("BM_EventsToRows/", "").split("/iterations")[0]
    print("%-44s %12.0f %12.0f %7.3f %12.2f %12.2f %12.2f" %
          (label, rate, anchor_rate, rate / anchor_rate, service_cpu, anchor_cpu,
           service_cpu - anchor_cpu))
    rows.append((label, samples, reference))
print("each run's events/s, pipeline | anchor:")
for label, samples, reference in rows:
    print("  %-42s %s | %s" % (label, " ".join("%.0f" % s["items_per_second"] for s in samples),
                               " ".join("%.0f" % s["items_per_second"] for s in reference)))
PY
