"""One volume denoised on a dask cluster: the iterations of the parallel 3-D
solver, each phase run on the blocks of the volume where they live, the
line pass across the blocks after an exchange of pieces between them.

The volume is held as slabs: blocks of whole planes along one axis (the
slab axis), every other axis whole. The line passes along the two other
axes run on each slab in place. The pass along the slab axis needs its
lines whole: each slab cuts its line inputs into pieces, one per pencil
(blocks of whole lines along the slab axis, split along another axis), the
pencils are solved, and their results go back cut into the slabs' pieces:
an all-to-all exchange per iteration, as distributed FFTs make. Everything
else (the x and multiplier updates, the stopping sums) is per-slab work.
"""
import dataclasses
import time
from typing import Optional, Tuple

import dask
import dask.array as da
import numpy as np

from tvprox import _volume
from tvprox._api import (_INT32_MAX, _image_as_float, _is_auto, _max_iter, _real, _refuse_non_finite, _rho,
                         _tolerances, _weights)

# The automatic weight is chosen on a central block of the volume of at most
# this many elements along each axis (the whole volume when it is smaller):
# the noise level and the weight that suits it are properties of the data's
# texture, which a block of 128^3 samples well, and its search fits a worker.
AUTO_BLOCK = 128


@dataclasses.dataclass
class VolumeInfo:
    """What :func:`denoise_volume` did.

    Attributes
    ----------
    count : int
        The iteration in which both stopping tests passed (0 when they did
        not, or with ``max_iter=0``): what ``tvprox.denoise``'s count says.
    iterations : int
        Iterations run.
    converged : bool
        Both tests passed.
    dualResidual, dualTolerance, primalResidual, primalTolerance : float
        The last tests' values (the primal test runs only once the dual one
        passes; NaN until then).
    lam : tuple of float
        The weights used, one per axis (``tau`` times the given or chosen ones).
    rho : float
        The ADMM penalty used.
    slab_axis, pencil_axis : int
        The axis the slabs are cut along, and the one the pencils of the
        exchange are cut along.
    slabs : int
        The number of slabs (and of pencils).
    bytes_per_iteration : int
        What one iteration's exchange moves between slabs and pencils:
        2 * (1 - 1/slabs) * the volume's elements * the element size (the
        pieces a slab keeps for itself need not travel).
    time : float
        Seconds for the call.
    """

    count: int
    iterations: int
    converged: bool
    dualResidual: float
    dualTolerance: float
    primalResidual: float
    primalTolerance: float
    lam: Tuple[float, float, float]
    rho: float
    slab_axis: int
    pencil_axis: int
    slabs: int
    bytes_per_iteration: int
    time: float


def _bounds(chunks):
    edges = np.concatenate([[0], np.cumsum(chunks)]).astype(int)
    return [(int(a), int(b)) for a, b in zip(edges[:-1], edges[1:])]


def _cut(block, axis, start, stop):
    index = [slice(None)] * 3
    index[axis] = slice(start, stop)
    return np.ascontiguousarray(block[tuple(index)])


def _join(pieces, axis):
    return np.ascontiguousarray(np.concatenate(pieces, axis=axis))


def _slab_pass(v, axis, lam, rho, initial):
    return _volume.line_pass(v, axis, lam, rho, initial)


def _slab_pass_of(x, u, axis, lam, rho):
    return _volume.line_pass(_volume.pass_input(x, u, rho), axis, lam, rho, False)


def _pencil_pass(pieces, slab_axis, lam, rho, initial):
    return _volume.line_pass(_join(pieces, slab_axis), slab_axis, lam, rho, initial)


# The compiled phases, each behind a function of this module: tasks name
# their function, and a worker imports it by name (the compiled functions
# themselves cannot be pickled).
def _pass_input(x, u, rho):
    return _volume.pass_input(x, u, rho)


def _initial_x(y, z1, z2, z3, rho):
    return _volume.initial_x(y, z1, z2, z3, rho)


def _initial_mean_averaged(z1, z2, z3):
    return _volume.initial_mean_averaged(z1, z2, z3)


def _update(y, z1, z2, z3, u1, u2, u3, x, rho):
    return _volume.update(y, z1, z2, z3, u1, u2, u3, x, rho)


def _primal_sums(z1, z2, z3, x):
    return _volume.primal_sums(z1, z2, z3, x)


def _final_average(z1, z2, z3):
    return _volume.final_average(z1, z2, z3)


class _Layout:
    """The slabs and pencils of a volume, and the exchange between them."""

    def __init__(self, shape, slab_axis, slab_chunks):
        self.shape = shape
        self.slab_axis = slab_axis
        # Pencils are cut along the longest other axis, into as many pieces as
        # there are slabs (no more than that axis has planes).
        others = [a for a in range(3) if a != slab_axis]
        self.pencil_axis = max(others, key=lambda a: (shape[a], -a))
        self.slabs = _bounds(slab_chunks)
        count = min(len(self.slabs), shape[self.pencil_axis])
        self.pencils = _bounds(da.core.normalize_chunks(-(-shape[self.pencil_axis] // max(count, 1)),
                                                        (shape[self.pencil_axis],))[0])

    def across(self, inputs, lam, rho, initial):
        """The pass along the slab axis: the slabs' line inputs (delayed
        blocks) cut into pencils, solved, and the results cut back into slabs."""
        p, s = self.pencil_axis, self.slab_axis
        solved = []
        for (q0, q1) in self.pencils:
            pieces = [dask.delayed(_cut, pure=True)(v, p, q0, q1) for v in inputs]
            solved.append(dask.delayed(_pencil_pass, pure=True)(pieces, s, lam, rho, initial))
        out = []
        for (a0, a1) in self.slabs:
            pieces = [dask.delayed(_cut, pure=True)(z, s, a0, a1) for z in solved]
            out.append(dask.delayed(_join, pure=True)(pieces, p))
        return out


def _slab_axis(vol):
    """The axis the volume is cut along when it is cut along exactly one, else 0."""
    cut = [a for a in range(3) if len(vol.chunks[a]) > 1]
    return cut[0] if len(cut) == 1 else 0


def _check_volume(vol):
    if not isinstance(vol, da.Array):
        vol = da.asarray(vol)
    if vol.ndim != 3:
        raise ValueError(f"vol must be a 3-D volume; got {vol.ndim} dimension(s)")
    if vol.dtype.kind not in "biuf":
        raise TypeError(f"vol must hold real numbers; got an array of dtype {vol.dtype}")
    if any(n > _INT32_MAX for n in vol.shape):
        raise ValueError(f"vol's extents must lie within 2^31 - 1; got {vol.shape}")
    return vol


def _finite_block(block, block_info=None):
    """The block as it is, or the ValueError of tvprox.denoise for a NaN or
    infinite value, named by its index in the volume."""
    where = block_info[0]["array-location"] if isinstance(block_info, dict) and 0 in block_info else None
    _refuse_non_finite(block, "vol", None if where is None else tuple(start for start, _ in where))
    return block


def _rule_rho(vol, lam):
    """The rho rule of tvprox.denoise on the volume: the differences of
    consecutive elements in column-major order that the rule samples,
    gathered from wherever they are."""
    n = int(np.prod(vol.shape))
    step = _volume.rho_sample_step(n)
    if step == 0:
        return _volume.rho_of_differences(np.zeros(0), _rule_weights(lam), 3)
    first = np.arange(0, n - 1, step, dtype=np.int64)
    points = [np.unravel_index(first + d, vol.shape, order="F") for d in (0, 1)]
    a, b = dask.compute(vol.vindex[points[0]], vol.vindex[points[1]])
    diffs = np.abs(b.astype(np.float64) - a.astype(np.float64))
    return _volume.rho_of_differences(diffs, _rule_weights(lam), 3)


def _rule_weights(lam):
    """The weights the rule averages: one when all axes have the same, as
    tvprox.denoise hands them to it."""
    return [lam[0]] if all(w == lam[0] for w in lam) else list(lam)


def _auto_weights(vol, sigma, dtype):
    """The automatic weight of tvprox.denoise, chosen on a central block."""
    from tvprox._api import denoise

    index = tuple(slice(max((n - AUTO_BLOCK) // 2, 0), max((n - AUTO_BLOCK) // 2, 0) + min(n, AUTO_BLOCK))
                  for n in vol.shape)
    block = np.asarray(vol[index].compute(), dtype=dtype)
    _, info = denoise(block, None, sigma=sigma, return_info=True)
    return tuple(float(w) for w in info.lam), float(info.sigma)


def _cancel(objects):
    """Cancels what a distributed client computes for these objects, if one runs."""
    try:
        import distributed

        client = distributed.default_client()
    except (ImportError, ValueError):
        return
    futures = [f for o in objects for f in distributed.futures_of(o)]
    if futures:
        client.cancel(futures)


def _as_float_block(block):
    """An integer block as denoise reads integer data (img_as_float's scale)."""
    return np.ascontiguousarray(_image_as_float(block)[0])


def denoise_volume(vol, lam=None, *, sigma=None, tau=1.0, rho=None, max_iter=None, tol=(1e-4, 1e-4),
                   verbose=False, preserve_range=False, return_info=False):
    """Denoise one 3-D volume on a dask cluster, exactly as ``volumeproxpar``.

    Runs the iterations of the parallel 3-D solver (``tvprox.denoise`` on a
    volume, ``volumeproxpar`` in Octave) with every work array kept as
    blocks on the workers, so that a volume whose solve needs more memory
    than one machine has (about nine times the volume) is spread over
    several. Every element is computed by the solver's own formulas in its
    order, so at a given iteration count the result is ``tvprox.denoise``'s
    bit for bit; only the stopping sums are summed in another order (each
    block in its storage order, then the blocks in order), so the count at
    which the tests pass may differ by one where a test passes by a
    rounding.

    The volume is cut into slabs along one axis (the axis ``vol`` is already
    chunked along, when there is exactly one; else axis 0, with ``vol``'s
    chunks along it): each slab holds whole planes, and the passes along the
    two other axes run on it in place. The pass along the slab axis
    exchanges its line inputs and results between the slabs and as many
    pencils: one iteration moves about ``2 * (1 - 1/slabs) * 8`` bytes per
    voxel over the network in float64 (4 in float32), whatever the number of
    machines; the rest of an iteration (two line passes, the updates, the
    sums) stays on the slab's worker. One slab per worker moves the least
    (measured at 512^3 on 8 workers: 1.45 times the one-process iteration,
    against 3.1 times with two slabs per worker, whose idle workers take
    each other's tasks); where a worker's memory cannot hold its slab's
    share of the work arrays (about ten times the slab), take smaller slabs,
    of at most about a fortieth of a worker's memory limit, and the workers
    spill to disk.

    An iteration ends with its stopping sums gathered at the client (a few
    numbers per slab), and its state is persisted on the workers. A worker
    lost during the run has its blocks recomputed by the scheduler from the
    data, and the result is the same. Ctrl-C cancels the run's work on the
    cluster and raises ``KeyboardInterrupt``.

    Parameters
    ----------
    vol : dask array or array_like, 3-D
        The noisy volume, of any real dtype: float32 is solved in single
        precision and gives float32; everything else is solved in float64,
        integer data read as ``tvprox.denoise`` reads them (scaled to
        [0, 1] by the largest value of their type, unless
        ``preserve_range``).
        A volume in a Zarr store: ``dask.array.from_zarr(store)``.
    lam : float, sequence of 3 floats, None or "auto"
        The weight, or one per axis, in the data's units. None or "auto"
        (the default): chosen as ``tvprox.denoise`` chooses it, on the
        central block of at most 128^3 voxels (the whole volume when it is
        that small), the same on every axis.
    sigma : float, optional
        With the automatic weight, the noise level to use instead of
        estimating it.
    tau : float, optional
        A factor on the weights (default 1): the solve uses ``tau * lam``.
    rho : float, optional
        The ADMM penalty; by default ``tvprox.denoise``'s rule, on the
        same samples of the volume.
    max_iter : int, optional
        The iteration limit (default 500).
    tol : (float, float), optional
        The tolerances ``(eps_abs, eps_rel)`` of the stopping tests
        (default ``(1e-4, 1e-4)``).
    verbose : bool, optional
        Print the stopping tests' lines, as ``volumeproxpar`` prints them.
    preserve_range : bool, optional
        Integer data in their own units, as ``tvprox.denoise``'s.
    return_info : bool, optional
        Also return a :class:`VolumeInfo`.

    Returns
    -------
    dask array
        The denoised volume, in the slabs described above, persisted on the
        workers. Write it out with ``.to_zarr(...)``, or ``.compute()`` it.
    VolumeInfo
        With ``return_info=True``.

    Raises
    ------
    TypeError, ValueError
        Arguments as ``tvprox.denoise`` refuses them, checked before any work.
    KeyboardInterrupt
        On Ctrl-C, after the cluster's work for this call is cancelled.

    Examples
    --------
    >>> import dask.array as da, numpy as np, tvprox.dask
    >>> vol = da.from_array(np.random.default_rng(0).random((32, 24, 20)), chunks=(8, 24, 20))
    >>> x, info = tvprox.dask.denoise_volume(vol, 0.1, return_info=True)
    >>> x.shape, info.slabs
    ((32, 24, 20), 4)
    """
    started = time.perf_counter()
    vol = _check_volume(vol)
    automatic = _is_auto(lam)
    if not automatic and sigma is not None:
        raise ValueError("sigma is read only with lam=None or lam='auto'")
    if sigma is not None:
        s = _real(sigma, "sigma")
        if not 0 <= s < np.inf:
            raise ValueError(f"sigma must be a finite number >= 0; got {s}")
    weights = None if automatic else _weights(lam, 3)
    tau = _real(tau, "tau")
    if not 0 < tau < np.inf:
        raise ValueError(f"tau must be a finite number greater than 0; got {tau}")
    given_rho = None if rho is None else _rho(rho)
    max_iter = _max_iter(max_iter)
    eps_abs, eps_rel = _tolerances(tol)
    verbose = bool(verbose)
    dtype = np.float32 if vol.dtype == np.float32 else np.float64
    if vol.dtype.kind in "iu" and not preserve_range:
        # Integer data as tvprox.denoise reads them: scaled to [0, 1] (or
        # [-1, 1] when signed) by the largest value of their type.
        vol = vol.map_blocks(_as_float_block, dtype=np.float64)
    vol = vol.astype(dtype)
    if vol.dtype.kind == "f":
        vol = vol.map_blocks(_finite_block, dtype=dtype)

    if automatic:
        weights, _ = _auto_weights(vol, sigma, dtype)
    lam = tuple(tau * w for w in weights)
    rho = given_rho if given_rho is not None else _rule_rho(vol, lam)

    slab_axis = _slab_axis(vol)
    vol = vol.rechunk({a: (vol.shape[a] if a != slab_axis else vol.chunks[a]) for a in range(3)})
    layout = _Layout(vol.shape, slab_axis, vol.chunks[slab_axis])
    y = list(vol.to_delayed().ravel())

    def passes(inputs_of, initial):
        # Each axis's split variable, per slab: in place along the two other
        # axes, through the exchange along the slab axis.
        z = [None] * 3
        for a in range(3):
            if a == slab_axis:
                z[a] = layout.across(inputs_of(a, True), lam[a], rho, initial)
            else:
                z[a] = inputs_of(a, False)
        return z

    def initial_inputs(a, across):
        if across:
            return y
        return [dask.delayed(_slab_pass, pure=True)(v, a, lam[a], rho, True) for v in y]

    z = passes(initial_inputs, True)
    size = np.dtype(dtype).itemsize
    count = 0
    iterations = 0
    dual = primal = (float("nan"), float("nan"))
    converged = False
    state = None
    try:
        if max_iter == 0:
            result = [dask.delayed(_initial_mean_averaged, pure=True)(*zs) for zs in zip(*z)]
        else:
            x = [dask.delayed(_initial_x, pure=True)(yb, *zs, rho) for yb, zs in zip(y, zip(*z))]
            zeros = [dask.delayed(np.zeros_like, pure=True)(yb) for yb in y]
            u = [zeros, zeros, zeros]
            state = dask.persist(x, *z)
            x, z = state[0], list(state[1:])
            for iterations in range(1, max_iter + 1):
                def iteration_inputs(a, across):
                    if across:
                        return [dask.delayed(_pass_input, pure=True)(xb, ub, rho) for xb, ub in zip(x, u[a])]
                    return [dask.delayed(_slab_pass_of, pure=True)(xb, ub, a, lam[a], rho)
                            for xb, ub in zip(x, u[a])]

                z = passes(iteration_inputs, False)
                updated = [dask.delayed(_update, pure=True, nout=6)(yb, z[0][i], z[1][i], z[2][i],
                                                                           u[0][i], u[1][i], u[2][i], x[i], rho)
                           for i, yb in enumerate(y)]
                x = [t[0] for t in updated]
                u = [[t[1 + a] for t in updated] for a in range(3)]
                sums = [(t[4], t[5]) for t in updated]
                state = dask.persist(x, *u, *z, sums)
                x, u, z, sums = state[0], list(state[1:4]), list(state[4:7]), state[7]
                diff, mult = 0.0, 0.0
                for d, m in dask.compute(sums)[0]:
                    diff += d
                    mult += m
                passed, *dual, line = _volume.dual_test(list(vol.shape), diff, mult, rho, eps_abs, eps_rel,
                                                        int(verbose))
                if line:
                    print(line, end="", flush=True)
                if not passed:
                    continue
                parts = dask.compute([dask.delayed(_primal_sums, pure=True)(z[0][i], z[1][i], z[2][i], x[i])
                                      for i in range(len(y))])[0]
                totals = [0.0, 0.0, 0.0]
                for p in parts:
                    totals = [t + v for t, v in zip(totals, p)]
                passed, *primal, line = _volume.primal_test(list(vol.shape), *totals, eps_abs, eps_rel,
                                                            int(verbose))
                if line:
                    print(line, end="", flush=True)
                if passed:
                    converged = True
                    count = iterations
                    break
            result = [dask.delayed(_final_average, pure=True)(*zs) for zs in zip(*z)]
        shapes = [tuple(b - a if ax == slab_axis else vol.shape[ax] for ax in range(3)) for a, b in layout.slabs]
        out = da.concatenate([da.from_delayed(r, shape=s, dtype=dtype) for r, s in zip(result, shapes)],
                             axis=slab_axis).persist()
    except KeyboardInterrupt:
        if state is not None:
            _cancel(state)
        raise KeyboardInterrupt(f"interrupted by the user after {iterations} iterations") from None
    if not return_info:
        return out
    slabs = len(layout.slabs)
    info = VolumeInfo(count=count, iterations=iterations, converged=converged, dualResidual=dual[0],
                      dualTolerance=dual[1], primalResidual=primal[0], primalTolerance=primal[1], lam=lam, rho=rho,
                      slab_axis=slab_axis, pencil_axis=layout.pencil_axis, slabs=slabs,
                      bytes_per_iteration=int(2 * (slabs - 1) * np.prod(vol.shape) * size // max(slabs, 1)),
                      time=time.perf_counter() - started)
    return out, info
