"""tvprox.TVProx, the prox operator that warm-starts from its last call: its
first call is denoise with the weights tau * lam, bit for bit; a warm call
reaches the cold answer in fewer iterations and returns at once on the same
input; wrong inputs are refused and leave the state; and a chain of warm
calls gives tvdenoise's bits with 'state' in Octave."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

import tvprox
from tvcases import phantom, phantom3d, same_bits

CASES = {
    "image": ((40, 33), None, lambda: phantom(40, 33, 0.1, 1)),
    "volume": ((14, 12, 10), None, lambda: phantom3d(14, 12, 10, 0.1, 2)),
    "channels": ((24, 20, 3), -1, lambda: np.stack([phantom(24, 20, 0.1, s) for s in (3, 4, 5)], axis=-1)),
}


@pytest.fixture(params=sorted(CASES))
def case(request):
    shape, channel_axis, make = CASES[request.param]
    return shape, channel_axis, make()


def nearby(y):
    return y + 0.002 * np.sin(np.arange(y.size)).reshape(y.shape)


def test_first_call_is_denoise_with_the_scaled_weight(case):
    shape, channel_axis, y = case
    op = tvprox.TVProx(shape, 0.2, channel_axis=channel_axis, threads=2)
    x = op(y, tau=0.5)
    expected = tvprox.denoise(y, 0.2 * 0.5, channel_axis=channel_axis, tol=(1e-6, 1e-6), threads=2)
    assert same_bits(x, expected)


def test_warm_call_reaches_the_cold_answer_in_fewer_iterations(case):
    shape, channel_axis, y = case
    op = tvprox.TVProx(shape, 0.1, channel_axis=channel_axis, threads=2)
    op(nearby(y))
    warm = op(y)
    warm_iterations = np.atleast_1d(op.info.iterations)
    cold, info = tvprox.denoise(y, 0.1, channel_axis=channel_axis, tol=(1e-6, 1e-6), threads=2,
                                return_info=True)
    assert np.all(warm_iterations < np.atleast_1d(info.iterations))
    assert np.max(np.abs(warm - cold)) < 1e-3
    again = op(y)
    assert np.all(np.atleast_1d(op.info.iterations) <= 2)
    assert np.max(np.abs(again - warm)) < 1e-4


def test_reset_starts_cold_again():
    y = phantom(30, 20, 0.1, 6)
    op = tvprox.TVProx(y.shape, 0.1, threads=1)
    first = op(y)
    op(nearby(y))
    op.reset()
    assert same_bits(op(y), first)


@pytest.mark.parametrize("bad, error", [
    (dict(v=np.zeros((5, 5))), ValueError),
    (dict(tau=0.0), ValueError),
    (dict(tau=-1.0), ValueError),
    (dict(tau=np.inf), ValueError),
    (dict(tau=np.nan), ValueError),
    (dict(tau="a"), TypeError),
    (dict(v=np.zeros((30, 20), dtype=complex)), TypeError),
])
def test_a_refused_call_leaves_the_state(bad, error):
    y = phantom(30, 20, 0.1, 7)
    op = tvprox.TVProx(y.shape, 0.1, threads=1)
    op(y)
    state = op._state.copy()
    with pytest.raises(error):
        op(bad.get("v", y), tau=bad.get("tau", 1.0))
    assert same_bits(op._state, state)
    op(y)
    assert op.info.iterations <= 2


def test_a_shape_that_is_no_image_is_refused():
    with pytest.raises(ValueError):
        tvprox.TVProx((5,), 0.1)
    with pytest.raises(ValueError):
        tvprox.TVProx((4, 4, 4, 4), 0.1)


_OCTAVE_CHAIN = r"""
function chain(dir)
  fid = fopen([dir '/y.bin'], 'rb'); v = fread(fid, Inf, 'double'); fclose(fid);
  n = numel(v) / 3;
  shape = [20 17];
  st = [];
  out = [];
  for k = 1:3
    y = reshape(v((k - 1) * n + (1:n)), shape);
    [x, ~, st] = tvdenoise(y, 0.1, 'tau', 0.7, 'state', st, 'tol', 1e-6, 'threads', 1);
    out = [out; x(:)];
  end
  fid = fopen([dir '/x.bin'], 'wb'); fwrite(fid, out, 'double'); fclose(fid);
end
"""


@pytest.mark.skipif(not os.environ.get("TVPROX_MODULE_DIR"), reason="the Octave modules are not built")
def test_a_warm_chain_gives_tvdenoises_bits():
    ys = [phantom(20, 17, 0.1, 8), nearby(phantom(20, 17, 0.1, 8)), phantom(20, 17, 0.12, 9)]
    op = tvprox.TVProx((20, 17), 0.1, threads=1)
    python = np.concatenate([op(y, tau=0.7).ravel(order="F") for y in ys])
    octave = shutil.which("octave-cli")
    assert octave
    root = Path(__file__).resolve().parents[2]
    with tempfile.TemporaryDirectory() as d:
        Path(d, "chain.m").write_text(_OCTAVE_CHAIN)
        np.concatenate([y.ravel(order="F") for y in ys]).tofile(Path(d, "y.bin"))
        subprocess.run([octave, "--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                        f"addpath('{root / 'tvdenoise'}'); addpath('{os.environ['TVPROX_MODULE_DIR']}'); "
                        f"addpath('{d}'); chain('{d}');"], check=True, stdout=subprocess.DEVNULL)
        from_octave = np.fromfile(Path(d, "x.bin"), dtype=np.float64)
    assert same_bits(python, from_octave)
