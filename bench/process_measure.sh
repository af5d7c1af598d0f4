# Helpers for the side-by-side scripts (sourced): a command's whole-process figures and the
# median of a column of them.

# Runs a command and appends "wall_s cpu_s peak_kb" of its process to a figures file: the
# kernel's accounting of the reaped child (wait4), finer than /usr/bin/time's hundredths. The
# command's exit status is returned.
measure() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(child.pid, 0)
wall = time.monotonic() - start
with open(sys.argv[1], "a") as figures:
    figures.write("%.4f %.4f %d\n" % (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}

# The median of one column (1-based) of a file of figures.
median() {
    sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
