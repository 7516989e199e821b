"""Muon stopping-site prediction."""

from importlib.metadata import PackageNotFoundError, version

try:
    __version__ = version("tarvik")
except PackageNotFoundError:
    # A source tree on sys.path without an installed copy has no metadata to read.
    __version__ = "0+unknown"
