"""The lattice sums of tarvik.lattice_sums written plainly with numpy: every
image of every atom in a box of cells, kept when inside the sphere."""

from itertools import product

import numpy as np


def _images(lattice, positions, centre, radius):
    """(atom index, cell, r = image - centre) of every image with 0 < |r| <= radius."""
    lattice = np.asarray(lattice, dtype=float)
    spacing = abs(np.linalg.det(lattice)) / np.linalg.norm(np.cross(lattice[[1, 2, 0]], lattice[[2, 0, 1]]), axis=1)
    reach = np.ceil(radius / spacing).astype(int) + 1
    frac = (np.asarray(positions, dtype=float) - centre) @ np.linalg.inv(lattice)
    shift = np.round(frac)
    cells = np.array(list(product(*(range(-n, n + 1) for n in reach))), dtype=float)
    atoms, cell, r = [np.zeros(0, dtype=int)], [np.zeros((0, 3))], [np.zeros((0, 3))]
    for j, (f, s) in enumerate(zip(frac, shift)):
        offsets = (f - s + cells) @ lattice
        d = np.linalg.norm(offsets, axis=1)
        keep = (d <= radius) & (d > 0)
        atoms.append(np.full(keep.sum(), j))
        cell.append(cells[keep] - s)
        r.append(offsets[keep])
    return np.concatenate(atoms), np.concatenate(cell), np.concatenate(r)


def nuclear_sums(lattice, positions, weights, centre, radii):
    s0, s2, s4 = [], [], []
    for radius in radii:
        atoms, _, r = _images(lattice, positions, centre, radius)
        d = np.linalg.norm(r, axis=1)
        u = r / d[:, None]
        w = np.asarray(weights, dtype=float)[atoms] / d**6
        s0.append(w.sum())
        s2.append(np.einsum("n,na,nb->ab", w, u, u))
        s4.append(np.einsum("n,na,nb,nc,nd->abcd", w, u, u, u, u))
    return np.array(s0), np.array(s2), np.array(s4)


def dipolar_sums(lattice, positions, moments_re, moments_im, k, centre, radii):
    out = []
    for radius in radii:
        atoms, cell, r = _images(lattice, positions, centre, radius)
        phase = 2 * np.pi * cell @ np.asarray(k, dtype=float)
        m = np.asarray(moments_re)[atoms] * np.cos(phase)[:, None] + np.asarray(moments_im)[atoms] * np.sin(phase)[:, None]
        d = np.linalg.norm(r, axis=1)
        b = (3 * np.sum(m * r, axis=1)[:, None] * r / d[:, None] ** 2 - m) / d[:, None] ** 3
        out.append(b.sum(axis=0))
    return np.array(out)
