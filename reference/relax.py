"""The trust-region Newton relaxer written the plain numpy way, step for step as documented."""

import numpy as np


def _real(value):
    """The C-level float conversion of an argument annotated float: text is refused."""
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"must be real number, not {type(value).__name__}")
    return float(value)


def _whole(value, name):
    """An int, or a number converted with int(); anything else is refused."""
    if isinstance(value, int):
        return value
    kind = type(value)
    if not any(hasattr(kind, slot) for slot in ("__index__", "__int__", "__float__")):
        raise TypeError(f"Argument '{name}' has incorrect type (expected int, got {kind.__name__})")
    return int(value)


class ReferenceRelax:
    def __init__(self, compute_all, lattice_mat, project_grad=None, project_hess=None,
                 trust_radius=0.1, max_trust_radius=0.3, force_tol=1e-4, max_iter=50):
        trust_radius, max_trust_radius, force_tol = (
            _real(trust_radius), _real(max_trust_radius), _real(force_tol))
        max_iter = _whole(max_iter, "max_iter")
        self.compute_all = compute_all
        self.lat = lattice_mat
        self.inv_lat = np.linalg.inv(lattice_mat)
        self.project_grad = project_grad
        self.project_hess = project_hess
        self.delta = trust_radius
        self.max_delta = max_trust_radius
        self.force_tol = force_tol
        self.max_iter = max_iter

    def relax(self, initial_frac):
        curr_f = np.mod(initial_frac.copy(), 1.0)
        for it in range(self.max_iter):
            E, F, H = self.compute_all(curr_f)
            if self.project_grad:
                F = self.project_grad(curr_f, F)
            if self.project_hess:
                H = self.project_hess(curr_f, H)
            # Any array-like is taken as the module documents it (a list
            # gradient would stop the plain loop at -F).
            F = np.asarray(F, dtype=float)
            f_norm = np.linalg.norm(F)
            if f_norm < self.force_tol:
                print(f"[UltraRelax] Converged in {it} iterations. |F|={f_norm:.2e}")
                return curr_f
            H = np.asarray(H, dtype=float)
            try:
                # LAPACK builds differ on NaN input; a non-finite Hessian
                # always takes the fallback.
                if not np.isfinite(H).all():
                    raise np.linalg.LinAlgError("non-finite Hessian")
                egs = np.linalg.eigvalsh(H)
                min_eg = np.min(egs)
                H_reg = H + (abs(min_eg) + 0.1) * np.eye(3) if min_eg < 1e-6 else H
                dr_cart = np.linalg.solve(H_reg, -F)
            except np.linalg.LinAlgError:
                dr_cart = -F * (self.delta / (f_norm + 1e-12))
            dr_norm = np.linalg.norm(dr_cart)
            if dr_norm > self.delta:
                dr_cart = dr_cart * (self.delta / dr_norm)
            dE_pred = F @ dr_cart + ((0.5 * dr_cart) @ H) @ dr_cart
            new_f = np.mod(curr_f + dr_cart @ self.inv_lat, 1.0)
            new_E, _, _ = self.compute_all(new_f)
            rho = (new_E - E) / (dE_pred + 1e-12)
            if rho > 0.75:
                self.delta = min(self.max_delta, 2 * self.delta)
            elif rho < 0.25:
                self.delta = self.delta * 0.5
            if rho > 0:
                curr_f = new_f
            if self.delta < 1e-6:
                print(f"[UltraRelax] Trust radius exhausted at it {it}.")
                break
        return curr_f


def cosine_landscape(lattice, rng):
    """A smooth periodic energy model with minima, maxima and saddles: four plane waves
    with random wave vectors, amplitudes and phases drawn from `rng`."""
    G = rng.integers(-2, 3, (4, 3)).astype(float)
    A = rng.uniform(0.5, 2.0, 4)
    phase = rng.uniform(0, 2 * np.pi, 4)
    inv = np.linalg.inv(lattice)

    def model(f):
        arg = 2 * np.pi * G @ f + phase
        E = float(A @ np.cos(arg))
        df = -(2 * np.pi) * (A * np.sin(arg)) @ G
        d2f = -(2 * np.pi) ** 2 * (G.T * (A * np.cos(arg))) @ G
        return E, inv @ df, inv @ d2f @ inv.T
    return model
