#!/usr/bin/env bash
# Side by side on loopback: one CSV file of 200 (or MB) MiB posted as multipart/form-data to the
# collection server (which reads and discards the bodies) by the uploader's
# PostFileToDestination (upload_transfer_benchmark) and by curl with the same query, trust and
# connect-to rule, in turn, RUNS (9) times each after one warm-up of each. Prints the medians
# of each side's whole-process wall and CPU time and peak resident memory, their
# ratios, and our transfer alone as measured inside the process: wall, CPU and the growth of
# the resident size during it. TMPDIR chooses the disk the file is on.
# Needs a build configured with -DNORVAK_BENCHMARKS=ON.
# usage: bench/compare_curl_upload.sh [BUILD_DIR] [MB] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
megabytes=${2:-200}
runs=${3:-9}
bench=$build_dir/bench/upload_transfer_benchmark
server=$build_dir/bin/norvak-collection-server

work=$(mktemp -d "${TMPDIR:-/tmp}/norvak-upload-XXXXXX")
server_pid=""
cleanup() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/process_measure.sh
source "$top/bench/process_measure.sh"
export NORVAK_ROOT=$work/root
mkdir -p "$NORVAK_ROOT"

# Whole lines of an export's width, up to the size asked for.
file=$work/ActivityLog_PowerEvents.csv
line="'{5E2A0C11-7B3D-4F6E-9A21-0C4D5E6F7A8B}', 'US', 'Model 7', 'Maker', 1, 0, '2.1.1024', \
'2024-03-05 07:08:09', 1, 1, 0, 80, 0"
awk -v line="$line" -v n=$((megabytes * 1048576 / (${#line} + 1))) \
    'BEGIN { for (i = 0; i < n; i++) print line }' > "$file"

"$server" --port 0 --host upload.test --ca-out "$work/ca.pem" > "$work/server.out" &
server_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "the collection server did not start" >&2; exit 1; }
connect_to=upload.test:443:127.0.0.1:$port
# Our client trusts the server's authority beside the system's; curl gets the same certificates
# to load, so both sides do the same work at the handshake.
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" > "$work/curl-ca.pem"
url=https://upload.test/powerevents.php
query='SysVersion=2.1.1024&SystemModel=Model%207&SystemManufacturer=Maker&Country=US'

"$bench" configure "$connect_to" "$work/ca.pem"
# One run of each side; ours also keeps what it measured inside the process.
ours() {
    measure "$work/ours.txt" "$bench" post "$url" "$file" >> "$work/inside.txt"
}
theirs() {
    local status
    status=$(measure "$work/curl.txt" curl --http1.1 --noproxy '*' -H 'Expect:' \
        --cacert "$work/curl-ca.pem" --connect-to "$connect_to" -s -o /dev/null -w '%{http_code}' \
        -F "fileToUpload=@$file" "$url?$query")
    [[ $status == 200 ]] || { echo "curl got status $status" >&2; exit 1; }
}
ours
theirs
: > "$work/ours.txt"
: > "$work/curl.txt"
: > "$work/inside.txt"
for _ in $(seq "$runs"); do
    ours
    theirs
done

size=$(stat -c %s "$file")
fs=$(df --output=fstype "$work" | tail -1)
echo "file $(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1048576 }') MiB on $fs," \
    "medians of $runs runs each"
printf '%-7s %8s %8s %9s\n' side wall_s cpu_s peak_MiB
for side in ours curl; do
    awk -v n="$side" -v w="$(median "$work/$side.txt" 1)" -v c="$(median "$work/$side.txt" 2)" \
        -v m="$(median "$work/$side.txt" 3)" \
        'BEGIN { printf "%-7s %8.3f %8.3f %9.1f\n", n, w, c, m / 1024 }'
done
# Ratios pair by pair (each run of ours with the run of curl after it), then their median.
paste -d ' ' "$work/ours.txt" "$work/curl.txt" | awk '{ print $1 / $4, $2 / $5 }' \
    > "$work/ratio.txt"
awk -v w="$(median "$work/ratio.txt" 1)" -v c="$(median "$work/ratio.txt" 2)" \
    'BEGIN { printf "ratio ours/curl, median of the pairs: wall %.2f, cpu %.2f\n", w, c }'
awk -v w="$(median "$work/inside.txt" 1)" -v c="$(median "$work/inside.txt" 2)" \
    -v r="$(median "$work/inside.txt" 3)" -v g="$(median "$work/inside.txt" 4)" -v s="$size" \
    'BEGIN { printf "ours inside, the transfer alone: wall %.3f s (%.0f MiB/s), cpu %.3f s, " \
        "resident %.1f MiB before, peak growth %.1f MiB\n", w, s / 1048576 / w, c, r / 1024,
        g / 1024 }'
