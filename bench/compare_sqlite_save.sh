#!/usr/bin/env bash
# Side by side on the same data: the uploader's save phase of 1,000,000 (or ROWS) PowerEvents
# rows of yesterday against the sqlite3 tool running the same export query with -csv, each on a
# fresh copy of one database (on disk before it starts), RUNS (3) times. Both sides make the
# file durable the same way (written under another name, fsync, rename, fsync of the directory)
# and then delete the rows with the same statement. Prints the medians of the steps (export and
# durable write; delete) and of the whole save (SaveTablesToCSV() against the two sqlite3
# runs), their ratios, and the memory: our peak growth against the file's size, and the peak
# resident size of the whole sqlite3 process, which streams its rows. TMPDIR chooses the disk.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_sqlite_save.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
rows=${2:-1000000}
runs=${3:-3}
bench=$build_dir/bench/save_phase_benchmark

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-save-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/process_measure.sh
source "$top/bench/process_measure.sh"
export NORVAK_ROOT=$work/root TZ=UTC
mkdir -p "$NORVAK_ROOT"
db=$("$bench" prepare "$rows")
directory=$(dirname "$db")
cp "$db" "$work/template.db"

cut_off="$(date +%Y-%m-%d) 00:00:00"
query="select GUID, Country, SystemModel, SystemManufacturer, TesraWired, TesraWireless, \
'2.1.1024' as SysVersion, Time, Type, ACLineStatus, BatteryFlag, BatteryLifePercent, \
SystemStatusFlag from PowerEvents Join MachineData where Time < '$cut_off' Order by Time;"
delete="delete from PowerEvents where Time < '$cut_off'"
target=$directory/ActivityLog_PowerEvents.csv

# The database as prepared, on disk, and no file from an earlier run.
fresh() {
    rm -f "$target" "$directory/.ActivityLog_PowerEvents.csv.saving"
    cp "$work/template.db" "$db"
    sync "$db" "$directory"
}
# The rows saved as the sqlite3 tool writes them, made durable as the uploader does it.
sqlite_write() {
    # shellcheck disable=SC2016
    measure "$work/sqlite-write.txt" sh -c 'sqlite3 -csv "$1" "$2" > "$3" && sync "$3" &&
        mv "$3" "$4" && sync "$5"' sh "$db" "$query" "$work/staging.csv" "$work/sqlite.csv" \
        "$work"
}
rows_left() {
    [[ $(sqlite3 "$db" "select count(*) from PowerEvents") == 0 ]] ||
        { echo "rows were left in PowerEvents" >&2; exit 1; }
}

for _ in $(seq "$runs"); do
    fresh
    "$bench" steps >> "$work/steps.txt"
    rows_left
    fresh
    sqlite_write
    measure "$work/sqlite-delete.txt" sqlite3 "$db" "$delete"
    rows_left
    fresh
    measure "$work/save-process.txt" "$bench" save >> "$work/save.txt"
    rows_left
done
paste -d ' ' "$work/sqlite-write.txt" "$work/sqlite-delete.txt" |
    awk '{ print $1 + $4, $2 + $5 }' > "$work/sqlite-save.txt"

ours_size=$(stat -c %s "$target")
sqlite_size=$(stat -c %s "$work/sqlite.csv")
fs=$(df --output=fstype "$work" | tail -1)
awk -v r="$rows" -v o="$ours_size" -v s="$sqlite_size" -v f="$fs" -v n="$runs" 'BEGIN {
    printf "%d rows on %s, medians of %d runs; file: ours %.1f MiB, sqlite3 %.1f MiB\n",
        r, f, n, o / 1048576, s / 1048576 }'
printf '%-22s %9s %10s %7s\n' step ours_s sqlite3_s ratio
row() {
    awk -v n="$1" -v o="$2" -v s="$3" \
        'BEGIN { printf "%-22s %9.3f %10.3f %7.2f\n", n, o, s, o / s }'
}
row "export + durable write" \
    "$(awk '{ print $1 + $2 }' "$work/steps.txt" > "$work/ours-write.txt";
       median "$work/ours-write.txt" 1)" "$(median "$work/sqlite-write.txt" 1)"
row "delete" "$(median "$work/steps.txt" 3)" "$(median "$work/sqlite-delete.txt" 1)"
row "whole save (wall)" "$(median "$work/save.txt" 1)" "$(median "$work/sqlite-save.txt" 1)"
row "whole save (cpu)" "$(median "$work/save.txt" 2)" "$(median "$work/sqlite-save.txt" 2)"
awk -v e="$(median "$work/steps.txt" 1)" -v w="$(median "$work/steps.txt" 2)" \
    'BEGIN { printf "ours, export + durable write: the export into memory %.3f s, the file %.3f s\n",
        e, w }'
awk -v e="$(median "$work/steps.txt" 4)" -v p="$(median "$work/save.txt" 3)" \
    -v sp="$(median "$work/save-process.txt" 3)" -v q="$(median "$work/sqlite-write.txt" 3)" \
    -v f="$ours_size" 'BEGIN {
        mb = 1048576
        printf "memory: ours peak growth %.1f MiB (%.2f x file), of it the export held in " \
            "memory %.1f MiB (%.2f x file); our process peak %.1f MiB; sqlite3 process peak " \
            "%.1f MiB\n", p * 1024 / mb, p * 1024 / f, e * 1024 / mb, e * 1024 / f,
            sp * 1024 / mb, q * 1024 / mb }'
