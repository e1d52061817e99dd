"""
Choosing lambda
===============

The PSNR of the denoised image against ``lam / sigma`` over a grid, and
where the automatic weight (``lam=None``) lands: it minimises Stein's
unbiased risk estimate, which needs no clean image.
"""
import matplotlib.pyplot as plt
import numpy as np

import tvprox

n, sigma = 96, 0.1
i, j = np.mgrid[0:n, 0:n] / n
clean = 0.3 + 0.4 * ((abs(i - 0.5) < 0.3) & (abs(j - 0.45) < 0.25)) + 0.2 * (i + j > 1.3)
noisy = clean + sigma * np.random.default_rng(1).standard_normal(clean.shape)


def psnr(x):
    return 10 * np.log10(1 / np.mean((x - clean) ** 2))


ratios = np.array([0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0])
values = [psnr(tvprox.denoise(noisy, r * sigma, threads=1)) for r in ratios]
auto, info = tvprox.denoise(noisy, threads=1, return_info=True)
best = int(np.argmax(values))

fig, ax = plt.subplots(figsize=(7, 4))
ax.plot(ratios, values, "-o", label="grid")
ax.plot(ratios[best], values[best], "r*", markersize=16, label=f"best of the grid, {ratios[best]:g} sigma")
ax.plot(info.lam[0] / sigma, psnr(auto), "gs", markersize=10,
        label=f"automatic, {info.lam[0] / sigma:.2f} sigma")
ax.set_xlabel("lambda / sigma")
ax.set_ylabel("PSNR (dB)")
ax.set_title(f"{n} x {n} scene, noise sigma {sigma}")
ax.legend()
fig.tight_layout()
