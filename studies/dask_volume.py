"""What tvprox.dask.denoise_volume costs against the one-process solver, what
one iteration moves between workers, and a model of both for volumes too
large for one machine.

    python studies/dask_volume.py                 # 256^3 and 512^3 float32, all cores
    python studies/dask_volume.py --sizes 128 --workers 4
    python studies/dask_volume.py --out-of-core   # 512^3 float32 from and to Zarr,
                                                  # 4 workers of 1 GiB each

Markdown on standard output. Every timing is a difference of two whole
runs at two fixed iteration counts (the set-up, the initial passes and the
final average cancel), the one-process solver and the cluster measured one
after the other on the same cores, each the minimum of --repeat runs.
"""
import argparse
import os
import shutil
import tempfile
import time

import dask.array as da
import distributed
import numpy as np

import tvprox
import tvprox.dask


def phantom(n, seed, dtype):
    """Blocks and a sphere with noise of standard deviation 0.1, in [0, 1]."""
    rng = np.random.default_rng(seed)
    i, j, k = np.ogrid[:n, :n, :n]
    vol = ((i // (n // 4) + j // (n // 4) + k // (n // 4)) % 2) * 0.5
    vol = vol + 0.4 * (((i - n / 2) ** 2 + (j - n / 2) ** 2 + (k - n / 2) ** 2) < (n / 4) ** 2)
    return (vol + 0.1 * rng.standard_normal((n, n, n))).astype(dtype)


def per_iteration(run, counts, repeat):
    """Seconds per iteration: the minimum over repeats of each count's whole
    run, differenced."""
    times = [min(run(n) for _ in range(repeat)) for n in counts]
    return (times[1] - times[0]) / (counts[1] - counts[0])


def one_process(vol, threads, counts, repeat):
    def run(n):
        started = time.perf_counter()
        tvprox.denoise(vol, 0.1, rho=2.0, max_iter=n, tol=(0, 0), threads=threads, return_info=True)
        return time.perf_counter() - started

    return per_iteration(run, counts, repeat)


def sent_bytes(client):
    return sum(client.run(lambda dask_worker: dask_worker.transfer_outgoing_bytes_total).values())


def on_cluster(client, vol, slabs, counts, repeat):
    lazy = da.from_array(vol, chunks=(-(-vol.shape[0] // slabs), -1, -1)).persist()
    distributed.wait(lazy)

    def run(n):
        started = time.perf_counter()
        out = tvprox.dask.denoise_volume(lazy, 0.1, rho=2.0, max_iter=n, tol=(0, 0))
        distributed.wait(out)
        elapsed = time.perf_counter() - started
        del out
        return elapsed

    seconds = per_iteration(run, counts, repeat)
    before = sent_bytes(client)
    distributed.wait(tvprox.dask.denoise_volume(lazy, 0.1, rho=2.0, max_iter=counts[1], tol=(0, 0)))
    middle = sent_bytes(client)
    distributed.wait(tvprox.dask.denoise_volume(lazy, 0.1, rho=2.0, max_iter=counts[0], tol=(0, 0)))
    after = sent_bytes(client)
    moved = ((middle - before) - (after - middle)) / (counts[1] - counts[0])
    return seconds, moved


def model_table(voxel_seconds, element_bytes, latency):
    """Time per iteration on P machines of a given network: each machine
    computes its N/P voxels at the measured cost per voxel and sends
    2 (1 - 1/P) of its N/P voxels' elements; the per-iteration latency of
    the scheduler's round trips is added."""
    rows = []
    for n in (2048, 4096):
        voxels = n ** 3
        for machines in (8, 32, 128):
            for gbit in (10, 100):
                compute = voxel_seconds * voxels / machines
                network = 2 * (1 - 1 / machines) * voxels / machines * element_bytes / (gbit * 1e9 / 8)
                memory = 9 * voxels * element_bytes / machines / 2 ** 30
                rows.append((n, machines, gbit, memory, compute, network, compute + network + latency))
    return rows


def objective(x, y, lam):
    """0.5 |x - y|^2 + lam TV(x), in float64."""
    x = x.astype(np.float64)
    tv = sum(np.abs(np.diff(x, axis=a)).sum() for a in range(3))
    return 0.5 * ((x - y.astype(np.float64)) ** 2).sum() + lam * tv


def peak_resident():
    """This process's peak resident memory in bytes (VmHWM: the high-water
    mark of its own address space; ru_maxrss would carry its parent's over
    the exec that started it)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return float("nan")


def out_of_core(size, workers, limit, slab, tol, reference_tol):
    """size^3 float32 from a Zarr store to another on `workers` workers of
    `limit` bytes, against the one-process solve at the same count."""
    folder = tempfile.mkdtemp(prefix="tvprox-ooc-")
    try:
        vol = phantom(size, 7, np.float32)
        source = os.path.join(folder, "in.zarr")
        da.from_array(vol, chunks=(slab, -1, -1)).to_zarr(source)
        working_set = 9 * vol.nbytes
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, memory_limit=limit,
                                      host="127.0.0.1", dashboard_address=":0",
                                      local_directory=os.path.join(folder, "spill")) as cluster, \
                distributed.Client(cluster) as client:
            started = time.perf_counter()
            out, info = tvprox.dask.denoise_volume(da.from_zarr(source), 0.1, rho=2.0, tol=(tol, tol),
                                                   return_info=True)
            out.to_zarr(os.path.join(folder, "out.zarr"))
            seconds = time.perf_counter() - started
            peaks = client.run(peak_resident)
        result = da.from_zarr(os.path.join(folder, "out.zarr")).compute()
        del out
        expected, ref = tvprox.denoise(vol, 0.1, rho=2.0, max_iter=info.iterations, tol=(0, 0), return_info=True)
        equal = bool(np.array_equal(result, expected))
        del expected
        print(f"cluster run: {info.iterations} iterations in {seconds:.0f} s, peaks "
              f"{[round(p / 2 ** 30, 2) for p in sorted(peaks.values())]} GiB, equal {equal}", flush=True)
        # The relative objective gap against a solve run far tighter.
        tight, t = tvprox.denoise(vol, 0.1, rho=2.0, max_iter=3000, tol=(reference_tol, reference_tol),
                                  return_info=True)
        gap = (objective(result, vol, 0.1) - objective(tight, vol, 0.1)) / objective(tight, vol, 0.1)
        print(f"reference: {t.iterations} iterations at tolerance {reference_tol:g}", flush=True)
        return dict(size=size, workers=workers, limit=limit, working_set=working_set, seconds=seconds,
                    iterations=info.iterations, converged=info.converged, peaks=sorted(peaks.values()),
                    equal=equal, gap=gap)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 256, 512],
                        help="the first, small, gives the per-iteration latency of the model")
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--counts", type=int, nargs=2, default=[2, 6])
    parser.add_argument("--slabs", type=int, default=0, help="slabs of the volume (default: one per worker)")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--out-of-core", action="store_true")
    parser.add_argument("--ooc-size", type=int, default=512)
    parser.add_argument("--ooc-limit", default="1GiB")
    parser.add_argument("--ooc-tol", type=float, default=5e-5,
                        help="the stopping tolerances (on the study's 512^3 phantom 1e-4 stopped after 25 "
                             "iterations at a relative objective gap of 1.2e-3, 5e-5 after 32 at 8.9e-4)")
    parser.add_argument("--ooc-reference-tol", type=float, default=1e-6,
                        help="the tolerances of the one-process solve the gap is measured against")
    parser.add_argument("--ooc-slab", type=int, default=16, help="planes per slab")
    args = parser.parse_args()

    load = os.getloadavg()[0]
    print(f"# denoise_volume against the one-process solver ({args.workers} cores, load average {load:.1f})\n")
    if not args.out_of_core:
        print("| volume | one process, s/iteration | cluster, s/iteration | ratio | moved per iteration "
              "(scheduler's count) | bytes per voxel | expected 2 (1 - 1/P) * 4 |")
        print("|---|---|---|---|---|---|---|")
        measured = []
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, host="127.0.0.1",
                                      dashboard_address=":0", memory_limit=0) as cluster, \
                distributed.Client(cluster) as client:
            for n in args.sizes:
                vol = phantom(n, 3, np.float32)
                single = one_process(vol, args.workers, args.counts, args.repeat)
                slabs = args.slabs or args.workers
                cluster_s, moved = on_cluster(client, vol, slabs, args.counts, args.repeat)
                print(f"| {n}^3 float32, {slabs} slabs | {single:.3f} | {cluster_s:.3f} | {cluster_s / single:.2f} "
                      f"| {moved / 2 ** 20:.1f} MiB | {moved / vol.size:.2f} | {2 * (1 - 1 / slabs) * 4:.2f} |")
                measured.append((n, single, cluster_s))
        # The model's cost per voxel from the largest volume (one core's share
        # of the one-process iteration), its latency from the smallest (the
        # cluster's iteration less the compute).
        n, single, cluster_s = measured[-1]
        voxel_seconds = single * args.workers / n ** 3
        latency = measured[0][2] - measured[0][1]
        print(f"\nModel (cost per voxel and iteration on one core {voxel_seconds * 1e9:.1f} ns, from the one-process "
              f"{n}^3 run; {latency:.2f} s of scheduler latency per iteration, from the {measured[0][0]}^3 run):\n")
        print("| volume | machines | network | work arrays per machine | compute s | network s | s per iteration |")
        print("|---|---|---|---|---|---|---|")
        for row in model_table(voxel_seconds / 16, 4, latency):
            size, machines, gbit, memory, compute, network, total = row
            print(f"| {size}^3 float32 | {machines} x 16 cores | {gbit} Gbit/s | {memory:.0f} GiB | {compute:.2f} "
                  f"| {network:.2f} | {total:.2f} |")
    else:
        r = out_of_core(args.ooc_size, 4, args.ooc_limit, args.ooc_slab, args.ooc_tol, args.ooc_reference_tol)
        print(f"{r['size']}^3 float32 from and to Zarr, {r['workers']} workers of {r['limit']} (working set "
              f"{r['working_set'] / 2 ** 30:.2f} GiB): {r['iterations']} iterations "
              f"({'converged' if r['converged'] else 'not converged'} at tolerance {args.ooc_tol:g}) in "
              f"{r['seconds']:.0f} s; peak resident memory per worker "
              f"{', '.join(f'{p / 2 ** 30:.2f}' for p in r['peaks'])} GiB; equal to the one-process solve at that "
              f"count: {r['equal']}; relative objective gap {r['gap']:.2e}")


if __name__ == "__main__":
    main()
