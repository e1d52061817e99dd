"""tvprox.denoise on float32 data: float32 out, the bits of the C++ float
solvers (reference_solve MODULE-single) and of Octave's tvdenoise(single(y)),
the same bits on every team; what other dtypes give."""
import os

import numpy as np
import pytest

import tvprox
from tvcases import denoise_counted, phantom, phantom3d, reference_solve, tvdenoise_solve

LAM, RHO = 0.1, 1.5

# The cases of the Octave single test (extents, noise, seed; rho), run to a
# fixed count and to the stopping tests.
CASES = [("planarprox-single", (40, 33, 0.1, 1), 1.5), ("planarprox-single", (1, 20, 0.2, 3), 2.3),
         ("volumeproxpar-single", (7, 5, 9, 0.1, 5), 1.1), ("volumeproxpar-single", (16, 12, 10, 0.1, 8), 1.5)]
RUNS = [(25, (0.0, 0.0)), (3000, (1e-4, 1e-4))]


def single_data(case):
    *shape, sigma, seed = case
    y = phantom(*shape, sigma, seed) if len(shape) == 2 else phantom3d(*shape, sigma, seed)
    return np.asfortranarray(y.astype(np.float32))


def f32_bits_equal(a, b):
    return a.dtype == np.float32 and b.shape == a.shape and np.array_equal(
        np.asarray(a, dtype=np.float32).view(np.uint32), np.asarray(b, dtype=np.float32).view(np.uint32))


needs_reference = pytest.mark.skipif(not os.environ.get("TVPROX_REFERENCE"), reason="TVPROX_REFERENCE not set")
needs_octave = pytest.mark.skipif(not os.environ.get("TVPROX_MODULE_DIR"), reason="TVPROX_MODULE_DIR not set")


@needs_reference
@pytest.mark.parametrize("module, case, rho", CASES, ids=str)
@pytest.mark.parametrize("max_iter, tol", RUNS, ids=str)
def test_float32_gives_the_cpp_float_solvers_bits_on_every_team(module, case, rho, max_iter, tol):
    y = single_data(case)
    xr, nr = reference_solve(module, y.astype(np.float64), LAM, rho, max_iter, tol)
    for threads in (1, 2, 3):
        x, n = denoise_counted(y, LAM, rho=rho, max_iter=max_iter, tol=tol, threads=threads)
        assert x.dtype == np.float32 and x.flags.f_contiguous
        assert n == nr, f"{threads} threads"
        assert f32_bits_equal(x, xr.astype(np.float32)), f"{threads} threads"
        assert np.array_equal(xr.astype(np.float32).astype(np.float64), xr)  # the tool's result is float


@needs_octave
def test_float32_gives_the_bits_of_tvdenoise_on_single_data():
    stack = np.asfortranarray(phantom(12, 45, 0.1, 9).reshape(12, 9, 5, order="F").astype(np.float32))
    calls = [(single_data(c), LAM, {"rho": rho, "maxIter": 60, "single": True}) for _, c, rho in CASES]
    calls.append((stack, LAM, {"frames": 3, "maxIter": 60, "single": True}))
    results = tvdenoise_solve(calls)
    for (y, lam, options), (xo, report) in zip(calls, results):
        frames = options.get("frames", 0)
        x, info = tvprox.denoise(np.moveaxis(y, 2, 0) if frames else y, lam, rho=options.get("rho"),
                                 max_iter=60, return_info=True, **({"channel_axis": 0} if frames else {}))
        if frames:
            x = np.moveaxis(x, 0, 2)
        assert f32_bits_equal(x, xo.astype(np.float32)), y.shape
        assert np.array_equal(np.atleast_1d(info.iterations), report["iterations"])
        assert np.array_equal(np.atleast_1d(info.rho), report["rho"]), "the rule's rho as in Octave"


@needs_octave
def test_float32_automatic_weight_gives_the_bits_of_tvdenoise_on_single_data():
    """The search in single precision (tvdenoise/autoLambda.h) is the core's
    in both front-ends: an image searched whole, one searched on its mosaic
    (2^16 elements or more), a volume, and a stack of images."""
    image = phantom(40, 33, 0.1, 12).astype(np.float32)
    large = phantom(300, 230, 0.05, 13).astype(np.float32)
    volume = phantom3d(16, 12, 10, 0.1, 14).astype(np.float32)
    stack = phantom(12, 45, 0.1, 15).reshape(12, 9, 5, order="F").astype(np.float32)
    calls = [(np.asfortranarray(y), "auto", {"single": True}) for y in (image, large, volume)]
    calls.append((np.asfortranarray(stack), "auto", {"frames": 3, "single": True}))
    results = tvdenoise_solve(calls)
    for (y, _, options), (xo, report) in zip(calls, results):
        frames = options.get("frames", 0)
        x, info = tvprox.denoise(np.moveaxis(y, 2, 0) if frames else y, return_info=True,
                                 **({"channel_axis": 0} if frames else {}))
        if frames:
            x = np.moveaxis(x, 0, 2)
        assert f32_bits_equal(x, xo.astype(np.float32)), y.shape
        assert np.array_equal(np.atleast_1d(info.iterations), report["iterations"]), y.shape
        assert np.array_equal(np.atleast_1d(info.rho), report["rho"]), "the chosen weight's rho as in Octave"


# What each dtype gives: float32 stays float32, every other real dtype is
# solved in float64 (float16 too: its range and 11 bits would not carry the
# iterates), and gives the float64 call's bits on the same values (integers:
# on their values over the dtype's largest, or as they are with
# preserve_range).
@pytest.mark.parametrize("dtype, result", [(np.float32, np.float32), (np.float64, np.float64),
                                           (np.float16, np.float64), (np.int16, np.float64),
                                           (np.uint8, np.float64), (np.bool_, np.float64)], ids=str)
def test_dtypes(dtype, result):
    y = (phantom(20, 16, 0.1, 4) * 200).astype(dtype) if dtype != np.bool_ else phantom(20, 16, 0.1, 4) > 0.5
    x = tvprox.denoise(y, 20.0, rho=RHO, max_iter=30, preserve_range=True)
    assert x.dtype == result
    if result == np.float64:
        xd = tvprox.denoise(y.astype(np.float64), 20.0, rho=RHO, max_iter=30)
        assert np.array_equal(x.view(np.uint64), xd.view(np.uint64))
    if np.issubdtype(dtype, np.integer):
        top = np.iinfo(dtype).max
        xs = tvprox.denoise(y, 20.0 / top, rho=RHO, max_iter=30)
        xd = tvprox.denoise(y * (1.0 / top), 20.0 / top, rho=RHO, max_iter=30)
        assert xs.dtype == np.float64 and np.array_equal(xs.view(np.uint64), xd.view(np.uint64))


def test_float32_is_within_float_accuracy_of_float64():
    y = phantom(64, 64, 0.1, 11).astype(np.float32)
    xs, infos = tvprox.denoise(y, LAM, tol=(1e-5, 1e-5), max_iter=5000, return_info=True)
    xd, infod = tvprox.denoise(y.astype(np.float64), LAM, tol=(1e-5, 1e-5), max_iter=5000, return_info=True)

    def objective(x):
        x = x.astype(np.float64)
        return 0.5 * np.sum((x - y) ** 2) + LAM * sum(np.abs(np.diff(x, axis=a)).sum() for a in range(2))

    assert infos.converged and infod.converged and infos.rho == infod.rho
    assert abs(objective(xs) - objective(xd)) <= 1e-5 * objective(xd)
