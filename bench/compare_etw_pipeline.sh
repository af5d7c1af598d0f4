#!/usr/bin/env bash
# In one session on the same disk: rows stored per second by the insert operations alone
# (db_insert_benchmark), then events per second from four emitter processes through the three
# collections into the database (etw_pipeline_benchmark), with the service side's CPU time per
# event. Needs a build configured with -DNORVAK_BENCHMARKS=ON; TMPDIR chooses the disk.
# usage: bench/compare_etw_pipeline.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$top/build-bench}
"$build_dir/bench/db_insert_benchmark" --benchmark_min_time=1
"$build_dir/bench/etw_pipeline_benchmark" 2>/dev/null | grep -v '^ETWControllerHelper::'
