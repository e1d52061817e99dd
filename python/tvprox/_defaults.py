"""The values tvprox.denoise takes for rho and max_iter when a call names none.

They are kept here, and only here, so that a new measurement changes them in
one place (the docstring of tvprox.denoise quotes them).
"""

# Iteration limit: the piecewise-constant test images of the README converge
# in 14 to 58 iterations at tolerances (1e-4, 1e-4); the limit only stops
# runs that do not converge.
DEFAULT_MAX_ITER = 500


def default_rho(lam, y):
    """The ADMM penalty for weights ``lam`` on the float64 array ``y``.

    rho changes how fast the iteration converges, not its answer. A
    constant for now, from the iteration counts of the test images; ``lam``
    and ``y`` are the arguments a rule measured on them would take.
    """
    return 4.0
