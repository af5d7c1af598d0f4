#!/usr/bin/env bash
# Side by side on the same disk: rows stored per second by the service's insert operations
# (db_insert_benchmark) and by the sqlite3 tool running the same statements from a script, each
# statement its own transaction.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_sqlite_insert.sh [BUILD_DIR] [ROWS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
rows=${2:-2000}
bench=$build_dir/bench/db_insert_benchmark

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-insert-XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/insert_statements.sh
source "$top/bench/insert_statements.sh"

# Rows per second of the sqlite3 tool for one kind.
sqlite_rate() {
    local kind=$1 db=$work/$1.db script=$work/$1.sql
    generate "$kind" "$rows" "$script"
    sqlite3 "$db" <<< "$schema"
    local start end
    start=$(date +%s.%N)
    sqlite3 "$db" < "$script" > /dev/null
    end=$(date +%s.%N)
    awk -v r="$rows" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", r / (e - s) }'
}

# Rows per second of each benchmark, by its name.
TMPDIR=$work "$bench" --benchmark_format=json > "$work/ours.json"
ours_rate() {
    python3 - "$work/ours.json" "$1" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].split("/")[0] == sys.argv[2]:
        print("%.1f" % b["items_per_second"])
PY
}

printf '%-28s %12s %12s %7s\n' rows ours_rows_s sqlite_rows_s ratio
for pair in intelligence:BM_InsertIntelligenceEvents appdomain:BM_InsertAppDomainStatistics \
    user:BM_InsertUserInteractions; do
    kind=${pair%%:*}
    ours=$(ours_rate "${pair#*:}")
    theirs=$(sqlite_rate "$kind")
    awk -v k="$kind" -v o="$ours" -v s="$theirs" \
        'BEGIN { printf "%-28s %12.1f %12.1f %7.2f\n", k, o, s, o / s }'
done
