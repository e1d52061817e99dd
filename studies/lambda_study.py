"""The automatic weight measured: noise estimate, 'auto' against the best
weight of a fine grid and against the old advice lambda = sigma, the best
lambda/sigma by kind of scene, and the tolerance a picture needs.

Runs the package as built (tvprox.estimate_sigma, tvprox.denoise with
lam="auto"), one thread per solve, several cases at once. Prints markdown.

    build/python-venv/bin/python studies/lambda_study.py [--quick] [--workers N] [--json FILE]

Data: scikit-image's bundled photographs (grey, in [0, 1]) and
piecewise-constant phantoms, white Gaussian noise of sigma 0.04, 0.05, 0.1
and 0.2 added (not clipped). The images come in three groups:
  tuning   the images the method was designed on;
  checked  images whose results were looked at (in aggregate) while the
           search was chosen;
  held out images run for the first time by this script's final run.
"""
import argparse
import json
import os
import sys
import time
from multiprocessing import Pool

import numpy as np

import tvprox

SIGMAS = (0.04, 0.05, 0.1, 0.2)
# The fine grid of lambda / sigma: 2^(k/4), 0.15 to 2.8.
GRID = tuple(2.0 ** (k / 4) for k in range(-11, 7))
TOLERANCES = (1e-5, 3e-5, 1e-4, 3e-4, 1e-3)
REFERENCE_TOL = 1e-7

GROUPS = {
    "tuning": ["phantom", "shepp_logan", "blobs", "camera", "astronaut", "coffee", "brick", "grass", "coins",
               "moon"],
    "checked": ["chelsea", "gravel", "text", "page", "rocket", "cell", "clock", "immunohistochemistry"],
    "held out": ["hubble", "retina", "motorcycle", "horse", "checkerboard"],
}
PIECEWISE = {"phantom", "shepp_logan", "blobs", "horse", "checkerboard"}
QUICK = {"tuning": ["phantom", "camera", "grass"], "checked": ["cell"], "held out": ["hubble"]}


def phantom(m=256, n=256):
    """The project's phantom (examples/phantom_image.m)."""
    c, r = np.meshgrid((np.arange(n) + 0.5) / n, (np.arange(m) + 0.5) / m)
    x = 0.2 * np.ones((m, n))
    x[(r > 0.16) & (r < 0.55) & (c > 0.12) & (c < 0.47)] = 0.85
    x[(r - 0.66) ** 2 + (c - 0.66) ** 2 < 0.215 ** 2] = 0.55
    x[(r > 0.78) & (r < 0.9) & (c > 0.08) & (c < 0.92)] = 0.05
    return x


def centre(a, size=512):
    m0 = max(0, (a.shape[0] - size) // 2)
    n0 = max(0, (a.shape[1] - size) // 2)
    return a[m0:m0 + size, n0:n0 + size]


def scene(name):
    import skimage.color
    import skimage.data as data

    def grey(a):
        if a.ndim == 3:
            a = skimage.color.rgb2gray(a[..., :3])
        a = np.asarray(a, dtype=np.float64)
        return a / 255.0 if a.max() > 1.5 else a

    if name == "phantom":
        return phantom()
    if name == "shepp_logan":
        return data.shepp_logan_phantom()
    if name == "blobs":
        return 0.2 + 0.6 * data.binary_blobs(256, seed=3).astype(float)
    if name == "horse":
        return 0.2 + 0.6 * data.horse().astype(float)
    if name == "checkerboard":
        return 0.2 + 0.6 * (data.checkerboard() > 127)
    if name == "hubble":
        return centre(grey(data.hubble_deep_field()))
    if name == "retina":
        return centre(grey(data.retina()))
    if name == "motorcycle":
        return centre(grey(data.stereo_motorcycle()[0]))
    return grey(getattr(data, name)())


def psnr(x, clean):
    return float(10 * np.log10(1.0 / np.mean((x - clean) ** 2)))


def run_case(job):
    name, sigma, seed = job
    clean = scene(name)
    rng = np.random.default_rng(seed)
    y = np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape))
    out = {"name": name, "sigma": sigma, "pixels": int(y.size)}
    out["sigma_est"] = float(tvprox.estimate_sigma(y))
    grid = []
    for r in GRID:
        x = tvprox.denoise(y, r * sigma, threads=1)
        grid.append(psnr(x, clean))
    out["grid_psnr"] = grid
    x1 = tvprox.denoise(y, sigma, threads=1)
    out["psnr_lambda_sigma"] = psnr(x1, clean)
    started = time.perf_counter()
    xa, frames = tvprox._api._denoise_auto(y, threads=1)
    auto_seconds = time.perf_counter() - started
    frame = frames[0]
    out["psnr_auto"] = psnr(xa, clean)
    out["auto_factor"] = frame["factor"] * frame["sigma"] / sigma  # chosen lambda / true sigma
    out["auto_tried"] = len(frame["factors_tried"])
    # A plain solve at the chosen weight, timed the same way.
    started = time.perf_counter()
    tvprox.denoise(y, frame["lam"][0], threads=1)
    plain_seconds = time.perf_counter() - started
    out["auto_cost"] = auto_seconds / plain_seconds  # in plain solves at the default stopping
    best = GRID[int(np.argmax(grid))]
    tol = {}
    for t in (REFERENCE_TOL,) + TOLERANCES:
        x = tvprox.denoise(y, best * sigma, tol=(t, t), max_iter=5000, threads=1)
        tol[f"{t:g}"] = psnr(x, clean)
    out["tol_psnr"] = tol
    return out


def median(v):
    return float(np.median(v)) if len(v) else float("nan")


def report(results):
    lines = []
    add = lines.append
    by_group = {g: [r for r in results if r["name"] in names] for g, names in GROUPS.items()}

    add("### 'auto' against the best weight of a fine grid\n")
    add("PSNR in dB against the clean image; the default stopping (the rule of tvdenoise/defaults.h) "
        "throughout. 'best' is the best of "
        f"{len(GRID)} weights lambda = 2^(k/4) sigma from 0.15 sigma to 2.8 sigma; 'auto' is "
        "`tvdenoise(y)` / `tvprox.denoise(y)` (sigma estimated); 'lambda = sigma' the old advice.\n")
    add("| group | image | sigma | best lambda/sigma | PSNR best | PSNR auto | auto lambda/sigma | PSNR lambda = sigma | sigma estimate / sigma |")
    add("|---|---|---|---|---|---|---|---|---|")
    for g, rows in by_group.items():
        for r in rows:
            k = int(np.argmax(r["grid_psnr"]))
            add(f"| {g} | {r['name']} | {r['sigma']:g} | {GRID[k]:.2f} | {r['grid_psnr'][k]:.2f} | "
                f"{r['psnr_auto']:.2f} | {r['auto_factor']:.2f} | {r['psnr_lambda_sigma']:.2f} | "
                f"{r['sigma_est'] / r['sigma']:.3f} |")
    add("")
    add("### Summary\n")
    add("| group | cases | auto loss median (dB) | auto loss worst | lambda = sigma loss median | lambda = sigma loss worst | best lambda/sigma median (range) | sigma estimate / sigma median (range) |")
    add("|---|---|---|---|---|---|---|---|")

    def summary(label, rows):
        if not rows:
            return
        best = [max(r["grid_psnr"]) for r in rows]
        loss_auto = [b - r["psnr_auto"] for b, r in zip(best, rows)]
        loss_one = [b - r["psnr_lambda_sigma"] for b, r in zip(best, rows)]
        ratio = [GRID[int(np.argmax(r["grid_psnr"]))] for r in rows]
        est = [r["sigma_est"] / r["sigma"] for r in rows]
        add(f"| {label} | {len(rows)} | {median(loss_auto):.2f} | {max(loss_auto):.2f} | {median(loss_one):.2f} | "
            f"{max(loss_one):.2f} | {median(ratio):.2f} ({min(ratio):.2f} to {max(ratio):.2f}) | "
            f"{median(est):.3f} ({min(est):.3f} to {max(est):.3f}) |")

    for g, rows in by_group.items():
        summary(g, rows)
    summary("photographs", [r for r in results if r["name"] not in PIECEWISE])
    summary("piecewise constant", [r for r in results if r["name"] in PIECEWISE])
    summary("all", results)
    add("")
    add("sigma estimate / sigma on photographs, median (range) by sigma:\n")
    add("| sigma | median | range |")
    add("|---|---|---|")
    for s in SIGMAS:
        est = [r["sigma_est"] / r["sigma"] for r in results if r["sigma"] == s and r["name"] not in PIECEWISE]
        if est:
            add(f"| {s:g} | {median(est):.3f} | {min(est):.3f} to {max(est):.3f} |")
    add("")
    cost = [r["auto_cost"] for r in results]
    tried = [r["auto_tried"] for r in results]
    add(f"'auto' took {median(cost):.1f} times a plain solve at the chosen weight in the median "
        f"({min(cost):.1f} to {max(cost):.1f}; one thread, timed in the same process), trying "
        f"{min(tried)} to {max(tried)} weights (median {median(tried):.0f}).\n")
    add("### The tolerance a picture needs\n")
    add(f"PSNR lost against the minimiser (tolerances {REFERENCE_TOL:g}) at the best grid weight, worst case "
        "(a negative loss: the looser tolerance did better):\n")
    add("| data | " + " | ".join(f"{t:g}" for t in TOLERANCES) + " |")
    add("|---|" + "---|" * len(TOLERANCES))
    for label, rows in (("photographs", [r for r in results if r["name"] not in PIECEWISE]),
                        ("piecewise constant", [r for r in results if r["name"] in PIECEWISE])):
        if not rows:
            continue
        worst = [max(r["tol_psnr"][f"{REFERENCE_TOL:g}"] - r["tol_psnr"][f"{t:g}"] for r in rows) for t in TOLERANCES]
        add(f"| {label} | " + " | ".join(f"{w:.4f}" for w in worst) + " |")
    add("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a few images only")
    parser.add_argument("--workers", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--json", help="also write the raw results here")
    parser.add_argument("--from-json", help="report on results written before")
    args = parser.parse_args()
    groups = QUICK if args.quick else GROUPS
    names = [n for g in groups.values() for n in g]
    # Noise draws of their own for every image and sigma (not those of the design runs).
    jobs = [(n, s, 7000 + 10 * i + j) for i, n in enumerate(names) for j, s in enumerate(SIGMAS)]
    sys.stdout.write(report(pooled_results(args, run_case, jobs)))


def pooled_results(args, run_case, jobs):
    """run_case over the jobs on a pool of args.workers one-thread processes,
    in the jobs' order, also written to args.json when given; or the results
    written before, read from args.from_json."""
    if args.from_json:
        with open(args.from_json) as f:
            return json.load(f)
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    with Pool(args.workers) as pool:
        results = pool.map(run_case, jobs, chunksize=1)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)
    return results


if __name__ == "__main__":
    main()
