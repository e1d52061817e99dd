"""The reliability sweep's reproducers, one table per kind of call: non-finite
data refused by every entry point with the first bad element's index, the
operator's refusals, its state left exactly as it was by a failed call, tau
applied to the automatic weight, the step size's change against a cold
start, float32 of either byte order, and Dask's graph-time checks. The same
cases as tests/octave/test_warm_start.m and test_tvdenoise.m."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import tvprox
from tvcases import denoise_counted, phantom, same_bits

IMAGE = phantom(12, 10, 0.1, 31)


def poisoned(value, at):
    y = IMAGE.copy()
    y[at] = value
    return y


def run_dask(y):
    import tvprox.dask
    stack = np.stack([IMAGE, y, IMAGE])
    import dask.array as da
    return tvprox.dask.denoise_frames(da.from_array(stack, chunks=(1, 12, 10)), 0.1, axis=0).compute()


ENTRY_POINTS = {
    "denoise": lambda y: tvprox.denoise(y, 0.1),
    "denoise auto": lambda y: tvprox.denoise(y),
    "TVProx": lambda y: tvprox.TVProx(y.shape, 0.1)(y),
    "prox1d": lambda y: tvprox.prox1d(y, 0.1, axis=0),
    "dask": run_dask,
}
# Each: the value, where it is, and the index the message names (in the
# stack for dask: frame 1).
NON_FINITE = {
    "NaN": (np.nan, (3, 4), "[3, 4] is nan"),
    "Inf": (np.inf, (0, 9), "[0, 9] is inf"),
    "-Inf and NaN: the first in C order": (-np.inf, (2, 1), "[2, 1] is -inf"),
}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("case", NON_FINITE)
def test_non_finite_data_are_refused_naming_the_first(entry, case):
    value, at, named = NON_FINITE[case]
    y = poisoned(value, at)
    if case.startswith("-Inf and NaN"):
        y[5, 5] = np.nan
    if entry == "dask":
        named = f"stack[1, {named[1:]}"
    with pytest.raises(ValueError, match=r"must hold finite values; .*" + named.replace("[", r"\[")
                       .replace("]", r"\]")):
        ENTRY_POINTS[entry](y)


@pytest.mark.parametrize("dtype", [np.float32, np.float16])
def test_non_finite_narrow_floats_are_refused(dtype):
    with pytest.raises(ValueError, match=r"y\[1, 2\] is nan"):
        tvprox.denoise(poisoned(np.nan, (1, 2)).astype(dtype), 0.1)


OPERATOR_REFUSALS = {
    "no weight": (dict(shape=(40, 36), lam=None), ValueError, "needs a weight"),
    "the automatic weight": (dict(shape=(40, 36), lam="auto"), ValueError, "needs a weight"),
    "NaN weight": (dict(shape=(40, 36), lam=np.nan), ValueError, "finite"),
    "a fractional extent": (dict(shape=(40.5, 36), lam=0.1), TypeError, "shape"),
    "a float extent": (dict(shape=(40.0, 36), lam=0.1), TypeError, "shape"),
    "a negative extent": (dict(shape=(-40, 36), lam=0.1), ValueError, "shape"),
    "rho 1e-300": (dict(shape=(40, 36), lam=0.1, rho=1e-300), ValueError, "rho"),
}


@pytest.mark.parametrize("name", OPERATOR_REFUSALS)
def test_the_operator_refuses(name):
    arguments, error, match = OPERATOR_REFUSALS[name]
    with pytest.raises(error, match=match):
        tvprox.TVProx(**arguments)


def test_integer_extents_of_numpy_types_are_taken():
    op = tvprox.TVProx((np.int64(12), np.int32(10)), 0.1)
    assert op.shape == (12, 10) and all(type(e) is int for e in op.shape)


def state_of(op):
    return op._state.copy(), op._filled.copy(), op._weights.copy()


def same_state(a, b):
    return all(same_bits(x, y) for x, y in zip(a, b))


def test_a_refused_input_leaves_the_state_and_no_nan_gets_in():
    op = tvprox.TVProx(IMAGE.shape, 0.1, threads=1)
    op(IMAGE)
    before = state_of(op)
    with pytest.raises(ValueError):
        op(poisoned(np.inf, (2, 2)))
    assert same_state(state_of(op), before)
    x = op(IMAGE)
    assert np.all(np.isfinite(x)) and op.info.iterations <= 2


def test_ctrl_c_leaves_the_state_exactly_as_it_was():
    # Channels one per thread (the schedule whose finished frames used to
    # keep their new state): the interrupted call changes nothing.
    rng = np.random.default_rng(3)
    v = 0.5 + 0.1 * rng.standard_normal((64, 64, 40))
    short = tvprox.TVProx(v.shape, 0.1, channel_axis=-1, threads=2, max_iter=20, tol=(0, 0))
    started = time.monotonic()
    short(v)
    per_iteration = (time.monotonic() - started) / 20
    iterations = int(min(max(3.0 / per_iteration, 100), 10**6))
    op = tvprox.TVProx(v.shape, 0.1, channel_axis=-1, threads=2, max_iter=iterations, tol=(0, 0))
    op._state, op._filled, op._weights = state_of(short)
    before = state_of(op)
    timer = threading.Timer(0.3, os.kill, args=(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt, match="interrupted by the user"):
            op(v + 0.01)
    finally:
        timer.cancel()
    assert same_state(state_of(op), before)


def test_tau_multiplies_the_chosen_weight():
    y = phantom(40, 36, 0.1, 32)
    _, plain = tvprox.denoise(y, threads=1, return_info=True)
    for tau in (0.01, 2.5):
        x, info = tvprox.denoise(y, tau=tau, threads=1, return_info=True)
        assert info.tau == tau
        assert same_bits(info.lam, np.multiply(plain.lam, tau))
        assert same_bits(x, tvprox.denoise(y, info.lam, threads=1))
        assert not same_bits(x, tvprox.denoise(y, threads=1))
    x, info = tvprox.denoise(y, sigma=0.1, tau=100, threads=1, return_info=True)
    xg, given = tvprox.denoise(y, sigma=0.1, threads=1, return_info=True)
    assert same_bits(info.lam, np.multiply(given.lam, 100))
    assert same_bits(x, tvprox.denoise(y, info.lam, threads=1)) and np.ptp(x) < np.ptp(xg)
    # And with given weights, lam reports tau times them.
    _, info = tvprox.denoise(y, 0.2, tau=0.5, return_info=True)
    assert info.lam == (0.1, 0.1) and info.tau == 0.5


def nearby(y, k):
    return y + 0.001 * np.cos(k * np.arange(y.size)).reshape(y.shape)


@pytest.mark.parametrize("old_tau, new_tau", [(0.5, 1.0), (1e-3, 1.0), (1.0, 0.5), (1.0, 2.0), (1.0, 0.97),
                                              (1.0, 1.06)])
def test_a_changed_step_is_no_slower_than_a_cold_start(old_tau, new_tau):
    # Beyond weights 5 % larger or 2 % smaller the frame starts cold: the
    # cold start's bits and count.
    y = phantom(64, 64, 0.1, 1)
    op = tvprox.TVProx(y.shape, 0.1, threads=1)
    op(nearby(y, 1), tau=old_tau)
    x = op(y, tau=new_tau)
    cold = tvprox.TVProx(y.shape, 0.1, threads=1)
    assert same_bits(x, cold(y, tau=new_tau))
    assert op.info.iterations == cold.info.iterations
    assert same_bits(op._weights, np.full((1, 2), 0.1 * new_tau))


@pytest.mark.parametrize("ratio", [0.985, 1.02, 1.05])
def test_a_small_change_of_the_step_starts_warm_from_scaled_multipliers(ratio):
    y = phantom(64, 64, 0.1, 1)
    op = tvprox.TVProx(y.shape, 0.1, threads=1)
    op(nearby(y, 1), tau=1.0)
    warm = op(y, tau=ratio)
    cold = tvprox.TVProx(y.shape, 0.1, threads=1)
    reference = cold(y, tau=ratio)
    assert op.info.iterations < cold.info.iterations
    assert op.info.rho == cold.info.rho  # the rule's, not the warm rho 1
    assert np.max(np.abs(warm - reference)) < 1e-3
    # The start was the multipliers times the ratio of the weights: a call
    # from that state at unchanged weights gives the same bits.
    fixed = tvprox.TVProx(y.shape, 0.1, threads=1, rho=2.0)
    fixed(nearby(y, 1), tau=1.0)
    scaled = fixed._state * ((0.1 * ratio) / 0.1)
    rescaled = fixed(y, tau=ratio)
    again = tvprox.TVProx(y.shape, 0.1, threads=1, rho=2.0)
    again._state[:] = scaled
    again._filled[:] = 1
    again._weights[:] = 0.1 * ratio
    assert same_bits(again(y, tau=ratio), rescaled)


def test_float32_of_either_byte_order_stays_float32():
    native = IMAGE.astype(np.float32)
    x, n = denoise_counted(native, 0.1)
    for dtype in (">f4", "<f4"):
        xb, nb = denoise_counted(IMAGE.astype(dtype), 0.1)
        assert xb.dtype == np.float32 and nb == n and same_bits(xb, x)
    xd = tvprox.denoise(IMAGE.astype(">f8"), 0.1)
    assert xd.dtype == np.float64 and same_bits(xd, tvprox.denoise(IMAGE, 0.1))


DASK_GRAPH_REFUSALS = {
    "negative sigma": (dict(lam=None, sigma=-1), ValueError),
    "NaN sigma": (dict(lam=None, sigma=np.nan), ValueError),
    "string sigma": (dict(lam=None, sigma="a"), TypeError),
    "sigma with a given weight": (dict(lam=0.1, sigma=0.1), ValueError),
    "zero tau": (dict(lam=0.1, tau=0), ValueError),
    "rho 1e300": (dict(lam=0.1, rho=1e300), ValueError),
}


@pytest.mark.parametrize("name", DASK_GRAPH_REFUSALS)
def test_dask_checks_when_the_graph_is_built(name):
    import dask.array as da
    import tvprox.dask
    options, error = DASK_GRAPH_REFUSALS[name]
    stack = da.zeros((3, 12, 10), chunks=(1, 12, 10))
    with pytest.raises(error):
        tvprox.dask.denoise_frames(stack, options.pop("lam"), **options)


def test_ctrl_c_in_the_weights_search_says_so():
    # An image whose search outlasts the signal (a rho far from the rule's
    # slows its solves, so that the search on its sample takes seconds): the
    # message counts the search's iterations, not "after 0 iterations".
    y = 0.5 + 0.1 * np.random.default_rng(6).standard_normal((1024, 1024))
    timer = threading.Timer(0.5, os.kill, args=(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt,
                           match=r"^interrupted by the user after [1-9]\d* iterations while choosing the weight$"):
            tvprox.denoise(y, rho=0.01, threads=1)
    finally:
        timer.cancel()


def test_a_dask_volume_with_a_nan_is_refused_naming_its_index():
    import dask.array as da
    import tvprox.dask
    vol = np.full((8, 6, 5), 0.5)
    vol[5, 2, 3] = np.nan
    with pytest.raises(ValueError, match=r"vol\[5, 2, 3\] is nan"):
        x = tvprox.dask.denoise_volume(da.from_array(vol, chunks=(4, 6, 5)), 0.1)
        x.compute()


_OCTAVE_AUTO_TAU = r"""
function auto_tau(dir)
  fid = fopen([dir '/y.bin'], 'rb'); y = reshape(fread(fid, Inf, 'double'), 40, 36); fclose(fid);
  [x, info] = tvdenoise(y, 'auto', 'tau', 0.3, 'threads', 1);
  fid = fopen([dir '/x.bin'], 'wb'); fwrite(fid, [x(:); info.lambda(:); info.tau], 'double'); fclose(fid);
end
"""


@pytest.mark.skipif(not os.environ.get("TVPROX_MODULE_DIR"), reason="the Octave modules are not built")
def test_tau_with_the_automatic_weight_gives_tvdenoises_bits():
    import shutil
    import subprocess
    import tempfile
    from pathlib import Path
    y = phantom(40, 36, 0.1, 33)
    x, info = tvprox.denoise(y, tau=0.3, threads=1, return_info=True)
    octave = shutil.which("octave-cli")
    assert octave
    root = Path(__file__).resolve().parents[2]
    with tempfile.TemporaryDirectory() as d:
        Path(d, "auto_tau.m").write_text(_OCTAVE_AUTO_TAU)
        y.ravel(order="F").tofile(Path(d, "y.bin"))
        subprocess.run([octave, "--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                        f"addpath('{root / 'tvdenoise'}'); addpath('{os.environ['TVPROX_MODULE_DIR']}'); "
                        f"addpath('{d}'); auto_tau('{d}');"], check=True, stdout=subprocess.DEVNULL)
        out = np.fromfile(Path(d, "x.bin"), dtype=np.float64)
    assert same_bits(out[:y.size], x.ravel(order="F"))
    assert same_bits(out[y.size:y.size + 2], np.array(info.lam)) and out[-1] == info.tau == 0.3
