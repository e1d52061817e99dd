"""The exact 1-D kernel per sample, through tvprox.prox1d on one thread (the
batched kernel on rows in groups of 32; a single line is the scalar scan):
the rows of a photograph (skimage's camera, or a textured synthetic image
where skimage is missing), noise, steps, and ramps, whose cost the kernel
keeps linear on monotone stretches, and a ramp with every other sample
lowered, whose cost still grows like n^1.5. Prints a markdown table; the
fastest of a few runs counts.

    build/python-venv/bin/python bench/kernel_rows.py
"""
import time

import numpy as np

import tvprox


def photograph():
    try:
        from skimage import data
        return "camera rows (skimage), 512 x 512", data.camera().astype(np.float64) / 255.0
    except ImportError:
        rng = np.random.default_rng(3)
        x = np.arange(512)
        rows = 0.3 * np.sin(x * 0.003)[None, :] + 0.05 * np.sin(x * 0.9)[None, :] + rng.uniform(0, 0.6, (512, 1))
        return "synthetic textured rows, 512 x 512", rows + 0.02 * rng.standard_normal((512, 512))


def fastest(call, repeats=3):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    rng = np.random.default_rng(1)
    name, image = photograph()
    steps = np.repeat(rng.uniform(0, 1, 2**18 // 100 + 1), 100)[None, :2**18] + 0.1 * rng.standard_normal(2**18)
    cases = [(name, image, 0.05), ("noise, 256 rows of 1024", 0.1 * rng.standard_normal((256, 1024)), 0.1),
             ("steps of 100 plus noise, 2^18", steps, 0.1)]
    for n in (10**5, 4 * 10**5, 16 * 10**5):
        cases.append((f"ramp 0..1, n = {n}", (np.arange(n) / n)[None, :], 1.0))
    for n in (10**4, 10**5):
        dithered = np.arange(n) / n
        dithered[1::2] -= 2.0 / n
        cases.append((f"ramp, every other sample lowered, n = {n}", dithered[None, :], 1.0))
    print("| lines | lambda | ns per sample |")
    print("|---|---|---|")
    for label, lines, lam in cases:
        lines = np.ascontiguousarray(lines)
        seconds = fastest(lambda: tvprox.prox1d(lines, lam, threads=1))
        print(f"| {label} | {lam:g} | {seconds / lines.size * 1e9:.1f} |")


if __name__ == "__main__":
    main()
