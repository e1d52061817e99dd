"""Stacks of frames in dask arrays: every frame denoised on its own by
tvprox.denoise, on whatever scheduler or cluster dask is using.

    import tvprox.dask
    out = tvprox.dask.denoise_frames(stack, 0.1, axis=0).compute()
"""
import inspect

import dask.array as da
import numpy as np

from tvprox._api import denoise


def _denoise_block(block, lam, axis, options):
    """Every frame of one block, which holds whole frames along ``axis``."""
    out = np.empty(block.shape, dtype=np.float64)
    for i in range(block.shape[axis]):
        frame = np.take(block, i, axis=axis)
        index = (slice(None),) * axis + (i,)
        out[index], _ = denoise(frame, lam, **options)
    return out


def denoise_frames(stack, lam, axis=0, **options):
    """Denoise every frame of a stack independently, as a dask array.

    The frames are the 2-D images of a 3-D stack or the 3-D volumes of a
    4-D stack, taken along ``axis``. Each is denoised by
    :func:`tvprox.denoise`, and its result is bit for bit what
    ``tvprox.denoise`` returns for that frame alone (so what the MATLAB
    functions return for it).

    The work is one task per chunk along ``axis``: the stack is rechunked so
    that every chunk holds whole frames, that is, every other axis becomes
    one chunk of its full extent, while the chunks along ``axis`` stay as
    they are. Choose them (``stack.rechunk({axis: n})``) so that a task holds
    a few frames and fits a worker's memory with the solver's work arrays
    (about six times the frames' size in 2-D, nine times in 3-D).

    Parameters
    ----------
    stack : dask array or array_like, 3-D or 4-D
        The frames, of any real dtype (converted to float64 per frame).
    lam : float or sequence of float
        The weight, or one per axis of a frame, as for ``tvprox.denoise``.
    axis : int, optional
        The axis along which the frames are stacked (default 0).
    **options
        ``rho``, ``max_iter``, ``tol``, ``verbose``, ``threads``, passed to
        ``tvprox.denoise`` for every frame. On a cluster with one worker
        thread per core, ``threads=1`` keeps each task on its own core.

    Returns
    -------
    dask array of float64
        The denoised stack, of the shape of ``stack``, with the chunks
        described above. Nothing is computed until it is asked for
        (``.compute()``, ``.persist()``, ``.to_zarr()``, ...).

    Raises
    ------
    TypeError
        ``stack`` is not real, or ``options`` names something that
        ``tvprox.denoise`` does not take.
    ValueError
        ``stack`` is not 3-D or 4-D, or ``axis`` is out of range.

    Examples
    --------
    On one machine, with a cluster of worker processes:

    >>> from dask.distributed import Client, LocalCluster
    >>> import dask.array as da, numpy as np, tvprox.dask
    >>> client = Client(LocalCluster(n_workers=2, threads_per_worker=1))  # doctest: +SKIP
    >>> stack = da.from_array(np.random.default_rng(0).random((8, 128, 128)), chunks=(2, 128, 128))
    >>> out = tvprox.dask.denoise_frames(stack, 0.1, threads=1).compute()
    """
    stack = da.asarray(stack)
    if stack.dtype.kind not in "biuf":
        raise TypeError(f"stack must hold real numbers; got an array of dtype {stack.dtype}")
    if stack.ndim not in (3, 4):
        raise ValueError(f"stack must be 3-D (images) or 4-D (volumes); got {stack.ndim} dimension(s)")
    if not -stack.ndim <= axis < stack.ndim:
        raise ValueError(f"axis {axis} is out of range for a {stack.ndim}-D stack")
    axis %= stack.ndim
    # Unknown options fail here, not in the workers.
    inspect.signature(denoise).bind(None, lam, **options)
    whole = stack.rechunk({a: -1 for a in range(stack.ndim) if a != axis})
    return whole.map_blocks(_denoise_block, lam=lam, axis=axis, options=options, dtype=np.float64,
                            meta=np.empty((0,) * stack.ndim, dtype=np.float64))
