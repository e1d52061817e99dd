"""Denoises a generated image with tvprox.denoise: a piecewise-constant
phantom plus Gaussian noise. Prints the iteration count, the PSNR before and
after and the time, and writes noisy | denoised | difference to build/demo/.
Then a colour version of it, each channel on its own (channel_axis=-1),
with the call's report (return_info=True), beside the same array taken as
a volume, which smooths across the channels.

    python3 examples/denoise_image.py        (with the tvprox package installed)
"""
import time
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import tvprox  # noqa: E402


def phantom_image(M, N):
    """The scene of examples/phantom_image.m: a background, a bright
    rectangle, a grey disc and a dark bar, values in [0, 1]."""
    c, r = np.meshgrid((np.arange(N) + 0.5) / N, (np.arange(M) + 0.5) / M)
    clean = np.full((M, N), 0.2)
    clean[(r > 0.16) & (r < 0.55) & (c > 0.12) & (c < 0.47)] = 0.85
    clean[(r - 0.66) ** 2 + (c - 0.66) ** 2 < 0.215**2] = 0.55
    clean[(r > 0.78) & (r < 0.9) & (c > 0.08) & (c < 0.92)] = 0.05
    return clean


def psnr(x, clean):
    return 10 * np.log10(1 / np.mean((x - clean) ** 2))


def main():
    out_dir = Path(__file__).resolve().parent.parent / "build" / "demo"
    out_dir.mkdir(parents=True, exist_ok=True)

    M = N = 256
    sigma, lam = 0.1, 0.12
    clean = phantom_image(M, N)
    noisy = clean + sigma * np.random.default_rng(42).standard_normal((M, N))

    start = time.perf_counter()
    denoised, info = tvprox.denoise(noisy, lam, return_info=True)
    elapsed = time.perf_counter() - start

    print(f"tvprox {tvprox.__version__}: {M} x {N} image, sigma {sigma}, lambda {lam}, default rho and limit")
    print(f"iterations: {info.iterations}")
    print(f"PSNR noisy: {psnr(noisy, clean):.2f} dB, denoised: {psnr(denoised, clean):.2f} dB")
    print(f"time: {elapsed:.3f} s")

    # The difference is centred on grey: what the denoiser removed.
    panels = [(f"noisy, sigma {sigma}, PSNR {psnr(noisy, clean):.2f} dB", noisy),
              (f"denoised, lambda {lam}, PSNR {psnr(denoised, clean):.2f} dB, {info.iterations} iterations",
               denoised),
              ("removed (noisy - denoised + 0.5)", 0.5 + noisy - denoised)]
    fig, axes = plt.subplots(1, 3, figsize=(14, 4.8))
    for ax, (title, image) in zip(axes, panels):
        ax.imshow(np.clip(image, 0, 1), cmap="gray", vmin=0, vmax=1, interpolation="nearest")
        ax.set_title(title, fontsize=10)
        ax.axis("off")
    fig.tight_layout()
    path = out_dir / "python_denoise_demo.png"
    fig.savefig(path, dpi=100)
    print(f"wrote {path}")

    # Colour: the scene in three channels of different contrast.
    rgb = np.stack([clean, 1 - clean, 0.3 + 0.5 * clean ** 2], axis=-1)
    noisy_rgb = rgb + sigma * np.random.default_rng(7).standard_normal(rgb.shape)
    by_channel, info = tvprox.denoise(noisy_rgb, lam, channel_axis=-1, return_info=True)
    as_volume = tvprox.denoise(noisy_rgb, lam, channel_axis=None)
    print(f"colour {M} x {N} x 3, channel_axis=-1: iterations {info.iterations.tolist()}, "
          f"{info.threads} thread(s), {info.schedule}, {info.time:.3f} s")
    print(f"PSNR noisy: {psnr(noisy_rgb, rgb):.2f} dB, channel by channel: {psnr(by_channel, rgb):.2f} dB, "
          f"as a volume: {psnr(as_volume, rgb):.2f} dB")


if __name__ == "__main__":
    main()
