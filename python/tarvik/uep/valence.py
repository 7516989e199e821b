"""Valence charges of the ions: given (--zval) or read from UPF pseudopotentials."""

from __future__ import annotations

import re
from pathlib import Path

# UPF 2 carries z_valence="..." in PP_HEADER; UPF 1 a line "<value>  Z valence".
_UPF2 = re.compile(r'z_valence\s*=\s*"\s*([-+0-9.eEdD]+)\s*"', re.IGNORECASE)
_UPF1 = re.compile(r"^\s*([-+0-9.eEdD]+)\s+Z\s+valence", re.IGNORECASE | re.MULTILINE)


def upf_valence(path: Path) -> float:
    text = Path(path).read_text(encoding="utf-8", errors="replace")
    found = _UPF2.search(text) or _UPF1.search(text)
    if not found:
        raise ValueError(f"{path}: no valence charge (z_valence) in this pseudopotential")
    return float(found.group(1).lower().replace("d", "e"))


def _upf_files(folder: Path, element: str) -> list[Path]:
    # Cu.pz-d-rrkjus.UPF, Cu_pbe_v1.uspp.UPF, cu.upf: the element, then a separator.
    pattern = re.compile(rf"^{re.escape(element)}([._\-].*)?\.upf$", re.IGNORECASE)
    return sorted(p for p in folder.iterdir() if pattern.match(p.name))


def valence_charges(elements, zval: dict[str, float] | None = None, pseudo_dir: Path | None = None) -> dict[str, float]:
    """The valence charge of every element: ``zval`` first, then the UPF files in ``pseudo_dir``."""
    charges = {}
    for element in sorted(set(elements)):
        if zval and element in zval:
            charges[element] = float(zval[element])
            continue
        if pseudo_dir is None:
            raise ValueError(
                f"no valence charge for {element}: give --zval {element}=<charge> or --pseudo-dir with its UPF file"
            )
        files = _upf_files(Path(pseudo_dir), element)
        if not files:
            raise ValueError(f"no UPF file for {element} in {pseudo_dir}; give --zval {element}=<charge>")
        found = {p.name: upf_valence(p) for p in files}
        if len(set(found.values())) > 1:
            listed = ", ".join(f"{name} ({z:g})" for name, z in found.items())
            raise ValueError(f"UPF files for {element} in {pseudo_dir} disagree: {listed}; give --zval {element}=<charge>")
        charges[element] = next(iter(found.values()))
    return charges
