"""Element constants shared by the exporters and the viewer.

``SHANNON_RADII`` maps every element from H to U onto an effective ionic
radius in Å, taken from

    R. D. Shannon, "Revised effective ionic radii and systematic studies of
    interatomic distances in halides and chalcogenides",
    Acta Cryst. A32, 751-767 (1976).

Convention: the ion is the element's most common oxidation state (the anion
for N, O, S, Se, Te, F, Cl, Br and I), in six-fold coordination and,
where the spin state matters, high spin.  The comment on each line names the
ion and its coordination.  Where Shannon gives no six-fold value the closest
tabulated coordination is used instead (N3- IV, Ra2+ VIII), and At uses At7+,
the only astatine ion in the table.

Two groups have no usable ionic radius and get documented substitutes so the
viewer can still draw them:

* H: Shannon lists H+ with negative radii (-0.38 Å in CN I, -0.18 Å in CN II),
  which cannot size a sphere.  0.3 Å, close to the covalent radius of H
  (0.31 Å), keeps hydrogen atoms and muon markers small but visible.
* Noble gases have no ionic radius in the table apart from the perxenate ion
  Xe8+, which says nothing about the neutral atoms found in real crystals;
  all six use the covalent radii of B. Cordero et al., Dalton Trans. 2008,
  2832-2838.
"""

SHANNON_RADII: dict[str, float] = {
    "H": 0.30,  # substitute, see module docstring
    "He": 0.28,  # covalent radius
    "Li": 0.76,  # Li+ VI
    "Be": 0.45,  # Be2+ VI
    "B": 0.27,  # B3+ VI
    "C": 0.16,  # C4+ VI
    "N": 1.46,  # N3- IV
    "O": 1.40,  # O2- VI
    "F": 1.33,  # F- VI
    "Ne": 0.58,  # covalent radius
    "Na": 1.02,  # Na+ VI
    "Mg": 0.72,  # Mg2+ VI
    "Al": 0.535,  # Al3+ VI
    "Si": 0.40,  # Si4+ VI
    "P": 0.38,  # P5+ VI
    "S": 1.84,  # S2- VI
    "Cl": 1.81,  # Cl- VI
    "Ar": 1.06,  # covalent radius
    "K": 1.38,  # K+ VI
    "Ca": 1.00,  # Ca2+ VI
    "Sc": 0.745,  # Sc3+ VI
    "Ti": 0.605,  # Ti4+ VI
    "V": 0.54,  # V5+ VI
    "Cr": 0.615,  # Cr3+ VI
    "Mn": 0.83,  # Mn2+ VI HS
    "Fe": 0.645,  # Fe3+ VI HS
    "Co": 0.745,  # Co2+ VI HS
    "Ni": 0.69,  # Ni2+ VI
    "Cu": 0.73,  # Cu2+ VI
    "Zn": 0.74,  # Zn2+ VI
    "Ga": 0.62,  # Ga3+ VI
    "Ge": 0.53,  # Ge4+ VI
    "As": 0.46,  # As5+ VI
    "Se": 1.98,  # Se2- VI
    "Br": 1.96,  # Br- VI
    "Kr": 1.16,  # covalent radius
    "Rb": 1.52,  # Rb+ VI
    "Sr": 1.18,  # Sr2+ VI
    "Y": 0.90,  # Y3+ VI
    "Zr": 0.72,  # Zr4+ VI
    "Nb": 0.64,  # Nb5+ VI
    "Mo": 0.59,  # Mo6+ VI
    "Tc": 0.56,  # Tc7+ VI
    "Ru": 0.62,  # Ru4+ VI
    "Rh": 0.665,  # Rh3+ VI
    "Pd": 0.86,  # Pd2+ VI
    "Ag": 1.15,  # Ag+ VI
    "Cd": 0.95,  # Cd2+ VI
    "In": 0.80,  # In3+ VI
    "Sn": 0.69,  # Sn4+ VI
    "Sb": 0.76,  # Sb3+ VI
    "Te": 2.21,  # Te2- VI
    "I": 2.20,  # I- VI
    "Xe": 1.40,  # covalent radius
    "Cs": 1.67,  # Cs+ VI
    "Ba": 1.35,  # Ba2+ VI
    "La": 1.032,  # La3+ VI
    "Ce": 1.01,  # Ce3+ VI
    "Pr": 0.99,  # Pr3+ VI
    "Nd": 0.983,  # Nd3+ VI
    "Pm": 0.97,  # Pm3+ VI
    "Sm": 0.958,  # Sm3+ VI
    "Eu": 0.947,  # Eu3+ VI
    "Gd": 0.938,  # Gd3+ VI
    "Tb": 0.923,  # Tb3+ VI
    "Dy": 0.912,  # Dy3+ VI
    "Ho": 0.901,  # Ho3+ VI
    "Er": 0.89,  # Er3+ VI
    "Tm": 0.88,  # Tm3+ VI
    "Yb": 0.868,  # Yb3+ VI
    "Lu": 0.861,  # Lu3+ VI
    "Hf": 0.71,  # Hf4+ VI
    "Ta": 0.64,  # Ta5+ VI
    "W": 0.60,  # W6+ VI
    "Re": 0.53,  # Re7+ VI
    "Os": 0.63,  # Os4+ VI
    "Ir": 0.625,  # Ir4+ VI
    "Pt": 0.80,  # Pt2+ VI
    "Au": 0.85,  # Au3+ VI
    "Hg": 1.02,  # Hg2+ VI
    "Tl": 1.50,  # Tl+ VI
    "Pb": 1.19,  # Pb2+ VI
    "Bi": 1.03,  # Bi3+ VI
    "Po": 0.94,  # Po4+ VI
    "At": 0.62,  # At7+ VI
    "Rn": 1.50,  # covalent radius
    "Fr": 1.80,  # Fr+ VI
    "Ra": 1.48,  # Ra2+ VIII
    "Ac": 1.12,  # Ac3+ VI
    "Th": 0.94,  # Th4+ VI
    "Pa": 0.78,  # Pa5+ VI
    "U": 0.73,  # U6+ VI
}
