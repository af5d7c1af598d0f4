#!/usr/bin/env bash
# Side by side on the same disk: rows stored per second by the service's insert operations
# (db_insert_benchmark) and by the sqlite3 tool running the same statements from a script, each
# statement its own transaction. An intelligence event is two inserts and the UX row count.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_sqlite_insert.sh [BUILD_DIR] [ROWS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
rows=${2:-2000}
bench=$build_dir/bench/db_insert_benchmark

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-insert-XXXXXX")
trap 'rm -rf "$work"' EXIT

attributes=""
for n in 1 2 3 4 5 6 7 8 9; do
    attributes+=", AttrName$n STRING, AttrValue$n"
done
columns="Time, ProviderID, Type, Category, EventToClear"
for n in 1 2 3 4 5 6 7 8 9; do
    columns+=", AttrName$n, AttrValue$n"
done
schema="CREATE TABLE IF NOT EXISTS UserInteractions (ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \
Time TIME NOT NULL, Version TEXT NOT NULL, Location INTEGER NOT NULL, Event INTEGER NOT NULL, \
EventQualifier INTEGER NOT NULL, OldValue NOT NULL, NewValue NOT NULL, EventSpecific1 NOT NULL, \
EventSpecific2 NOT NULL);
CREATE TABLE IF NOT EXISTS AppDomainStatistics (ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \
Name TEXT NOT NULL, Description TEXT NOT NULL, Category TEXT NOT NULL, Priority INTEGER NOT NULL, \
TimeStart TIME NOT NULL, TimeEnd TIME NOT NULL, BandwidthUp INTEGER NOT NULL, \
BandwidthDown INTEGER NOT NULL, NetworkInterfaceType INTEGER NOT NULL, MACAddress TEXT NOT NULL, \
NetworkName TEXT NOT NULL, BSSID TEXT NOT NULL, APScore INTEGER NOT NULL, \
CurrentProfile TEXT NOT NULL);"
for table in IntelligenceEvents_Upload IntelligenceEvents_UX; do
    schema+="
CREATE TABLE IF NOT EXISTS $table (ID INTEGER PRIMARY KEY NOT NULL, Time TIME NOT NULL, \
ProviderID INTEGER NOT NULL, Type INTEGER NOT NULL, Category INTEGER NOT NULL, \
EventToClear INTEGER$attributes);"
done

nulls=$(printf ',NULL%.0s' $(seq 12))
# Writes the statements of one kind of row, ROWS times, into a script.
generate() {
    local kind=$1 out=$2
    awk -v kind="$kind" -v rows="$rows" -v columns="$columns" -v nulls="$nulls" 'BEGIN {
        for (i = 0; i < rows; i++) {
            t = sprintf("2024-03-05 %02d:%02d:%02d", int(i / 3600) % 24, int(i / 60) % 60, i % 60)
            if (kind == "intelligence") {
                values = "(\x27" t "\x27,205,120,1,7,\x27signal\x27,-60,\x27ssid\x27," \
                         "\x27O\x27\x27Hara\x27,\x27channel\x27,11" nulls ");"
                print "INSERT INTO IntelligenceEvents_Upload (" columns ") Values " values
                print "INSERT INTO IntelligenceEvents_UX (" columns ") Values " values
                print "Select Count (*) from IntelligenceEvents_UX;"
            } else if (kind == "appdomain") {
                print "INSERT INTO AppDomainStatistics (Name, Description, Category, Priority, " \
                      "TimeStart, TimeEnd, BandwidthUp, BandwidthDown, NetworkInterfaceType, " \
                      "MACAddress, NetworkName, BSSID, APScore, CurrentProfile) Values " \
                      "(\x27browser.exe\x27,\x27Browser\x27,\x27Web\x27,1,\x27" t "\x27,\x27" t \
                      "\x27,5000000000,123456,71,\x2700:11:22:33:44:55\x27,\x27Home\x27," \
                      "\x27aa:bb:cc:dd:ee:ff\x27,4,\x27Home\x27);"
            } else {
                print "INSERT INTO UserInteractions (Time, Version, Location, Event, " \
                      "EventQualifier, OldValue, NewValue, EventSpecific1, EventSpecific2) " \
                      "Values (\x27" t "\x27,\x271.4\x27,3,12,0,\x27Off\x27,\x27On\x27,1,\x27\x27);"
            }
        }
    }' > "$out"
}

# Rows per second of the sqlite3 tool for one kind.
sqlite_rate() {
    local kind=$1 db=$work/$1.db script=$work/$1.sql
    generate "$kind" "$script"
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
