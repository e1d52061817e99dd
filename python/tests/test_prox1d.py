"""tvprox.prox1d: the exact 1-D solution, checked by its optimality
conditions and on worked examples; lines along either axis of a 2-D array."""
import numpy as np
import pytest

import tvprox
from tvcases import Random, phantom, same_bits


def check_optimality(y, x, lam):
    """The conditions that characterise the minimiser (as the C++ tests check
    them): with r the cumulative sum of y - x, r ends at 0, |r| <= lam, and
    r = +lam at a downward jump, -lam at an upward one."""
    r = np.cumsum(y - x)
    scale = np.abs(y).max() * len(y) * 1e-14 + 1e-14
    assert abs(r[-1]) <= scale
    assert np.all(np.abs(r) <= lam + scale)
    jumps = np.diff(x)
    down, up = jumps < -scale, jumps > scale
    np.testing.assert_allclose(r[:-1][down], lam, atol=scale)
    np.testing.assert_allclose(r[:-1][up], -lam, atol=scale)


def random_walk(n, seed):
    rng = Random(seed)
    return np.cumsum([rng.normal() for _ in range(n)])


@pytest.mark.parametrize("n, lam, seed", [(1, 0.5, 1), (2, 0.1, 2), (50, 0.3, 3), (1000, 2.0, 4), (5000, 0.01, 5)])
def test_the_result_meets_the_optimality_conditions(n, lam, seed):
    y = random_walk(n, seed)
    check_optimality(y, tvprox.prox1d(y, lam), lam)


@pytest.mark.parametrize("y, lam, expected", [
    ([0.0, 1.0], 0.25, [0.25, 0.75]),     # the jump shrinks by 2*lam
    ([0.0, 1.0], 0.5, [0.5, 0.5]),        # and closes at lam = jump / 2
    ([0.0, 1.0], 3.0, [0.5, 0.5]),        # then stays the mean
    ([1.0, 1.0, 1.0], 0.7, [1.0, 1.0, 1.0]),  # a constant line is a fixed point (to rounding)
    ([0.0, 4.0, 0.0], 0.5, [0.5, 3.0, 0.5]),  # a peak loses 2*lam, its sides gain lam
    ([3.0, -1.0, 2.0], 0.0, [3.0, -1.0, 2.0]),  # no weight: the data
])
def test_worked_examples(y, lam, expected):
    np.testing.assert_allclose(tvprox.prox1d(y, lam), expected, rtol=0, atol=4e-16)


def test_lines_along_either_axis_are_solved_one_by_one():
    y = phantom(23, 31, 0.2, 41)
    down = tvprox.prox1d(y, 0.3, axis=0)
    across = tvprox.prox1d(y, 0.3, axis=1)
    assert same_bits(tvprox.prox1d(y, 0.3), across)
    assert same_bits(tvprox.prox1d(y, 0.3, axis=-2), down)
    for c in range(y.shape[1]):
        assert same_bits(down[:, c], tvprox.prox1d(y[:, c], 0.3))
    for r in range(y.shape[0]):
        assert same_bits(across[r], tvprox.prox1d(y[r], 0.3))
    for threads in (1, 3):
        assert same_bits(tvprox.prox1d(y, 0.3, axis=0, threads=threads), down)


def test_a_long_line_in_any_dtype_and_layout():
    y = random_walk(3000, 6)
    x = tvprox.prox1d(y, 2.0)
    assert same_bits(tvprox.prox1d(np.repeat(y, 3)[::3], 2.0), x)
    assert same_bits(tvprox.prox1d(y.tolist(), 2.0), x)
    ints = np.arange(20) % 7
    assert same_bits(tvprox.prox1d(ints, 1.0), tvprox.prox1d(ints.astype(np.float64), 1.0))
    before = y.copy()
    tvprox.prox1d(y, 2.0)
    assert same_bits(y, before)


def constant_bound(y):
    """max_k |cumsum(y - mean)|: the smallest weight whose minimiser is constant."""
    y = np.asarray(y, dtype=np.float64)
    return np.abs(np.cumsum(y - y.mean())).max()


WALK = random_walk(400, 7)
# (line, weight, exact constant or None): at and above the bound the line
# gets its mean exactly, whatever the weight's size; just below it is not
# constant.
CERTIFIED = {
    "two samples, 1e16": ([0.0, 1.0], 1e16, 0.5),
    "two samples, 1e300": ([0.0, 1.0], 1e300, 0.5),
    "two samples, infinite weight": ([0.0, 1.0], np.inf, 0.5),
    "walk, 1e19": (WALK, 1e19, "mean"),
    "walk, 1.001 bound": (WALK, 1.001 * constant_bound(WALK), "mean"),
    "walk, 0.99 bound": (WALK, 0.99 * constant_bound(WALK), None),
    "constant line": ([0.3] * 7, 1e20, 0.3),
    "one sample": ([2.5], 1e30, 2.5),
    "large values": (1e300 * np.array([1.0, -1.0, 1.0]), 1e301, "mean"),
}


@pytest.mark.parametrize("name", CERTIFIED)
def test_a_weight_that_certifies_a_constant_gives_the_mean(name):
    y, lam, value = CERTIFIED[name]
    x = tvprox.prox1d(y, lam)
    if value is None:
        assert np.ptp(x) > 0
        check_optimality(np.asarray(y), x, lam)
        return
    expected = np.float64(value) if value != "mean" else x[0]
    assert np.all(x == expected)
    assert abs(x[0] - np.mean(y)) <= 4e-16 * np.abs(y).max()
    # Every line of a 2-D array, along either axis, alike.
    lines = np.tile(np.asarray(y, dtype=np.float64), (3, 1))
    assert same_bits(tvprox.prox1d(lines, lam, axis=1), np.tile(x, (3, 1)))
    assert same_bits(tvprox.prox1d(lines.T, lam, axis=0), np.tile(x, (3, 1)).T)


@pytest.mark.parametrize("y, lam, axis, error", [
    (np.zeros(3) + 1j, 0.1, -1, TypeError),
    (np.zeros(3), 0.1j, -1, TypeError),
    (np.float64(1.0), 0.1, -1, ValueError),
    (np.zeros((2, 2, 2)), 0.1, -1, ValueError),
    (np.zeros((2, 2)), 0.1, 2, ValueError),
    (np.zeros(3), -0.1, -1, ValueError),
    (np.zeros(3), np.nan, -1, ValueError),
    (np.zeros((2, 2)), 0.1, 1.0, TypeError),
    (np.zeros((2, 2)), 0.1, "0", TypeError),
], ids=["complex data", "complex weight", "scalar", "3-D", "axis out of range", "negative weight", "NaN weight",
        "float axis", "string axis"])
def test_refusals(y, lam, axis, error):
    with pytest.raises(error) as refusal:
        tvprox.prox1d(y, lam, axis=axis)
    # The message names what is wrong.
    assert any(word in str(refusal.value) for word in ("y ", "lam", "axis")), str(refusal.value)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-1, ValueError), (1.0, TypeError), (True, TypeError)])
def test_refused_teams(threads, error):
    with pytest.raises(error, match="threads"):
        tvprox.prox1d(np.zeros((2, 2)), 0.1, threads=threads)
