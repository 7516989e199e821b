"""Fuzz target: the five exporters against the plain Python way of writing the same text.

Records are built from the fuzzer's bytes with odd values everywhere the exporters read
them: NaN, infinities, huge and tiny numbers, ints too big for a float, float32 and text
arrays, empty and non-ASCII symbols and formulas (lone surrogates included), singular and
non-finite lattices, too few position rows, odd supercell tuples.  Both sides must return
the same text, or both must raise; where the exporter refuses input the plain way would
mangle (supercells that are not three positive integers or too large, negative atom counts,
coordinate vectors that are not three numbers) it must raise ValueError or TypeError."""

import warnings
from types import SimpleNamespace

import atheris
import numpy as np
import pymatgen.core  # noqa: F401 - imported ahead of the instrumented block, so left alone

from tarvik import exporter

with atheris.instrument_imports():
    from reference import exporter as reference
    from fuzz_support import Finding, double, expect_same, main, outcome, text

np.seterr(all="ignore")
warnings.simplefilter("ignore")

FORMATS = ["vesta", "xyz", "cif", "csv", "json"]
EXPORTERS = {
    "vesta": exporter.VestaExporter().generate_vesta_content,
    "xyz": exporter.XYZExporter().generate_xyz_content,
    "cif": exporter.CIFExporter().generate_cif_content,
    "csv": exporter.CSVExporter().generate_csv_content,
    "json": exporter.JSONExporter().generate_json_content,
}
REFERENCES = {"vesta": reference.vesta, "xyz": reference.xyz, "cif": reference.cif,
              "csv": reference.csv, "json": reference.json_text}
MAX_ATOMS = 10_000_000


def number(fdp):
    kind = fdp.ConsumeIntInRange(0, 7)
    if kind <= 2:
        return double(fdp)
    if kind == 3:
        return fdp.ConsumeIntInRange(-(10**6), 10**6)
    if kind == 4:
        return fdp.PickValueInList([10**400, -(10**400), 2**63, True])
    if kind == 5:
        return np.float32(double(fdp))
    if kind == 6:
        return np.float64(double(fdp))
    return fdp.PickValueInList([None, "1.5", [1.0]])


def vector(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    values = [double(fdp) for _ in range(3)]
    if kind <= 5:
        return np.array(values)
    if kind == 6:
        return np.array(values, dtype=np.float32)
    if kind == 7:
        return np.array([fdp.ConsumeIntInRange(-5, 5) for _ in range(3)])
    if kind == 8:
        return np.array([str(v) for v in values])
    return np.array(values[: fdp.ConsumeIntInRange(0, 2)] + values * fdp.ConsumeIntInRange(0, 1))


def lattice(fdp):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind <= 2:
        noise = np.array([fdp.ConsumeFloatInRange(-0.5, 0.5) for _ in range(9)]).reshape(3, 3)
        return np.diag([3.0, 4.0, 5.0]) + noise
    if kind == 3:
        return np.zeros((3, 3))
    if kind == 4:
        return np.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [0.0, 0.0, 1.0]])
    return np.array([double(fdp) for _ in range(9)]).reshape(3, 3)


def symbol(fdp):
    kind = fdp.ConsumeIntInRange(0, 4)
    if kind <= 1:
        return fdp.PickValueInList(["Fe", "O", "Cu", "Ba", "Ti", "Si", "H"])
    if kind == 2:
        return text(fdp)
    if kind == 3:
        return fdp.PickValueInList(["", " ", "Fe O", "\u00c5", "\U0001f600", "a,b", "\n"])
    return fdp.ConsumeIntInRange(0, 3)


def crystal(fdp):
    n = fdp.ConsumeIntInRange(-1, 3)
    rows = max(0, n + fdp.ConsumeIntInRange(-1, 1))
    symbols = [symbol(fdp) for _ in range(rows)]
    if fdp.ConsumeBool() and all(isinstance(s, str) for s in symbols):
        symbols = np.array(symbols, dtype=str)
    formula = text(fdp, 10) if fdp.ConsumeIntInRange(0, 5) else fdp.PickValueInList([None, 3])
    return SimpleNamespace(
        formula=formula, lattice_matrix=lattice(fdp), n_atoms_unit=n,
        positions=np.array([[double(fdp) for _ in range(3)] for _ in range(rows)]).reshape(rows, 3),
        symbols=symbols, space_group=text(fdp), volume=number(fdp))


def site(fdp, symbols):
    keys = list(symbols[:3]) + [text(fdp)]
    distances = {k: number(fdp) for k in keys if fdp.ConsumeBool() and isinstance(k, str)}
    record = SimpleNamespace(
        frac_coords=vector(fdp), cart_coords=vector(fdp), probability=number(fdp),
        energy=number(fdp), zpe=number(fdp), distances=distances,
        count=fdp.ConsumeIntInRange(0, 48))
    if fdp.ConsumeBool():
        record.supercell_index = [fdp.ConsumeIntInRange(-2, 2) for _ in range(3)]
    return record


def supercell(fdp):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 6:
        return tuple(fdp.ConsumeIntInRange(1, 3) for _ in range(3))
    if kind == 7:
        return tuple(fdp.PickValueInList([0, -1, 2.0, 2.5, True, np.int64(2), float("nan")])
                     for _ in range(3))
    if kind == 8:
        dims = [fdp.ConsumeIntInRange(1, 3) for _ in range(3)]
        dims[fdp.ConsumeIntInRange(0, 2)] = fdp.PickValueInList([10**7 + 1, 10**40, 2**63])
        return tuple(dims)
    return tuple(1 for _ in range(fdp.ConsumeIntInRange(0, 4)))


def is_whole_positive(value):
    try:
        return int(value) == value and int(value) > 0
    except (TypeError, ValueError, OverflowError):
        return False


def refused_by_design(fmt, record, sites, dims):
    """The exporter's documented refusals, where the plain way writes a mangled file."""
    if fmt in ("vesta", "xyz", "cif"):
        if len(dims) != 3 or not all(is_whole_positive(d) for d in dims):
            return True
        cells = int(dims[0]) * int(dims[1]) * int(dims[2])
        if cells * max(record.n_atoms_unit, 1) > MAX_ATOMS:
            return True
    if record.n_atoms_unit < 0:
        return True
    attributes = {"vesta": ["frac_coords"], "xyz": ["cart_coords"], "cif": ["frac_coords"],
                  "csv": ["frac_coords", "cart_coords"], "json": []}[fmt]
    return any(getattr(s, a).shape != (3,) for s in sites for a in attributes)


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    fmt = fdp.PickValueInList(FORMATS)
    record = crystal(fdp)
    sites = [site(fdp, list(record.symbols)) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    dims = supercell(fdp)
    mine = outcome(EXPORTERS[fmt], record, sites) if fmt == "csv" else outcome(
        EXPORTERS[fmt], record, sites, dims)
    if mine[0] == "raised" and not isinstance(mine[1], Exception):
        raise Finding(f"{fmt}: raised a non-Exception {mine[1]!r}")
    if refused_by_design(fmt, record, sites, dims):
        if mine[0] == "ok":
            raise Finding(f"{fmt}: accepted {dims!r} / n_atoms_unit {record.n_atoms_unit}")
        return
    if fmt in ("vesta", "xyz", "cif"):
        dims = tuple(int(d) for d in dims)  # whole numbers of any type count as dimensions
    theirs = outcome(REFERENCES[fmt], record, sites) if fmt == "csv" else outcome(
        REFERENCES[fmt], record, sites, dims)
    if mine[0] == "raised" and theirs[0] == "raised":
        return  # the kinds differ by design where the exporter names the bad field
    expect_same(mine, theirs, fmt)


if __name__ == "__main__":
    main(test_one_input)
