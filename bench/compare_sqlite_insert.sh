#!/usr/bin/env bash
# On ext4 and tmpfs (or the directories DISKS names): the cost of one intelligence insert of the
# service with the capped UX table already holding 0, 10,000, 100,000 and 1,000,000 rows, under a
# cap raised above that and under the default cap with a prune count of 0, beside the cost with
# an empty table (it should stay 1.0); and the rows per second of the three insert operations,
# in batches as a pass stores them (db_insert_benchmark). Medians of RUNS runs.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: [DISKS="/tmp /dev/shm"] [PIN=CPUS] bench/compare_sqlite_insert.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
runs=${2:-3}
disks=${DISKS:-/tmp /dev/shm}
bench=$build_dir/bench/db_insert_benchmark
pin=()
[[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")

work_dirs=()
trap 'rm -rf "${work_dirs[@]}"' EXIT
echo "commit $(measured_commit)"

for disk in $disks; do
    work=$(mktemp -d "$disk/norvak-insert-XXXXXX")
    work_dirs+=("$work")
    echo
    echo "disk: $(df --output=fstype "$work" | tail -1) at $work; $runs runs"
    for run in $(seq "$runs"); do
        TMPDIR=$work "${pin[@]}" "$bench" --benchmark_out="$work/insert$run.json" \
            --benchmark_out_format=json > "$work/insert$run.log" 2>&1 ||
            { cat "$work/insert$run.log" >&2; exit 1; }
    done
    python3 - "$work" "$runs" <<'PY'
import json, re, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
samples = {}
for run in range(1, runs + 1):
    for b in json.load(open("%s/insert%d.json" % (work, run)))["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("FAILED %s: %s" % (b["name"], b.get("error_message", "")))
        samples.setdefault(b["name"].split("/min_time")[0].split("/iterations")[0], []).append(b)

def median(name, key):
    return statistics.median(s[key] for s in samples[name])

print("%-40s %14s %10s" % ("intelligence insert, UX rows before", "us per insert", "vs empty"))
for prune_nothing, cap in (("0", "raised cap"), ("1", "default cap, prune count 0")):
    empty = median("BM_InsertIntelligenceEventsAtRows/rows:0/prune_nothing:" + prune_nothing,
                   "real_time")
    for rows in ("0", "10000", "100000", "1000000"):
        name = "BM_InsertIntelligenceEventsAtRows/rows:%s/prune_nothing:%s" % (rows, prune_nothing)
        cost = median(name, "real_time")
        print("%-40s %14.2f %10.2f" % ("%s, %s" % (rows, cap), cost, cost / empty))
print("%-40s %14s" % ("insert operation, default cap", "rows/s"))
for name in ("BM_InsertIntelligenceEvents", "BM_InsertAppDomainStatistics",
             "BM_InsertUserInteractions"):
    print("%-40s %14.0f" % (name[len("BM_Insert"):], median(name, "items_per_second")))
PY
done
