"""tvprox.dask.denoise_frames: every frame as tvprox.denoise gives it, on the
default scheduler and on a cluster of worker processes."""
import warnings

import dask.array as da
import distributed
import numpy as np
import pytest

import tvprox
import tvprox.dask
from tvcases import phantom, phantom3d, same_bits

OPTIONS = dict(rho=1.5, max_iter=40, tol=(1e-4, 1e-4))


def images(count, M, N, axis):
    frames = [phantom(M, N, 0.1, 50 + i) for i in range(count)]
    return np.stack(frames, axis=axis)


def frame_by_frame(stack, lam, axis, **options):
    frames = [tvprox.denoise(np.take(stack, i, axis=axis), lam, **options) for i in range(stack.shape[axis])]
    return np.stack(frames, axis=axis)


# (stack, its chunks, frame axis): frames split across chunks on the other
# axes (rechunked to whole frames), several frames per chunk or one, frames
# along a later axis, volumes along the last axis.
STACKS = {
    "images, axis 0": (images(5, 20, 17, 0), (2, 7, 9), 0),
    "images, axis 2": (images(4, 15, 12, 2), (6, 12, 1), 2),
    "volumes, axis -1": (np.stack([phantom3d(7, 6, 5, 0.1, 60 + i) for i in range(3)], axis=-1), (4, 6, 5, 2), -1),
}


@pytest.mark.parametrize("name", STACKS)
def test_each_frame_is_what_denoise_gives_it(name):
    stack, chunks, axis = STACKS[name]
    lazy = tvprox.dask.denoise_frames(da.from_array(stack, chunks=chunks), 0.1, axis=axis, **OPTIONS)
    frame_axis = axis % stack.ndim
    assert lazy.chunks[frame_axis] == da.from_array(stack, chunks=chunks).chunks[frame_axis]
    assert all(len(lazy.chunks[a]) == 1 for a in range(stack.ndim) if a != frame_axis)
    out = lazy.compute(scheduler="threads")
    assert out.dtype == np.float64
    assert same_bits(out, frame_by_frame(stack, 0.1, axis, **OPTIONS))


def test_weights_per_axis_and_numpy_input():
    stack, _, _ = STACKS["images, axis 0"]
    out = tvprox.dask.denoise_frames(stack, (0.05, 0.2), **OPTIONS).compute()
    assert same_bits(out, frame_by_frame(stack, (0.05, 0.2), 0, **OPTIONS))


def test_colour_frames_each_channel_alone():
    frames = [np.stack([phantom(14, 11, 0.1, 100 + 3 * i + c) for c in range(3)], -1) for i in range(4)]
    stack = np.stack(frames, axis=0)
    lazy = tvprox.dask.denoise_frames(da.from_array(stack, chunks=(2, 14, 11, 3)), 0.1, axis=0, channel_axis=-1,
                                      **OPTIONS)
    expected = np.stack([tvprox.denoise(f, 0.1, channel_axis=-1, **OPTIONS) for f in frames], axis=0)
    assert same_bits(lazy.compute(scheduler="threads"), expected)
    # The channels before the frames: the frame's channel axis is the stack's.
    moved = np.moveaxis(stack, -1, 0)
    out = tvprox.dask.denoise_frames(moved, 0.1, axis=1, channel_axis=0, **OPTIONS).compute()
    assert same_bits(out, np.moveaxis(expected, -1, 0))


def test_volumes_whose_last_extent_is_three_are_volumes_without_a_warning():
    stack = np.stack([phantom3d(5, 6, 3, 0.1, 110 + i) for i in range(2)], axis=0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = tvprox.dask.denoise_frames(stack, 0.1, **OPTIONS).compute(scheduler="sync")
    assert same_bits(out, frame_by_frame(stack, 0.1, 0, channel_axis=None, **OPTIONS))


OBJECTS = np.zeros((2, 4, 4)).astype(object)

# Each refusal happens when the graph is built: (stack, arguments, error,
# a word of the message).
REFUSALS = {
    "2-D": (np.zeros((4, 4)), {}, ValueError, "3-D"),
    "5-D": (np.zeros((2, 2, 2, 2, 2)), {}, ValueError, "3-D"),
    "axis out of range": (np.zeros((2, 4, 4)), {"axis": 3}, ValueError, "axis"),
    "fractional axis": (np.zeros((2, 4, 4)), {"axis": 0.5}, TypeError, "axis"),
    "complex": (np.zeros((2, 4, 4)) + 1j, {}, TypeError, "real"),
    "object array": (OBJECTS, {}, TypeError, "real"),
    "object dask array": (da.from_array(OBJECTS, chunks=(1, 4, 4)), {}, TypeError, "real"),
    "unknown option": (np.zeros((2, 4, 4)), {"max_iterations": 5}, TypeError, "max_iterations"),
    "return_info": (np.zeros((2, 4, 4)), {"return_info": True}, TypeError, "return_info"),
    "progress": (np.zeros((2, 4, 4)), {"progress": True}, TypeError, "dask.diagnostics.ProgressBar"),
    "negative lam": (np.zeros((2, 4, 4)), {"lam": -1}, ValueError, "lam"),
    "three weights for images": (np.zeros((2, 4, 4)), {"lam": (0.1, 0.1, 0.1)}, ValueError, "lam"),
    "zero threads": (np.zeros((2, 4, 4)), {"threads": 0}, ValueError, "threads"),
    "zero rho": (np.zeros((2, 4, 4)), {"rho": 0}, ValueError, "rho"),
    "negative tolerance": (np.zeros((2, 4, 4)), {"tol": (-1, 0)}, ValueError, "tol"),
    "channel axis of a 3-D stack": (np.zeros((2, 4, 4)), {"channel_axis": 2}, ValueError, "3-D"),
    "channel axis is the frame axis": (np.zeros((2, 4, 4, 3)), {"channel_axis": 0}, ValueError, "channel_axis"),
    "fractional channel axis": (np.zeros((2, 4, 4, 3)), {"channel_axis": 0.5}, TypeError, "channel_axis"),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_refusals_come_before_any_computation(name):
    stack, kwargs, error, word = REFUSALS[name]
    arguments = {"lam": 0.1, **kwargs}
    with pytest.raises(error, match=word):
        tvprox.dask.denoise_frames(stack, **arguments)


def test_on_a_cluster_of_worker_processes():
    stack = images(6, 33, 27, 0)
    expected = frame_by_frame(stack, 0.1, 0, threads=1, **OPTIONS)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        lazy = tvprox.dask.denoise_frames(da.from_array(stack, chunks=(1, 33, 27)), 0.1, threads=1, **OPTIONS)
        out = client.compute(lazy).result()
        # A team far beyond the workers' processors is clamped, not started.
        huge = tvprox.dask.denoise_frames(da.from_array(stack, chunks=(2, 33, 27)), 0.1, threads=10**6, **OPTIONS)
        out_huge = client.compute(huge).result()
    assert same_bits(out, expected)
    assert same_bits(out_huge, frame_by_frame(stack, 0.1, 0, threads=10**6, **OPTIONS))


def test_a_stacks_progress_is_dasks_own():
    # Dask's diagnostics show the tasks of a stack as they finish.
    import contextlib
    import io

    from dask.diagnostics import ProgressBar

    stack = da.from_array(np.stack([phantom(16, 16, 0.1, s) for s in range(4)]), chunks=(1, 16, 16))
    text = io.StringIO()
    with contextlib.redirect_stdout(text), ProgressBar(out=text):
        out = tvprox.dask.denoise_frames(stack, 0.1, threads=1).compute(scheduler="threads")
    assert out.shape == (4, 16, 16) and "100%" in text.getvalue(), text.getvalue()


def test_integer_frames_are_read_as_denoise_reads_them():
    # uint8 frames: scaled to [0, 1] as tvprox.denoise scales them, unless
    # preserve_range=True.
    frames = (255 * np.clip(np.stack([phantom(12, 10, 0.1, s) for s in range(3)]), 0, 1)).astype(np.uint8)
    stack = da.from_array(frames, chunks=(1, 12, 10))
    out = tvprox.dask.denoise_frames(stack, 0.1, threads=1).compute()
    kept = tvprox.dask.denoise_frames(stack, 25.0, threads=1, preserve_range=True).compute()
    for k in range(3):
        assert same_bits(out[k], tvprox.denoise(frames[k], 0.1, threads=1)), k
        assert same_bits(kept[k], tvprox.denoise(frames[k].astype(np.float64), 25.0, threads=1)), k
