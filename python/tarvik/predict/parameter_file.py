"""Settings read from a parameter file: TOML written by hand, or the JSON record of an earlier run.

A TOML file holds the settings as top-level keys (``grid_spacing = 0.4``) or
in a ``[settings]`` table; a key may also be written as the record writes it,
``{value = 0.4, unit = "Å"}``. Relative paths are read from the file's folder.
"""

from __future__ import annotations

import json
import tomllib
from pathlib import Path

from .settings import PATH_SETTINGS, SETTINGS, unit_of


def read_parameter_file(path: Path) -> dict:
    """{setting name: value} of every setting the file gives, checked by name, type and unit."""
    path = Path(path)
    if not path.is_file():
        raise FileNotFoundError(f"parameter file not found: {path}")
    text = path.read_text(encoding="utf-8")
    try:
        document = json.loads(text) if path.suffix.lower() == ".json" else tomllib.loads(text)
    except (json.JSONDecodeError, tomllib.TOMLDecodeError) as exc:
        raise ValueError(f"{path}: not a TOML or JSON parameter file: {exc}") from None
    if not isinstance(document, dict):
        raise ValueError(f"{path}: a parameter file holds a table of settings, not {type(document).__name__}")
    entries = document.get("settings", document)
    if not isinstance(entries, dict):
        raise ValueError(f"{path}: 'settings' must be a table of setting names")
    values = {}
    for key, entry in entries.items():
        name = key.replace("-", "_")
        if name not in SETTINGS:
            raise ValueError(f"{path}: unknown setting {key!r}; known: {', '.join(SETTINGS)}")
        values[name] = coerce(name, _unwrap(path, name, entry), path.parent)
    return {name: value for name, value in values.items() if value is not None}


def _unwrap(path: Path, name: str, entry):
    if not isinstance(entry, dict) or "value" not in entry:
        return entry
    unit = entry.get("unit")
    if unit not in (None, unit_of(name)):
        raise ValueError(f"{path}: {name} is given in {unit!r}; it is read in {unit_of(name)!r}")
    return entry["value"]


def coerce(name: str, value, base: Path):
    """The value in the setting's own type; a text value of zval is read as 'Li=3,F=7'."""
    if value is None:
        return None
    kind = str(SETTINGS[name].type)
    if name in PATH_SETTINGS:
        if not isinstance(value, str):
            raise ValueError(f"{name} must be a path, got {value!r}")
        return base / Path(value).expanduser()
    if name == "zval":
        return parse_zval(value) if isinstance(value, str) else _charges(value)
    if kind.startswith("int"):
        if isinstance(value, bool) or not isinstance(value, int):
            raise ValueError(f"{name} must be a whole number, got {value!r}")
        return value
    if kind.startswith("float"):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ValueError(f"{name} must be a number, got {value!r}")
        return float(value)
    if not isinstance(value, str):
        raise ValueError(f"{name} must be text, got {value!r}")
    return value


def parse_zval(text: str) -> dict[str, float]:
    """'Li=3,F=7' → {'Li': 3.0, 'F': 7.0}."""
    charges = {}
    for item in text.split(","):
        element, sep, charge = item.partition("=")
        if not sep:
            raise ValueError(f"--zval takes Element=charge pairs such as Li=3,F=7, got {item!r}")
        try:
            charges[element.strip()] = float(charge)
        except ValueError:
            raise ValueError(f"--zval: {charge!r} is not a charge (in {item!r})") from None
    return _charges(charges)


def _charges(mapping) -> dict[str, float]:
    from pymatgen.core import Element

    if not isinstance(mapping, dict):
        raise ValueError(f"zval must map elements to charges, got {mapping!r}")
    charges = {}
    for element, charge in mapping.items():
        if not Element.is_valid_symbol(element):
            raise ValueError(f"--zval: {element!r} is not an element symbol")
        if isinstance(charge, bool) or not isinstance(charge, (int, float)) or not 0 < charge < float("inf"):
            raise ValueError(f"--zval: the charge of {element} must be a positive number, got {charge!r}")
        charges[element] = float(charge)
    return charges
