#!/usr/bin/env bash
# The time of `norvakctl status --json` on a database of 1,000,000 (or ROWS) event rows, first as
# the service leaves it (the kept counts, read in one query), then as a database of an earlier
# build leaves it (no TableRowCounts: status counts every table), then without a database (the
# command's own floor). Prints each case's wall time over RUNS runs (min, median, max in
# milliseconds) and checks that the first two print the same rows. Needs a build configured with
# -DNORVAK_BENCHMARKS=ON; TMPDIR chooses the file system (/tmp ext4, /dev/shm tmpfs).
# usage: bench/status_row_counts.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
rows=${2:-1000000}
runs=${3:-21}
bench=$build_dir/bench/csv_export_benchmark
norvakctl=$build_dir/bin/norvakctl
source "$top/bench/common.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-status-XXXXXX")
trap 'rm -rf "$work"' EXIT
export NORVAK_ROOT=$work/root
mkdir -p "$NORVAK_ROOT"
# Half the rows user interactions, half app/domain rows.
db=$("$bench" prepare $((rows / 2)))

# Milliseconds of wall time per run, sorted.
time_status() {
    local i start end
    "$norvakctl" status --json >/dev/null
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$norvakctl" status --json >/dev/null
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
    done | sort -n
}

# "min median max" in milliseconds of the sorted microsecond figures on stdin.
summary() {
    awk '{ t[NR] = $1 } END { printf "%.2f %.2f %.2f\n", t[1] / 1000, t[int((NR + 1) / 2)] / 1000, t[NR] / 1000 }'
}

rows_json() { "$norvakctl" status --json | jq -c .database.rows; }

# The service opens the database: the tables are recounted once and kept from then on.
"$bench" open
kept_rows=$(rows_json)
read -r kept_min kept_median kept_max < <(time_status | summary)
# As a database of an earlier build: no kept counts, status counts every table.
sqlite3 "$db" "drop table TableRowCounts;"
counted_rows=$(rows_json)
read -r counted_min counted_median counted_max < <(time_status | summary)
# The floor: the same command without a database.
rm "$db"
read -r bare_min bare_median bare_max < <(time_status | summary)

echo "commit $(measured_commit), $(nproc) cores, database on $(df --output=fstype "$work" | tail -1)"
echo "rows: $counted_rows"
printf '%-28s %8s %8s %8s\n' "norvakctl status --json" "min ms" "median" "max"
printf '%-28s %8s %8s %8s\n' "counted (earlier build)" "$counted_min" "$counted_median" "$counted_max"
printf '%-28s %8s %8s %8s\n' "kept counts" "$kept_min" "$kept_median" "$kept_max"
printf '%-28s %8s %8s %8s\n' "no database" "$bare_min" "$bare_median" "$bare_max"
if [[ $counted_rows != "$kept_rows" ]]; then
    echo "the kept counts differ from the counted rows: $kept_rows" >&2
    exit 1
fi
