#!/usr/bin/env bash
# Development build of one extension module, staged with the package's Python
# files under build/stage-<module>, so several modules can be worked on at once:
#   tools/stage.sh symmetry && PYTHONPATH=build/stage-symmetry .venv/bin/python -m pytest tests/test_symmetry.py
set -euo pipefail
module=$1
top=$(cd "$(dirname "$0")/.." && pwd)
py=${PYTHON:-$top/.venv/bin/python}
build=$top/build/dev-$module
stage=$top/build/stage-$module
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_MODULES="$module" \
    -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" > /dev/null
cmake --build "$build"
rm -rf "$stage" && mkdir -p "$stage"
cp -rs "$top/python/tarvik" "$stage/tarvik"
destination=$stage/tarvik
[ "$module" = visualizer ] && destination=$stage/tarvik/gui
cp "$(find "$build" -name "$module.cpython*.so" | head -n 1)" "$destination/"
echo "staged $stage"
