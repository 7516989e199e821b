#!/usr/bin/env bash
# Runs the test suite against every extension module built with AddressSanitizer
# and UndefinedBehaviorSanitizer; any report fails the run.
#   tools/sanitize.sh [pytest options]      (./dev test runs it after the plain run)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_log=$top/build/sanitize-build.log
mkdir -p "$top/build"
echo "Building the extension modules with the sanitizers (log: build/sanitize-build.log) ..."
if ! STAGE=asan CMAKE_ARGS="-DTARVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo" \
        "$top/tools/stage.sh" > "$build_log" 2>&1; then
    cat "$build_log" >&2
    exit 1
fi
# The interpreter itself is not instrumented, so the runtime must be loaded first;
# CPython's arenas and interned objects live until exit, so leak checking is off.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export PYTHONPATH=$top/build/stage-asan
cd "$top"
# The sanitizers write their reports straight to file descriptor 2 and then stop
# the process; with pytest capturing at that level the report would die with it.
# Quantum ESPRESSO, MPI and Slurm would inherit the preloaded runtime without
# being built for it, and run none of the package's compiled code: left out here.
xvfb-run -a -s "-screen 0 1280x1024x24" "$top/.venv/bin/python" -m pytest -p no:cacheprovider \
    --capture=sys -m "not external_programs" "$@"
