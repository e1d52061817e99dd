"""Single against double precision through tvprox.denoise: PSNR against the
clean data, relative objective gap against a long double solve, iterations
and time, on phantoms and a photograph (matplotlib's sample photograph when
it is installed). Run with the package installed (build/python-venv):

    build/python-venv/bin/python bench/single_accuracy.py [--threads N]
"""
import argparse
import time
from pathlib import Path

import numpy as np

import tvprox


def phantom2d(n, rng):
    y = np.zeros((n, n))
    y[n // 8:n // 2, n // 8:3 * n // 4] = 0.6
    y[n // 3:7 * n // 8, n // 2:7 * n // 8] = 1.0
    yy, xx = np.mgrid[:n, :n]
    y[(yy - 0.7 * n) ** 2 + (xx - 0.3 * n) ** 2 < (0.15 * n) ** 2] = 0.3
    return y


def phantom3d(n, rng):
    z, y, x = np.mgrid[:n, :n, :n] / n
    v = np.where((abs(x - 0.5) < 0.3) & (abs(y - 0.5) < 0.3) & (abs(z - 0.5) < 0.3), 0.5, 0.0)
    v[(x - 0.45) ** 2 + (y - 0.5) ** 2 + (z - 0.55) ** 2 < 0.04] = 1.0
    return v


def photograph(n):
    path = Path("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg")
    if not path.exists():
        return None
    import matplotlib.image as mpimg
    img = mpimg.imread(path).astype(np.float64)
    grey = img[..., :3].mean(axis=2) / 255.0
    return np.ascontiguousarray(grey[:n, :n])


def objective(x, y, lam):
    x = x.astype(np.float64)
    return 0.5 * np.sum((x - y) ** 2) + lam * sum(np.abs(np.diff(x, axis=a)).sum() for a in range(y.ndim))


def psnr(x, clean):
    return 10 * np.log10(1.0 / np.mean((x.astype(np.float64) - clean) ** 2))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--size", type=int, default=256, help="images size^2, the volume (size/4)^3")
    args = p.parse_args()
    rng = np.random.default_rng(0)
    n, v = args.size, args.size // 4
    scenes = [(f"phantom {n}^2", phantom2d(n, rng)), (f"photograph {n}^2", photograph(n)),
              (f"phantom {v}^3", phantom3d(v, rng))]
    lam, sigma = 0.1, 0.1
    print(f"threads {args.threads}, lambda {lam}, noise sigma {sigma}")
    print("| scene | tol | PSNR double | PSNR single | gap double | gap single | iterations d / s | time s / d |")
    print("|---|---|---|---|---|---|---|---|")
    for name, clean in scenes:
        if clean is None:
            continue
        y = clean + sigma * rng.standard_normal(clean.shape)
        y = y.astype(np.float32).astype(np.float64)  # the same values in both precisions
        ref = tvprox.denoise(y, lam, tol=(1e-8, 1e-8), max_iter=5000, threads=args.threads)
        fref = objective(ref, y, lam)
        for tol in (1e-3, 1e-4, 1e-6):
            rows = {}
            for dtype in (np.float64, np.float32):
                data = y.astype(dtype)
                best = np.inf
                for _ in range(2):
                    t = time.perf_counter()
                    x, info = tvprox.denoise(data, lam, tol=(tol, tol), max_iter=5000, threads=args.threads,
                                             return_info=True)
                    best = min(best, time.perf_counter() - t)
                assert x.dtype == dtype
                rows[dtype] = (psnr(x, clean), (objective(x, y, lam) - fref) / fref, info.iterations, best)
            d, s = rows[np.float64], rows[np.float32]
            print(f"| {name} | {tol:g} | {d[0]:.2f} | {s[0]:.2f} | {d[1]:.1e} | {s[1]:.1e} | {d[2]} / {s[2]} | "
                  f"{s[3] / d[3]:.2f} |", flush=True)


if __name__ == "__main__":
    main()
