"""Puts the repository root on sys.path, so that the bench scripts import the
plain reference implementations as `from reference import ...`."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
