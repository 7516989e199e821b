#!/usr/bin/env bash
# Runs one fuzz target:
#   fuzz/run.sh exporter [libFuzzer options]
# Defaults: a million executions or ten minutes, whichever comes first, on the
# release build staged as build/stage-hard (tools/stage.sh with STAGE=hard),
# where the fuzzer sees the Python-level coverage.  New inputs go to
# build/fuzz/<target>/corpus; the seeds in fuzz/corpus/<target> are only read.
# Findings are written to build/fuzz/<target>/artifacts.
#
#   fuzz/run.sh --asan exporter [libFuzzer options]
# replays the seeds and everything the release run found against the sanitizer
# build (build/stage-asan, as tools/sanitize.sh stages it) and goes on mutating
# there, so a memory error in the C++ stops the run with a report.  The
# preloaded sanitizer runtime takes the coverage hooks that libFuzzer needs,
# so that run mutates blind; it is the check, the release run the search.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 [--asan] target [libFuzzer options]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
stage=$top/build/stage-hard
if [ "$1" = --asan ]; then
    shift
    stage=$top/build/stage-asan
    export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
target=$1
shift
work=$top/build/fuzz/$target
mkdir -p "$work/corpus" "$work/artifacts"
export PYTHONPATH=$stage:$top  # the package, and the plain references under reference/
cd "$top"
exec nice -n 10 "$top/.venv/bin/python" "fuzz/fuzz_$target.py" -runs=1000000 -max_total_time=600 \
    -max_len=4096 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$@" "$work/corpus" "fuzz/corpus/$target"
