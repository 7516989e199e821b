#!/usr/bin/env bash
# Development build of some extension modules, staged with the package's Python
# files, so modules can be worked on without installing the package:
#   tools/stage.sh symmetry && PYTHONPATH=build/stage-symmetry .venv/bin/python -m pytest tests/test_symmetry.py
# More modules: tools/stage.sh symmetry optimization (staged under build/stage-symmetry-optimization).
# STAGE names the build and stage folders; CMAKE_ARGS adds configure options.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 module [module...]" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
py=${PYTHON:-$top/.venv/bin/python}
name=${STAGE:-$(IFS=-; echo "$*")}
build=$top/build/dev-$name
stage=$top/build/stage-$name
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_MODULES="$(IFS=';'; echo "$*")" \
    -DPython_EXECUTABLE="$py" -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" ${CMAKE_ARGS:-} > /dev/null
cmake --build "$build"
rm -rf "$stage" && mkdir -p "$stage"
cp -rs "$top/python/tarvik" "$stage/tarvik"
for module in "$@"; do
    destination=$stage/tarvik
    [ "$module" = visualizer ] && destination=$stage/tarvik/gui
    cp "$(find "$build" -name "$module.cpython*.so" | head -n 1)" "$destination/"
done
echo "staged $stage"
