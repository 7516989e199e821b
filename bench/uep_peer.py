"""pymuon-suite's own UEP code on a density written for it as CASTEP files; run by bench_uep.py.

Runs in its own environment (pymuonsuite must never become a dependency of
Tarvik): see bench_uep.py for how to make it. Reads a job (JSON) on standard
input, writes the results (JSON) on standard output.

ChargeDistribution reads the density from SEED.den_fmt (written by
bench_uep.py), and the structure and the pseudopotential charges and radii
from SEED.castep, a CASTEP run log. Only CASTEP writes those logs, so the two
readers are given the same structure and charges in memory instead; every
number of the potential is computed by pymuonsuite's code.
"""

import contextlib
import json
import sys
import time

import numpy as np
from ase import Atoms
from ase.calculators.singlepoint import SinglePointCalculator
from scipy.optimize import minimize

import pymuonsuite.calculate.uep.charged as charged


def main():
    job = json.load(sys.stdin)
    lattice = np.array(job["lattice"])

    def read(path, *args, **kwargs):
        if not path.endswith(".castep"):
            raise OSError(path)  # no .cell: pymuonsuite warns and goes on
        atoms = Atoms(job["symbols"], scaled_positions=job["frac"], cell=lattice, pbc=True)
        atoms.calc = SinglePointCalculator(atoms, energy=0.0, forces=np.zeros((len(atoms), 3)))
        return atoms

    charged.io.read = read
    # (charge, core radius): the Gaussian width is radius / gw_fac.
    charged.parse_castep_ppots = lambda path: {el: (q, job["width"] * 5.0) for el, q in job["charges"].items()}
    with contextlib.redirect_stdout(sys.stderr):  # its warning about the missing .cell file
        distribution = charged.ChargeDistribution(job["seed"], gw_fac=5.0, path=job["folder"])

    points = np.array(job["points"])
    result = {
        "V": distribution.V(points)[0].tolist(),
        "dV": (distribution.dV(points)[0] * 1e-10).tolist(),  # V/m -> eV/Å for a unit charge
        "d2V": (distribution.d2V(points)[0] * 1e-20).tolist(),
    }

    def f(x):
        return distribution.V([x])[0][0]

    def fprime(x):
        return distribution.dV([x])[0][0] * 1e-10

    def fhess(x):
        return distribution.d2V([x])[0][0] * 1e-20

    # pm-uep-opt's own optimisation: trust-exact, tol 1e-5, 30 steps.
    result["minima"] = [
        minimize(f, x0, jac=fprime, hess=fhess, method="trust-exact", tol=1e-5, options={"maxiter": 30}).x.tolist()
        for x0 in job["starts"]
    ]

    one = points[:1]
    timings = {}
    for name, call in (("value", lambda: distribution.V(one)), ("gradient", lambda: distribution.dV(one)),
                       ("hessian", lambda: distribution.d2V(one))):
        call()
        repeats, started = 0, time.process_time()
        while time.process_time() - started < 1.0:
            call()
            repeats += 1
        timings[name] = (time.process_time() - started) / repeats
    result["seconds_per_evaluation"] = timings
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
