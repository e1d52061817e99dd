"""tvprox.dask.denoise_frames: every frame as tvprox.denoise gives it, on the
default scheduler and on a cluster of worker processes."""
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
    frames = [tvprox.denoise(np.take(stack, i, axis=axis), lam, **options)[0] for i in range(stack.shape[axis])]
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


@pytest.mark.parametrize("stack, kwargs, error", [
    (np.zeros((4, 4)), {}, ValueError),
    (np.zeros((2, 2, 2, 2, 2)), {}, ValueError),
    (np.zeros((2, 4, 4)), {"axis": 3}, ValueError),
    (np.zeros((2, 4, 4)) + 1j, {}, TypeError),
    (np.zeros((2, 4, 4)), {"max_iterations": 5}, TypeError),
], ids=["2-D", "5-D", "axis out of range", "complex", "unknown option"])
def test_refusals_come_before_any_computation(stack, kwargs, error):
    with pytest.raises(error):
        tvprox.dask.denoise_frames(da.from_array(stack), 0.1, **kwargs)


def test_on_a_cluster_of_worker_processes():
    stack = images(6, 33, 27, 0)
    expected = frame_by_frame(stack, 0.1, 0, threads=1, **OPTIONS)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        lazy = tvprox.dask.denoise_frames(da.from_array(stack, chunks=(1, 33, 27)), 0.1, threads=1, **OPTIONS)
        out = client.compute(lazy).result()
    assert same_bits(out, expected)
