"""
Denoising an image
==================

A piecewise-constant scene with Gaussian noise of standard deviation 0.1,
denoised with the weight chosen from the data and with a given one. The
titles carry the noise level, the weight, the PSNR and the iterations run.
"""
import matplotlib.pyplot as plt
import numpy as np

import tvprox


def scene(n):
    """Nested squares and a disc, in [0, 1]."""
    i, j = np.mgrid[0:n, 0:n] / n
    x = 0.2 + 0.5 * ((abs(i - 0.5) < 0.35) & (abs(j - 0.5) < 0.35))
    x -= 0.3 * ((i - 0.5) ** 2 + (j - 0.5) ** 2 < 0.04)
    return x + 0.2 * (j > 0.8)


def psnr(x, clean):
    return 10 * np.log10(1 / np.mean((x - clean) ** 2))


sigma = 0.1
clean = scene(128)
noisy = clean + sigma * np.random.default_rng(0).standard_normal(clean.shape)
auto, info = tvprox.denoise(noisy, return_info=True)
given, given_info = tvprox.denoise(noisy, 0.1, return_info=True)

panels = [(noisy, f"noisy, sigma {sigma}\nPSNR {psnr(noisy, clean):.1f} dB"),
          (auto, f"lambda from the data: {info.lam[0]:.3f}\nPSNR {psnr(auto, clean):.1f} dB, "
                 f"{info.iterations} iterations"),
          (given, f"lambda 0.1\nPSNR {psnr(given, clean):.1f} dB, {given_info.iterations} iterations")]
fig, axes = plt.subplots(1, 3, figsize=(10, 4.4))
for ax, (image, title) in zip(axes, panels):
    ax.imshow(image, cmap="gray", vmin=0, vmax=1, interpolation="nearest")
    ax.set_title(title, fontsize=10)
    ax.axis("off")
fig.tight_layout()
print(f"estimated sigma {info.sigma:.4f}, chosen lambda {info.lam[0]:.4f}")
