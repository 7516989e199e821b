"""Choosing one pseudopotential per element from folders of UPF files.

Only the few header fields pw.x itself needs to judge a file are read:
element, type, exchange-correlation functional, spin-orbit flag and the
suggested cut-offs. Both UPF layouts occur in the wild (Debian's set mixes
them): version 2 keeps them as attributes of <PP_HEADER>, version 1 as
lines of the header block labelled by a trailing comment.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

from .errors import DFTError

DEBIAN_PSEUDO_DIR = Path("/usr/share/espresso/pseudo")

# One name per functional family, whichever way a generator spelled it.
_FAMILIES = {
    "SLA PZ NOGX NOGC": "LDA", "PZ": "LDA", "LDA": "LDA",
    "SLA PW PBE PBE": "PBE", "SLA PW PBX PBC": "PBE", "PBE": "PBE",
    "SLA PW PSX PSC": "PBEsol", "PBESOL": "PBEsol",
}
# Preferred first when several families cover every element: LDA is what the
# bundled examples were computed with.
_PREFERENCE = ("LDA", "PBE", "PBEsol")
_ULTRASOFT = {"US", "USPP", "PAW"}
_HEADER_BYTES = 200_000


@dataclass(frozen=True)
class Pseudo:
    path: Path
    element: str
    family: str
    ultrasoft: bool
    wfc_cutoff_ry: float
    rho_cutoff_ry: float


def read_header(path: Path) -> Pseudo | None:
    """The header of a UPF file, or None for a file that is not one (or is fully relativistic)."""
    with path.open("r", encoding="utf-8", errors="replace") as handle:
        text = handle.read(_HEADER_BYTES)
    v2 = re.search(r"<PP_HEADER\b([^>]*)/?>", text, re.S)
    if v2 and "=" in v2.group(1):
        attrs = dict(re.findall(r'(\w+)\s*=\s*"([^"]*)"', v2.group(1)))
        if attrs.get("has_so", "F").strip().upper().startswith("T"):
            return None
        element, kind, functional = attrs.get("element"), attrs.get("pseudo_type", ""), attrs.get("functional", "")
        wfc, rho = attrs.get("wfc_cutoff", "0"), attrs.get("rho_cutoff", "0")
    else:
        block = re.search(r"<PP_HEADER>(.*?)</PP_HEADER>", text, re.S)
        if not block:
            return None
        lines = block.group(1).splitlines()
        labelled = {_label(line): line.split() for line in lines if _label(line)}
        element = (labelled.get("element") or [None])[0]
        kind = (labelled.get("ultrasoft pseudopotential") or labelled.get("norm-conserving pseudopotential")
                or labelled.get("paw") or [""])[0]
        functional = " ".join((labelled.get("exchange-correlation functional") or [])[:4])
        wfc, rho = (labelled.get("suggested cutoff for wfc and rho") or ["0", "0"])[:2]
    if not element or "rel-" in path.name:
        return None
    key = " ".join(functional.split()).upper()
    return Pseudo(
        path=path, element=element.strip().capitalize(), family=_FAMILIES.get(key, key),
        ultrasoft=kind.strip().upper() in _ULTRASOFT,
        wfc_cutoff_ry=_number(wfc), rho_cutoff_ry=_number(rho),
    )


def _label(line: str) -> str:
    """The trailing description of a version-1 header line, lower case ('' when none)."""
    words = re.split(r"\s{2,}", line.strip())
    return words[-1].strip().lower() if len(words) > 1 else ""


def _number(text: str) -> float:
    try:
        return float(text.replace("d", "e").replace("D", "e"))
    except ValueError:
        return 0.0


def library(folders: list[Path]) -> dict[str, list[Pseudo]]:
    """Every usable UPF file per element; files of earlier folders come first."""
    found: dict[str, list[Pseudo]] = {}
    for folder in folders:
        if not folder.is_dir():
            continue
        for path in sorted(folder.iterdir()):
            if path.suffix.lower() != ".upf" or not path.is_file():
                continue
            pseudo = read_header(path)
            if pseudo is not None:
                found.setdefault(pseudo.element, []).append(pseudo)
    return found


def choose(elements: list[str], folders: list[Path], chosen: dict[str, str] | None = None) -> dict[str, Pseudo]:
    """One pseudopotential per element, all of one functional family.

    `chosen` maps an element to a file name (or path) that wins over any
    automatic choice. The folders are searched in order, so a user's own
    folder listed before Debian's decides ties.
    """
    chosen = chosen or {}
    found = library(folders)
    picked: dict[str, Pseudo] = {}
    for element, name in chosen.items():
        picked[element] = _named(element, name, folders)
    missing = [el for el in elements if el not in picked and el not in found]
    if missing:
        raise DFTError(
            f"no pseudopotential for {', '.join(missing)} in {', '.join(map(str, folders))}. "
            "Debian's set lacks many elements; put a UPF file for each into a folder of your own and "
            "pass it with --pseudo-dir FOLDER (or pseudo_dir in the [dft] table of the parameter file), "
            "or name the file per element under [dft.pseudopotentials]."
        )
    fixed = {p.family for p in picked.values()}
    open_elements = [el for el in elements if el not in picked]
    seen = {p.family for el in open_elements for p in found[el]} | fixed
    for family in [f for f in _PREFERENCE if f in seen] + sorted(seen - set(_PREFERENCE)):
        if fixed <= {family} and all(any(p.family == family for p in found[el]) for el in open_elements):
            picked.update({el: next(p for p in found[el] if p.family == family) for el in open_elements})
            return {el: picked[el] for el in elements}
    available = "; ".join(
        f"{el}: {', '.join(sorted({p.family for p in found[el]}))}" for el in open_elements
    )
    raise DFTError(
        f"no single exchange-correlation functional has a pseudopotential for every element ({available}"
        f"{'; named in the parameter file: ' + ', '.join(sorted(fixed)) if fixed else ''}). "
        "Add matching files with --pseudo-dir or name them under [dft.pseudopotentials]."
    )


def _named(element: str, name: str, folders: list[Path]) -> Pseudo:
    for candidate in [Path(name)] + [folder / name for folder in folders]:
        if candidate.is_file():
            pseudo = read_header(candidate)
            if pseudo is None or pseudo.element != element:
                raise DFTError(f"{candidate} is not a usable UPF pseudopotential for {element}")
            return pseudo
    raise DFTError(f"pseudopotential {name!r} for {element} not found in {', '.join(map(str, folders))}")
