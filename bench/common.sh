# Shared by the benchmark scripts; sourced, with $top set to the checkout.

# The commit measured, marked when the tree has local changes.
measured_commit() {
    echo "$(git -C "$top" log -1 --format=%h 2>/dev/null || echo unknown)$(
        git -C "$top" diff --quiet HEAD 2>/dev/null || echo ' with local changes')"
}

# A machine root of its own in TMPDIR for a service the script starts (its pid in $pid), removed
# with the service stopped when the script exits.
make_service_root() {
    NORVAK_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/norvak-$1-XXXXXX")
    export NORVAK_ROOT
    pid=""
    trap stop_service_and_remove_root EXIT
}

stop_service_and_remove_root() {
    if [[ -n $pid ]]; then
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$NORVAK_ROOT"
}

# The service, norvakctl and the numbered-event emitter of the build in $1 (as $service, $ctl
# and $emitter); exits with status 2 when one is missing.
find_service_programs() {
    service=$1/bin/norvaknetworktrackingservice
    ctl=$1/bin/norvakctl
    emitter=$1/bin/numbered_event_emitter
    for program in "$service" "$ctl" "$emitter"; do
        [[ -x $program ]] || { echo "$program is missing: build $1 first" >&2; exit 2; }
    done
}

# Registers and starts the service in process mode under $NORVAK_ROOT (its pid in $pid), on the
# CPUs of $PIN when set, with every collection on and no upload cycle, and waits until its three
# collections' sessions run.
start_collecting_service() {
    local pin=()
    [[ -n ${PIN:-} ]] && pin=(taskset -c "$PIN")
    "$service" -RegServer
    "$ctl" reg set 'HKLM\SYSTEM\CurrentControlSet\Services\Norvak Analytics Service\ServiceCFG' \
        DataUploading REG_DWORD 0
    "$ctl" reg set 'HKLM\SOFTWARE\TesraNetworks' DataCollection REG_DWORD 14
    "${pin[@]}" "$service" > "$NORVAK_ROOT/service.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        [[ $("$ctl" trace list 2>/dev/null | grep -c .) -ge 3 ]] && break
        sleep 0.1
    done
}
