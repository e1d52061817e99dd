"""Where the arithmetic would fail the answer, the front-end gives it: weights
that dwarf the data return the mean exactly, tiny and huge data the result
of ordinary data scaled by a power of two, empty inputs an empty result; the
same cases as tvdenoise's, with the same bits as tvdenoise."""
import os

import numpy as np
import pytest

import tvprox
from tvcases import same_bits, tvdenoise_solve

# mod((1:192) * 0.618, 1) as a 16 x 12 image, in Octave's element order.
SWEEP = np.asfortranarray(np.mod(np.arange(1, 193) * 0.618, 1.0).reshape((16, 12), order="F"))
SWEEP.setflags(write=False)
PLAIN, PLAIN_INFO = tvprox.denoise(SWEEP, 0.1, tol=(1e-4, 1e-4), return_info=True)
RULE, RULE_INFO = tvprox.denoise(SWEEP, 0.1, return_info=True)


def is_mean(x, y):
    m = np.mean(y)
    return np.all(x == x.flat[0]) and abs(x.flat[0] - m) <= 4 * np.spacing(m)


def pow2(v, k):
    return np.ldexp(v, k)


# name: (y, lam, options, check(x, info)).
REPRODUCERS = {}
for lam in (1e19, 1e25, float(2**64 - 1)):
    REPRODUCERS[f"lambda {lam:g}: the mean"] = (
        SWEEP, lam, {}, lambda x, info: is_mean(x, SWEEP) and info.certified and info.converged
        and info.iterations == 0)
REPRODUCERS["1e-310 * y, lambda 0.1: the mean"] = (
    1e-310 * SWEEP, 0.1, {}, lambda x, info: np.all(np.abs(x - 1e-310 * np.mean(SWEEP))
                                                    <= 1e-12 * 1e-310 * np.mean(SWEEP))
    and info.certified and info.scaleExponent != 0)
for k in (-1000, -600, 600, 1000):
    REPRODUCERS[f"2^{k} * (y, lambda, eps_abs): the bits of y scaled"] = (
        pow2(SWEEP, k), pow2(0.1, k), {"tol": (pow2(1e-4, k), 1e-4)},
        lambda x, info, k=k: same_bits(pow2(x, -k), PLAIN) and info.iterations == PLAIN_INFO.iterations
        and info.scaleExponent == -k)
# Without tol the stopping rule scales with the data by itself.
for k in (-1000, -600, -7, 5, 600, 1000):
    REPRODUCERS[f"2^{k} * (y, lambda), no tol: the bits of y scaled"] = (
        pow2(SWEEP, k), pow2(0.1, k), {},
        lambda x, info, k=k: same_bits(pow2(x, -k), RULE) and info.iterations == RULE_INFO.iterations)
for s in (1e-150, 1e150):
    REPRODUCERS[f"{s:g} * (y, lambda, eps_abs): y's result scaled"] = (
        s * SWEEP, s * 0.1, {"tol": (s * 1e-4, 1e-4)},
        lambda x, info, s=s: np.max(np.abs(x / s - PLAIN)) < 1e-12 and info.iterations == PLAIN_INFO.iterations)
for shape in ((0, 0), (0, 5), (3, 0, 4), (5, 0)):
    for tol in ((1e-4, 1e-4), (0, 0)):
        REPRODUCERS[f"{shape} input, tol {tol}: returned, converged, no iteration"] = (
            np.zeros(shape), 0.1, {"tol": tol}, lambda x, info, shape=shape: x.shape == shape and info.converged
            and info.iterations == 0)
REPRODUCERS["empty stack 8 x 7 x 0: returned, no frame"] = (
    np.zeros((8, 7, 0)), 0.1, {"channel_axis": 2}, lambda x, info: x.shape == (8, 7, 0)
    and info.converged.size == 0 and info.iterations.size == 0)
REPRODUCERS["threads 1000: the processors of the process"] = (
    SWEEP, 0.1, {"threads": 1000}, lambda x, info: info.threads == len(os.sched_getaffinity(0))
    and same_bits(x, tvprox.denoise(SWEEP, 0.1, threads=len(os.sched_getaffinity(0)))))


@pytest.mark.parametrize("name", REPRODUCERS)
def test_reproducers(name):
    y, lam, options, check = REPRODUCERS[name]
    x, info = tvprox.denoise(y, lam, return_info=True, **options)
    assert check(x, info), info


def test_the_same_bits_as_tvdenoise():
    # Every reproducer but the team clamp (the twins' teams can differ).
    names = [n for n in REPRODUCERS if not n.startswith("threads")]
    calls = []
    for name in names:
        y, lam, options, _ = REPRODUCERS[name]
        twin = {"tol": list(options["tol"])} if "tol" in options else {}
        if "channel_axis" in options:
            twin["frames"] = options["channel_axis"] + 1
        calls.append((np.asarray(y), lam, twin))
    problems = []
    for name, (xo, report) in zip(names, tvdenoise_solve(calls)):
        y, lam, options, _ = REPRODUCERS[name]
        x, info = tvprox.denoise(y, lam, return_info=True, **options)
        if not same_bits(x, xo) or not np.array_equal(np.atleast_1d(info.iterations), report["iterations"]):
            problems.append(name)
    assert not problems, problems
