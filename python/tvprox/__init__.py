"""Anisotropic total-variation denoising of images and volumes.

``denoise`` solves

    x* = argmin_x  0.5 * ||x - y||^2  +  lam * sum over axes and lines of |x[m+1] - x[m]|

for a 2-D image or a 3-D volume by ADMM, every split subproblem solved
exactly by the 1-D solver that ``prox1d`` exposes. The results are the same,
bit for bit, as those of the MATLAB/Octave functions planarprox,
planarproxpar and volumeproxpar on the same array. ``tvprox.dask`` (imported
on its own) denoises stacks of frames held in a dask array.
"""
from tvprox._core import __version__
from tvprox._api import denoise, estimate_sigma, prox1d

__all__ = ["__version__", "denoise", "estimate_sigma", "prox1d"]
