"""What tvprox.denoise accepts and refuses: data of any real dtype and
layout, the same bits as the float64 column-major array of the same values;
the caller's array never written; parameters checked before any solve."""
import warnings

import numpy as np
import pytest

import tvprox
from tvprox import _core
from tvcases import denoise_counted, phantom, phantom3d, same_bits, tvdenoise_solve, two_pass

OPTIONS = dict(rho=1.5, max_iter=30, tol=(1e-4, 1e-4))
IMAGE = phantom(13, 9, 0.1, 21)
VOLUME = phantom3d(5, 6, 4, 0.1, 22)


def solve(y, lam=0.1, **extra):
    return denoise_counted(y, lam, **{**OPTIONS, **extra})


# Each: the caller's data, and the float64 values it stands for (float32 is
# solved in single precision: test_single.py).
CONVERSIONS = {
    "C-ordered image": (np.ascontiguousarray(IMAGE), IMAGE),
    "transposed view": (np.ascontiguousarray(IMAGE.T).T, IMAGE),
    "strided view": (np.repeat(IMAGE, 2, axis=1)[:, ::2], IMAGE),
    "C-ordered volume": (np.ascontiguousarray(VOLUME), VOLUME),
    "permuted volume view": (np.ascontiguousarray(VOLUME.transpose(2, 0, 1)).transpose(1, 2, 0), VOLUME),
    "big-endian float64": (IMAGE.astype(">f8"), IMAGE),
    "float16": (IMAGE.astype(np.float16), IMAGE.astype(np.float16).astype(np.float64)),
    # Integers as scikit-image's img_as_float reads them: by their dtype's
    # largest value (test_integer_images_are_read_as_scikit_image_reads_them).
    "int32": ((IMAGE * 100).astype(np.int32), (IMAGE * 100).astype(np.int32) * (1.0 / (2**31 - 1))),
    "uint8": ((IMAGE * 200).clip(0, 255).astype(np.uint8),
              (IMAGE * 200).clip(0, 255).astype(np.uint8) * (1.0 / 255)),
    "bool": (IMAGE > 0.5, (IMAGE > 0.5).astype(np.float64)),
    "nested lists": (IMAGE.tolist(), IMAGE),
}


@pytest.mark.parametrize("name", CONVERSIONS)
def test_any_real_array_gives_the_bits_of_its_float64_values(name):
    given, values = CONVERSIONS[name]
    expected_x, expected_n = solve(np.asfortranarray(values))
    x, n = solve(given)
    assert n == expected_n
    assert same_bits(x, expected_x)
    assert x.dtype == np.float64 and x.shape == np.shape(given)


# Each: the integer data, the float64 values tvprox.denoise reads (the rule
# written out: unsigned / max to [0, 1], signed / max to [-1, 1] with the
# most negative value clipped to -1), and what preserve_range=True reads.
RAMP = np.arange(-20, 20, dtype=np.int64).reshape(8, 5)
INTEGER_IMAGES = {
    "uint8": (np.array([[0, 255], [128, 7]], np.uint8), np.array([[0, 1], [128 / 255, 7 / 255]])),
    "uint16": (np.array([[0, 65535], [1000, 1]], np.uint16), np.array([[0, 1], [1000 / 65535, 1 / 65535]])),
    "int8": (np.array([[-128, 127], [-127, 0]], np.int8), np.array([[-1, 1], [-1, 0]])),
    "int16": (np.array([[-32768, 32767], [100, -100]], np.int16),
              np.array([[-1, 1], [100 / 32767, -100 / 32767]])),
    "uint32 ramp": ((RAMP + 20).astype(np.uint32), (RAMP + 20) / (2**32 - 1)),
}


@pytest.mark.parametrize("name", INTEGER_IMAGES)
def test_integer_images_are_read_as_scikit_image_reads_them(name):
    data, read = INTEGER_IMAGES[name]
    read = np.asarray(read, dtype=np.float64)
    for lam in (0.05, None):
        x, info = tvprox.denoise(data, lam, max_iter=50, return_info=True)
        expected, expected_info = tvprox.denoise(np.asfortranarray(read), lam, max_iter=50, return_info=True)
        assert x.dtype == np.float64, (name, lam)
        assert same_bits(x, expected) and info.iterations == expected_info.iterations, (name, lam)
        assert info.lam == expected_info.lam, (name, lam)
    # preserve_range: the data's own values, and the weight in their units.
    kept = tvprox.denoise(data, 5.0, max_iter=50, preserve_range=True)
    assert same_bits(kept, tvprox.denoise(np.asfortranarray(data, dtype=np.float64), 5.0, max_iter=50)), name


def test_only_preserve_range_warns_of_a_weight_below_one_step():
    data = (IMAGE * 200).clip(0, 255).astype(np.uint8)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tvprox.denoise(data, 0.1, max_iter=5)
    with pytest.warns(UserWarning, match="preserve_range=True lam is in the data's units"):
        tvprox.denoise(data, 0.1, max_iter=5, preserve_range=True)


def test_the_return_convention():
    # x alone, an ndarray; (x, DenoiseInfo) with return_info; the same bits.
    x = tvprox.denoise(IMAGE, 0.1)
    assert isinstance(x, np.ndarray) and x.shape == IMAGE.shape
    xi, info = tvprox.denoise(IMAGE, 0.1, return_info=True)
    assert isinstance(info, tvprox.DenoiseInfo) and same_bits(x, xi)
    # float32 stays float32, in both forms.
    assert tvprox.denoise(IMAGE.astype(np.float32), 0.1).dtype == np.float32
    assert tvprox.denoise(IMAGE.astype(np.float32), 0.1, return_info=True)[0].dtype == np.float32


@pytest.mark.parametrize("weight", ["0.1", "1e-2", b"0.1", "lambda"])
def test_a_weight_as_text_says_so(weight):
    shown = weight.decode() if isinstance(weight, bytes) else weight
    with pytest.raises(TypeError) as caught:
        tvprox.denoise(IMAGE, weight)
    assert str(caught.value) == (f"the weight '{shown}' is text, not a number: give it as a number, such as 0.1, "
                                 "or 'auto' to choose it from the data"), weight


def test_one_tolerance_sets_both():
    for tol in (1e-3, np.float32(0.25), 0):
        assert same_bits(tvprox.denoise(IMAGE, 0.1, tol=tol), tvprox.denoise(IMAGE, 0.1, tol=(tol, tol))), tol


@pytest.mark.parametrize("y", [IMAGE, VOLUME], ids=["image", "volume"])
def test_equal_weights_per_axis_are_the_single_weight(y):
    x, n = solve(y, 0.1)
    xs, ns = solve(y, [0.1] * y.ndim)
    assert n == ns
    assert same_bits(x, xs)


def test_each_weight_acts_along_its_own_axis():
    # With weight along one axis only, the result is the exact 1-D solution
    # of every line along that axis, up to the ADMM tolerance: lam[0] runs
    # down the first (MATLAB's fastest) index, as in the MATLAB functions.
    tight = dict(rho=1.0, max_iter=5000, tol=(1e-9, 1e-9))
    x = tvprox.denoise(IMAGE, (0.1, 0.0), **tight)
    np.testing.assert_allclose(x, tvprox.prox1d(IMAGE, 0.1, axis=0), rtol=0, atol=1e-6)
    v = tvprox.denoise(VOLUME, (0.0, 0.1, 0.0), **tight)
    lines = np.stack([tvprox.prox1d(VOLUME[:, :, k], 0.1, axis=1) for k in range(VOLUME.shape[2])], axis=2)
    np.testing.assert_allclose(v, lines, rtol=0, atol=1e-6)


@pytest.mark.parametrize("name", ["Fortran float64", "C float64", "read-only Fortran float64"])
@pytest.mark.parametrize("threads", [None, 1], ids=["default", "serial"])
def test_the_callers_array_is_not_written(name, threads):
    y = {"Fortran float64": np.asfortranarray(IMAGE.copy()), "C float64": np.ascontiguousarray(IMAGE),
         "read-only Fortran float64": np.asfortranarray(IMAGE.copy())}[name]
    if name.startswith("read-only"):
        y.setflags(write=False)
    before = y.copy(order="K")
    x, _ = solve(y, threads=threads)
    assert same_bits(y, before)
    assert not np.shares_memory(x, y)


REFUSED_DATA = {
    "complex": (IMAGE + 1j, TypeError),
    "object": (IMAGE.astype(object), TypeError),
    "strings": (np.full((3, 3), "a"), TypeError),
    "datetimes": (np.zeros((3, 3), dtype="datetime64[s]"), TypeError),
    "structured": (np.zeros((3, 3), dtype=[("a", "f8")]), TypeError),
    "scalar": (np.float64(1.0), ValueError),
    "1-D": (np.zeros(5), ValueError),
    "4-D": (np.zeros((2, 2, 2, 2)), ValueError),
    "ragged lists": ([[1.0, 2.0], [3.0]], ValueError),
}


@pytest.mark.parametrize("name", REFUSED_DATA)
def test_data_that_is_not_a_real_image_or_volume_is_refused(name):
    y, error = REFUSED_DATA[name]
    with pytest.raises(error):
        tvprox.denoise(y, 0.1)


REFUSED_PARAMETERS = {
    "complex lam": (dict(lam=0.1j), TypeError),
    "lam per axis of the wrong length": (dict(lam=(0.1, 0.1, 0.1)), ValueError),
    "negative lam": (dict(lam=-0.1), ValueError),
    "negative lam on one axis": (dict(lam=(0.1, -0.1)), ValueError),
    "string rho": (dict(rho="1"), TypeError),
    "zero rho": (dict(rho=0.0), ValueError),
    "infinite rho": (dict(rho=np.inf), ValueError),
    "NaN rho": (dict(rho=np.nan), ValueError),
    "rho whose reciprocal overflows": (dict(rho=5e-324), ValueError),
    # Beyond [2**-20, 2**20] runs report garbage as converged (1e-300: every
    # pixel -1.16e282 after one iteration; 1e300: 0.048 off).
    "rho 1e-300": (dict(rho=1e-300), ValueError),
    "rho just below 2**-20": (dict(rho=np.nextafter(2.0**-20, 0)), ValueError),
    "rho just above 2**20": (dict(rho=np.nextafter(2.0**20, np.inf)), ValueError),
    "rho 1e300": (dict(rho=1e300), ValueError),
    "zero tau": (dict(tau=0.0), ValueError),
    "NaN tau": (dict(tau=np.nan), ValueError),
    "string tau": (dict(tau="1"), TypeError),
    "negative tolerance": (dict(tol=(1e-4, -1e-4)), ValueError),
    "NaN tolerance": (dict(tol=(np.nan, 1e-4)), ValueError),
    "float max_iter": (dict(max_iter=30.0), TypeError),
    "bool max_iter": (dict(max_iter=True), TypeError),
    "text tolerance": (dict(tol="1e-4"), TypeError),
    "complex scalar tolerance": (dict(tol=1j), TypeError),
    "three tolerances": (dict(tol=(1e-4, 1e-4, 1e-4)), ValueError),
    "complex tolerance": (dict(tol=(1e-4, 1j)), TypeError),
    "zero threads": (dict(threads=0), ValueError),
    "float threads": (dict(threads=2.0), TypeError),
}


@pytest.mark.parametrize("name", REFUSED_PARAMETERS)
def test_malformed_parameters_are_refused(name):
    change, error = REFUSED_PARAMETERS[name]
    arguments = {"lam": 0.1, **OPTIONS, **change}
    # The message names the argument.
    with pytest.raises(error, match=next(iter(change))):
        tvprox.denoise(IMAGE, **arguments)


@pytest.mark.parametrize("rho", [2.0**-20, 2.0**20])
def test_the_ends_of_the_rho_range_run(rho):
    x, _ = solve(IMAGE, rho=rho, max_iter=3)
    assert np.all(np.isfinite(x))


@pytest.mark.parametrize("shape", [(2**31, 0), (0, 2**31), (2**31, 3, 0), (0, 5), (3, 0, 4)], ids=str)
def test_empty_arrays_return_empty(shape):
    # Extents beyond 32 bits do not matter when there is no element.
    x, n = denoise_counted(np.zeros(shape, order="F"), 0.1, rho=1.0, max_iter=4, tol=(0, 0))
    assert x.shape == shape and x.dtype == np.float64
    smaller = tuple(min(e, 7) for e in shape)
    assert n == denoise_counted(np.zeros(smaller, order="F"), 0.1, rho=1.0, max_iter=4, tol=(0, 0))[1]


@pytest.mark.parametrize("max_iter, count", [(-5, 0), (0, 0), (np.int64(3), 3), (2**40, None)])
def test_max_iter_limits(max_iter, count):
    # Negative runs none; beyond 32 bits is the largest limit, so a
    # converging run stops on its tests as with any large limit.
    _, n = solve(IMAGE, max_iter=max_iter, tol=(0, 0) if count is not None else (1e-4, 1e-4))
    expected = count if count is not None else solve(IMAGE, max_iter=2**31 - 1)[1]
    assert n == expected


def reference_rho(lam, y):
    """The rho rule written out: r = mean(lam) / delta, delta = median
    |y[m+1] - y[m]| in Fortran order (2^20 differences evenly spaced when
    there are more); images 5 r, volumes min(5 r, max(2, 4 / r)), within
    [0.5, 4]; r infinite (delta 0): 4 for images, 2 for volumes."""
    flat = np.ravel(y, order="F")
    pairs = flat.size - 1
    upper = 2.0 if y.ndim == 3 else 4.0
    if pairs <= 0:
        return upper
    step = -(-pairs // 2**20)
    first = np.arange(0, pairs, step)
    delta = float(np.median(np.abs(flat[first + 1] - flat[first])))
    w = float(np.mean(lam))
    if delta == 0:
        return upper
    rho = 5.0 * w / delta
    if y.ndim == 3:
        rho = min(rho, max(2.0, 4.0 * delta / w)) if w > 0 else rho
    return min(max(rho, 0.5), 4.0)


RHO_RULE_CASES = {
    "image": (IMAGE, (0.1,)),
    "image, two weights": (IMAGE, (0.05, 0.3)),
    "volume": (VOLUME, (0.1,)),
    "small weight, lower bound": (IMAGE, (1e-4,)),
    "large weight, image bound": (IMAGE, (10.0,)),
    "large weight, volume bound": (VOLUME, (10.0,)),
    "constant": (np.ones((6, 5)), (0.1,)),
    "one element": (np.ones((1, 1)), (0.1,)),
    "sampled differences": (phantom(1100, 1000, 0.1, 23), (0.1,)),
}


@pytest.mark.parametrize("name", RHO_RULE_CASES)
def test_the_default_rho_is_the_rule(name):
    y, lam = RHO_RULE_CASES[name]
    assert _core.default_rho(np.asfortranarray(y), list(lam)) == reference_rho(lam, y)


def _texture(shape, sigma, seed):
    r, c = np.meshgrid(np.arange(shape[0]), np.arange(shape[1]), indexing="ij")
    x = 0.5 + 0.15 * np.sin(2 * np.pi * (0.31 * r + 0.17 * c)) + 0.1 * np.sin(2 * np.pi * (0.23 * r - 0.29 * c))
    return np.asfortranarray(x + sigma * np.random.default_rng(seed).standard_normal(shape))


# (y, lam, the pass that stops it): a phantom (its edges carry its total
# variation), a texture at a weight near the noise (the picture pass), the
# same at a weight below 0.8 delta (a given weight that small takes the tight
# tolerance), a volume phantom.
DEFAULT_STOP_CASES = {
    "phantom": (phantom(40, 33, 0.1, 1), 0.1, "tight"),
    "texture": (_texture((48, 40), 0.1, 3), 0.15, "picture"),
    "texture, small weight": (_texture((48, 40), 0.1, 3), 0.03, "tight"),
    "volume": (phantom3d(14, 12, 10, 0.1, 4), 0.1, "tight"),
    "volume texture": (_texture((12, 10), 0.1, 4)[:, :, None] * np.ones(6), 0.2, "picture"),
}


@pytest.mark.parametrize("name", DEFAULT_STOP_CASES)
def test_the_default_stop_is_the_two_pass_rule(name):
    """No tol: the two-pass rule, written out with explicit tolerances (as
    test_tvdenoise.m does)."""
    y, lam, expected = DEFAULT_STOP_CASES[name]
    x, n = denoise_counted(y, lam, channel_axis=None)
    xe, ne, which = two_pass(y, lam, channel_axis=None)
    assert _core.DEFAULT_MAX_ITER == 500
    assert which == expected
    assert n == ne and same_bits(x, xe), (n, ne)
    xo, no = denoise_counted(y, lam, tol=(1e-4, 1e-4), channel_axis=None)
    assert no != n or not same_bits(xo, x), "the rule and the old default should differ here"


def test_the_default_stop_is_tvdenoises():
    """The same cases, and the automatic weight on the texture, through
    Octave's tvdenoise: the same bits and counts."""
    calls = [(y, lam, {}) for y, lam, _ in DEFAULT_STOP_CASES.values()]
    calls.append((DEFAULT_STOP_CASES["texture"][0], "auto", {}))
    problems = []
    for (y, lam, _), (xo, report) in zip(calls, tvdenoise_solve(calls)):
        x, info = tvprox.denoise(y, lam, channel_axis=None, return_info=True)
        if not same_bits(x, xo) or info.iterations != report["iterations"][0]:
            problems.append((y.shape, lam, info.iterations, report["iterations"][0]))
    assert not problems


def test_the_default_stop_is_free_of_the_data_units():
    """255 * y (not a power of two) and y at 255 and 1 times the weight, and
    an 8-bit image against the same values in [0, 1]: the same passes and
    counts, the results 255 apart to rounding."""
    y = _texture((48, 40), 0.1, 3)
    for lam, which in ((0.15, "picture"), (0.03, "tight")):
        x1, n1 = denoise_counted(y, lam)
        x2, n2 = denoise_counted(255 * y, 255 * lam)
        assert n1 == n2 and np.max(np.abs(x2 / 255 - x1)) < 1e-12, (lam, n1, n2)
        assert two_pass(y, lam)[2] == which
    y8 = np.clip(np.round(255 * y), 0, 255).astype(np.uint8)
    x8, n8 = denoise_counted(y8, 38.25, preserve_range=True)
    x01, n01 = denoise_counted(y8 / 255.0, 0.15)
    assert n8 == n01 and np.max(np.abs(x8 / 255 - x01)) < 1e-12, (n8, n01)


def test_verbose_prints_the_stopping_tests_on_sys_stdout(capsys):
    solve(IMAGE, max_iter=3, tol=(0, 0), verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 3
    assert all(line.startswith("DualError and Resideual is ") for line in lines)
    solve(IMAGE, max_iter=3, tol=(10, 10), verbose=True)
    assert capsys.readouterr().out.splitlines()[1].startswith("PriError and Resideual is ")
    solve(IMAGE, max_iter=3, tol=(0, 0))
    assert capsys.readouterr().out == ""


def test_a_failing_stdout_stops_the_solve_with_its_error(monkeypatch):
    class Broken:
        def write(self, text):
            raise OSError("stdout is gone")

    monkeypatch.setattr("sys.stdout", Broken())
    with pytest.raises(OSError, match="stdout is gone"):
        solve(IMAGE, max_iter=1000, tol=(0, 0), verbose=True)


@pytest.mark.parametrize("module", ["tvprox", "tvprox._api", "tvprox.dask"])
def test_the_docstring_examples_run(module):
    import doctest
    import importlib

    result = doctest.testmod(importlib.import_module(module), optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0


def test_estimate_sigma_reads_integers_as_denoise_does():
    img = (255 * np.clip(phantom(64, 64, 0.1, 61), 0, 1)).astype(np.uint8)
    scaled = tvprox.estimate_sigma(img)
    assert scaled == tvprox.estimate_sigma(img * (1.0 / 255)), scaled
    assert tvprox.estimate_sigma(img, preserve_range=True) == tvprox.estimate_sigma(img.astype(np.float64))
    # So the noise level it gives is the one denoise's sigma takes.
    assert same_bits(tvprox.denoise(img, sigma=scaled), tvprox.denoise(img))
