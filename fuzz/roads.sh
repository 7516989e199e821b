#!/usr/bin/env bash
# Builds fixed_width_roads.cpp with the address and undefined-behaviour
# sanitizers and runs it:  fuzz/roads.sh [iterations] [seed]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/build/fuzz"
g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I"$top/src" -I"$top/include" "$top/fuzz/fixed_width_roads.cpp" -o "$top/build/fuzz/roads"
"$top/build/fuzz/roads" "$@"
