"""The unperturbed electrostatic potential (UEP) a muon feels in a crystal.

Built from one DFT run's valence-electron density and the ions as Gaussian
charges (S. Sturniolo and L. Liborio, J. Chem. Phys. 153, 044111 (2020)).
"""

from .density import Density, read_density
from .model import UEPModel
from .valence import valence_charges

__all__ = ["Density", "UEPModel", "read_density", "valence_charges"]
