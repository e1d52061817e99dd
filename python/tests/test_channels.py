"""Channels and the call's report: with channel_axis every channel is what a
call on it alone gives, bit for bit, whichever schedule the call takes; the
report of return_info is tvdenoise's info; the warnings for data that look
like something else."""
import os
import warnings

import numpy as np
import pytest

import tvprox
from tvcases import denoise_counted, phantom, phantom3d, same_bits, tvdenoise_solve


def stack(frames, axis):
    return np.stack(frames, axis=axis)


COLOUR = stack([phantom(21, 17, 0.1, 70 + c) for c in range(3)], -1)
RGBA = stack([phantom(12, 15, 0.1, 75 + c) for c in range(4)], 0)
VOLUMES = stack([phantom3d(6, 5, 7, 0.1, 80 + c) for c in range(2)], -1)
MANY = stack([phantom(9, 8, 0.1, 90 + c) for c in range(11)], 1)

# (data, channel_axis, threads): the axis first, in the middle or last, given
# negative or not; images and volumes; on one thread, on a team that takes
# one channel per thread, and with the default team.
CASES = {
    "colour, axis -1, 3 threads": (COLOUR, -1, 3),
    "colour, axis 2, one thread": (COLOUR, 2, 1),
    "four channels first, default team": (RGBA, 0, None),
    "volumes, axis -1, 2 threads": (VOLUMES, -1, 2),
    "eleven channels in the middle, 4 threads": (MANY, 1, 4),
    "one channel": (COLOUR[:, :, :1], -1, 2),
}
RUNS = {"default rho": {}, "fixed count": dict(rho=1.5, max_iter=15, tol=(0, 0))}


@pytest.mark.parametrize("run", RUNS)
@pytest.mark.parametrize("name", CASES)
def test_each_channel_is_the_call_on_it_alone(name, run):
    y, axis, threads = CASES[name]
    options = dict(RUNS[run], threads=threads)
    x, counts = denoise_counted(y, 0.1, channel_axis=axis, **options)
    assert x.shape == y.shape and counts.shape == (y.shape[axis],)
    for k in range(y.shape[axis]):
        # One thread per channel or the whole team: the same bits, as the
        # channel alone on one thread gives them.
        alone, count = denoise_counted(np.take(y, k, axis=axis), 0.1, channel_axis=None, **dict(options, threads=1))
        assert counts[k] == count, k
        assert same_bits(np.take(x, k, axis=axis), alone), k


def test_channels_are_not_smoothed_across():
    # A channel that is constant stays so (to rounding) however different
    # its neighbours; as a volume it takes their structure.
    y = COLOUR.copy()
    y[:, :, 1] = 0.25
    x = tvprox.denoise(y, 0.1, channel_axis=-1)
    assert np.abs(x[:, :, 1] - 0.25).max() < 1e-12
    v = tvprox.denoise(y, 0.1, channel_axis=None)
    assert np.abs(v[:, :, 1] - 0.25).max() > 1e-2


# (shape, channel_axis): whether a call warns that the data look like colour.
UNSET = object()
WARNINGS = [
    ((8, 9, 3), UNSET, True),
    ((8, 9, 4), UNSET, True),
    ((8, 9, 5), UNSET, False),
    ((3, 8, 9), UNSET, False),
    ((8, 9, 3), None, False),
    ((8, 9, 3), -1, False),
    ((8, 9), UNSET, False),
]


@pytest.mark.parametrize("shape, channel_axis, warns", WARNINGS, ids=str)
def test_a_volume_that_looks_like_colour_warns_once(shape, channel_axis, warns):
    y = np.random.default_rng(3).random(shape)
    given = {} if channel_axis is UNSET else {"channel_axis": channel_axis}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tvprox.denoise(y, 0.1, max_iter=2, **given)
    colour = [w for w in caught if "channel_axis" in str(w.message)]
    assert len(colour) == (1 if warns else 0), [str(w.message) for w in caught]
    if warns:
        assert colour[0].category is UserWarning and colour[0].filename == __file__


# (dtype, lam): whether the weight is suspiciously small for integer data
# kept in their units (preserve_range=True; without it they are read in
# [0, 1]: test_arguments.py).
INTEGER_WEIGHTS = [("uint8", 0.1, True), ("int16", 0.9, True), ("uint8", 20.0, False), ("uint8", 0.0, False),
                   ("float64", 0.1, False), ("bool", 0.1, False)]


@pytest.mark.parametrize("dtype, lam, warns", INTEGER_WEIGHTS, ids=str)
def test_a_weight_below_the_integer_step_warns(dtype, lam, warns):
    y = (np.random.default_rng(4).random((10, 12)) * 200).astype(dtype)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tvprox.denoise(y, lam, max_iter=2, preserve_range=True)
    units = [w for w in caught if "units" in str(w.message)]
    assert len(units) == (1 if warns else 0)


# Calls with an Octave twin: (y, lam, Python options); the twin's options
# are tvdenoise's names for the same values.
TWINS = {
    "image, default rho": (phantom(24, 17, 0.1, 1), 0.1, dict(threads=2)),
    "volume, per-axis weights": (phantom3d(7, 5, 9, 0.1, 1), (0.1, 0.05, 0.2), dict(threads=3, max_iter=40)),
    "no iteration": (phantom(9, 9, 0.05, 5), 0.1, dict(threads=1, max_iter=0)),
    "not converged": (phantom(17, 24, 0.1, 2), 0.1, dict(threads=2, max_iter=5, tol=(1e-9, 1e-9))),
    "colour, frame per thread": (COLOUR, 0.1, dict(threads=3, channel_axis=-1)),
    "channels, whole team": (RGBA, 0.08, dict(threads=1, channel_axis=0, rho=2.0)),
    "volumes with channels": (VOLUMES, 0.1, dict(threads=2, channel_axis=3)),
}
OCTAVE_NAMES = {"threads": "threads", "max_iter": "maxIter", "rho": "rho"}


def octave_options(options, ndim):
    out = {OCTAVE_NAMES[k]: v for k, v in options.items() if k in OCTAVE_NAMES}
    if "tol" in options:
        out["tol"] = list(options["tol"])
    if "channel_axis" in options:
        out["frames"] = options["channel_axis"] % ndim + 1
    return out


def test_results_and_reports_are_those_of_tvdenoise():
    calls = [(y, lam, octave_options(options, y.ndim)) for y, lam, options in TWINS.values()]
    results = tvdenoise_solve(calls)
    problems = []
    for name, (y, lam, options), (xo, report) in zip(TWINS, TWINS.values(), results):
        x, info = tvprox.denoise(y, lam, return_info=True, **options)
        _, counts = denoise_counted(y, lam, **options)
        if not same_bits(x, xo):
            problems.append(f"{name}: x")
        for field in ("iterations", "converged", "rho"):
            if not same_bits(np.atleast_1d(getattr(info, field)), report[field]):
                problems.append(f"{name}: {field} {getattr(info, field)} against {report[field]}")
        # The parallel solvers' stopping sums are OpenMP reductions, whose
        # last bits may differ from run to run.
        for field in ("dualResidual", "dualTolerance", "primalResidual", "primalTolerance"):
            if not np.allclose(np.atleast_1d(getattr(info, field)), report[field], rtol=1e-12, atol=0,
                               equal_nan=True):
                problems.append(f"{name}: {field} {getattr(info, field)} against {report[field]}")
        for field in ("threads", "schedule"):
            if getattr(info, field) != report[field]:
                problems.append(f"{name}: {field} {getattr(info, field)} against {report[field]}")
        if not np.array_equal(np.atleast_1d(counts), np.atleast_1d(info.iterations - info.converged)):
            problems.append(f"{name}: the count is not iterations - converged")
    assert not problems, "\n".join(problems)


def test_the_report_of_one_image():
    x, info = tvprox.denoise(COLOUR[:, :, 0], (0.1, 0.2), rho=1.5, max_iter=300, tol=(1e-4, 2e-4), threads=2,
                             return_info=True)
    # The team asked for, clamped to the processors this process may use.
    team = min(2, len(os.sched_getaffinity(0)))
    assert (info.lam, info.rho, info.maxIter, info.tol, info.threads) == ((0.1, 0.2), 1.5, 300, (1e-4, 2e-4), team)
    assert isinstance(info.iterations, int) and isinstance(info.converged, bool) and info.converged
    assert info.dualResidual <= info.dualTolerance and info.primalResidual <= info.primalTolerance
    assert info.schedule == "whole team" and info.time > 0
    # Without return_info the same call returns x alone, the same bits.
    assert same_bits(tvprox.denoise(COLOUR[:, :, 0], (0.1, 0.2), rho=1.5, max_iter=300, tol=(1e-4, 2e-4)), x)


REFUSED = {
    "fractional axis": (COLOUR, dict(channel_axis=0.5), TypeError, "channel_axis"),
    "axis out of range": (COLOUR, dict(channel_axis=3), ValueError, "channel_axis"),
    "channels of a 2-D array": (COLOUR[:, :, 0], dict(channel_axis=0), ValueError, "channel_axis"),
    "5-D": (VOLUMES[..., None], dict(channel_axis=0), ValueError, "channel_axis"),
    "weights per axis of the whole array": (COLOUR, dict(channel_axis=-1, lam=(0.1, 0.1, 0.1)), ValueError, "lam"),
    "rho per channel": (COLOUR, dict(channel_axis=-1, rho=[1, 2, 3]), TypeError, "rho"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_refusals_name_the_argument(name):
    y, change, error, argument = REFUSED[name]
    arguments = {"lam": 0.1, **change}
    with pytest.raises(error, match=argument):
        tvprox.denoise(y, **arguments)
