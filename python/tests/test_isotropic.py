"""The isotropic and colour models through tvprox.denoise and TVProx: the
same bits as Octave's tvdenoise, at every team size, a result within its
certified duality gap, and the refusals."""
import numpy as np
import pytest

import tvprox
from tvcases import phantom, phantom3d, same_bits, tvdenoise_solve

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
