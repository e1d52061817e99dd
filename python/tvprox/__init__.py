"""Anisotropic total-variation denoising of images, volumes and their channels.

``denoise(y, lam)`` solves

    x* = argmin_x  0.5 * ||x - y||^2  +  lam * sum over axes and lines of |x[m+1] - x[m]|

for a 2-D image or a 3-D volume, or with ``channel_axis`` for every channel
of one on its own, by ADMM; every line subproblem is solved exactly by the
1-D solver that ``prox1d`` exposes. The results are the same, bit for bit,
as those of the Octave function tvdenoise (and of the modules planarprox,
planarproxpar and volumeproxpar) on the same array.

    >>> import numpy as np, tvprox
    >>> y = 0.5 + 0.1 * np.random.default_rng(0).standard_normal((256, 256))
    >>> x = tvprox.denoise(y, 0.1)                       # lam near the noise level
    >>> rgb = np.random.default_rng(1).random((64, 64, 3))
    >>> x, info = tvprox.denoise(rgb, 0.1, channel_axis=-1, return_info=True)

``lam`` is in the data's units; integer images are first converted to
floats in [0, 1] as scikit-image converts them (``preserve_range=True``
keeps their values). Without ``threads`` a call picks its
team from the size of the work; ``threads=n`` sets it (clamped to the
processors the process may run on). ``tvprox.dask`` (imported on its own)
denoises stacks of frames held in a dask array.

Functions: denoise, prox1d. Classes: TVProx (the prox operator of
``lam * TV``, warm-started from call to call, for reconstruction loops) and
DenoiseInfo (the report of ``denoise(..., return_info=True)``).
"""
from tvprox._core import __version__
from tvprox._api import DenoiseInfo, denoise, estimate_sigma, prox1d
from tvprox._prox import TVProx

__all__ = ["DenoiseInfo", "TVProx", "__version__", "denoise", "estimate_sigma", "prox1d"]
