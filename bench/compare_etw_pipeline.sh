#!/usr/bin/env bash
# In one session on the same disk (TMPDIR chooses it):
#  - events per second from four emitter processes through the three collections into the
#    database (etw_pipeline_benchmark), beside the rate of the insert operations alone for the
#    same mix of rows (db_insert_benchmark);
#  - the service side's CPU time per event in that run, beside the CPU time per event of the
#    sqlite3 tool running the same statements, each its own transaction: the difference is what
#    everything but SQLite costs.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_etw_pipeline.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
events=12000  # the larger of the pipeline benchmark's two runs

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-pipeline-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/insert_statements.sh
source "$top/bench/insert_statements.sh"

TMPDIR=$work "$build_dir/bench/db_insert_benchmark" --benchmark_min_time=1 \
    --benchmark_out="$work/insert.json" --benchmark_out_format=json > /dev/null 2>&1
# The collections' controllers write their console lines beside the report.
TMPDIR=$work "$build_dir/bench/etw_pipeline_benchmark" --benchmark_filter="/$events/" \
    --benchmark_out="$work/pipeline.json" --benchmark_out_format=json > /dev/null 2>&1

# The sqlite3 tool's CPU time (user + system of the finished child, as /proc counts it) for the
# statements of the same number of events, in µs per event: the median of three runs, each into
# a new database.
generate mixed "$events" "$work/mixed.sql"
for run in 1 2 3; do
    sqlite3 "$work/mixed$run.db" <<< "$schema"
done
python3 - "$work" "$events" > "$work/sqlite_cpu" <<'PY'
import resource, statistics, subprocess, sys
work, events = sys.argv[1], int(sys.argv[2])
per_event = []
for run in (1, 2, 3):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(work + "/mixed.sql") as script:
        subprocess.run(["sqlite3", "%s/mixed%d.db" % (work, run)], stdin=script,
                       stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    per_event.append(cpu / events * 1e6)
print("%.1f" % statistics.median(per_event))
PY

python3 - "$work/insert.json" "$work/pipeline.json" "$(cat "$work/sqlite_cpu")" <<'PY'
import json, sys
inserts = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
pipeline = json.load(open(sys.argv[2]))["benchmarks"][0]
# One event of each collection in turn: the mix's rate is the harmonic mean of the three.
kinds = ["BM_InsertIntelligenceEvents", "BM_InsertAppDomainStatistics", "BM_InsertUserInteractions"]
mix_rate = 3 / sum(1 / inserts[k]["items_per_second"] for k in kinds)
rate = pipeline["items_per_second"]
service_cpu = pipeline["service_cpu_us_per_event"]
sqlite_cpu = float(sys.argv[3])
print("%-34s %10.0f" % ("pipeline events/s", rate))
print("%-34s %10.0f" % ("inserts alone, same mix, rows/s", mix_rate))
print("%-34s %10.2f" % ("ratio", rate / mix_rate))
print("%-34s %10.1f" % ("service CPU us/event", service_cpu))
print("%-34s %10.1f" % ("sqlite3 tool CPU us/event", sqlite_cpu))
print("%-34s %10.1f" % ("difference us/event", service_cpu - sqlite_cpu))
print("%-34s %10.2f" % ("rows per event", pipeline["rows_per_event"]))
PY
