"""What a muon feels at its site: nuclear dipolar widths, local fields in
ordered magnets, and spin-dynamics inputs (docs/fields.md)."""

from .magnetic import MagneticStructure, distinct_fields, local_field, powder_distribution, site_copies
from .nuclear import NuclearWidths, nuclear_widths

__all__ = [
    "MagneticStructure",
    "NuclearWidths",
    "distinct_fields",
    "local_field",
    "nuclear_widths",
    "powder_distribution",
    "site_copies",
]
