"""The isotropic and colour models through tvprox.denoise and TVProx: the
same bits as Octave's tvdenoise, at every team size, a result within its
certified duality gap, the refusals, and the bits of the solver itself
(reference_solve isotropic) pinned by digest."""
import hashlib
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

import tvprox
from tvcases import _tool_from_env, phantom, phantom3d, same_bits, tvdenoise_solve

RNG = np.random.default_rng(32)
COLOUR = np.asfortranarray(np.clip(np.repeat(phantom(30, 26, 0.0, 4)[:, :, None], 3, axis=2)
                                   + 0.1 * RNG.standard_normal((30, 26, 3)), 0, 1))

# name: (y, lam, tvprox options); the Octave options follow from them.
CASES = {
    "image": (phantom(33, 27, 0.1, 5), 0.1, dict(tv="isotropic")),
    "image, spacings": (phantom(24, 31, 0.1, 6), [0.12, 0.05], dict(tv="isotropic", threads=2)),
    "volume": (phantom3d(13, 11, 9, 0.1, 7), 0.08, dict(tv="isotropic", threads=3)),
    "single": (phantom(26, 20, 0.1, 8).astype(np.float32), 0.1, dict(tv="isotropic")),
    "colour, last axis": (COLOUR, 0.1, dict(tv="colour", channel_axis=-1)),
    "colour, first axis": (np.asfortranarray(np.moveaxis(COLOUR, 2, 0)), 0.1, dict(tv="colour", channel_axis=0)),
    "automatic": (phantom(40, 36, 0.1, 9), None, dict(tv="isotropic")),
}


def octave_options(options, ndim):
    out = {"tv": options["tv"]}
    if "threads" in options:
        out["threads"] = options["threads"]
    if "channel_axis" in options:
        out["channels"] = options["channel_axis"] % ndim + 1
    return out


def test_same_bits_as_tvdenoise():
    calls = []
    for y, lam, options in CASES.values():
        o = octave_options(options, y.ndim)
        if y.dtype == np.float32:
            o["single"] = True
        calls.append((y, "auto" if lam is None else lam, o))
    results = tvdenoise_solve(calls)
    problems = []
    for name, (y, lam, options), (xo, report) in zip(CASES, CASES.values(), results):
        x, info = tvprox.denoise(y, lam, return_info=True, **options)
        if not same_bits(x, xo):
            problems.append(f"{name}: x differs by {np.max(np.abs(x - xo))}")
        if not same_bits(np.atleast_1d(info.iterations), report["iterations"]):
            problems.append(f"{name}: iterations {info.iterations} against {report['iterations']}")
    assert not problems, problems


@pytest.mark.parametrize("name", ["image", "volume", "colour, last axis"])
def test_team_sizes_give_the_same_bits_and_the_gap_is_met(name):
    y, lam, options = CASES[name]
    options = {k: v for k, v in options.items() if k != "threads"}
    x1, info1 = tvprox.denoise(y, lam, threads=1, return_info=True, tol=(0, 1e-5), max_iter=3000, **options)
    assert info1.converged and info1.dualResidual <= info1.dualTolerance, info1
    for team in sorted({2, 3, tvprox._core.max_team()}):
        x, info = tvprox.denoise(y, lam, threads=team, return_info=True, tol=(0, 1e-5), max_iter=3000, **options)
        assert same_bits(x, x1), (name, team)
        assert info.iterations == info1.iterations, (name, team)


def test_the_default_stays_anisotropic_and_tau_scales_the_weight():
    y = phantom(20, 18, 0.1, 3)
    assert same_bits(tvprox.denoise(y, 0.1), tvprox.denoise(y, 0.1, tv="anisotropic"))
    iso = tvprox.denoise(y, 0.1, tv="isotropic")
    assert not same_bits(iso, tvprox.denoise(y, 0.1))
    op = tvprox.TVProx(y.shape, 0.2, tv="isotropic", tol=(1e-4, 1e-4))
    assert same_bits(op(y, tau=0.5), iso)
    warm = op(y + 1e-3, tau=0.5)
    cold = tvprox.TVProx(y.shape, 0.2, tv="isotropic", tol=(1e-4, 1e-4))(y + 1e-3, tau=0.5)
    assert np.max(np.abs(warm - cold)) < 1e-2
    colour = tvprox.TVProx(COLOUR.shape, 0.1, channel_axis=-1, tv="colour", tol=(1e-4, 1e-4))
    assert same_bits(colour(COLOUR), tvprox.denoise(COLOUR, 0.1, channel_axis=-1, tv="colour"))


@pytest.mark.parametrize("call, error", [
    (lambda: tvprox.denoise(np.zeros((8, 8)), 0.1, tv="round"), ValueError),
    (lambda: tvprox.denoise(np.zeros((8, 8)), 0.1, tv=2), TypeError),
    (lambda: tvprox.denoise(np.zeros((8, 8, 3)), 0.1, tv="colour"), ValueError),
    (lambda: tvprox.denoise(np.zeros((8, 8, 4, 3)), 0.1, tv="colour", channel_axis=-1), ValueError),
    (lambda: tvprox.TVProx((8, 8), 0.1, tv="colour"), ValueError),
])
def test_refusals(call, error):
    with pytest.raises(error):
        call()


def test_counts_same_bits_as_tvdenoise_and_an_unbiased_inverse():
    from math import exp, lgamma, log

    from tvprox._api import anscombe, anscombe_inverse
    y = np.random.default_rng(7).poisson(20 * (0.2 + 0.6 * (phantom(30, 28, 0.0, 2) > 0.5))).astype(float)
    calls = [(y, "auto", {"noise": "poisson", "tv": "isotropic", "threads": 1}), (y, 0.5, {"noise": "poisson"})]
    (xa, _), (xg, _) = tvdenoise_solve(calls)
    assert same_bits(xa, tvprox.denoise(y, None, noise="poisson", tv="isotropic", threads=1))
    assert same_bits(xg, tvprox.denoise(y, 0.5, noise="poisson"))
    # The exact unbiased inverse maps E[2 sqrt(X + 3/8)], X ~ Poisson(mu), back
    # to mu; the closed form comes within 1 % from mu = 1 up.
    for mu in (1.0, 3.0, 10.0, 50.0):
        k = np.arange(0, int(mu + 20 * np.sqrt(mu) + 20))
        pmf = np.exp([k_ * log(mu) - mu - lgamma(k_ + 1) for k_ in k])
        mean = float(np.sum(pmf * anscombe(k)))
        assert abs(float(anscombe_inverse(np.array([mean]))) - mu) < 0.01 * mu, mu
    assert anscombe_inverse(np.array([0.5])) == 0.0
    with pytest.raises(ValueError):
        tvprox.denoise(y, 0.5, noise="gamma")


# 64 x 60 is searched whole, 320 x 256 on its mosaic (2^16 elements or more),
# with sigma from the whole frame.
@pytest.mark.parametrize("shape", [(64, 60), (320, 256)], ids=str)
def test_rising_noise_warns_and_names_the_option(shape):
    import warnings
    clean = 0.1 + 0.8 * (phantom(*shape, 0.0, 3) > 0.5)
    counts = np.random.default_rng(8).poisson(30 * clean).astype(float)
    gaussian = clean + 0.1 * np.random.default_rng(9).standard_normal(clean.shape)
    with pytest.warns(UserWarning, match="noise='poisson'"):
        tvprox.denoise(counts, None, threads=1, max_iter=5)
    for y, options in ((gaussian, {}), (counts, {"noise": "poisson"}), (counts, {"sigma": 5.0})):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            tvprox.denoise(y, None, threads=1, max_iter=5, **options)


def reference_isotropic(y, lam, channels, max_iter, gap, threads=1):
    """(x, count, gap, objective) of reference_solve isotropic (isotropic-single
    for float32 data): the solver itself, gap tests every 10 iterations as
    the front-ends run it, on `threads` threads. y has the channels on its
    last axis when channels > 1."""
    tool = _tool_from_env("TVPROX_REFERENCE")
    axes = y.ndim - (channels > 1)
    header = [axes, channels] + list(y.shape[:axes]) + list(lam) + [max_iter, gap, 10]
    mode = "isotropic-single" if y.dtype == np.float32 else "isotropic"
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d, "in"), Path(d, "out")
        src.write_bytes(np.concatenate([np.array(header, dtype=np.float64),
                                        np.ravel(y, order="F").astype(np.float64)]).tobytes())
        subprocess.run([tool, mode, str(src), str(dst)], check=True, env=dict(os.environ, OMP_NUM_THREADS=str(threads)))
        raw = dst.read_bytes()
    v = np.frombuffer(raw, dtype=np.float64)
    return v[3:].reshape(y.shape, order="F").astype(y.dtype), int(v[0]), v[1], hashlib.sha256(raw).hexdigest()


# name: (y, weights of the axes, channels, gap); fixed: the SHA-256 of
# reference_solve's output (count, gap, objective, result) for data with that
# input digest (another libm gives other test data: skipped there), so that
# two builds can be compared byte for byte.
REFERENCE_CASES = {
    "image": (phantom(33, 27, 0.1, 5), (0.1, 0.1), 1, 1e-5),
    "volume, spacings": (phantom3d(13, 11, 9, 0.1, 7), (0.08, 0.05, 0.12), 1, 1e-6),
    "colour": (COLOUR, (0.1, 0.1), 3, 1e-5),
    "single": (phantom(26, 20, 0.1, 8).astype(np.float32), (0.1, 0.1), 1, 1e-4),
    # large enough for the solver's passes to run on a team (isoTv.cpp's teamElements)
    "image on a team": (phantom(190, 180, 0.1, 9), (0.1, 0.1), 1, 1e-5),
    "volume on a team, single": (phantom3d(30, 28, 26, 0.1, 3).astype(np.float32), (0.1, 0.1, 0.1), 1, 1e-4),
}
FIXED = {  # 209, 559, 49, 99, 299 and 179 iterations
    "image": ("6bf400ed52068220d7741ee3d55e7e5d55a4d617431479a35cd4777468fff1cc",
              "a2823d64724e99a35dd4fa2a1391dc63734f4ee73cfc326eeeb738df6c0fe795"),
    "volume, spacings": ("5d22a676501dd09aca645f1f962ab2fb864faaa6a031773afa90cc393df8ba95",
                         "e7eba3d34f01460725d20180f1379cfd5d1bae7e8e5608eab8fafff81df3e1d5"),
    "colour": ("f973eb89450bd24910c75bb7b92605e86d085ff94b5ff5339ac11734c29d3be2",
               "16fe577b981fec3fb5597329d916f23d5f87c7295fbc3c1a9936e30af8d22b1a"),
    "single": ("b934db19e1a8f6f941f5534529e91a51cf98eb39a666d41c3bee9bbdd3043372",
               "630a807886866d1e41f9f2c0e860f6e42d5f6cdb18a787b3bbb72135c5285e09"),
    "image on a team": ("0a67c7a1fddf0f16c15f47b6d803f4eb0b149e86ebbc737c9201429593d55add",
                        "7a153bed0c70d49766b13be2388008c49c31a503fe5ead543d44ced5474eca5b"),
    "volume on a team, single": ("2eb5cacf32a8c9f7e9d6f941099c803d501ee729a28fae3deb8fc22c2e971e2e",
                                 "dbde59660dba20739ef3df49c5d9b161ef1c2b4ee7a695ebaa5db129765f2625"),
}


@pytest.mark.parametrize("name", list(REFERENCE_CASES))
def test_front_end_gives_the_bits_of_the_solver_at_every_team_size(name):
    y, lam, channels, gap = REFERENCE_CASES[name]
    options = dict(tv="colour", channel_axis=-1) if channels > 1 else dict(tv="isotropic")
    x, info = tvprox.denoise(y, list(lam), tol=(0, gap), max_iter=2000, threads=1, return_info=True, **options)
    xr, count, gap_r, out_digest = reference_isotropic(y, lam, channels, 2000, gap)
    assert info.converged and info.dualResidual == gap_r, (name, info.dualResidual, gap_r)
    assert same_bits(x, xr) and info.iterations == count + 1, (name, info.iterations, count)
    for team in (2, 3):
        assert reference_isotropic(y, lam, channels, 2000, gap, threads=team)[3] == out_digest, (name, team)
    in_digest, fixed = FIXED[name]
    if hashlib.sha256(np.ravel(y, order="F").astype(np.float64).tobytes()).hexdigest() != in_digest:
        pytest.skip("this platform's libm gives other test data")
    assert out_digest == fixed, name
