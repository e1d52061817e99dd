"""When is the picture done? Stopping tolerances in the data's own scale,
measured against the minimiser.

For every case (an image or a volume, a noise level, a weight) the study
solves to the minimiser (tolerances (1e-6 * range, 0), at most 5000
iterations) and then stops early by candidate rules of the form

    eps_abs = a * s * sqrt(n) / size_term,   eps_rel = 0,

where s is the frame's scale (the mean weight lambda, the estimated noise
level sigma, the data's range max - min, or, with the automatic weight,
the result's estimated RMS error sqrt(SURE / n) from the smallest SURE the
search found), n the number of elements and
size_term the stopping test's (max(M, N) for an image, sqrt(n) for a
volume), so that the tolerance is a per-element RMS whatever the frame's
shape. Each rule is scale-free: data multiplied by c take the same count.
For each rule and a it records the iterations and the PSNR against the
minimiser's, and chooses the largest a (the fewest iterations) whose PSNR
is within 0.02 dB of the minimiser's (or above) on every tuning case at the
chosen weight; the held-out cases then say whether the choice holds.

Runs the package as built, one thread per solve, several cases at once.
Prints markdown.

    build/python-venv/bin/python studies/stopping_study.py [--quick] [--workers N] [--json FILE]

Weights: 'auto' (the package's choice at tight tolerances), and half and
twice it (a caller's weight need not be the best). Noise: white Gaussian,
sigma 0.05, 0.1 and 0.2, draws of this study's own (seeds 9100 on).
"""
import argparse
import json
import os
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lambda_study  # noqa: E402  (its scenes)
import tvprox  # noqa: E402

SIGMAS = (0.05, 0.1, 0.2)
SCALES = ("lambda", "sigma", "range", "error")
# a = 2^(-k/2): 0.5 down to 2^-12.
AS = tuple(2.0 ** (-k / 2) for k in range(2, 25))
WEIGHTS = (0.5, 1.0, 2.0)   # times the automatic weight
REFERENCE = 1e-6            # times the range, per element
BUDGET_DB = 0.02

GROUPS = {
    "tuning": ["camera", "astronaut", "coins", "moon", "grass", "phantom", "shepp_logan", "blobs", "spheres"],
    "held out": ["brick", "coffee", "chelsea", "gravel", "clock", "rocket", "hubble", "horse", "checkerboard",
                 "cubes"],
}
QUICK = {"tuning": ["camera", "phantom", "spheres"], "held out": ["brick", "cubes"]}


def spheres(n=64):
    """A piecewise-constant volume: three balls and a slab."""
    g = (np.arange(n) + 0.5) / n
    a, b, c = np.meshgrid(g, g, g, indexing="ij")
    x = 0.2 * np.ones((n, n, n))
    x[(a - 0.35) ** 2 + (b - 0.4) ** 2 + (c - 0.5) ** 2 < 0.2 ** 2] = 0.8
    x[(a - 0.7) ** 2 + (b - 0.7) ** 2 + (c - 0.3) ** 2 < 0.15 ** 2] = 0.5
    x[(a - 0.7) ** 2 + (b - 0.25) ** 2 + (c - 0.75) ** 2 < 0.12 ** 2] = 0.65
    x[(c > 0.85) & (c < 0.95)] = 0.05
    return x


def cubes(n=48):
    """Another piecewise-constant volume: nested boxes and a rod."""
    x = 0.3 * np.ones((n, n, n))
    x[8:40, 6:30, 10:44] = 0.7
    x[14:26, 12:22, 16:30] = 0.45
    x[30:44, 34:42, :] = 0.9
    return x


def scene(name):
    if name == "spheres":
        return spheres()
    if name == "cubes":
        return cubes()
    return lambda_study.scene(name)


def psnr(x, clean):
    return float(10 * np.log10(1.0 / np.mean((x - clean) ** 2)))


def size_factor(shape):
    """sqrt(n) / size_term of the stopping tests."""
    n = float(np.prod(shape))
    return 1.0 if len(shape) == 3 else np.sqrt(n) / max(shape)


def run_case(job):
    name, sigma, seed = job
    clean = scene(name)
    rng = np.random.default_rng(seed)
    y = np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape))
    _, frames = tvprox._api._denoise_auto(y, threads=1)
    lam_auto = float(np.mean(frames[0]["lam"]))
    error = float(np.sqrt(max(min(frames[0]["sure_tried"]), 0.0) / y.size))
    scales = {"sigma": float(tvprox.estimate_sigma(y)), "range": float(np.ptp(y)), "error": error}
    geometry = size_factor(y.shape)
    out = {"name": name, "sigma": sigma, "shape": list(y.shape), "lam_auto": lam_auto, "error": error,
           "weights": []}
    for w in WEIGHTS:
        lam = w * lam_auto
        scales["lambda"] = lam
        ref, info = tvprox.denoise(y, lam, tol=(REFERENCE * scales["range"] * geometry, 0.0), max_iter=5000,
                                   threads=1, return_info=True)
        it_ref = int(info.iterations) - 1
        p_ref = psnr(ref, clean)
        row = {"w": w, "psnr_ref": p_ref, "it_ref": it_ref, "rules": {}}
        for s in SCALES:
            if s == "error" and w != 1.0:
                continue
            its, dps, dist = [], [], []
            for a in AS:
                x, info = tvprox.denoise(y, lam, tol=(a * scales[s] * geometry, 0.0), threads=1, return_info=True)
                its.append(int(info.iterations))
                dps.append(psnr(x, clean) - p_ref)
                dist.append(float(np.sqrt(np.mean((x - ref) ** 2)) / sigma))
            row["rules"][s] = {"iterations": its, "dpsnr": dps, "distance": dist}
        # Today's default, for comparison.
        x, info = tvprox.denoise(y, lam, tol=(1e-4, 1e-4), threads=1, return_info=True)
        row["today"] = {"iterations": int(info.iterations), "dpsnr": psnr(x, clean) - p_ref}
        out["weights"].append(row)
    return out


def median(v):
    return float(np.median(v)) if len(v) else float("nan")


def chosen_a(results, scale, weights=(1.0,)):
    """The largest a within the budget on every given case at the given
    weights, and at every smaller a (the loss need not fall steadily)."""
    best = None
    rows = [row for r in results for row in r["weights"] if row["w"] in weights and scale in row["rules"]]
    for i, a in enumerate(AS):
        ok = all(row["rules"][scale]["dpsnr"][j] >= -BUDGET_DB for j in range(i, len(AS)) for row in rows)
        if ok:
            best = i
            break
    return best


def report(results):
    lines = []
    add = lines.append
    groups = {g: [r for r in results if r["name"] in names] for g, names in GROUPS.items()}
    tuning = groups["tuning"]
    add("### The rules at their chosen constant\n")
    add(f"Each rule's constant a is the largest of 2^(-k/2) (0.5 down to 2^-12) whose PSNR is within "
        f"{BUDGET_DB} dB of the minimiser's (or above) on every tuning case at the automatic weight, at half "
        "and at twice it (the error rule: at the automatic weight only), and at every smaller a. "
        "Iterations: run by the solver (count + 1); 'loss': PSNR of the minimiser minus the result's (dB, "
        "negative: better than the minimiser); one thread. Today's default [1e-4 1e-4] for comparison.\n")
    add("| rule | a | group | weight | iterations median (range) | loss median | loss worst | "
        "today's iterations median (range) |")
    add("|---|---|---|---|---|---|---|---|")
    choice = {}
    for s in SCALES:
        i = chosen_a(tuning, s, WEIGHTS if s != "error" else (1.0,))
        choice[s] = i
        if i is None:
            add(f"| eps_abs = a * {s} | none | | | | | | |")
            continue
        for g, rows in groups.items():
            for w in WEIGHTS:
                sel = [row for r in rows for row in r["weights"] if row["w"] == w and s in row["rules"]]
                if not sel:
                    continue
                its = [row["rules"][s]["iterations"][i] for row in sel]
                loss = [-row["rules"][s]["dpsnr"][i] for row in sel]
                today = [row["today"]["iterations"] for row in sel]
                add(f"| eps_abs = a * {s} | {AS[i]:.4g} | {g} | {w:g} x auto | {median(its):.0f} "
                    f"({min(its)} to {max(its)}) | {median(loss):.4f} | {max(loss):.4f} | "
                    f"{median(today):.0f} ({min(today)} to {max(today)}) |")
    add("")
    add("### Per case, the lambda rule at its constant (automatic weight)\n")
    add("| group | scene | sigma | lambda/sigma | iterations | loss (dB) | RMS distance to the minimiser / sigma | "
        "minimiser's iterations | today's iterations | today's loss |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    i = choice["lambda"]
    for g, rows in groups.items():
        for r in rows:
            row = [row for row in r["weights"] if row["w"] == 1.0][0]
            rule = row["rules"]["lambda"]
            if i is None:
                continue
            add(f"| {g} | {r['name']} | {r['sigma']:g} | {r['lam_auto'] / r['sigma']:.2f} | "
                f"{rule['iterations'][i]} | {-rule['dpsnr'][i]:.4f} | {rule['distance'][i]:.4f} | "
                f"{row['it_ref'] + 1} | {row['today']['iterations']} | {-row['today']['dpsnr']:.4f} |")
    add("")
    add("### The largest constant each scene allows (automatic weight)\n")
    add("The largest a of the lambda rule within the budget at that a and every smaller one, and its iterations: "
        "photographs are done in a few iterations, piecewise-constant scenes need 25 to 55.\n")
    add("| group | scene | " + " | ".join(f"sigma {s:g}: a, iterations" for s in SIGMAS) + " |")
    add("|---|---|" + "---|" * len(SIGMAS))
    for g, rows in groups.items():
        for name in GROUPS[g]:
            cells = []
            for sg in SIGMAS:
                hit = [r for r in rows if r["name"] == name and r["sigma"] == sg]
                if not hit:
                    cells.append("")
                    continue
                i = chosen_a(hit, "lambda")
                row = [row for row in hit[0]["weights"] if row["w"] == 1.0][0]
                cells.append("none" if i is None else f"2^{np.log2(AS[i]):.1f}, {row['rules']['lambda']['iterations'][i]}")
            add(f"| {g} | {name} | " + " | ".join(cells) + " |")
    add("")
    add("### Every constant, worst loss over the tuning cases (automatic weight)\n")
    add("| a | " + " | ".join(f"{s}: worst loss, median iterations" for s in SCALES) + " |")
    add("|---|" + "---|" * len(SCALES))
    for i, a in enumerate(AS):
        cells = []
        for s in SCALES:
            sel = [row for r in tuning for row in r["weights"] if row["w"] == 1.0]
            loss = max(-row["rules"][s]["dpsnr"][i] for row in sel)
            its = median([row["rules"][s]["iterations"][i] for row in sel])
            cells.append(f"{loss:.4f}, {its:.0f}")
        add(f"| {a:.4g} | " + " | ".join(cells) + " |")
    add("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a few scenes only")
    parser.add_argument("--workers", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--json", help="also write the raw results here")
    parser.add_argument("--from-json", help="report on results written before")
    args = parser.parse_args()
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
    else:
        groups = QUICK if args.quick else GROUPS
        names = [n for g in groups.values() for n in g]
        jobs = [(n, s, 9100 + 10 * i + j) for i, n in enumerate(names) for j, s in enumerate(SIGMAS)]
        os.environ.setdefault("OMP_NUM_THREADS", "1")
        with Pool(args.workers) as pool:
            results = pool.map(run_case, jobs, chunksize=1)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f)
    sys.stdout.write(report(results))


if __name__ == "__main__":
    main()
