"""Quantum ESPRESSO step: from a structure to the density and potential cubes a run reads."""
