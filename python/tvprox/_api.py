"""tvprox.denoise and tvprox.prox1d: argument checks and conversions around the
compiled solvers of tvprox._core."""
import operator

import numpy as np

from tvprox import _core
from tvprox._defaults import DEFAULT_MAX_ITER, default_rho

_INT32_MAX = 2**31 - 1


def _real_array(y, name="y"):
    """y as a float64 array in Fortran order: the caller's own array when it
    already is one (it is only read), a converted copy otherwise."""
    a = np.asarray(y)
    # b, i, u, f: booleans, signed and unsigned integers, floats.
    if a.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers; got an array of dtype {a.dtype}")
    return a.astype(np.float64, order="F", copy=False)


def _real(value, name):
    a = np.asarray(value)
    if a.ndim != 0 or a.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be a real number; got {value!r}")
    return float(a)


def _weight(value):
    # As the MATLAB functions: a NaN weight propagates into the result like
    # NaN data; a negative one has no meaningful result.
    w = _real(value, "lam")
    if w < 0:
        raise ValueError(f"lam must be 0 or greater (or NaN); got {w}")
    return w


def _weights(lam, ndim):
    """One weight per axis (the third is not read by the 2-D solvers)."""
    if np.ndim(lam) == 0:
        w = _weight(lam)
        return (w, w, w)
    weights = [_weight(v) for v in lam]
    if len(weights) != ndim:
        raise ValueError(f"lam must be one number or one per axis ({ndim}); got {len(weights)}")
    return tuple(weights) + (weights[-1],) * (3 - ndim)


def _rho(value):
    rho = _real(value, "rho")
    if not 0 < rho < np.inf:
        raise ValueError(f"rho must be a finite number greater than 0; got {rho}")
    return rho


def _max_iter(value):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("max_iter must be an integer, not a bool")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"max_iter must be an integer; got {value!r}") from None
    return min(max(n, 0), _INT32_MAX)


def _tolerances(tol):
    try:
        pair = list(tol)
    except TypeError:
        raise TypeError(f"tol must be a pair (eps_abs, eps_rel); got {tol!r}") from None
    if len(pair) != 2:
        raise ValueError(f"tol must be a pair (eps_abs, eps_rel); got {len(pair)} values")
    return _real(pair[0], "tol[0]"), _real(pair[1], "tol[1]")


def _team(threads):
    """The team size for _core: 0 for the runtime's default."""
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)):
        raise TypeError("threads must be None or a positive integer, not a bool")
    try:
        n = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be None or a positive integer; got {threads!r}") from None
    if n < 1:
        raise ValueError(f"threads must be None or a positive integer; got {n}")
    return min(n, _INT32_MAX)


def _is_auto(lam):
    return lam is None or (isinstance(lam, str) and lam == "auto")


def _sigma(value):
    if value is None:
        return float("nan")
    s = _real(value, "sigma")
    if not 0 <= s < np.inf:
        raise ValueError(f"sigma must be a finite number >= 0; got {s}")
    return s


def _denoise_auto(data, *, frame_dim=-1, sigma=None, rho=None, max_iter=None, tol=(1e-4, 1e-4), verbose=False,
                  threads=None):
    """The automatic weight: (x, frames), frames one dict per frame with
    sigma, lam, factor, rho, factors_tried, sure_tried, search_solves,
    count, iterations, converged."""
    rho_value = float("nan") if rho is None else _rho(rho)
    max_iter = DEFAULT_MAX_ITER if max_iter is None else _max_iter(max_iter)
    eps_abs, eps_rel = _tolerances(tol)
    return _core.denoise_auto(data, frame_dim, _sigma(sigma), [], rho_value, max_iter, eps_abs, eps_rel,
                              bool(verbose), _team(threads))


def estimate_sigma(y, *, channel_axis=None):
    """The standard deviation of additive white Gaussian noise in an image
    or volume, estimated from the data alone.

    The smallest eigenvalue of the covariance of 7 x 7 patches (in the
    planes of the first two axes), corrected for the sample's downward bias
    and taken again over the weakly textured patches only. On photographs
    with noise of 0.04 to 0.2 (data in [0, 1]) it lies within 1.5 % of the
    true value in the median; fine texture that looks like noise at the
    scale of one pixel reads high (grass: +13 % at 0.04, +9 % at 0.05), and
    scenes without flat parts read a little low (-6 %). Frames too small
    for patches get the median of the finest diagonal Haar coefficients
    over 0.6745.

    Parameters
    ----------
    y : array_like, 2-D or 3-D (one more with ``channel_axis``)
        The noisy data, of any real dtype.
    channel_axis : int, optional
        An axis of channels (or frames) estimated one by one.

    Returns
    -------
    sigma : float, or ndarray of one value per channel with ``channel_axis``

    Examples
    --------
    >>> import numpy as np, tvprox
    >>> y = 0.5 + 0.1 * np.random.default_rng(0).standard_normal((256, 256))
    >>> round(tvprox.estimate_sigma(y), 2)
    0.1
    """
    data = _real_array(y)
    if channel_axis is None:
        if data.ndim not in (2, 3):
            raise ValueError(f"y must be a 2-D image or a 3-D volume; got {data.ndim} dimension(s)")
        return _core.estimate_sigma(data)
    axis = operator.index(channel_axis)
    if not -data.ndim <= axis < data.ndim:
        raise ValueError(f"channel_axis {channel_axis} is out of range for {data.ndim} dimension(s)")
    if data.ndim - 1 not in (2, 3):
        raise ValueError(f"each channel must be a 2-D image or a 3-D volume; got {data.ndim - 1} dimension(s)")
    return np.array([_core.estimate_sigma(np.asfortranarray(np.take(data, k, axis=axis)))
                     for k in range(data.shape[axis])])


def denoise(y, lam=None, *, sigma=None, rho=None, max_iter=None, tol=(1e-4, 1e-4), verbose=False, threads=None):
    """Total-variation denoising of a 2-D image or a 3-D volume.

    Approximates ``argmin_x 0.5*||x - y||^2 + sum_a lam_a * TV_a(x)``, where
    ``TV_a`` sums the absolute differences of neighbours along axis ``a``, by
    ADMM with one split variable per axis. The result is bit for bit what
    ``planarproxpar`` (2-D), ``planarprox`` (2-D with ``threads=1``) or
    ``volumeproxpar`` (3-D) return in MATLAB or Octave for the same array,
    element ``y[i, j]`` being MATLAB's ``y(i+1, j+1)``.

    Parameters
    ----------
    y : array_like, 2-D or 3-D
        The noisy data, of any real dtype (booleans, integers and floats are
        converted to float64; the caller's array is never modified). An
        (M, N, 1) array is a volume.
    lam : float, sequence of float, None or "auto"
        The regularisation weight, >= 0, in the units of ``y``; larger
        values give flatter results (NaN gives NaN, as NaN data do). A sequence gives one weight per axis (``lam[0]``
        along axis 0); equal weights give the same bits as one number.
        None or ``"auto"`` (the default): chosen from the data, the same
        on every axis, as the weight that minimises Stein's unbiased risk
        estimate for white Gaussian noise of level ``sigma`` (see
        ``estimate_sigma``); about five to six solves' time.
    sigma : float, optional
        With an automatic ``lam``: the noise's standard deviation in the
        units of ``y``. Default: ``estimate_sigma(y)``.
    rho : float, optional
        ADMM penalty, > 0. It changes how fast the iteration converges, not
        the answer. Default: ``tvprox._defaults.default_rho(lam, y)``,
        5 * mean(lam) / median(|diff(y)|) kept within [0.5, 4] for images
        and [0.5, 2] for volumes (its docstring says how it was measured).
    max_iter : int, optional
        Iteration limit (default ``tvprox._defaults.DEFAULT_MAX_ITER``, 500).
        0 or less runs no iteration; values above 2**31 - 1 are taken as
        2**31 - 1.
    tol : (float, float), optional
        Absolute and relative stopping tolerances ``(eps_abs, eps_rel)``;
        ``(0, 0)`` runs all ``max_iter`` iterations.
    verbose : bool, optional
        Print the stopping tests of every iteration to ``sys.stdout``, the
        lines of the MATLAB functions.
    threads : int, optional
        OpenMP team size for this call only. None (default) uses the OpenMP
        default, which respects ``OMP_NUM_THREADS``. For a 2-D image,
        ``threads=1`` runs the single-threaded solver.

    Returns
    -------
    x : ndarray of float64
        The denoised array, of the shape of ``y`` (in Fortran order).
    iterations : int
        As the MATLAB functions' second output: the 0-based iteration in
        which both stopping tests passed (so any value below ``max_iter``
        means converged), ``max_iter`` when they never passed together, 0
        when ``max_iter`` <= 0.

    Raises
    ------
    TypeError
        ``y`` holds complex numbers, objects, strings or dates; a parameter
        of the wrong type.
    ValueError
        ``y`` is not 2-D or 3-D, has more than 2**31 - 1 elements (or, 3-D,
        a plane that large); a negative ``lam``; ``rho`` not a finite number
        above 0; ``lam`` or ``tol`` of the wrong length; ``threads`` below 1.
    MemoryError
        The work arrays could not be allocated (nothing is left allocated).
    KeyboardInterrupt
        Ctrl-C during the solve, which stops within about one iteration
        (when called on the main thread; a solve on another thread runs to
        its end).

    Notes
    -----
    The GIL is released for the whole solve, so other Python threads run
    meanwhile. The image of the parallel 2-D solver does not depend on the
    number of threads; its stopping sums may differ in their last bits, so
    in rare borderline runs ``iterations`` can differ by one between team
    sizes (and the image with it).

    Examples
    --------
    >>> import numpy as np, tvprox
    >>> y = 0.5 + 0.1 * np.random.default_rng(0).standard_normal((256, 256))
    >>> x, iterations = tvprox.denoise(y, 0.1)
    >>> x.shape
    (256, 256)
    """
    data = _real_array(y)
    if data.ndim not in (2, 3):
        raise ValueError(f"y must be a 2-D image or a 3-D volume; got {data.ndim} dimension(s)")
    if _is_auto(lam):
        x, frames = _denoise_auto(data, sigma=sigma, rho=rho, max_iter=max_iter, tol=tol, verbose=verbose,
                                  threads=threads)
        return x, frames[0]["count"]
    if sigma is not None:
        raise ValueError("sigma is read only with lam=None or lam='auto'")
    weights = _weights(lam, data.ndim)
    rho = default_rho(lam, data) if rho is None else _rho(rho)
    max_iter = DEFAULT_MAX_ITER if max_iter is None else _max_iter(max_iter)
    eps_abs, eps_rel = _tolerances(tol)
    team = _team(threads)
    if data.ndim == 2:
        x, iterations = _core.denoise2d(data, weights[0], weights[1], rho, max_iter, eps_abs, eps_rel,
                                        bool(verbose), team, team == 1)
    else:
        x, iterations = _core.denoise3d(data, weights[0], weights[1], weights[2], rho, max_iter, eps_abs,
                                        eps_rel, bool(verbose), team)
    return x, iterations


def prox1d(y, lam, axis=-1, *, threads=None):
    """The exact 1-D total-variation solution of every line of an array.

    For each line ``v`` (the whole of a 1-D ``y``, or every line along
    ``axis`` of a 2-D one) returns the unique minimiser of
    ``0.5*sum((x - v)**2) + lam*sum(|x[k+1] - x[k]|)``, computed directly
    (no iteration, no tolerance) by the kernel every solver uses.

    Parameters
    ----------
    y : array_like, 1-D or 2-D
        Real data (converted to float64; never modified).
    lam : float
        The weight, >= 0.
    axis : int, optional
        For a 2-D ``y``, the axis the lines run along (default -1: the rows).
        Ignored for a 1-D ``y``.
    threads : int, optional
        OpenMP team size over the lines for this call (default: the OpenMP
        default). The result does not depend on it.

    Returns
    -------
    ndarray of float64
        The solution, of the shape of ``y``.

    Raises
    ------
    TypeError
        ``y`` is not real, ``lam`` not a real number.
    ValueError
        ``y`` is not 1-D or 2-D, ``lam`` is negative or NaN, ``axis`` is out
        of range, a line has more than 2**31 - 1 samples.

    Examples
    --------
    >>> import tvprox
    >>> tvprox.prox1d([0.0, 1.0], 0.25)
    array([0.25, 0.75])
    """
    data = _real_array(y)
    weight = _real(lam, "lam")
    if not weight >= 0:
        raise ValueError(f"lam must be >= 0; got {weight}")
    team = _team(threads)
    if data.ndim == 1:
        return _core.prox1d_lines(np.ascontiguousarray(data).reshape(1, -1), weight, team).reshape(data.shape)
    if data.ndim != 2:
        raise ValueError(f"y must be 1-D or 2-D; got {data.ndim} dimension(s)")
    axis = operator.index(axis)
    if not -2 <= axis < 2:
        raise ValueError(f"axis {axis} is out of range for a 2-D array")
    lines = np.ascontiguousarray(np.moveaxis(data, axis, -1))
    return np.moveaxis(_core.prox1d_lines(lines, weight, team), -1, axis)
