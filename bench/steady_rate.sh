#!/usr/bin/env bash
# Emitters at a steady rate into one collection of the running service, faster than one pass
# every 10 seconds could read the circular log file: EMITTERS numbered_event_emitter processes
# (built with the tests) write app/domain events at RATE events per second together for SECONDS.
# The service runs in process mode under a machine root of its own in TMPDIR (so TMPDIR picks
# the file system), every collection on and no upload cycle, as the whole-process tests run it.
# Once the emitters are done it waits until every event is a row (at most 120 s), then prints
# the events written and the rate the emitters kept, the rows, the distinct numbers among them,
# the events the session counted lost, the time from the last event written to the last row
# stored, and the service's CPU time. A run that lost events is not valid: the exit status is 1 then.
# usage: [PIN=CPUS] bench/steady_rate.sh [BUILD_DIR] [RATE] [SECONDS] [EMITTERS]
#   PIN: a taskset CPU list for the service, such as 14.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
rate=${2:-20000}
seconds=${3:-60}
emitters=${4:-4}
find_service_programs "$build_dir"
session=AppDomainStatistics_Activity
per_emitter=$((rate * seconds / emitters))
events=$((per_emitter * emitters))

make_service_root steady
echo "commit $(measured_commit); disk" \
    "$(df --output=fstype "$NORVAK_ROOT" | tail -1); $emitters emitters, $rate events/s for" \
    "$seconds s: $events events"

start_collecting_service
sleep 1

database=$NORVAK_ROOT/var/lib/TesraNetworks/Norvak/ActivityLog/ActivityLog.db
rows() {
    sqlite3 -cmd '.timeout 60000' "$database" \
        'select count(*), count(distinct BandwidthUp) from AppDomainStatistics' 2>/dev/null ||
        echo '0|0'
}
lost() { "$ctl" trace list | awk -v s="$session" '$1 == s { sub(/.*lost=/, ""); print $1 + 0 }'; }
cpu_ms() { awk '{ print ($14 + $15) * 1000 / '"$(getconf CLK_TCK)"' }' "/proc/$pid/stat"; }

started_at=$(date +%s.%N)
for i in $(seq 0 $((emitters - 1))); do
    "$emitter" appdomain $((i * 10000000 + 1)) "$per_emitter" $((rate / emitters)) \
        > "$NORVAK_ROOT/emitter-$i.out" &
done
wait $(jobs -p | grep -v "^$pid$")
written_at=$(date +%s.%N)
written=$(awk '/^written/ { n += $3 - $2 + 1 } END { print n + 0 }' "$NORVAK_ROOT"/emitter-*.out)

stored=0
for _ in $(seq 120); do
    stored=$(rows | cut -d'|' -f1)
    ((stored >= written)) && break
    sleep 1
done
stored_at=$(date +%s.%N)
IFS='|' read -r stored distinct < <(rows)
lost_events=$(lost)
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
echo "written $written in $(since "$started_at" "$written_at") s" \
    "($(awk -v n="$written" -v a="$started_at" -v b="$written_at" \
        'BEGIN { printf "%.0f", n / (b - a) }') events/s)  rows $stored  distinct $distinct" \
    " lost $lost_events  last row $(since "$written_at" "$stored_at") s after the last event" \
    " service cpu $(cpu_ms) ms"
if ((written != events || stored != written || distinct != written || lost_events != 0)); then
    echo "not valid: events were lost or stored twice" >&2
    exit 1
fi
