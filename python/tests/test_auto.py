"""The automatic weight from Python: tvprox.estimate_sigma against the true
noise level, tvprox.denoise(y) against the host-free C++ core
(reference_solve auto) bit for bit, and the chosen weight's own solve."""
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

import tvprox
from tvcases import _tool_from_env, denoise_counted, phantom, phantom3d, same_bits, two_pass


def scene(kind, shape, sigma, seed):
    """A clean scene in [0, 1] plus white Gaussian noise (numpy's draws)."""
    grids = np.meshgrid(*[(np.arange(n) + 0.5) / n for n in shape], indexing="ij")
    u, v = grids[0], grids[1]
    if kind == "smooth":
        x = 0.5 + 0.3 * np.sin(2 * np.pi * 1.3 * u) * np.cos(2 * np.pi * 0.9 * v)
    elif kind == "textured":
        r, c = u * shape[0], v * shape[1]
        x = 0.5 + 0.15 * np.sin(2 * np.pi * (0.31 * r + 0.17 * c)) + 0.1 * np.sin(2 * np.pi * (0.23 * r - 0.29 * c))
    else:
        x = np.where((u > 0.2) & (u < 0.6) & (v > 0.1) & (v < 0.5), 0.8, 0.2)
        x = np.where((u - 0.65) ** 2 + (v - 0.65) ** 2 < 0.04, 0.5, x)
    rng = np.random.default_rng(seed)
    return np.asfortranarray(x + sigma * rng.standard_normal(shape))


# (scene, shape, sigma, tolerance on estimate / sigma - 1)
SIGMA_CASES = [
    ("smooth", (128, 128), 0.05, 0.05),
    ("textured", (128, 128), 0.04, 0.08),
    ("piecewise", (128, 96), 0.1, 0.07),
    ("piecewise", (40, 40, 10), 0.1, 0.08),
    ("textured", (48, 40, 8), 0.2, 0.08),
]


@pytest.mark.parametrize("kind, shape, sigma, tolerance", SIGMA_CASES, ids=str)
def test_estimate_sigma_near_the_true_sigma(kind, shape, sigma, tolerance):
    y = scene(kind, shape, sigma, 1)
    assert abs(tvprox.estimate_sigma(y) / sigma - 1) <= tolerance


def test_estimate_sigma_per_channel_is_each_channel_alone():
    y = np.stack([scene("smooth", (64, 64), s, k) for k, s in enumerate((0.05, 0.1, 0.2))], axis=-1)
    per_channel = tvprox.estimate_sigma(y, channel_axis=-1)
    alone = [tvprox.estimate_sigma(np.asfortranarray(y[..., k])) for k in range(3)]
    assert same_bits(per_channel, alone)
    assert per_channel[2] > 3 * per_channel[0]


@pytest.mark.parametrize("call, error", [
    (lambda: tvprox.estimate_sigma(np.zeros(5)), ValueError),
    (lambda: tvprox.estimate_sigma(np.zeros((4, 4, 4, 4))), ValueError),
    (lambda: tvprox.estimate_sigma(np.zeros((4, 4), dtype=complex)), TypeError),
    (lambda: tvprox.estimate_sigma(np.zeros((4, 4, 3)), channel_axis=3), ValueError),
    (lambda: tvprox.denoise(np.zeros((8, 8)), "automatic"), TypeError),
    (lambda: tvprox.denoise(np.zeros((8, 8)), sigma=-1.0), ValueError),
    (lambda: tvprox.denoise(np.zeros((8, 8)), 0.1, sigma=0.1), ValueError),
], ids=["1-D", "4-D", "complex", "channel axis", "unknown word", "negative sigma", "sigma with a weight"])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def reference_auto(y, sigma=float("nan"), rho=float("nan"), max_iter=500, tol=(float("nan"), float("nan"))):
    """(x, count, sigma, lambda) of reference_solve auto, on one thread."""
    tool = _tool_from_env("TVPROX_REFERENCE")
    header = [y.ndim] + list(y.shape) + [sigma, rho, max_iter, tol[0], tol[1]]
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d, "in"), Path(d, "out")
        src.write_bytes(np.concatenate([np.array(header, dtype=np.float64), np.ravel(y, order="F")]).tobytes())
        subprocess.run([tool, "auto", str(src), str(dst)], check=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
        v = np.frombuffer(dst.read_bytes(), dtype=np.float64)
    return v[3:].reshape(y.shape, order="F"), int(v[0]), v[1], v[2]


AUTO_CASES = {
    "image": lambda: phantom(40, 33, 0.1, 3),
    "image, sigma given": lambda: phantom(40, 33, 0.1, 3),
    "volume": lambda: phantom3d(14, 12, 10, 0.1, 4),
    "image searched on its sample": lambda: phantom(256, 260, 0.1, 8),
    "textured": lambda: scene("textured", (48, 40), 0.05, 5),
}


@pytest.mark.parametrize("case", list(AUTO_CASES))
def test_auto_same_bits_as_the_core(case):
    y = AUTO_CASES[case]()
    sigma = 0.1 if "given" in case else None
    x, count = denoise_counted(y, sigma=sigma, threads=1)
    xr, nr, sr, lr = reference_auto(y, sigma=float("nan") if sigma is None else sigma)
    assert count == nr
    assert same_bits(x, xr)
    x2 = tvprox.denoise(y, "auto", sigma=sigma, threads=1)
    assert same_bits(x, x2)
    # The result is the two-pass stop at the chosen weight, rho by the rule,
    # without the floor of a given weight; the weight's own call is that
    # stop with the floor.
    _, frames = tvprox._api._denoise_auto(np.asfortranarray(y), sigma=sigma, threads=1)
    assert same_bits(frames[0]["sigma"], sr) and same_bits(frames[0]["lam"][0], lr)
    xa, na, _ = two_pass(y, lr, automatic=True, threads=1)
    assert na == count and same_bits(xa, x)
    xp, npl = denoise_counted(y, lr, threads=1)
    xg, ng, _ = two_pass(y, lr, threads=1)
    assert npl == ng and same_bits(xp, xg)
    if sigma is not None:
        assert frames[0]["sigma"] == sigma
    assert 4 <= len(frames[0]["factors_tried"]) <= 10
    assert frames[0]["search_solves"] == 2 * len(frames[0]["factors_tried"])


@pytest.mark.parametrize("case", ["image", "image, sigma given", "volume", "image searched on its sample"])
def test_auto_weight_scales_with_the_data(case):
    """y times a power of two c chooses c times the weight, with the same
    count and c times the result bit for bit (the search and the stopping
    rule measure in the data's own scale); also beyond the range the core
    scales back, and in float32 (there within its normal numbers)."""
    y = AUTO_CASES[case]()
    sigma = 0.1 if "given" in case else None
    for dtype, powers in ((np.float64, (-120, -7, 1, 5, 40, 120)), (np.float32, (-60, -7, 1, 5, 60))):
        y0 = y.astype(dtype)
        x0, info0 = tvprox.denoise(y0, sigma=sigma, threads=1, return_info=True)
        for k in powers:
            x, info = tvprox.denoise(np.ldexp(y0, k), sigma=None if sigma is None else np.ldexp(sigma, k),
                                     threads=1, return_info=True)
            assert info.lam == tuple(np.ldexp(w, k) for w in info0.lam), (dtype, k, info.lam, info0.lam)
            assert info.iterations == info0.iterations, (dtype, k)
            assert same_bits(np.ldexp(x, -k).astype(dtype), x0), (dtype, k)


def test_auto_beats_the_old_advice_on_texture_and_phantoms():
    """Texture wants less than lambda = sigma, piecewise-constant data more:
    'auto' follows both."""
    for kind, low in (("textured", True), ("piecewise", False)):
        y = scene(kind, (64, 64), 0.1, 7)
        _, frames = tvprox._api._denoise_auto(y, threads=1)
        factor = frames[0]["lam"][0] / frames[0]["sigma"]
        assert (factor < 0.7) if low else (factor > 1.0), (kind, factor)


def test_auto_report_and_channels_each_alone():
    """return_info carries sigma, the chosen weights and the search; with
    channel_axis each channel gets its own weight, bit for bit as alone."""
    y = np.stack([scene("piecewise", (48, 40), s, k) for k, s in enumerate((0.05, 0.2))], axis=-1)
    x, info = tvprox.denoise(y, channel_axis=-1, return_info=True, threads=1)
    assert info.lam.shape == (2, 2) and info.sigma.shape == (2,)
    assert info.lam[1, 0] > 2 * info.lam[0, 0]
    for k in range(2):
        xk, infok = tvprox.denoise(np.asfortranarray(y[..., k]), return_info=True, threads=1)
        assert same_bits(x[..., k], xk)
        assert same_bits(info.lam[k], infok.lam) and same_bits(info.sigma[k], infok.sigma)
        tried, sure = infok.search[0]
        assert len(tried) == len(sure) >= 4
    _, plain = tvprox.denoise(y[..., 0], 0.1, return_info=True)
    assert plain.sigma is None and plain.search is None
