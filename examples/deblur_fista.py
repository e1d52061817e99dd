"""Deblurring a photograph with FISTA, the TV prox as its inner step, three ways.

    minimise  F(x) = 0.5 * ||H x - b||^2 + mu * TV(x)

H is a Gaussian blur (periodic, applied by FFT), b the blurred photograph
plus white noise, TV the anisotropic total variation. Every FISTA iteration
takes a gradient step on the data term and then the prox of mu * TV with the
step size tau = 1 / L:

    x_k = prox_{tau * mu * TV}(v_k),   v_k = y_k - tau * H^T (H y_k - b).

The prox is computed three ways:
  cold   a fresh solve at a tight tolerance on every call;
  warm   tvprox.TVProx, which keeps the solver's state from one call to the
         next, at the same tolerance;
  fixed  a fixed small number of inner iterations per call, started cold,
         as inner solvers are often run.
The script prints outer iterations, total inner iterations, time and the
objective reached, and plots the objective against time into
deblur_fista.png in the current folder (--plot names another file; the
picture in docs/ is a copy of one run). It takes a minute or two; `make demo`
does not run it.

    python3 examples/deblur_fista.py [--outer 100] [--tol 1e-6] [--inner 5] [--threads 1] [--plot FILE]
"""
import argparse
import time

import numpy as np

import tvprox


PICTURE = "deblur_fista.png"


def photograph(size):
    """The scikit-image camera photograph in [0, 1], or a generated scene."""
    try:
        from skimage import data, transform

        img = data.camera().astype(np.float64) / 255.0
        return transform.resize(img, (size, size), anti_aliasing=True)
    except ImportError:
        r, c = np.mgrid[0:size, 0:size] / size
        return 0.2 + 0.6 * ((r - 0.5) ** 2 + (c - 0.5) ** 2 < 0.1) + 0.1 * np.sin(12 * r) * (c > 0.6)


def gaussian_blur(shape, sigma):
    """H as a function: periodic Gaussian blur by FFT (symmetric, so H^T = H, ||H|| = 1)."""
    fy = np.fft.fftfreq(shape[0])[:, None]
    fx = np.fft.fftfreq(shape[1])[None, :]
    transfer = np.exp(-2.0 * (np.pi * sigma) ** 2 * (fy**2 + fx**2))
    return lambda x: np.real(np.fft.ifft2(np.fft.fft2(x) * transfer))


def total_variation(x):
    return np.abs(np.diff(x, axis=0)).sum() + np.abs(np.diff(x, axis=1)).sum()


def fista(mode, b, blur, mu, outer, tol, inner, threads, rho=None):
    """FISTA with step 1 / L, L = ||H||^2 = 1. Returns the history of
    (seconds, objective) and the total of inner iterations."""
    tau = 1.0
    x = b.copy()
    y = x.copy()
    t = 1.0
    inner_total = 0
    history = []
    op = tvprox.TVProx(b.shape, mu, tol=tol, threads=threads, rho=rho) if mode == "warm" else None
    start = time.perf_counter()
    for _ in range(outer):
        v = y - tau * blur(blur(y) - b)
        if mode == "warm":
            x_new = op(v, tau=tau)
            inner_total += op.info.iterations
        elif mode == "cold":
            x_new, info = tvprox.denoise(v, tau * mu, tol=tol, threads=threads, max_iter=100000, rho=rho,
                                         return_info=True)
            inner_total += info.iterations
        else:
            x_new, info = tvprox.denoise(v, tau * mu, tol=(0.0, 0.0), max_iter=inner, threads=threads,
                                         return_info=True)
            inner_total += info.iterations
        t_new = (1.0 + np.sqrt(1.0 + 4.0 * t * t)) / 2.0
        y = x_new + ((t - 1.0) / t_new) * (x_new - x)
        x, t = x_new, t_new
        objective = 0.5 * np.sum((blur(x) - b) ** 2) + mu * total_variation(x)
        history.append((time.perf_counter() - start, objective))
    return x, history, inner_total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=256)
    parser.add_argument("--outer", type=int, default=100)
    parser.add_argument("--tol", type=float, default=1e-6)
    parser.add_argument("--inner", type=int, default=5)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--plot", default=PICTURE)
    parser.add_argument("--rho", type=float, default=None)
    parser.add_argument("--modes", default="cold,warm,fixed")
    args = parser.parse_args()

    clean = photograph(args.size)
    blur = gaussian_blur(clean.shape, 1.5)
    rng = np.random.default_rng(1)
    b = blur(clean) + 0.01 * rng.standard_normal(clean.shape)
    mu = 0.002
    tol = (args.tol, args.tol)

    runs = {}
    for mode in args.modes.split(","):
        x, history, inner_total = fista(mode, b, blur, mu, args.outer, tol, args.inner, args.threads, args.rho)
        runs[mode] = (x, history, inner_total)
    best = min(h[-1][1] for _, h, _ in runs.values())
    print(f"{args.size}x{args.size} camera, Gaussian blur 1.5 px, noise 0.01, mu = {mu}, "
          f"{args.outer} FISTA iterations, prox tolerance {args.tol:g}, {args.threads} thread(s)")
    print("| prox | inner iterations | seconds | final objective | above the lowest | PSNR (dB) |")
    print("|---|---|---|---|---|---|")
    labels = {"cold": "cold, tolerance", "warm": "warm (TVProx), tolerance",
              "fixed": f"cold, {args.inner} iterations"}
    for mode, (x, history, inner_total) in runs.items():
        seconds, objective = history[-1]
        psnr = 10 * np.log10(1.0 / np.mean((x - clean) ** 2))
        print(f"| {labels[mode]} | {inner_total} | {seconds:.2f} | {objective:.6f} | "
              f"{(objective - best) / best:.1e} | {psnr:.2f} |")
    if "cold" in runs and "warm" in runs:
        cold, warm = runs["cold"], runs["warm"]
        print(f"warm / cold: inner iterations {warm[2] / cold[2]:.2f}, time {warm[1][-1][0] / cold[1][-1][0]:.2f}")

    if args.plot:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots(figsize=(7, 4.5))
        floor = best * (1 - 1e-7)
        for mode, (_, history, _) in runs.items():
            times, values = zip(*history)
            ax.semilogy(times, np.array(values) - floor, label=labels[mode])
        ax.set_xlabel("seconds")
        ax.set_ylabel("objective above the lowest reached")
        ax.set_title("FISTA deblurring: the TV prox cold, warm-started, or cut short")
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.plot, dpi=100)
        print(f"wrote {args.plot}")


if __name__ == "__main__":
    main()
