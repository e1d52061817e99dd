"""The values tvprox.denoise takes for rho and max_iter when a call names none.

They are kept here, and only here, so that a new measurement changes them in
one place (the docstring of tvprox.denoise quotes them).
"""

import numpy as np

# Iteration limit: the piecewise-constant test images of the README converge
# in 12 to 60 iterations at tolerances (1e-4, 1e-4) for rho between 0.5 and
# 4; the limit only stops runs that do not converge.
DEFAULT_MAX_ITER = 500


def default_rho(lam, y):
    """The ADMM penalty for weights ``lam`` on the float64 array ``y``.

    rho changes how fast the iteration converges, not its answer. The rule,
    from the study of bench/rhoStudy.cpp (``make rho-study``): ::

        rho = 5 * mean(lam) / delta, kept within [0.5, 4] for images
                                      and within [0.5, 2] for volumes,
        delta = median(|y[m+1] - y[m]|) over consecutive elements of y in
                Fortran (storage) order, close to the noise level.

    It lands within 1.5 times the fewest iterations to relative objective
    gaps of 1e-3 and 1e-4 on every case of the study (images and volumes,
    piecewise-constant and textured, lam from 0.02 to 0.5 of the noise and
    beyond, data in [0, 1] or 8-bit with lam scaled alike). More than 2**20
    differences are sampled evenly.
    """
    flat = np.ravel(y, order="F")  # a view of the Fortran-ordered data
    pairs = flat.size - 1
    upper = 2.0 if y.ndim == 3 else 4.0
    if pairs <= 0:
        return upper
    # Every step-th difference, without forming all of them.
    step = -(-pairs // 2**20) if pairs > 2**20 else 1
    first = np.arange(0, pairs, step)
    d = np.abs(flat[first + 1] - flat[first])
    delta = float(np.median(d))
    weight = float(np.mean(np.asarray(lam, dtype=np.float64)))
    rho = 5.0 * weight / delta if delta > 0 else np.inf
    if not rho <= upper:  # also NaN
        rho = upper
    return max(rho, 0.5)
