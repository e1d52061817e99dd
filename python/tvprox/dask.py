"""Dask arrays: stacks of frames, every frame denoised on its own by
tvprox.denoise, and single volumes too large for one machine, solved by
the 3-D iterations spread over the workers; on whatever scheduler or
cluster dask is using.

    import tvprox.dask
    out = tvprox.dask.denoise_frames(stack, 0.1, axis=0).compute()
    x = tvprox.dask.denoise_volume(volume, 0.1)
"""
import inspect

import dask.array as da
import numpy as np

from tvprox import _core
from tvprox._api import _axis, _check_call, _refuse_non_finite, denoise
from tvprox._dask_volume import VolumeInfo, denoise_volume

__all__ = ["denoise_frames", "denoise_volume", "VolumeInfo"]


def _denoise_block(block, lam, axis, options, block_info=None):
    """Every frame of one block, which holds whole frames along ``axis``.
    block_info (dask's) places the block in the stack, so that a NaN or
    infinite value is named by its index in the stack."""
    if block.dtype.kind == "f":
        where = block_info[0]["array-location"] if isinstance(block_info, dict) and 0 in block_info else None
        _refuse_non_finite(block, "stack", None if where is None else tuple(start for start, _ in where))
    out = np.empty(block.shape, dtype=np.float64)
    for i in range(block.shape[axis]):
        frame = np.take(block, i, axis=axis)
        index = (slice(None),) * axis + (i,)
        # In float64 whatever the block's float dtype (float32 included), as
        # the float64 result it goes into; integer frames as denoise reads
        # them (scaled to [0, 1] unless preserve_range).
        if frame.dtype.kind not in "iu":
            frame = np.asarray(frame, dtype=np.float64)
        out[index] = denoise(frame, lam, **options)
    return out


def denoise_frames(stack, lam, axis=0, *, channel_axis=None, **options):
    """Denoise every frame of a stack independently, as a dask array.

    The frames are the 2-D images of a 3-D stack or the 3-D volumes of a
    4-D stack, taken along ``axis``; with ``channel_axis``, images or
    volumes with channels (a 4-D or 5-D stack), every channel of every
    frame denoised on its own. Each frame is denoised by
    :func:`tvprox.denoise`, and its result is bit for bit what
    ``tvprox.denoise`` returns for that frame alone (so what the Octave
    function ``tvdenoise`` returns for it).

    The work is one task per chunk along ``axis``: the stack is rechunked so
    that every chunk holds whole frames, that is, every other axis becomes
    one chunk of its full extent, while the chunks along ``axis`` stay as
    they are. Choose them (``stack.rechunk({axis: n})``) so that a task holds
    a few frames and fits a worker's memory with the solver's work arrays
    (about six times the frames' size in 2-D, nine times in 3-D).

    Every argument is checked when the graph is built, as ``tvprox.denoise``
    checks it, so that a wrong one fails here and not inside the workers.

    Parameters
    ----------
    stack : dask array or array_like, 3-D to 5-D
        The frames, of any real dtype (converted to float64 per frame;
        integer frames scaled as ``tvprox.denoise`` scales them, to [0, 1],
        unless ``preserve_range=True``).
    lam : float or sequence of float
        The weight, or one per axis of an image or volume, as for
        ``tvprox.denoise``: in the data's units; for data in [0, 1] with
        noise of standard deviation ``sigma``, start near ``sigma``.
    axis : int, optional
        The axis along which the frames are stacked (default 0).
    channel_axis : int, optional
        The axis of ``stack`` (not ``axis``) that holds each frame's
        channels, as ``tvprox.denoise``'s ``channel_axis``; default None: no
        channels.
    **options
        ``sigma``, ``rho``, ``max_iter``, ``tol``, ``verbose``, ``threads``,
        ``tau``, ``preserve_range``, passed to ``tvprox.denoise`` for every
        frame. On a cluster with one worker
        thread per core, ``threads=1`` keeps each task on its own core;
        larger teams are clamped to the processors a worker may run on.

    Returns
    -------
    dask array of float64
        The denoised stack, of the shape of ``stack``, with the chunks
        described above. Nothing is computed until it is asked for
        (``.compute()``, ``.persist()``, ``.to_zarr()``, ...).

    Raises
    ------
    TypeError
        ``stack`` is not real (complex, object, string arrays), ``axis`` or
        ``channel_axis`` not an integer, a parameter of the wrong type, or
        ``options`` names something that ``tvprox.denoise`` does not take
        (``return_info`` included: a task returns only its frames; and
        ``progress``: a stack's progress is dask's to show, with
        ``dask.diagnostics.ProgressBar`` or a distributed client's
        dashboard).
    ValueError
        ``stack`` of the wrong rank, ``axis`` or ``channel_axis`` out of
        range or the same axis, or a value ``tvprox.denoise`` refuses
        (a negative ``lam``, the wrong number of weights, ``threads`` below
        1, a negative ``sigma`` or one with a given ``lam``, ...). A NaN or
        infinite value of the stack is found only when its chunk is
        computed: the ValueError names its index in the stack.

    Examples
    --------
    On one machine, with a cluster of worker processes:

    >>> from dask.distributed import Client, LocalCluster
    >>> import dask.array as da, numpy as np, tvprox.dask
    >>> client = Client(LocalCluster(n_workers=2, threads_per_worker=1))  # doctest: +SKIP
    >>> stack = da.from_array(np.random.default_rng(0).random((8, 128, 128)), chunks=(2, 128, 128))
    >>> out = tvprox.dask.denoise_frames(stack, 0.1, threads=1).compute()

    Colour frames, each channel on its own:

    >>> video = da.from_array(np.random.default_rng(1).random((4, 32, 32, 3)), chunks=(1, 32, 32, 3))
    >>> out = tvprox.dask.denoise_frames(video, 0.1, axis=0, channel_axis=-1).compute()
    >>> out.shape
    (4, 32, 32, 3)
    """
    # The dtype first: dask cannot even chunk an object array.
    dtype = getattr(stack, "dtype", None)
    if not isinstance(dtype, np.dtype):
        stack = np.asarray(stack)
        dtype = stack.dtype
    if dtype.kind not in "biuf":
        raise TypeError(f"stack must hold real numbers; got an array of dtype {dtype}")
    stack = da.asarray(stack)
    channels = channel_axis is not None
    if stack.ndim not in ((4, 5) if channels else (3, 4)):
        raise ValueError("stack must be 3-D (images) or 4-D (volumes), with channel_axis 4-D or 5-D; "
                         f"got {stack.ndim} dimension(s)")
    axis = _axis(axis, stack.ndim, "axis")
    # Without channel_axis the frames are images or volumes, whatever their
    # last extent: channel_axis=None says so to denoise.
    frame_options = dict(options, channel_axis=None)
    if channels:
        channel = _axis(channel_axis, stack.ndim, "channel_axis")
        if channel == axis:
            raise ValueError(f"channel_axis and axis are both {axis}; the channels are an axis of each frame")
        frame_options["channel_axis"] = channel - (channel > axis)
    if "return_info" in options:
        raise TypeError("denoise_frames takes no return_info: a task returns only its frames")
    if "progress" in options:
        raise TypeError("denoise_frames takes no progress: a task's bar would be drawn inside a worker; use dask's "
                        "own diagnostics (dask.diagnostics.ProgressBar, or a distributed client's dashboard)")
    # Unknown options fail here, not in the workers; and so do wrong values.
    inspect.signature(denoise).bind(None, lam, **frame_options)
    frame_shape = stack.shape[:axis] + stack.shape[axis + 1:]
    _check_call(frame_shape, lam, frame_options["channel_axis"], options.get("rho"),
                options.get("max_iter"), options.get("tol"),
                options.get("verbose", False), options.get("threads"), options.get("sigma"), options.get("tau", 1.0))
    whole = stack.rechunk({a: -1 for a in range(stack.ndim) if a != axis})
    return whole.map_blocks(_denoise_block, lam=lam, axis=axis, options=frame_options, dtype=np.float64,
                            meta=np.empty((0,) * stack.ndim, dtype=np.float64))
