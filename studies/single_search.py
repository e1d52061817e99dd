"""The automatic weight's search in single precision, measured against the
search in double on the same values: for float32 data tvprox.denoise runs
the search in float32 (its solves, their buffers; SURE's sums in double),
where it ran in double on the widened values before.

For every image of lambda_study.py's groups and two phantom volumes (64^3
and 96^3), at sigma 0.05, 0.1 and 0.2:
the noisy image rounded to float32, y32, and the same values in float64,
y64. The search in double is tvprox.denoise(y64)'s (it sees the values of
y32 exactly); the search in single is tvprox.denoise(y32)'s. Prints the
chosen weights' ratio (single over double), the PSNR of the float32 result
at each weight (the single search's call, and tvprox.denoise(y32, lam) at
the double search's weight, which is what a float32 call returned when its
search ran in double) and their difference, by group (tuning, checked,
held out), and with --time the time of the default call on float32 over
that on float64 beside a given weight's on 512 x 512 photographs (one
thread, interleaved, the fastest of --repeats).

    build/python-venv/bin/python studies/single_search.py [--quick] [--workers N] [--time | --time-only]
"""
import argparse
import os
import sys
import time
from multiprocessing import Pool
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lambda_study as study  # noqa: E402  (the images and their groups)

import tvprox  # noqa: E402

SIGMAS = (0.05, 0.1, 0.2)
TIMED = ("camera", "astronaut", "moon")  # 512 x 512 grey photographs


def phantom3d(n):
    """A piecewise-constant volume: a box and a ball on a background."""
    g = np.meshgrid(*[(np.arange(n) + 0.5) / n] * 3, indexing="ij")
    x = 0.2 * np.ones((n, n, n))
    x[(g[0] > 0.2) & (g[0] < 0.6) & (g[1] > 0.15) & (g[1] < 0.5) & (g[2] > 0.3) & (g[2] < 0.8)] = 0.85
    x[(g[0] - 0.65) ** 2 + (g[1] - 0.65) ** 2 + (g[2] - 0.5) ** 2 < 0.2 ** 2] = 0.55
    return x


# Volumes of 64^3 and 96^3 (both searched on their mosaic), as a group of their own.
VOLUMES = {"volumes": ["volume 64", "volume 96"]}


def noisy(name, sigma, seed):
    clean = phantom3d(int(name.split()[1])) if name.startswith("volume") else study.scene(name)
    rng = np.random.default_rng(seed)
    y32 = np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape)).astype(np.float32, order="F")
    return clean, y32, np.asfortranarray(y32.astype(np.float64))


def run_case(job):
    group, name, sigma, seed = job
    clean, y32, y64 = noisy(name, sigma, seed)
    x32, info32 = tvprox.denoise(y32, threads=1, channel_axis=None, return_info=True)
    _, info64 = tvprox.denoise(y64, threads=1, channel_axis=None, return_info=True)
    lam32, lam64 = info32.lam[0], info64.lam[0]
    old = tvprox.denoise(y32, lam64, threads=1, channel_axis=None)
    return {"group": group, "name": name, "sigma": sigma, "ratio": lam32 / lam64, "psnr_single": study.psnr(x32, clean),
            "psnr_double": study.psnr(old, clean), "iterations": (info32.iterations, info64.iterations)}


def timed(job, repeats):
    _, name, sigma, seed = job
    _, y32, y64 = noisy(name, sigma, seed)
    calls = [lambda: tvprox.denoise(y32, threads=1), lambda: tvprox.denoise(y64, threads=1),
             lambda: tvprox.denoise(y32, sigma, threads=1), lambda: tvprox.denoise(y64, sigma, threads=1)]
    best = [np.inf] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            started = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - started)
    return best[0] / best[1], best[2] / best[3]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a few images only")
    parser.add_argument("--workers", type=int, default=max(1, min(8, len(os.sched_getaffinity(0)))))
    parser.add_argument("--time", action="store_true", help="also the time ratios, on 512 x 512 photographs")
    parser.add_argument("--time-only", action="store_true", help="the time ratios alone")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    groups = dict(study.QUICK if args.quick else study.GROUPS, **VOLUMES)
    jobs = [(g, n, s, 9100 + 10 * i + j) for i, (g, n) in enumerate((g, n) for g, ns in groups.items() for n in ns)
            for j, s in enumerate(SIGMAS)]
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    if not args.time_only:
        report(groups, jobs, args.workers)
    if args.time or args.time_only:
        print("\n### Time, float32 over float64 (one thread, the fastest of the runs, interleaved)\n")
        print("| image | sigma | default call | lam = sigma |")
        print("|---|---|---|---|")
        for i, name in enumerate(TIMED):
            for j, sigma in enumerate(SIGMAS):
                auto, fixed = timed(("timed", name, sigma, 9500 + 10 * i + j), args.repeats)
                print(f"| {name} | {sigma:g} | {auto:.2f} | {fixed:.2f} |")


def report(groups, jobs, workers):
    with Pool(workers) as pool:
        results = pool.map(run_case, jobs, chunksize=1)

    print("### The search in single precision against the search in double\n")
    print("float32 data; 'weight ratio' the weight the search in single chose over the one the search in double "
          "chose on the same values; PSNR of the float32 results at each (dB).\n")
    print("| group | image | sigma | weight ratio | PSNR, single search | PSNR, double search | difference |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['group']} | {r['name']} | {r['sigma']:g} | {r['ratio']:.6f} | {r['psnr_single']:.3f} | "
              f"{r['psnr_double']:.3f} | {r['psnr_single'] - r['psnr_double']:+.4f} |")
    print("\n| group | cases | equal weights | largest weight ratio off 1 | median PSNR difference | "
          "worst PSNR difference |")
    print("|---|---|---|---|---|---|")
    for g in groups:
        rs = [r for r in results if r["group"] == g]
        diffs = [r["psnr_single"] - r["psnr_double"] for r in rs]
        print(f"| {g} | {len(rs)} | {sum(r['ratio'] == 1.0 for r in rs)} | "
              f"{max(abs(r['ratio'] - 1) for r in rs):.2e} | {np.median(diffs):+.4f} | {min(diffs):+.4f} |")


if __name__ == "__main__":
    main()
