#!/usr/bin/env bash
# Development build of some extension modules (all of them when none is named),
# staged with the package's Python files, so modules can be worked on without
# installing the package:
#   tools/stage.sh symmetry && PYTHONPATH=build/stage-symmetry .venv/bin/python -m pytest tests/test_symmetry.py
# More modules: tools/stage.sh symmetry optimization (staged under build/stage-symmetry-optimization).
# STAGE names the build and stage folders; CMAKE_ARGS adds configure options.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
py=${PYTHON:-$top/.venv/bin/python}
name=${STAGE:-$( [ $# -gt 0 ] && (IFS=-; echo "$*") || echo all)}
build=$top/build/dev-$name
stage=$top/build/stage-$name
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_MODULES="$(IFS=';'; echo "$*")" \
    -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" ${CMAKE_ARGS:-} > /dev/null
cmake --build "$build"
rm -rf "$stage" && mkdir -p "$stage"
cp -rs "$top/python/tarvik" "$stage/tarvik"
# Each module lands where its CMakeLists installs it inside the package.
cmake --install "$build" --prefix "$stage" --component extensions > /dev/null
echo "staged $stage"
