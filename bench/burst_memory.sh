#!/usr/bin/env bash
# The service's resident memory around a burst: started in process mode under a machine root of
# its own in TMPDIR (so TMPDIR picks the file system), every collection on and no upload cycle,
# left idle until its first passes are over, then EMITTERS numbered_event_emitter processes
# (built with the tests) write EVENTS events together at RATE events per second, each emitter
# into one of the three collections in turn (intelligence, app/domain, user interactions).
# Prints the resident size idle, its peak during the burst (VmHWM), once every event is a row,
# and after one more pass interval (11 s), each with its anonymous and file-backed parts; then
# the events written, stored and lost. The service's environment passes through, so
# MALLOC_ARENA_MAX=N measures another arena count without a rebuild.
# usage: [PIN=CPUS] bench/burst_memory.sh [BUILD_DIR] [EVENTS] [RATE] [EMITTERS]
#   PIN: a taskset CPU list for the service, such as 14.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/bench/common.sh"
build_dir=${1:-$top/build-bench}
events=${2:-1000000}
rate=${3:-100000}
emitters=${4:-4}
find_service_programs "$build_dir"
collections=(intelligence appdomain userinteraction)
per_emitter=$((events / emitters))

make_service_root burst
echo "commit $(measured_commit); disk $(df --output=fstype "$NORVAK_ROOT" | tail -1);" \
    "$emitters emitters, $((per_emitter * emitters)) events at $rate events/s;" \
    "MALLOC_ARENA_MAX=${MALLOC_ARENA_MAX:-unset}"

start_collecting_service
# The first pass of each collection is over.
sleep 12

# "total anon file" resident sizes in MB, from /proc.
resident() {
    awk '/^VmRSS/ { t = $2 } /^RssAnon/ { a = $2 } /^RssFile/ { f = $2 }
        END { printf "%.1f MB (anon %.1f, file %.1f)", t / 1024, a / 1024, f / 1024 }' \
        "/proc/$pid/status"
}
peak() { awk '/^VmHWM/ { printf "%.1f MB", $2 / 1024 }' "/proc/$pid/status"; }

database=$NORVAK_ROOT/var/lib/TesraNetworks/Norvak/ActivityLog/ActivityLog.db
# The rows of numbered events in the three tables (the marker row of a run has Location 0).
rows() {
    sqlite3 -cmd '.timeout 60000' "$database" "select
        (select count(*) from IntelligenceEvents_Upload where AttrName1 = 'Sequence') +
        (select count(*) from AppDomainStatistics) +
        (select count(*) from UserInteractions where Location > 0)" 2>/dev/null || echo 0
}
lost() { "$ctl" trace list | awk '{ sub(/.*lost=/, ""); n += $1 } END { print n + 0 }'; }

echo "idle:                 $(resident)"
for i in $(seq 0 $((emitters - 1))); do
    "$emitter" "${collections[i % 3]}" $((i * 10000000 + 1)) "$per_emitter" $((rate / emitters)) \
        > "$NORVAK_ROOT/emitter-$i.out" &
done
wait $(jobs -p | grep -v "^$pid$")
written=$(awk '/^written/ { n += $3 - $2 + 1 } END { print n + 0 }' "$NORVAK_ROOT"/emitter-*.out)
# Stored once every event not counted lost is a row, or the rows stop growing for longer than
# a pass interval.
stored=0
still=0
for _ in $(seq 180); do
    now=$(rows)
    ((now >= written - $(lost))) && break
    if ((now == stored)); then
        ((++still > 12)) && break
    else
        still=0
    fi
    stored=$now
    sleep 1
done
stored=$(rows)
echo "peak during the burst: $(peak)"
echo "every event stored:   $(resident)"
sleep 11
echo "one pass later:       $(resident)"
echo "written $written  stored $stored  lost $(lost)"
