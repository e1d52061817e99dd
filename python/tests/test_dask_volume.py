"""tvprox.dask.denoise_volume: the 3-D iterations on the slabs of a dask
array give tvprox.denoise's volume (volumeproxpar's) bit for bit at a given
count, on every chunking, on the default scheduler and on a cluster of
worker processes that loses one of them."""
import contextlib
import io
import os
import signal
import threading
import time

import dask
import dask.array as da
import distributed
import numpy as np
import pytest

import tvprox
import tvprox.dask
from tvcases import phantom3d, same_bits

VOLUME = phantom3d(19, 14, 11, 0.1, 70)


def solved(vol, lam, **options):
    x, info = tvprox.denoise(vol, lam, return_info=True, **options)
    return x, info


# (chunks, dtype, iterations): slabs along each axis, uneven slabs, one slab,
# chunks along two axes (made slabs along the first), single precision, no
# iteration at all.
CHUNKINGS = {
    "slabs along 0": ((5, 14, 11), np.float64, 12),
    "slabs along 1": ((19, 4, 11), np.float64, 12),
    "slabs along 2": ((19, 14, 3), np.float64, 12),
    "uneven slabs along 0": (((7, 2, 10), 14, 11), np.float64, 12),
    "one slab": ((19, 14, 11), np.float64, 5),
    "chunks along 0 and 2": ((6, 14, 4), np.float64, 5),
    "float32 slabs along 1": ((19, 5, 11), np.float32, 12),
    "float32 slabs along 2": ((19, 14, 4), np.float32, 3),
    "no iteration": ((5, 14, 11), np.float64, 0),
    "float32, no iteration": ((19, 14, 4), np.float32, 0),
}


@pytest.mark.parametrize("name", CHUNKINGS)
def test_fixed_count_gives_the_solvers_bits(name):
    chunks, dtype, count = CHUNKINGS[name]
    vol = VOLUME.astype(dtype)
    expected, _ = solved(vol, 0.1, rho=1.7, max_iter=count, tol=(0, 0))
    out, info = tvprox.dask.denoise_volume(da.from_array(vol, chunks=chunks), 0.1, rho=1.7, max_iter=count,
                                           tol=(0, 0), return_info=True)
    x = out.compute(scheduler="threads")
    assert x.dtype == dtype
    assert same_bits(x, expected), name
    assert info.iterations == count and not info.converged


def test_default_rho_weights_per_axis_and_tau_as_the_solver_takes_them():
    # The rule's rho from the same samples; the tests' sums in another order
    # may pass one iteration apart, so the comparison is at the solver's count.
    lam = (0.05, 0.12, 0.08)
    expected, ref = solved(VOLUME, tuple(2 * w for w in lam), tol=(1e-4, 1e-4))
    out, info = tvprox.dask.denoise_volume(da.from_array(VOLUME, chunks=(19, 14, 4)), lam, tau=2,
                                           return_info=True)
    assert info.rho == ref.rho and info.lam == tuple(2 * w for w in lam)
    assert info.converged and abs(info.count - ref.iterations) <= 1
    fixed, _ = solved(VOLUME, info.lam, max_iter=info.count, tol=(0, 0))
    assert same_bits(out.compute(), fixed)


def test_automatic_weight_of_a_small_volume_is_denoises():
    _, ref = solved(VOLUME, None)
    out, info = tvprox.dask.denoise_volume(VOLUME, max_iter=20, tol=(0, 0), return_info=True)
    assert info.lam == tuple(ref.lam)
    expected, _ = solved(VOLUME, ref.lam, max_iter=20, tol=(0, 0))
    assert same_bits(out.compute(), expected)


@pytest.mark.parametrize("preserve_range", [False, True])
def test_integer_volumes_are_read_as_denoise_reads_them(preserve_range):
    counts = np.clip(np.round(VOLUME * 200), 0, 255).astype(np.uint8)
    lam = 20.0 if preserve_range else 0.08
    expected, _ = solved(counts, lam, rho=1.7, max_iter=6, tol=(0, 0), preserve_range=preserve_range)
    out = tvprox.dask.denoise_volume(da.from_array(counts, chunks=(19, 5, 11)), lam, rho=1.7, max_iter=6, tol=(0, 0),
                                     preserve_range=preserve_range)
    assert same_bits(out.compute(), expected)


def test_verbose_prints_the_modules_lines(capsys):
    tvprox.dask.denoise_volume(VOLUME, 0.1, max_iter=3, tol=(0, 0), verbose=True)
    assert capsys.readouterr().out.count("DualError and Resideual is ") == 3


def test_from_and_to_a_zarr_store(tmp_path):
    zarr = pytest.importorskip("zarr")
    source = zarr.open(str(tmp_path / "in.zarr"), mode="w", shape=VOLUME.shape, chunks=(19, 5, 11), dtype="f8")
    source[...] = VOLUME
    out = tvprox.dask.denoise_volume(da.from_zarr(str(tmp_path / "in.zarr")), 0.1, rho=1.7, max_iter=8, tol=(0, 0))
    out.to_zarr(str(tmp_path / "out.zarr"))
    expected, _ = solved(VOLUME, 0.1, rho=1.7, max_iter=8, tol=(0, 0))
    assert same_bits(zarr.open(str(tmp_path / "out.zarr"), mode="r")[...], expected)


def test_ctrl_c_stops_the_run_with_its_count():
    big = phantom3d(40, 36, 30, 0.1, 71)
    timer = threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt, match=r"interrupted by the user after \d+ iterations"):
            tvprox.dask.denoise_volume(da.from_array(big, chunks=(10, 36, 30)), 0.1, max_iter=100000, tol=(0, 0))
    finally:
        timer.cancel()
    assert time.perf_counter() - started < 60


# Each refusal comes before any work: (volume, arguments, error, a word of the message).
REFUSALS = {
    "2-D": (np.zeros((4, 4)), {}, ValueError, "3-D"),
    "4-D": (np.zeros((2, 2, 2, 2)), {}, ValueError, "3-D"),
    "complex": (np.zeros((3, 4, 4)) + 1j, {}, TypeError, "real"),
    "negative lam": (np.zeros((3, 4, 4)), {"lam": -1}, ValueError, "lam"),
    "two weights": (np.zeros((3, 4, 4)), {"lam": (0.1, 0.1)}, ValueError, "lam"),
    "sigma with a weight": (np.zeros((3, 4, 4)), {"sigma": 0.1}, ValueError, "sigma"),
    "negative sigma": (np.zeros((3, 4, 4)), {"lam": None, "sigma": -1}, ValueError, "sigma"),
    "zero tau": (np.zeros((3, 4, 4)), {"tau": 0}, ValueError, "tau"),
    "zero rho": (np.zeros((3, 4, 4)), {"rho": 0}, ValueError, "rho"),
    "negative tolerance": (np.zeros((3, 4, 4)), {"tol": (-1, 0)}, ValueError, "tol"),
    "fractional max_iter": (np.zeros((3, 4, 4)), {"max_iter": 2.5}, TypeError, "max_iter"),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_refusals(name):
    vol, kwargs, error, word = REFUSALS[name]
    arguments = {"lam": 0.1, **kwargs}
    with pytest.raises(error, match=word):
        tvprox.dask.denoise_volume(da.from_array(vol), **arguments)


def test_on_four_workers_one_of_which_is_lost():
    vol = phantom3d(24, 20, 16, 0.1, 72)
    expected, _ = solved(vol, 0.1, rho=1.3, max_iter=30, tol=(0, 0))
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", memory_limit="1GiB") as cluster, \
            distributed.Client(cluster) as client:
        chunks = (24, 20, (5, 3, 4, 4))
        out = tvprox.dask.denoise_volume(da.from_array(vol, chunks=chunks), 0.1, rho=1.3, max_iter=30, tol=(0, 0))
        assert same_bits(out.compute(), expected)

        # One worker is killed at the fifth iteration (its console line): the
        # scheduler recomputes what it held, and the volume is the same.
        victim, pid = sorted(client.run(os.getpid).items())[0]
        console = _KillAtLine(pid, 5)
        with contextlib.redirect_stdout(console):
            again = tvprox.dask.denoise_volume(da.from_array(vol, chunks=(6, 20, 16)), 0.1, rho=1.3, max_iter=30,
                                               tol=(0, 0), verbose=True)
        assert console.killed and console.lines == 30
        assert victim not in client.scheduler_info()["workers"] or client.run(os.getpid)[victim] != pid
        assert same_bits(again.compute(), expected)


class _KillAtLine(io.StringIO):
    """A console that kills process pid when the line-th line is written."""

    def __init__(self, pid, line):
        super().__init__()
        self.pid, self.at, self.lines, self.killed = pid, line, 0, False

    def write(self, text):
        self.lines += text.count("\n")
        if not self.killed and self.lines >= self.at:
            os.kill(self.pid, signal.SIGKILL)
            self.killed = True
        return super().write(text)


def test_out_of_core_workers_spill_and_the_volume_is_the_same(tmp_path):
    # Each worker may keep 0.5 % of its 512 MiB in memory before it spills to
    # disk: about 2.7 MB, less than its quarter of the problem's work arrays
    # (nine arrays of the volume's 2.4 MB).
    vol = phantom3d(96, 64, 48, 0.1, 73)
    expected, _ = solved(vol, 0.1, rho=1.6, max_iter=8, tol=(0, 0))
    limit = 512 * 2 ** 20
    memory = {"distributed.worker.memory.target": 0.005, "distributed.worker.memory.spill": 0.01}
    with dask.config.set(memory), \
            distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     dashboard_address=":0", memory_limit=limit,
                                     local_directory=str(tmp_path)) as cluster, \
            distributed.Client(cluster) as client:
        assert 0.005 * limit < 9 * vol.nbytes / 4
        out = tvprox.dask.denoise_volume(da.from_array(vol, chunks=(8, 64, 48)), 0.1, rho=1.6, max_iter=8,
                                         tol=(0, 0))
        result = out.compute()
        spilled = client.run(lambda dask_worker: dask_worker.data.get_metrics()["disk_write_bytes_total"])
    assert same_bits(result, expected)
    assert sum(spilled.values()) > 9 * vol.nbytes / 4, spilled
