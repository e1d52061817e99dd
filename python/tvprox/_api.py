"""tvprox.denoise and tvprox.prox1d: argument checks and conversions around the
compiled solvers of tvprox._core."""
from __future__ import annotations

import dataclasses
import operator
import time
import warnings
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from tvprox import _core

_INT32_MAX = 2**31 - 1
_INT64_MAX = 2**63 - 1

Weights = Union[float, Sequence[float]]

# The one message for a weight given as text, as tvdenoise words it.
_STRING_WEIGHT = ("the weight '{lam}' is text, not a number: give it as a number, such as 0.1, "
                  "or 'auto' to choose it from the data")


class _Unset:
    """The default of ``channel_axis``: not given (``None`` says "no channels")."""

    def __repr__(self) -> str:
        return "<unset>"


_UNSET = _Unset()

# The schedules of _core.denoise, as tvdenoise's info names them.
_SCHEDULES = ("whole team", "frame per thread")


@dataclasses.dataclass(frozen=True)
class DenoiseInfo:
    """What a :func:`denoise` call did, returned with ``return_info=True``.

    The fields are those of the ``info`` output of the Octave function
    ``tvdenoise``, under the same names (``lam`` for its ``lambda``, a
    Python keyword). With ``channel_axis``, the first eight fields and ``rho``
    hold one value per channel (numpy arrays, in channel order); otherwise
    one number each.

    Attributes
    ----------
    iterations : int or ndarray of int
        Iterations run (the one count of every report, in Octave's
        ``tvdenoise`` too); the count the Octave modules return as their
        second output is ``iterations - converged``; 0 where nothing was
        solved (``certified``, or no element).
    converged : bool or ndarray of bool
        Both stopping tests passed within ``maxIter`` iterations.
    dualResidual, dualTolerance : float or ndarray
        The last dual stopping test; NaN where no iteration ran.
    primalResidual, primalTolerance : float or ndarray
        The last primal test; NaN where the last dual test failed (the
        primal test then does not run) and where no iteration ran.
    certified : bool or ndarray of bool
        True where the weights prove the minimiser constant, so that the
        data's mean was returned exactly without a solve (iterations 0);
        so also for a single element.
    scaleExponent : int or ndarray of int
        ``e`` where the data lay outside [2**-100, 2**100) in magnitude and
        was solved multiplied by ``2**e`` (the weights and ``eps_abs``
        alike) and the result multiplied back, exact for normal numbers;
        0 where not scaled.
    lam : tuple of float
        The weights used, one per axis of an image or volume: ``tau`` times
        the given ones, or with ``lam`` automatic ``tau`` times the chosen
        ones (a row per channel with ``channel_axis``).
    rho : float or ndarray
        The ADMM penalty used (per channel with ``channel_axis``).
    maxIter : int
        The iteration limit.
    tol : tuple of float, or None
        ``(eps_abs, eps_rel)``; None for the stopping rule of a call that
        gave none.
    threads : int
        The team size of the call (after the clamp to the processors the
        process may run on, or the default chosen from the size of the work).
    schedule : str
        ``'whole team'`` (one channel after another, each on the whole team)
        or ``'frame per thread'`` (each channel on one thread).
    time : float
        Seconds taken by the call.
    tau : float
        The step size: ``lam`` is ``tau`` times the given (or chosen)
        weights.
    sigma : float or ndarray, or None
        With ``lam`` automatic: the noise level used (given, or estimated
        by :func:`estimate_sigma`), per channel with ``channel_axis``;
        otherwise None.
    search : tuple, or None
        With ``lam`` automatic: per image (or channel) a pair of tuples, the
        weights tried and their SURE values, in the data's units (squared
        for SURE); otherwise None.
    """

    iterations: Union[int, np.ndarray]
    converged: Union[bool, np.ndarray]
    dualResidual: Union[float, np.ndarray]
    dualTolerance: Union[float, np.ndarray]
    primalResidual: Union[float, np.ndarray]
    primalTolerance: Union[float, np.ndarray]
    certified: Union[bool, np.ndarray]
    scaleExponent: Union[int, np.ndarray]
    lam: Tuple[float, ...]
    rho: Union[float, np.ndarray]
    maxIter: int
    tol: Optional[Tuple[float, float]]
    threads: int
    schedule: str
    time: float
    sigma: Union[None, float, np.ndarray] = None
    search: Optional[tuple] = None
    tau: float = 1.0


def _real_array(y, name="y", keep_float32=False):
    """y as a float64 array in Fortran order: the caller's own array when it
    already is one (it is only read), a converted copy otherwise. With
    keep_float32, a float32 array of either byte order stays float32 (single
    precision, in the machine's order). Non-finite values are refused."""
    a = np.asarray(y)
    # b, i, u, f: booleans, signed and unsigned integers, floats.
    if a.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers; got an array of dtype {a.dtype}")
    single = keep_float32 and a.dtype.kind == "f" and a.dtype.itemsize == 4
    data = a.astype(np.float32 if single else np.float64, order="F", copy=False)
    _refuse_non_finite(data, name)
    return data


def _refuse_non_finite(data, name, offset=None):
    """A ValueError naming the first non-finite element (in C order of its
    index) of a float array: NaN or infinite data have no denoised image, and
    would end every later warm start in NaN. offset: the index of data[0, ...]
    in a larger array, added to the one named."""
    with np.errstate(over="ignore", invalid="ignore"):
        # One pass and no temporary; a sum that overflows looks again.
        if data.size == 0 or np.isfinite(np.add.reduce(data, axis=None)):
            return
    bad = np.argwhere(~np.isfinite(data))
    if bad.size == 0:
        return
    index = tuple(int(i) for i in bad[0])
    if offset is not None:
        index = tuple(i + o for i, o in zip(index, offset))
    where = ", ".join(str(i) for i in index)
    raise ValueError(f"{name} must hold finite values; {name}[{where}] is {data[tuple(bad[0])]}")


def _image_as_float(y, preserve_range=False):
    """y as denoise reads it: integer data scaled to floats as scikit-image's
    ``img_as_float`` scales them (unsigned by their largest value, to
    [0, 1]; signed by their largest value, to [-1, 1], the most negative
    value clipped to -1), unless ``preserve_range``; float32 kept float32;
    everything else float64. Returns the float array in Fortran order (the
    caller's own when it already is one) and the scale applied (1.0 when
    none)."""
    a = np.asarray(y)
    if a.dtype.kind not in "biuf":
        raise TypeError(f"y must hold real numbers; got an array of dtype {a.dtype}")
    if a.dtype.kind in "iu" and not preserve_range:
        top = np.iinfo(a.dtype).max
        scaled = np.multiply(a, 1.0 / top, dtype=np.float64, order="F")
        if a.dtype.kind == "i":
            np.maximum(scaled, -1.0, out=scaled)
        return scaled, float(top)
    return _real_array(a, keep_float32=True), 1.0


def _real(value, name):
    a = np.asarray(value)
    if a.ndim != 0 or a.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be a real number; got {value!r}")
    return float(a)


def _integer(value, name, what):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be {what}, not a bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be {what}; got {value!r}") from None


def _weight(value):
    # As the MATLAB functions: a NaN weight propagates into the result like
    # NaN data; a negative one has no meaningful result.
    w = _real(value, "lam")
    if w < 0:
        raise ValueError(f"lam must be 0 or greater (or NaN); got {w}")
    return w


def _weights(lam, ndim):
    """One weight per axis of an image (2) or a volume (3)."""
    if isinstance(lam, (str, bytes)):
        raise TypeError(_STRING_WEIGHT.format(lam=lam.decode() if isinstance(lam, bytes) else lam))
    if np.ndim(lam) == 0:
        return (_weight(lam),) * ndim
    weights = [_weight(v) for v in lam]
    if len(weights) != ndim:
        raise ValueError(f"lam must be one number or one per axis ({ndim}); got {len(weights)}")
    return tuple(weights)


def _rho(value):
    rho = _real(value, "rho")
    # The core's range (tvdenoise/defaults.h: smallestRho, largestRho):
    # beyond it runs cannot converge, and far beyond it report garbage.
    if not 2.0**-20 <= rho <= 2.0**20:
        raise ValueError(f"rho must be a number from 2**-20 to 2**20 (about 9.5e-7 to 1.05e6); got {rho}")
    return rho


def _tau(value):
    step = _real(value, "tau")
    if not 0 < step < np.inf:
        raise ValueError(f"tau must be a finite number greater than 0; got {step}")
    return step


def _max_iter(value):
    if value is None:
        return _core.DEFAULT_MAX_ITER
    n = _integer(value, "max_iter", "an integer")
    return min(max(n, 0), _INT32_MAX)


def _tolerances(tol):
    if tol is None:
        # The core's stopping rule, in the picture's own scale.
        return (float("nan"), float("nan"))
    # One number sets both tolerances, as in tvdenoise.
    if isinstance(tol, (str, bytes)):
        raise TypeError(f"tol must be a number or a pair (eps_abs, eps_rel); got {tol!r}")
    if np.ndim(tol) == 0:
        tol = (tol, tol)
    try:
        pair = list(tol)
    except TypeError:
        raise TypeError(f"tol must be a number or a pair (eps_abs, eps_rel); got {tol!r}") from None
    if len(pair) != 2:
        raise ValueError(f"tol must be a number or a pair (eps_abs, eps_rel); got {len(pair)} values")
    eps = (_real(pair[0], "tol[0]"), _real(pair[1], "tol[1]"))
    if not (eps[0] >= 0 and eps[1] >= 0):
        raise ValueError(f"tol must hold two numbers >= 0; got {eps}")
    return eps


def _team(threads):
    """The requested team size for _core: 0 for the default. Any size from 1
    up is accepted; _core clamps it to the processors the process may run on."""
    if threads is None:
        return 0
    n = _integer(threads, "threads", "None or a positive integer")
    if n < 1:
        raise ValueError(f"threads must be None or a positive integer; got {n}")
    return min(n, _INT64_MAX)


def _axis(value, ndim, name):
    """A numpy axis of an ndim-D array (negative counts from the end), as 0 .. ndim - 1."""
    a = _integer(value, name, "an integer")
    if not -ndim <= a < ndim:
        raise ValueError(f"{name} {a} is out of range for a {ndim}-D array")
    return a % ndim


@dataclasses.dataclass(frozen=True)
class _Call:
    """A checked denoise call, before any data-dependent default."""

    frame_dim: int          # the channel axis, or -1
    weights: Tuple[float, ...]
    rho: Optional[float]    # None: the rule's, per frame
    max_iter: int
    tol: Tuple[float, float]
    verbose: bool
    team: int
    automatic: bool = False  # lam None or "auto": weights chosen from the data
    sigma: float = float("nan")  # with automatic: the given noise level, NaN to estimate
    tau: float = 1.0        # the step: the weights used are tau times the given or chosen ones


def _is_auto(lam):
    """lam None or the word "auto": the weights chosen from the data."""
    return lam is None or (isinstance(lam, str) and lam == "auto")


def _sigma(value):
    if value is None:
        return float("nan")
    s = _real(value, "sigma")
    if not 0 <= s < np.inf:
        raise ValueError(f"sigma must be a finite number >= 0; got {s}")
    return s


def anscombe(counts):
    """2 * sqrt(counts + 3/8), the variance-stabilising transform of Poisson
    counts (negative values taken as 0), in float64."""
    return 2.0 * np.sqrt(np.maximum(np.asarray(counts, dtype=np.float64), 0.0) + 0.375)


def anscombe_inverse(d):
    """The closed-form approximation of the exact unbiased inverse of the
    transform (Makitalo and Foi, 2011),
    d^2/4 + sqrt(3/2)/(4 d) - 11/(8 d^2) + 5 sqrt(3/2)/(8 d^3) - 1/8,
    and 0 where d is below 2 sqrt(3/8), the transform of 0 (where the
    formula is 0 too); the same operations, in the same order, as
    tvdenoise.m's."""
    d = np.asarray(d, dtype=np.float64)
    r = np.sqrt(1.5)
    inv = 1.0 / d
    inv2 = inv * inv
    x = 0.25 * (d * d) + (0.25 * r) * inv - 1.375 * inv2 + (0.625 * r) * (inv2 * inv) - 0.125
    return np.asfortranarray(np.where(d < 2.0 * np.sqrt(0.375), 0.0, x))


_MODELS = ("anisotropic", "isotropic", "colour")


def _model(tv):
    """The model named by tv, checked."""
    if not isinstance(tv, str):
        raise TypeError(f"tv must be a string, one of {', '.join(_MODELS)}; got {type(tv).__name__}")
    if tv not in _MODELS:
        raise ValueError(f"tv must be one of {', '.join(_MODELS)}; got {tv!r}")
    return tv


def _check_call(shape, lam, channel_axis, rho, max_iter, tol, verbose, threads, sigma=None, tau=1.0) -> _Call:
    """Every argument of denoise checked against an array of this shape; the
    same checks whether the data are at hand or not (tvprox.dask makes them
    when it builds its graph)."""
    ndim = len(shape)
    if channel_axis is _UNSET or channel_axis is None:
        if ndim not in (2, 3):
            raise ValueError(f"y must be a 2-D image or a 3-D volume; got {ndim} dimension(s) "
                             "(with channel_axis, 3-D or 4-D)")
        frame_dim = -1
    else:
        if ndim not in (3, 4):
            raise ValueError(f"with channel_axis, y must be 3-D (images) or 4-D (volumes); got {ndim} dimension(s)")
        frame_dim = _axis(channel_axis, ndim, "channel_axis")
    rank = ndim - (frame_dim >= 0)
    automatic = _is_auto(lam)
    if not automatic and sigma is not None:
        raise ValueError("sigma is read only with lam=None or lam='auto'")
    weights = (1.0,) * rank if automatic else _weights(lam, rank)
    return _Call(frame_dim, weights, None if rho is None else _rho(rho), _max_iter(max_iter),
                 _tolerances(tol), bool(verbose), _team(threads), automatic, _sigma(sigma), _tau(tau))


def _warn_about_the_data(y, data, call, channel_axis, preserve_range=True):
    """Warnings for data that look like something else than they are taken for."""
    if channel_axis is _UNSET and data.ndim == 3 and data.shape[-1] in (3, 4):
        warnings.warn(f"y of shape {data.shape} is denoised as a volume, its last axis smoothed across like the "
                      "others; for a colour image pass channel_axis=-1 (each channel denoised on its own), and "
                      "channel_axis=None to say that it is a volume", UserWarning, stacklevel=3)
    dtype = getattr(y, "dtype", None)
    if (preserve_range and isinstance(dtype, np.dtype) and dtype.kind in "iu" and not call.automatic
            and 0 < max(call.weights) < 1):
        warnings.warn(f"lam {max(call.weights):g} is below one step of the integer data's values; with "
                      "preserve_range=True lam is in the data's units, so an 8-bit image needs about 255 times "
                      "the weight that suits it scaled to [0, 1]", UserWarning, stacklevel=3)


def _options(call, verbose=None):
    """The checked call's options for _core.denoise, by name (the weights and
    what a caller adds, tau and a state, apart)."""
    return dict(rho=[] if call.rho is None else [call.rho], max_iter=call.max_iter, eps_abs=call.tol[0],
                eps_rel=call.tol[1], verbose=call.verbose if verbose is None else verbose, threads=call.team,
                frame_dim=call.frame_dim)


def _report_info(report, call, team, schedule, started, chosen=None, tau=None) -> "DenoiseInfo":
    """The DenoiseInfo of one call from the core's report (a row per frame);
    tau, when given, in place of the call's (TVProx's step of the call)."""
    tau = call.tau if tau is None else tau

    def per_frame(values):
        # One value per channel with channel_axis, else the one value.
        values = np.array(values)
        return values if call.frame_dim >= 0 else values[0].item()

    return DenoiseInfo(
        iterations=per_frame(report["iterations"]), converged=per_frame(report["converged"]),
        dualResidual=per_frame(report["dual_residual"]), dualTolerance=per_frame(report["dual_tolerance"]),
        primalResidual=per_frame(report["primal_residual"]), primalTolerance=per_frame(report["primal_tolerance"]),
        certified=per_frame(report["certified"]), scaleExponent=per_frame(report["scale_exponent"]),
        lam=_used_weights(call, tau, chosen), rho=per_frame(report["rho"]),
        maxIter=call.max_iter, tol=None if np.isnan(call.tol[0]) else call.tol, threads=team, schedule=_SCHEDULES[schedule],
        time=time.perf_counter() - started,
        sigma=None if chosen is None else per_frame([c["sigma"] for c in chosen]),
        search=None if chosen is None else tuple(
            (tuple(f * c["sigma"] for f in c["factors_tried"]), tuple(c["sure_tried"])) for c in chosen),
        tau=tau)


def _used_weights(call, tau, chosen):
    """The weights used: tau times the given ones (a tuple per axis), or tau
    times the chosen ones (with channel_axis a row per channel), the
    products the core forms."""
    if chosen is None:
        return tuple(w * tau for w in call.weights)
    if call.frame_dim >= 0:
        return np.array([[w * tau for w in c["lam"]] for c in chosen])
    return tuple(w * tau for w in chosen[0]["lam"])


def denoise(y, lam: Union[None, str, Weights] = None, *, channel_axis=_UNSET, sigma: Optional[float] = None,
            rho: Optional[float] = None, max_iter: Optional[int] = None,
            tol: Optional[Tuple[float, float]] = None, verbose: bool = False,
            threads: Optional[int] = None, tau: float = 1.0, preserve_range: bool = False, progress: bool = False,
            return_info: bool = False, tv: str = "anisotropic", noise: str = "gaussian"):
    """Total-variation denoising of an image, a volume, or each channel of one.

    Approximates ``argmin_x 0.5*||x - y||^2 + sum_a lam_a * TV_a(x)``, where
    ``TV_a`` sums the absolute differences of neighbours along axis ``a``, by
    ADMM with one split variable per axis; every line subproblem is solved
    exactly. The result is bit for bit what the Octave function
    ``tvdenoise`` returns for the same array and options (and, with a single
    weight, ``planarproxpar``, ``planarprox`` on one thread, or
    ``volumeproxpar``), element ``y[i, j]`` being Octave's ``y(i+1, j+1)``.

    Parameters
    ----------
    y : array_like
        The noisy data: a 2-D image or a 3-D volume, or with
        ``channel_axis`` a 3-D stack of images or a 4-D stack of volumes,
        of finite values (NaN or infinity is refused, the message naming
        the first one's index). Any real dtype. Integer images are
        converted as scikit-image converts them (``img_as_float``):
        unsigned ones divided by their largest value (uint8 by 255, uint16
        by 65535) to floats in [0, 1], signed ones by theirs to [-1, 1];
        ``lam`` and ``sigma`` are then read in those units, and ``x`` is
        float64 in them. With ``preserve_range=True`` they keep their
        values. float32 (of either byte order) is solved in single
        precision and gives a float32 ``x`` (float32 iterates and work
        arrays, half the memory; the stopping sums, the default ``rho`` and
        the large-weight proof in float64, so the same values give the same
        ``rho``); the result has the bits of Octave's
        ``tvdenoise(single(y), ...)``. Every other dtype (booleans, float16,
        float64, longdouble) is converted to float64 and gives float64 (the
        caller's array is never modified). An (M, N, 1) array is a volume.
    lam : float, sequence of float, None or "auto"
        The regularisation weight, >= 0, in the units of ``y`` (of its
        float conversion for integer data, see ``y``); larger
        values give flatter results (NaN gives NaN, as NaN data do).
        None or ``"auto"`` (the default): chosen from the data for each
        image, volume or channel on its own, the same on every axis, as the
        weight that minimises Stein's unbiased risk estimate for white
        Gaussian noise of level ``sigma``, about five solves' time; measured
        on photographs and phantoms within 0.05 dB of the best weight of a
        fine grid in the median (0.7 dB at worst). The best ``lam / sigma``
        is about 0.6 on photographs (0.25 on fine texture, 1.2 on smooth
        scenes) and about 1 on piecewise-constant ones. With
        ``preserve_range=True`` integer data keep their units: an 8-bit
        image needs about 255 times the weight of the same image scaled to
        [0, 1], and a weight below one step of its values (which warns)
        barely changes it. A text weight other than ``"auto"`` (``"0.1"``)
        is refused with a ``TypeError``. A sequence gives one weight per
        axis of an image or volume (``lam[0]`` along its first axis); equal
        weights give the same bits as one number.
    sigma : float, optional
        With an automatic ``lam``: the noise's standard deviation in the
        units of ``y``, >= 0. Default: estimated (:func:`estimate_sigma`).
    channel_axis : int or None, optional
        The axis of ``y`` that holds channels (scikit-image's meaning;
        negative counts from the end): each index along it is an image (or
        volume) denoised on its own, bit for bit as a call on it alone
        would give. Many small channels are spread over the threads one per
        thread, a few large ones denoised one after another on the whole
        team, by the rule of ``tvdenoise``'s ``'frames'`` option. ``None``
        says that there are no channels. Not given, a 3-D ``y`` whose last
        axis has 3 or 4 elements is still a volume, but a ``UserWarning``
        says that it looks like a colour image.
    rho : float, optional
        ADMM penalty, from 2**-20 to 2**20 (about 9.5e-7 to 1.05e6): it has
        no units, and outside that range no run converges (far outside,
        runs would report garbage as converged). It changes how fast the
        iteration converges, not the answer. Default: for every image,
        volume or channel its own ``5 * mean(lam) / delta`` kept within
        [0.5, 4] for images and [0.5, 2] for volumes, ``delta`` being the
        median of ``|y[m+1] - y[m]|`` over consecutive elements in Fortran
        order (close to the noise level); the same value ``tvdenoise``
        takes.
    max_iter : int, optional
        Iteration limit (default 500). 0 or less runs no iteration; values
        above 2**31 - 1 are taken as 2**31 - 1.
    tol : float or (float, float), optional
        Absolute and relative stopping tolerances ``(eps_abs, eps_rel)``,
        >= 0; one number sets both (as in ``tvdenoise``); ``(0, 0)`` runs
        all ``max_iter`` iterations. Default: stop when the picture is
        done, in its own scale, in two passes: first at a per-element
        change below 2**-5 times the weight (``eps_abs = 2**-5 * mean(lam) *
        sqrt(M*N) / max(M, N)``, volumes ``2**-5 * mean(lam)``, ``eps_rel =
        0``), where photographs are done; a result whose total variation
        lies in a few large steps (a piecewise-constant scene: 80 % of it or
        more in its largest 5 % of differences, or 71 % with 30 % in steps
        above twice the median difference d of consecutive elements of
        ``y`` in Fortran order) is solved again from the start at 2**-12
        times the weight, and so is a given ``lam`` below 0.8 d (a weight
        that small needs it on every scene). Data
        and weight multiplied by any constant take the same passes and
        count (an 8-bit image those of the same image in [0, 1]). Measured
        on photographs, phantoms and volumes at sigma 0.05 to 0.2
        (docs/stopping-study.md): within 0.02 dB of the minimiser's PSNR
        (or above), the automatic weight's photographs in 5 to 11
        iterations. A weight of 0 or NaN stops
        at ``(1e-4, 1e-4)``.
    verbose : bool, optional
        Print the stopping tests of every iteration to ``sys.stdout``, the
        lines of the Octave functions.
    threads : int, optional
        OpenMP team size for this call only, clamped to the number of
        processors the process may run on (``len(os.sched_getaffinity(0))``).
        None (default): chosen from the size of the work, so that small
        images run on one or a few threads and large ones on all, within
        ``OMP_NUM_THREADS`` when it is set. On a machine where other work
        runs, fewer threads than cores are often faster. With
        ``threads=1`` an image is denoised by the single-threaded solver.
    tau : float, optional
        A step size, finite and > 0 (default 1): the prox of ``tau * lam *
        TV``, every weight multiplied by ``tau`` (the same bits as passing
        ``tau * lam``); with ``lam`` automatic, the chosen weights
        multiplied by ``tau``. ``info.lam`` reports the weights used.
    preserve_range : bool, optional
        Keep integer data in their own units instead of converting them to
        floats in [0, 1] (or [-1, 1]); ``lam`` and ``sigma`` are then in
        those units (default False, scikit-image's rule).
    progress : bool, optional
        Show a progress bar (tqdm, on ``sys.stderr``): over the iterations of
        an image or volume, over the channels with ``channel_axis``; its
        label says when the automatic weight's search runs. The bar is
        updated at most every 50 ms and changes nothing of the result.
        Stacks in dask arrays: Dask's own diagnostics
        (``dask.diagnostics.ProgressBar``, a distributed client's dashboard).
    tv : {"anisotropic", "isotropic", "colour"}, optional
        The model. ``"anisotropic"`` (the default, the modules' model): the
        sum over the axes of the absolute differences. ``"isotropic"``: the
        norm of the gradient at each pixel, ``lam * sum_i |(grad x)_i|_2``
        (per-axis weights act as spacings inside the norm), which keeps
        oblique edges and round shapes; solved by an accelerated
        primal-dual method that stops at a relative duality gap of
        ``tol[1]`` (``tol[0]`` and ``rho`` are not used), the same bits at
        every team size. ``"colour"``: the norm over the axes and the
        channels together (vectorial TV), so that an edge is one edge in
        every channel; needs ``channel_axis`` on a 3-D array (an image with
        channels), and gives one report for the whole image.
    noise : {"gaussian", "poisson"}, optional
        ``"poisson"``: ``y`` holds counts (photons, events). The call
        denoises the variance-stabilised data ``2 * sqrt(y + 3/8)``
        (Anscombe), whose noise is close to Gaussian of standard deviation
        1 (so the automatic weight takes ``sigma`` 1 unless given, and a
        given ``lam`` is in the stabilised units), and returns the closed-form
        approximation of the exact unbiased inverse of Makitalo and Foi
        (2011), 0 below the transform of 0; always float64. The report is
        that of the stabilised solve; ``preserve_range`` is not read (counts
        keep their units).
    return_info : bool, optional
        Return ``(x, info)``, ``info`` a :class:`DenoiseInfo` with the
        call's report (its ``iterations``: the iterations run).

    Returns
    -------
    x : ndarray of float64, or float32 for float32 ``y``
        The denoised array, of the shape of ``y`` (in Fortran order).
    info : DenoiseInfo
        Only with ``return_info=True``.

    Raises
    ------
    TypeError
        ``y`` holds complex numbers, objects, strings or dates; a parameter
        of the wrong type (the message names it).
    ValueError
        ``y`` of the wrong rank, an image or channel of more than 2**31 - 1
        elements (volumes: or a plane that large); a NaN or infinite value
        in ``y``; a negative ``lam``; ``rho`` outside [2**-20, 2**20];
        ``tau`` not finite and above 0; ``lam`` or ``tol`` of the wrong
        length, a negative tolerance; ``threads`` below 1; ``channel_axis``
        out of range.
    MemoryError
        The work arrays could not be allocated (nothing is left allocated).
    KeyboardInterrupt
        Ctrl-C during the solve, which stops within about one iteration
        (when called on the main thread; a solve on another thread runs to
        its end), with the message "interrupted by the user after N
        iterations".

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
    >>> x = tvprox.denoise(y, 0.1)
    >>> x.shape
    (256, 256)

    An 8-bit image is read in [0, 1], as scikit-image reads it:

    >>> img = (255 * np.clip(y, 0, 1)).astype(np.uint8)
    >>> x = tvprox.denoise(img, 0.1)
    >>> x.dtype, float(x.max()) <= 1
    (dtype('float64'), True)

    A colour image, each channel on its own, and the call's report:

    >>> rgb = np.random.default_rng(1).random((64, 64, 3))
    >>> x, info = tvprox.denoise(rgb, 0.1, channel_axis=-1, return_info=True)
    >>> info.converged.tolist(), info.iterations.shape
    ([True, True, True], (3,))
    """
    if noise not in ("gaussian", "poisson"):
        raise ValueError(f"noise must be 'gaussian' or 'poisson'; got {noise!r}")
    if noise == "poisson":
        counts = _real_array(y)
        if _is_auto(lam) and sigma is None:
            sigma = 1.0
        out = denoise(anscombe(counts), lam, channel_axis=channel_axis, sigma=sigma, rho=rho, max_iter=max_iter,
                      tol=tol, verbose=verbose, threads=threads, tau=tau, progress=progress,
                      return_info=return_info, tv=tv)
        return (anscombe_inverse(out[0]), out[1]) if return_info else anscombe_inverse(out)
    started = time.perf_counter()
    data, _ = _image_as_float(y, preserve_range)
    model = _model(tv)
    channel_last = None
    if model == "colour":
        # One rank-3 frame whose last axis holds the channels.
        if channel_axis is _UNSET or channel_axis is None:
            raise ValueError("tv='colour' needs channel_axis, the axis of the channels")
        if data.ndim != 3:
            raise ValueError(f"tv='colour' takes an image with channels, a 3-D array; got {data.ndim} dimension(s)")
        channel_last = _axis(channel_axis, data.ndim, "channel_axis")
        data = np.asfortranarray(np.moveaxis(data, channel_last, -1))
        call = _check_call(data.shape[:2], lam, None, rho, max_iter, tol, verbose, threads, sigma, tau)
        call = dataclasses.replace(call, weights=tuple(call.weights) + (call.weights[0],))
    else:
        call = _check_call(data.shape, lam, channel_axis, rho, max_iter, tol, verbose, threads, sigma, tau)
        _warn_about_the_data(y, data, call, channel_axis, preserve_range)
    chosen = None
    bar = _ProgressBar(call) if progress else None
    try:
        if call.automatic:
            x, report, team, schedule, chosen = _core.denoise(data, automatic=True, sigma=call.sigma, tau=call.tau,
                                                              progress=bar, tv=model, **_options(call))
            if any(c["rising_noise"] for c in chosen):
                warnings.warn("the noise grows with the intensity (as photon counts do) while the automatic "
                              "weight assumes one level; for count data pass noise='poisson'", UserWarning,
                              stacklevel=2)
        else:
            x, report, team, schedule = _core.denoise(data, lam=list(call.weights), tau=call.tau, progress=bar,
                                                      tv=model, **_options(call))
    finally:
        if bar is not None:
            bar.close()
    if channel_last is not None:
        x = np.asfortranarray(np.moveaxis(x, -1, channel_last))
    if not return_info:
        return x
    info = _report_info(report, call, team, schedule, started, chosen)
    return x, info


class _ProgressBar:
    """The bar of denoise(..., progress=True): called by the core with
    (frame, frames, frames_done, iteration, search)."""

    def __init__(self, call):
        try:
            from tqdm import tqdm
        except ImportError:
            raise ImportError("progress=True needs tqdm (Debian: python3-tqdm)") from None
        self.frames = call.frame_dim >= 0
        self.automatic = call.automatic
        self.bar = tqdm(total=None, unit="channel" if self.frames else "it", leave=False,
                        desc=self._label(call.automatic))
        self.search = call.automatic

    @staticmethod
    def _label(search):
        return "tvprox: choosing lambda" if search else "tvprox: denoising"

    def __call__(self, frame, frames, frames_done, iteration, search):
        if self.search != search:
            self.search = search
            self.bar.set_description(self._label(search), refresh=False)
        if self.frames:
            self.bar.total = frames
            self.bar.n = frames_done
        else:
            self.bar.n = iteration
        self.bar.refresh()

    def close(self):
        self.bar.close()


def _denoise_auto(data, *, sigma=None, rho=None, max_iter=None, tol=None, verbose=False, threads=None,
                  channel_axis=None):
    """The automatic weight with the core's own record of it: (x, frames),
    frames one dict per image or channel with sigma, lam, factor, rho,
    factors_tried, sure_tried, search_solves, count, iterations, converged
    (for the study and the tests)."""
    data = _real_array(data)
    call = _check_call(data.shape, None, channel_axis, rho, max_iter, tol, verbose, threads, sigma)
    x, _, _, _, chosen = _core.denoise(data, automatic=True, sigma=call.sigma, **_options(call))
    return x, chosen


def estimate_sigma(y, *, channel_axis=None, preserve_range=False):
    """The standard deviation of additive white Gaussian noise in an image
    or volume, estimated from the data alone.

    The smallest eigenvalue of the covariance of 7 x 7 patches (in the
    planes of the first two axes), corrected for the sample's downward bias
    and taken again over the weakly textured patches only; what the
    automatic ``lam`` of :func:`denoise` uses. On photographs with noise of
    0.04 to 0.2 (data in [0, 1]) it lies within 2 % of the true value in the
    median; fine texture that looks like noise at the scale of one pixel
    reads high (grass: +16 % at 0.04, +13 % at 0.05), scenes without flat
    parts a little low (-3 %). Frames too small for patches get the median
    of the finest diagonal Haar coefficients over 0.6745.

    Parameters
    ----------
    y : array_like, 2-D or 3-D (one more with ``channel_axis``)
        The noisy data, of any real dtype; integer data are read as
        :func:`denoise` reads them (in [0, 1] or [-1, 1]), so that the
        estimate is in the units ``denoise``'s ``sigma`` takes.
    channel_axis : int, optional
        An axis of channels (or frames) estimated one by one.
    preserve_range : bool, optional
        Integer data in their own units, as ``denoise(..., preserve_range=True)``.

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
    data, _ = _image_as_float(y, preserve_range)
    data = data.astype(np.float64, order="F", copy=False)
    if channel_axis is None:
        if data.ndim not in (2, 3):
            raise ValueError(f"y must be a 2-D image or a 3-D volume; got {data.ndim} dimension(s)")
        return _core.estimate_sigma(data)
    if data.ndim - 1 not in (2, 3):
        raise ValueError(f"each channel must be a 2-D image or a 3-D volume; got {data.ndim - 1} dimension(s)")
    axis = _axis(channel_axis, data.ndim, "channel_axis")
    return np.array([_core.estimate_sigma(np.asfortranarray(np.take(data, k, axis=axis)))
                     for k in range(data.shape[axis])])



def prox1d(y, lam: float, axis: int = -1, *, threads: Optional[int] = None) -> np.ndarray:
    """The exact 1-D total-variation solution of every line of an array.

    For each line ``v`` (the whole of a 1-D ``y``, or every line along
    ``axis`` of a 2-D one) returns the unique minimiser of
    ``0.5*sum((x - v)**2) + lam*sum(|x[k+1] - x[k]|)``, computed directly
    (no iteration, no tolerance) by the kernel every solver uses. Where
    ``lam`` is at least ``max |cumsum(v - mean(v))|``, the minimiser is the
    constant mean, and that is what the line gets, exactly: the kernel's
    rounding grows with ``lam``, and for weights far above the data it
    would swamp the answer.

    Parameters
    ----------
    y : array_like, 1-D or 2-D
        Real, finite data (converted to float64; never modified).
    lam : float
        The weight, >= 0, in the units of ``y``.
    axis : int, optional
        For a 2-D ``y``, the axis the lines run along (default -1: the rows).
        Ignored for a 1-D ``y``.
    threads : int, optional
        OpenMP team size over the lines for this call (default: the OpenMP
        default), clamped to the processors the process may run on. The
        result does not depend on it.

    Returns
    -------
    ndarray of float64
        The solution, of the shape of ``y``.

    Raises
    ------
    TypeError
        ``y`` is not real, ``lam`` not a real number, ``axis`` or
        ``threads`` not an integer.
    ValueError
        ``y`` is not 1-D or 2-D or holds a NaN or infinite value (the
        message names the first one's index), ``lam`` is negative or NaN,
        ``axis`` is out of range, ``threads`` below 1, a line has more than
        2**31 - 1 samples.

    Examples
    --------
    >>> import tvprox
    >>> tvprox.prox1d([0.0, 1.0], 0.25)
    array([0.25, 0.75])
    >>> tvprox.prox1d([0.0, 1.0], 1e16)
    array([0.5, 0.5])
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
    axis = _axis(axis, 2, "axis")
    lines = np.ascontiguousarray(np.moveaxis(data, axis, -1))
    return np.moveaxis(_core.prox1d_lines(lines, weight, team), -1, axis)
