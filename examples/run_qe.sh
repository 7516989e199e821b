#!/usr/bin/env bash
# Re-create the cube files in examples/*/ (electrostatic potential and valence
# density, from one SCF run per crystal) with
# Quantum ESPRESSO from Debian (tested with 6.7, package 6.7-2+b1).
#
#   examples/run_qe.sh            # all crystals
#   examples/run_qe.sh si         # just one
#
# Nothing is installed here. Needed: quantum-espresso (pw.x, pp.x, mpirun
# via Open MPI) and quantum-espresso-data (the UPF pseudopotentials).
# Only the *.cube files are written into the tree; the SCF scratch, logs
# and the intermediate pp.x data stay in a temporary directory.
#
# NP=<n> changes the number of MPI ranks (default 2); KEEP=1 keeps the
# work directory for inspection.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
np="${NP:-2}"
crystals=("$@")
[ ${#crystals[@]} -eq 0 ] && crystals=(cu si tio2)

missing=()
for exe in pw.x pp.x mpirun; do
    command -v "$exe" >/dev/null 2>&1 || missing+=("$exe")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "error: not found on PATH: ${missing[*]}" >&2
    echo "On Debian/Ubuntu:  apt-get install quantum-espresso quantum-espresso-data" >&2
    exit 1
fi

# The inputs name /usr/share/espresso/pseudo; other layouts are handled by
# rewriting pseudo_dir in the temporary copies only.
find_pseudo_dir() {
    local d
    for d in "${ESPRESSO_PSEUDO:-}" /usr/share/espresso/pseudo; do
        [ -n "$d" ] && [ -f "$d/Cu.pz-d-rrkjus.UPF" ] && { echo "$d"; return; }
    done
    if command -v dpkg >/dev/null 2>&1; then
        d="$(dpkg -L quantum-espresso-data quantum-espresso 2>/dev/null \
              | grep -m1 '/Cu\.pz-d-rrkjus\.UPF$' || true)"
        [ -n "$d" ] && { dirname "$d"; return; }
    fi
    return 1
}
if ! pseudo_dir="$(find_pseudo_dir)"; then
    echo "error: pseudopotential folder not found (looked for Cu.pz-d-rrkjus.UPF)." >&2
    echo "Install quantum-espresso-data or set ESPRESSO_PSEUDO." >&2
    exit 1
fi

# Open MPI refuses to run as root unless told otherwise.
mpi=(mpirun -np "$np")
[ "$(id -u)" -eq 0 ] && mpi=(mpirun --allow-run-as-root -np "$np")

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-qe.XXXXXX")"
cleanup() {
    if [ "${KEEP:-0}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

run() {  # run <label> <log> <exe> <input>
    local label=$1 log=$2 exe=$3 input=$4 t0
    t0=$EPOCHREALTIME
    if ! "${mpi[@]}" "$exe" -in "$input" >"$log" 2>&1; then
        echo "error: $label failed; last lines of $log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
    awk -v a="$t0" -v b="$EPOCHREALTIME" -v l="$label" \
        'BEGIN { printf "  %-8s %6.1f s\n", l, b - a }'
}

echo "pseudopotentials: $pseudo_dir"
echo "MPI ranks: $np"
for name in "${crystals[@]}"; do
    src="$here/$name"
    [ -f "$src/$name.scf.in" ] || { echo "error: no $src/$name.scf.in" >&2; exit 1; }
    dir="$work/$name"
    mkdir -p "$dir"
    sed "s|^\( *pseudo_dir *=\).*|\1 '$pseudo_dir'|" "$src/$name.scf.in" >"$dir/$name.scf.in"
    cp "$src/$name".*pp.in "$dir/"
    echo "$name:"
    (
        cd "$dir"
        run pw.x "$name.scf.out" pw.x "$name.scf.in"
        grep -q 'convergence has been achieved' "$name.scf.out" \
            || { echo "error: $name SCF did not converge" >&2; exit 1; }
        for input in "$name".*pp.in; do
            run pp.x "${input%.in}.out" pp.x "$input"
        done
    ) || { KEEP=1; exit 1; }
    version="$(grep -m1 'Program PWSCF' "$dir/$name.scf.out" | awk '{print $3}')"
    for what in potential density; do
        cube="$dir/${name}_$what.cube"
        [ -s "$cube" ] || { echo "error: pp.x wrote no $cube" >&2; KEEP=1; exit 1; }
        cp "$cube" "$src/"
        echo "  -> $src/$(basename "$cube") ($(stat -c %s "$cube") bytes, PWSCF $version)"
    done
done
