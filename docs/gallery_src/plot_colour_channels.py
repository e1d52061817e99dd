"""
Colour images: channel by channel
=================================

``channel_axis=-1`` denoises each channel on its own; without it an
M x N x 3 array would be a volume, smoothed across its channels (which
warns). An 8-bit image is read in [0, 1], as scikit-image reads it, so the
same weight suits it.
"""
import matplotlib.pyplot as plt
import numpy as np

import tvprox

n = 96
i, j = np.mgrid[0:n, 0:n] / n
rgb = np.stack([(i < 0.5) * 0.8 + 0.1, (j < 0.6) * 0.7 + 0.2, ((i - 0.5) ** 2 + (j - 0.5) ** 2 < 0.1) * 0.6 + 0.2],
               axis=-1)
noisy = np.clip(rgb + 0.1 * np.random.default_rng(2).standard_normal(rgb.shape), 0, 1)
img = (255 * noisy).round().astype(np.uint8)          # as read from an 8-bit file
x, info = tvprox.denoise(img, 0.08, channel_axis=-1, return_info=True)

fig, axes = plt.subplots(1, 2, figsize=(7, 3.8))
axes[0].imshow(img)
axes[0].set_title("noisy, uint8")
axes[1].imshow(np.clip(x, 0, 1))
axes[1].set_title(f"channel by channel, lambda 0.08\niterations {info.iterations.tolist()}", fontsize=10)
for ax in axes:
    ax.axis("off")
fig.tight_layout()
