#!/usr/bin/env bash
# Side by side on the same data: the service's export and save of 100,000 (or ROWS)
# user-interaction and app/domain rows against the sqlite3 tool writing the same query with
# -csv into a file on the same file system (TMPDIR: /tmp for ext4, /dev/shm for tmpfs). The
# service syncs its file; the sqlite3 figure is shown without and with an fsync of its file
# (coreutils sync FILE). Prints wall times, the ratio to plain sqlite3, peak resident memory
# (from /usr/bin/time -v), the file size and the memory bound 1.1 x file + 16 MB. Needs a build
# configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_sqlite_export.sh [BUILD_DIR] [ROWS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
rows=${2:-100000}
bench=$build_dir/bench/csv_export_benchmark

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-export-XXXXXX")
trap 'rm -rf "$work"' EXIT
export NORVAK_ROOT=$work/root
mkdir -p "$NORVAK_ROOT"
db=$("$bench" prepare "$rows")

machine="select GUID, Country, SystemModel, SystemManufacturer, TesraWired, TesraWireless, \
'2.1.1024' as SysVersion"
declare -A query
query[user]="$machine, Time, Version, Location, Event, EventQualifier, OldValue, NewValue, \
EventSpecific1, EventSpecific2 from MachineData Join UserInteractions \
where Time < '9999-12-31 00:00:00' Order by Time;"
query[appdomain]="select '{00000000-0000-0000-0000-000000000000}' as GUID, Country, SystemModel, \
SystemManufacturer, TesraWired, TesraWireless, '2.1.1024' as SysVersion, Name, Description, \
Category, Priority, strftime('%s',TimeEnd) - strftime('%s',TimeStart) As Duration, \
MIN(TimeStart) As TimeStart, MAX(TimeEnd) As TimeEnd, SUM(BandwidthUp) As BandwidthUp, \
SUM(BandwidthDown) As BandwidthDown, NetworkInterfaceType, CurrentProfile \
from AppDomainStatistics Join MachineData where TimeEnd < '9999-12-31 00:00:00' \
Group by Name, NetworkInterfaceType, Date(TimeEnd) Order by TimeEnd;"

# Runs a command under /usr/bin/time -v; prints "<seconds> <peak KB>".
measure() {
    local report=$work/time.txt
    /usr/bin/time -v "$@" 2>"$report" >/dev/null
    local elapsed peak
    elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$report" |
        awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$report")
    echo "$elapsed $peak"
}

echo "file system: $(df --output=fstype "$work" | tail -1)"
printf '%-10s %9s %9s %13s %7s %10s %10s %10s %12s\n' table ours_s sqlite_s sqlite+sync_s ratio \
    ours_MB sqlite_MB file_MB limit_MB
for table in user appdomain; do
    ours_file=$work/$table.csv
    sqlite_file=$work/$table-sqlite.csv
    read -r ours_s ours_kb < <(measure "$bench" export "$table" "$ours_file")
    read -r sqlite_s sqlite_kb < <(measure sh -c 'sqlite3 -csv "$1" "$2" > "$3"' sh "$db" \
        "${query[$table]}" "$sqlite_file")
    rm -f "$sqlite_file"
    read -r synced_s _ < <(measure sh -c 'sqlite3 -csv "$1" "$2" > "$3" && sync "$3"' sh "$db" \
        "${query[$table]}" "$sqlite_file")
    size=$(stat -c %s "$ours_file")
    awk -v t="$table" -v o="$ours_s" -v s="$sqlite_s" -v y="$synced_s" -v ok="$ours_kb" \
        -v sk="$sqlite_kb" -v f="$size" 'BEGIN {
            mb = 1048576
            printf "%-10s %9.3f %9.3f %13.3f %7.2f %10.1f %10.1f %10.1f %12.1f\n", t, o, s, y,
                o / s, ok * 1024 / mb, sk * 1024 / mb, f / mb, 1.1 * f / mb + 16
        }'
done
