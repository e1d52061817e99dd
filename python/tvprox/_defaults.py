"""The values tvprox.denoise takes for rho and max_iter when a call names none.

They are kept here, and only here, so that a new measurement changes them in
one place (the docstring of tvprox.denoise quotes them).
"""

# Iteration limit: the piecewise-constant test images of the README converge
# in 12 to 60 iterations at tolerances (1e-4, 1e-4) for rho between 0.5 and
# 4; the limit only stops runs that do not converge.
DEFAULT_MAX_ITER = 500


def default_rho(lam, y):
    """The ADMM penalty for weights ``lam`` on the float64 array ``y``.

    rho changes how fast the iteration converges, not its answer. A
    constant for now; ``lam`` and ``y`` are the arguments a rule fitted to
    measurements would take. Iterations to tolerances (1e-4, 1e-4) against
    rho, on phantoms with Gaussian noise sigma and lam = 1.2 * sigma:

        rho                   0.25  0.5   1    2    4    8   16
        256 x 256, sigma 0.05   69   34  15   15   24   42   80
        256 x 256, sigma 0.1   131   65  30   20   30   52  101
        256 x 256, sigma 0.2   245  122  57   26   37   61  117
        512 x 512, sigma 0.1   125   61  27   19   29   50   94
        64^3 box, sigma 0.1     43   20  12   16   26   48   92
    """
    return 4.0
