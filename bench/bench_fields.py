"""The fields step against its peers and a plain numpy sum.

  * dipolar field of bcc Fe (2.22 μB along [001]) at the tetrahedral site in
    a 100 Å Lorentz sphere: tarvik.lattice_sums against mulfc (muesr's C
    engine), the same numbers to 10⁻⁶ T and the time ratio; and against the
    numpy sum of reference/lattice_sums.py;
  * an antiferromagnet (k = 0 0 ½) the same way;
  * the zero-field Kubo–Toyabe Δ of copper's octahedral and tetrahedral sites
    against UNDI's powder second moment on the same nuclei.

mulfc, muesr and UNDI are comparison peers, not dependencies: they live in a
bench environment of their own (muesr 0.1.2 still uses numpy aliases that
numpy 2 removed; they are restored here, for it only):

    python3 -m venv build/bench-venv
    build/bench-venv/bin/pip install numpy scipy pymatgen soprano periodictable mulfc muesr undi
    PYTHONPATH=python build/bench-venv/bin/python bench/bench_fields.py
"""

import time

import _paths  # noqa: F401
import numpy as np

for alias, kind in (("complex", complex), ("float", float), ("int", int)):
    if not hasattr(np, alias):
        setattr(np, alias, kind)

import lfclib  # noqa: E402  mulfc
from reference import lattice_sums as ref  # noqa: E402

from tarvik.fields.magnetic import DIPOLE_T  # noqa: E402
from tarvik.fields.nuclear import nuclear_widths  # noqa: E402
from tarvik.lattice_sums import dipolar_sums  # noqa: E402

RADIUS = 100.0
UNDI_RADIUS = 10.0
REPEAT = 5


def best(work, repeat=REPEAT):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def dipolar_case(name, lattice, frac, moments, k, muon):
    lattice, frac, moments, k, muon = (np.asarray(a, dtype=float) for a in (lattice, frac, moments, k, muon))
    cells = np.full(3, int(np.ceil(2 * RADIUS / np.min(np.linalg.norm(lattice, axis=1)))) + 4, dtype=np.int32)
    # mulfc puts the muon in the middle cell of its supercell and counts phases from the corner cell.
    middle = cells // 2
    peer_time, peer = best(lambda: lfclib.Fields("s", frac, moments.astype(complex), k, np.zeros(len(frac)), muon,
                                                 cells, lattice, RADIUS, 1, 5.0)[1])
    positions = frac @ lattice
    centre = (muon + middle) @ lattice
    ours_time, ours = best(lambda: dipolar_sums(lattice, positions, moments, np.zeros_like(moments), k, centre,
                                                np.array([RADIUS]))[0] * DIPOLE_T)
    plain_time, plain = best(lambda: ref.dipolar_sums(lattice, positions, moments, np.zeros_like(moments), k,
                                                      centre, [RADIUS])[0] * DIPOLE_T, repeat=1)
    print(f"{name}: B_dip = {np.array2string(ours, precision=6)} T; "
          f"|tarvik - mulfc| = {np.max(np.abs(ours - peer)):.1e} T, |tarvik - numpy| = {np.max(np.abs(ours - plain)):.1e} T")
    print(f"    per site, {RADIUS:g} Å sphere: mulfc {peer_time * 1e3:7.1f} ms, numpy {plain_time * 1e3:7.1f} ms, "
          f"tarvik {ours_time * 1e3:7.1f} ms; tarvik is {peer_time / ours_time:4.1f}x mulfc, "
          f"{plain_time / ours_time:4.1f}x numpy")


def undi_delta(atoms_cart, muon_cart, isotope):
    import functools

    import undi.undi
    from undi import MuonNuclearInteraction

    # UNDI asks mendeleev's database once per nucleus; one question per element is enough.
    undi.undi.element = functools.lru_cache(maxsize=None)(undi.undi.element)

    atoms = [{"Label": "mu", "Position": muon_cart * 1e-10}]
    # mendeleev now gives spins as text, which UNDI cannot multiply: the spin is passed as a number.
    atoms += [{"Label": isotope, "Spin": 1.5, "Position": a * 1e-10} for a in atoms_cart]
    return MuonNuclearInteraction(atoms).zero_field_distribution_powder()  # (γμ Δ)², s⁻²


def copper_case():
    a = 3.615
    lattice = np.eye(3) * a
    frac = np.array([[0, 0, 0], [0.5, 0.5, 0], [0.5, 0, 0.5], [0, 0.5, 0.5]])
    for name, site in (("octahedral", [0.5, 0.5, 0.5]), ("tetrahedral", [0.25, 0.25, 0.25])):
        converged = nuclear_widths(lattice, ["Cu"] * 4, frac, site)
        reduced = nuclear_widths(lattice, ["Cu"] * 4, frac, site, quadrupolar_radius=2.0)
        # UNDI multiplies every nucleus into one Hilbert-space size, which overflows beyond ~500 Cu: a 10 Å sphere.
        widths = nuclear_widths(lattice, ["Cu"] * 4, frac, site, radius=UNDI_RADIUS)
        # UNDI takes one isotope per nucleus: weight its two runs by the natural abundances.
        centre = np.asarray(site) @ lattice
        shifts = np.array([[i, j, k] for i in range(-4, 5) for j in range(-4, 5) for k in range(-4, 5)])
        cart = ((frac[None, :, :] + shifts[:, None, :]).reshape(-1, 3)) @ lattice
        near = cart[np.linalg.norm(cart - centre, axis=1) <= widths.radius]
        second = 0.6915 * undi_delta(near, centre, "63Cu") + 0.3085 * undi_delta(near, centre, "65Cu")
        print(f"Cu {name:11s}: Δ(ZF, powder) on the {len(near)} Cu within {UNDI_RADIUS:g} Å: tarvik "
              f"{widths.zf_powder:.4f} μs⁻¹, UNDI {np.sqrt(second) * 1e-6:.4f} μs⁻¹; converged "
              f"({converged.radius:.0f} Å) {converged.zf_powder:.4f} μs⁻¹, with the quadrupolar reduction "
              f"{reduced.zf_powder:.4f} μs⁻¹ (measured 0.35–0.40, Luke et al. 1991)")


if __name__ == "__main__":
    h = 0.5
    dipolar_case("bcc Fe, tetrahedral site", np.eye(3) * 2.8665, [[0, 0, 0], [h, h, h]], [[0, 0, 2.22]] * 2,
                 [0, 0, 0], [0.5, 0.25, 0])
    dipolar_case("antiferromagnet k = 0 0 1/2", np.diag([3.0, 3.2, 3.5]), [[0.1, 0.2, 0.3]], [[0, 0, 1.0]],
                 [0, 0, 0.5], [0.45, 0.55, 0.2])
    copper_case()
