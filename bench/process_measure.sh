# shellcheck shell=bash
# Helpers for the side-by-side scripts (sourced): a command's whole-process figures and the
# median of a column of them.

# Runs a command and appends "wall_s cpu_s peak_kb" of its process to a figures file. The times
# are the kernel's accounting of the reaped child (wait4), finer than /usr/bin/time's
# hundredths; the peak comes from /usr/bin/time in between, since a child of this Python would
# carry the Python's resident size as the floor of its own. The command's exit status is
# returned.
measure() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, tempfile, time
with tempfile.NamedTemporaryFile("r") as peak:
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + sys.argv[2:])
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    peak_kb = int(peak.read().split()[-1])
with open(sys.argv[1], "a") as figures:
    figures.write("%.4f %.4f %d\n" % (wall, usage.ru_utime + usage.ru_stime, peak_kb))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}

# The median of one column (1-based) of a file of figures.
median() {
    sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
