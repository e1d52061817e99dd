"""When is the picture done? The two-pass stop of a call without tolerances,
measured against the minimiser.

For every case (an image or a volume, a noise level, a weight) the study
solves to the minimiser (tolerances (1e-6 * range, 0), at most 5000
iterations) and then stops early at

    eps_abs = a * lambda * sqrt(n) / size_term,   eps_rel = 0

(a per-element change below a times the mean weight; size_term the stopping
tests' size term: max(M, N) for an image, sqrt(n) for a volume) for
a = 2^(-k/2) from 2^-2 down to 2^-12, recording the iterations and the PSNR
against the minimiser's. At the picture share (2^-5) it records what the
two-pass stop looks at: the share of the result's total variation in its
largest 5 % of differences (the concentration) and lambda / delta (delta the
rho rule's median difference of the data). Then it runs the default call
itself: tvprox.denoise(y) (the automatic weight) and tvprox.denoise(y, lam)
(half, once and twice the automatic weight, as given weights), and the
stops it replaces (2^-12 of lambda alone, and [1e-4 1e-4]).

The *tuning* scenes chose the constants (the picture share: the largest a
whose PSNR is within 0.02 dB of the minimiser's, or above, on every tuning
photograph at the automatic weight, at that a and every smaller one; the
concentration and the floor of a given weight: the most tuning cases
stopped at the picture share with none outside the budget); the *held
out* ones were run with them.

Runs the package as built, one thread per solve, several cases at once.
Prints markdown.

    build/python-venv/bin/python studies/stopping_study.py [--quick] [--workers N] [--json FILE]
    build/python-venv/bin/python studies/stopping_study.py --from-json FILE

Noise: white Gaussian, sigma 0.05, 0.1 and 0.2, draws of this study's own
(seeds 9100 on).
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lambda_study  # noqa: E402  (its scenes)
import tvprox  # noqa: E402

SIGMAS = (0.05, 0.1, 0.2)
# a = 2^(-k/2): 2^-2 down to 2^-12.
AS = tuple(2.0 ** (-k / 2) for k in range(4, 25))
PICTURE = 2.0 ** -5         # the picture share (tvdenoise::StopRule)
TIGHT = 2.0 ** -12          # the tight share
TOP = 0.05                  # the largest differences the concentration looks at
CONCENTRATION = 0.71        # below it: a picture
CONCENTRATION_EDGES = 0.8   # below it: a picture with few steps above EDGE * delta
EDGE = 2.0
EDGE_SHARE = 0.3
FLOOR = 0.8                 # a given weight: at least FLOOR * delta
WEIGHTS = (0.5, 1.0, 2.0)   # times the automatic weight
REFERENCE = 1e-6            # times the range, per element
BUDGET_DB = 0.02
PIECEWISE = {"phantom", "shepp_logan", "blobs", "spheres", "horse", "checkerboard", "cubes"}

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


def delta_of(y):
    """The rho rule's delta: the median |y[m+1] - y[m]| in Fortran order."""
    flat = np.ravel(y, order="F")
    step = -(-(flat.size - 1) // 2**20)
    first = np.arange(0, flat.size - 1, step)
    return float(np.median(np.abs(flat[first + 1] - flat[first])))


def concentration(x):
    """The share of x's total variation in its largest TOP of differences."""
    d = np.concatenate([np.abs(np.diff(x, axis=a)).ravel(order="F") for a in range(x.ndim) if x.shape[a] > 1])
    d = d[::-(-d.size // 2**20)]
    total = d.sum()
    if not total > 0:
        return 1.0
    return float(np.sort(d)[::-1][:max(1, int(TOP * d.size))].sum() / total)


def edges(x, delta):
    """The share of x's total variation in differences above EDGE * delta."""
    d = np.concatenate([np.abs(np.diff(x, axis=a)).ravel(order="F") for a in range(x.ndim) if x.shape[a] > 1])
    d = d[::-(-d.size // 2**20)]
    total = d.sum()
    return float(d[d > EDGE * delta].sum() / total) if total > 0 else 1.0


def run_case(job):
    name, sigma, seed = job
    clean = scene(name)
    rng = np.random.default_rng(seed)
    y = np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape))
    x_auto, info_auto = tvprox.denoise(y, threads=1, return_info=True, channel_axis=None)
    lam_auto = float(np.mean(info_auto.lam))
    geometry = size_factor(y.shape)
    delta = delta_of(y)
    out = {"name": name, "sigma": sigma, "shape": list(y.shape), "lam_auto": lam_auto, "delta": delta,
           "sigma_est": float(info_auto.sigma), "weights": []}
    for w in WEIGHTS:
        lam = w * lam_auto
        ref, info = tvprox.denoise(y, lam, tol=(REFERENCE * float(np.ptp(y)) * geometry, 0.0), max_iter=5000,
                                   threads=1, return_info=True, channel_axis=None)
        p_ref = psnr(ref, clean)
        row = {"w": w, "psnr_ref": p_ref, "it_ref": int(info.iterations), "iterations": [], "dpsnr": []}
        for a in AS:
            x, info = tvprox.denoise(y, lam, tol=(a * lam * geometry, 0.0), threads=1, return_info=True,
                                     channel_axis=None)
            row["iterations"].append(int(info.iterations))
            row["dpsnr"].append(psnr(x, clean) - p_ref)
            if a == PICTURE:
                row["concentration"] = concentration(x)
                row["edges"] = edges(x, delta)
        # The default call at this weight as a given weight; at the automatic
        # weight also the automatic call itself.
        x, info = tvprox.denoise(y, lam, threads=1, return_info=True, channel_axis=None)
        row["given"] = {"iterations": int(info.iterations), "dpsnr": psnr(x, clean) - p_ref}
        if w == 1.0:
            row["auto"] = {"iterations": int(info_auto.iterations), "dpsnr": psnr(x_auto, clean) - p_ref}
        x, info = tvprox.denoise(y, lam, tol=(1e-4, 1e-4), threads=1, return_info=True, channel_axis=None)
        row["old_default"] = {"iterations": int(info.iterations), "dpsnr": psnr(x, clean) - p_ref}
        out["weights"].append(row)
    return out


def median(v):
    return float(np.median(v)) if len(v) else float("nan")


def worst_from(row, i):
    """The loss at AS[i] and every smaller a (the loss need not fall steadily)."""
    return max(-d for d in row["dpsnr"][i:])


def chosen_a(rows):
    """The largest a within the budget on every row, at that a and every smaller one."""
    for i in range(len(AS)):
        if all(worst_from(row, i) <= BUDGET_DB for row in rows):
            return i
    return None


def picture_stop(r, row, automatic):
    c = row["concentration"]
    kind = c < CONCENTRATION or (c < CONCENTRATION_EDGES and row["edges"] < EDGE_SHARE)
    return kind and (automatic or row["w"] * r["lam_auto"] >= FLOOR * r["delta"])


def at_weight(results, w):
    return [(r, row) for r in results for row in r["weights"] if row["w"] == w]


def summary(values):
    return f"{median(values):.0f} ({min(values)} to {max(values)})"


def report(results):
    lines = []
    add = lines.append
    groups = {g: [r for r in results if r["name"] in names] for g, names in GROUPS.items()}
    tuning = groups["tuning"]
    ip, it = AS.index(PICTURE), AS.index(TIGHT)

    add("### The default call against the stops it replaces\n")
    add(f"Iterations run (the solver's count + 1) and the loss, the minimiser's PSNR minus the result's (dB; "
        f"negative: better than the minimiser), over each group's cases: the two-pass stop (the automatic call "
        f"`tvprox.denoise(y)`, and `tvprox.denoise(y, lam)` at half, once and twice its weight), the tight share "
        f"2^-12 of the weight alone (the default before), and [1e-4 1e-4]. One thread.\n")
    add("| group | call | two-pass: iterations median (range) | loss median | loss worst | 2^-12 alone: "
        "iterations | loss worst | [1e-4 1e-4]: iterations | loss worst |")
    add("|---|---|---|---|---|---|---|---|---|")
    for g, rows in groups.items():
        for label, w, key in (("automatic", 1.0, "auto"), ("given, 0.5 x auto", 0.5, "given"),
                              ("given, 1 x auto", 1.0, "given"), ("given, 2 x auto", 2.0, "given")):
            sel = at_weight(rows, w)
            its = [row[key]["iterations"] for _, row in sel]
            loss = [-row[key]["dpsnr"] for _, row in sel]
            tight = [row["iterations"][it] for _, row in sel]
            tight_loss = [-row["dpsnr"][it] for _, row in sel]
            old = [row["old_default"]["iterations"] for _, row in sel]
            old_loss = [-row["old_default"]["dpsnr"] for _, row in sel]
            add(f"| {g} | {label} | {summary(its)} | {median(loss):.4f} | {max(loss):.4f} | {summary(tight)} | "
                f"{max(tight_loss):.4f} | {summary(old)} | {max(old_loss):.4f} |")
    add("")

    add("### The picture share\n")
    add("The worst loss over the tuning photographs at the automatic weight at each a (at that a and every "
        "smaller one) and their median iterations; the picture share is the largest a within the budget. The "
        "piecewise-constant scenes for comparison.\n")
    add("| a | photographs: worst loss, median iterations | piecewise-constant: worst loss, median iterations |")
    add("|---|---|---|")
    photos = [row for r, row in at_weight(tuning, 1.0) if r["name"] not in PIECEWISE]
    pieces = [row for r, row in at_weight(tuning, 1.0) if r["name"] in PIECEWISE]
    for i, a in enumerate(AS):
        add(f"| 2^{np.log2(a):.1f} | {max(worst_from(row, i) for row in photos):.4f}, "
            f"{median([row['iterations'][i] for row in photos]):.0f} | "
            f"{max(worst_from(row, i) for row in pieces):.4f}, {median([row['iterations'][i] for row in pieces]):.0f} |")
    i = chosen_a(photos)
    add(f"\nLargest a within {BUDGET_DB} dB on the tuning photographs: "
        f"{'none' if i is None else '2^%.1f' % np.log2(AS[i])}; on the piecewise-constant tuning scenes: "
        f"{'none' if chosen_a(pieces) is None else '2^%.1f' % np.log2(AS[chosen_a(pieces)])}.\n")

    add("### What tells the two kinds apart\n")
    add(f"At the picture share: the concentration (the share of the result's total variation in its largest "
        f"{TOP:.0%} of differences), the share of it in steps above {EDGE:g} delta (edges), lambda / delta, the "
        f"loss at the picture share (and every smaller a), and "
        f"the pass the default call took (picture: stopped there; tight: solved again at 2^-12). A case stopped "
        f"at the picture share outside the budget would be marked **. Sorted by concentration.\n")
    for w in WEIGHTS:
        add(f"#### {w:g} x the automatic weight ({'the automatic call' if w == 1.0 else 'given'})\n")
        add("| concentration | edges | group | scene | sigma | lambda / delta | loss at 2^-5 | pass | iterations |")
        add("|---|---|---|---|---|---|---|---|---|")
        sel = sorted(((row["concentration"], g, r, row) for g, rows in groups.items() for r, row in at_weight(rows, w)),
                     key=lambda t: t[0])
        for c, g, r, row in sel:
            automatic = w == 1.0
            stop = picture_stop(r, row, automatic)
            loss = worst_from(row, ip)
            mark = " **" if stop and loss > BUDGET_DB else ""
            its = row["auto"]["iterations"] if automatic else row["given"]["iterations"]
            add(f"| {c:.3f} | {row['edges']:.3f} | {g} | {r['name']} | {r['sigma']:g} | {row['w'] * r['lam_auto'] / r['delta']:.2f} | "
                f"{loss:.4f}{mark} | {'picture' if stop else 'tight'} | {its} |")
        add("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a few scenes only")
    parser.add_argument("--workers", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    parser.add_argument("--json", help="also write the raw results here")
    parser.add_argument("--from-json", help="report on results written before")
    args = parser.parse_args()
    groups = QUICK if args.quick else GROUPS
    names = [n for g in groups.values() for n in g]
    jobs = [(n, s, 9100 + 10 * i + j) for i, n in enumerate(names) for j, s in enumerate(SIGMAS)]
    sys.stdout.write(report(lambda_study.pooled_results(args, run_case, jobs)))


if __name__ == "__main__":
    main()
