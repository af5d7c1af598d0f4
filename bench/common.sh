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
