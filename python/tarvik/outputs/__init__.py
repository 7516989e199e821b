"""The files a prediction run leaves behind: structures with the muon sites, site tables, supercells and plots."""

from .files import write_all

__all__ = ["write_all"]
