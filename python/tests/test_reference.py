"""tvprox.denoise held to the same truth as the Octave modules: the host-free
C++ solvers (reference_solve) and, where Octave is there, the modules
themselves, on the cases of the C++ and Octave tests."""
import functools
import hashlib

import numpy as np
import pytest

import tvprox
from tvcases import denoise_counted, octave_solve, phantom, phantom3d, reference_solve, same_bits

LAM, RHO = 0.1, 1.5

# The images and volumes of the Octave tests (extents, noise, seed), with
# their data from the C++ tests' generator; empty ones as well.
IMAGES = [(24, 17, 0.1, 1), (17, 24, 0.1, 2), (1, 30, 0.2, 3), (30, 1, 0.2, 4), (9, 9, 0.05, 5),
          (1, 1, 0.1, 6), (70, 53, 0.1, 7), (0, 4, 0.1, 8), (0, 0, 0.1, 9)]
VOLUMES = [(7, 5, 9, 0.1, 1), (1, 6, 4, 0.2, 2), (6, 1, 5, 0.2, 3), (4, 7, 2, 0.2, 4), (9, 4, 3, 0.05, 5),
           (3, 0, 2, 0.1, 6)]
# No iteration, a fixed number (zero tolerances never pass), runs that stop on the tests.
RUNS = [(0, (1e-3, 1e-3)), (25, (0.0, 0.0)), (3000, (1e-4, 1e-4))]


@functools.lru_cache(maxsize=None)
def data(extents):
    """The test array of one case, read-only (so that a write to it fails)."""
    *shape, sigma, seed = extents
    y = phantom(*shape, sigma, seed) if len(shape) == 2 else phantom3d(*shape, sigma, seed)
    y.setflags(write=False)
    return y




def runs(case):
    # Empty arrays skip the long run: a 0 x 0 image never passes the 2-D
    # tests and would only count to its limit.
    empty = 0 in case[:-2]
    return RUNS[:2] if empty else RUNS


# (module, case, max_iter, tol) and how tvprox reaches that module.
CALLS = ([("planarprox", c, m, t) for c in IMAGES for m, t in runs(c)]
         + [("planarproxpar", c, m, t) for c in IMAGES for m, t in runs(c)]
         + [("volumeproxpar", c, m, t) for c in VOLUMES for m, t in runs(c)])
THREADS = {"planarprox": 1, "planarproxpar": None, "volumeproxpar": None}


def python_solve(module, y, max_iter, tol, **extra):
    return denoise_counted(y, LAM, rho=RHO, max_iter=max_iter, tol=tol, threads=THREADS[module], **extra)


def front_end_count(case, module_count):
    """The count tvprox.denoise (and tvdenoise) report where the modules'
    differs: an array without elements is not solved (there is nothing to
    iterate on) and counts as converged at once (0), where the modules
    count to their limit."""
    return 0 if np.prod(case[:-2]) == 0 else module_count


@pytest.mark.parametrize("module, case, max_iter, tol", CALLS, ids=str)
def test_same_bits_as_the_cpp_solver(module, case, max_iter, tol):
    y = data(case)
    x, n = python_solve(module, y, max_iter, tol)
    xr, nr = reference_solve(module, y, LAM, RHO, max_iter, tol)
    assert n == front_end_count(case, nr)
    assert same_bits(x, xr)


def test_same_bits_as_the_octave_modules():
    calls = [(module, data(case), LAM, RHO, max_iter, tol) for module, case, max_iter, tol in CALLS]
    results = octave_solve(calls)
    mismatches = []
    for (module, case, max_iter, tol), (xo, no) in zip(CALLS, results):
        x, n = python_solve(module, data(case), max_iter, tol)
        if n != front_end_count(case, no) or not same_bits(x, xo):
            mismatches.append(f"{module} {case} max_iter {max_iter} tol {tol}: count {n} vs {no}")
    assert not mismatches, "\n".join(mismatches)


def test_a_volume_of_one_plane_goes_to_the_3d_solver():
    # The MATLAB hosts report d1 x d2 x 1 as 2-D; numpy keeps the third axis.
    y = phantom3d(5, 4, 1, 0.1, 3)
    x, n = denoise_counted(y, LAM, rho=RHO, max_iter=40, tol=(1e-4, 1e-4))
    xr, nr = reference_solve("volumeproxpar", y, LAM, RHO, 40, (1e-4, 1e-4))
    assert (n, x.shape) == (nr, (5, 4, 1))
    assert same_bits(x, xr)


@pytest.mark.parametrize("shape", [(), (7,), (2, 3, 4, 5)], ids=str)
def test_other_ranks_are_refused(shape):
    with pytest.raises(ValueError, match="2-D image or a 3-D volume"):
        tvprox.denoise(np.zeros(shape), LAM)


# Fixed expectations, computed once by reference_solve: the SHA-256 of its
# output file (the count, then the result) and of the input data (the test
# data depend on the platform's log and cos; another libm gives other data).
DIGESTS = [
    # module, case, max_iter, tol, input digest, output digest
    ("planarprox", (24, 17, 0.1, 1), 3000, (1e-4, 1e-4),  # 17 iterations
     "edc06e136ac30820bda6b4a0c05c8f8c07e7ac99fc58b46b47907f61e159ee91",
     "5e2ae76b225818f78c3ceb3710405df387c2070795d0e0b31270aa54ec87ecca"),
    ("planarprox", (1, 30, 0.2, 3), 0, (1e-3, 1e-3),  # 0 iterations
     "804319f9e8e815238cc0796c0ce940ebb7902da4969ac8032ba218eab0c14393",
     "fd4ddfcc65de151f0f9424bea26ce2d22a80e170986fd3aabcc00ae14b6e6fd9"),
    ("planarproxpar", (70, 53, 0.1, 7), 25, (0.0, 0.0),  # 25 iterations
     "abc3850bd91de7a27b044a6225c7a96ba0c0ce9179abe451bb335e68075bb901",
     "f37e2c54a42ba6764da692c3d1e11086d92a809e6b99c99ff990237f1e27593d"),
    ("planarproxpar", (17, 24, 0.1, 2), 3000, (1e-4, 1e-4),  # 16 iterations
     "485b0517eab5746fa7753a5834bba8f891f998fba1f5518ed839ff2fddfbb3a0",
     "303b13865df77d87f1ed4f0730d1eaf73a49451408b301c62c58e2e07f06d424"),
    ("volumeproxpar", (7, 5, 9, 0.1, 1), 3000, (1e-4, 1e-4),  # 24 iterations
     "3431ab27d335d09a3fff47e1792b91cca6a1422d584059d1967aa8d6ff3c7d35",
     "3a604c761ddcf236800e839f2c1c0972240a1448003103154fe8f9f0f7d9a93a"),
    ("volumeproxpar", (9, 4, 3, 0.05, 5), 25, (0.0, 0.0),  # 25 iterations
     "a170deb740b76f864d3bc3a05fee0a1cacb6ea00f4f56a45852f84399476289b",
     "d83fa5e07338dcbfb8bc0a9d5afdd9d16b0983824a4872d73e5964590003430c"),
]


def digest(values):
    return hashlib.sha256(np.ascontiguousarray(values, dtype=np.float64).tobytes()).hexdigest()


def fixed_input(case, input_digest):
    y = data(case)
    if digest(np.ravel(y, order="F")) != input_digest:
        pytest.skip("this platform's libm gives other test data")
    return y


@pytest.mark.parametrize("module, case, max_iter, tol, input_digest, output_digest", DIGESTS, ids=str)
def test_fixed_results(module, case, max_iter, tol, input_digest, output_digest):
    y = fixed_input(case, input_digest)
    x, n = python_solve(module, y, max_iter, tol)
    assert digest(np.concatenate([[n], np.ravel(x, order="F")])) == output_digest


@pytest.mark.parametrize("module, case, max_iter, tol, input_digest, output_digest", DIGESTS, ids=str)
def test_fixed_results_are_those_of_the_cpp_solvers(module, case, max_iter, tol, input_digest, output_digest):
    y = fixed_input(case, input_digest)
    xr, nr = reference_solve(module, y, LAM, RHO, max_iter, tol)
    assert digest(np.concatenate([[nr], np.ravel(xr, order="F")])) == output_digest
