"""tvprox.TVProx: the exact total-variation prox as an operator object that
keeps the solver's state from one call to the next (a warm start)."""
import dataclasses
import time
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from tvprox import _core
from tvprox._api import (DenoiseInfo, _axis, _check_call, _integer, _is_auto, _model, _options, _real_array,
                         _report_info, _tau)

Weights = Union[float, Sequence[float]]


class TVProx:
    """The proximal operator of ``lam * TV`` for arrays of one shape, warm-started.

    ``op(v, tau)`` returns ``prox_{tau * lam * TV}(v)``, the minimiser of
    ``0.5*||x - v||^2 + tau * sum_a lam_a * TV_a(x)``, as :func:`denoise`
    computes it with the weights ``tau * lam`` (the same bits as
    ``denoise(v, tau * lam)`` on a first call). The object keeps the ADMM
    multipliers (one array per axis: the dual solution) of its last call and
    starts the next one from them, x taken as v plus the multipliers: inside an outer algorithm (FISTA, ADMM, primal-dual
    iterations), whose prox inputs change a little from one iteration to the
    next, a warm start needs a few iterations where a cold one needs tens.
    Calling it twice on the same input returns at the first or second
    iteration.

    The state costs one float64 array of the given shape per axis (and a
    copy of it during a call). A call that fails (bad input, Ctrl-C, no
    memory) leaves it exactly as it was, for every schedule: the call works
    on a copy, kept only when it succeeds. Inputs with NaN or infinite
    values are refused, so the state is always finite.

    The state remembers the weights ``tau * lam`` it was made at. A call at
    other weights (another ``tau``) starts from the multipliers scaled by
    the ratio of the weights, with the default ``rho`` rule's value, when
    each axis' weight grew by at most 5 % or shrank by at most 2 %
    (measured: then at most 0.9 times the cold start's iterations, median
    0.5); beyond that it starts cold, since a state of other weights then
    costs more iterations than the cold start (up to 7 times as many).

    Parameters
    ----------
    shape : tuple of int
        The shape of every input: an image (M, N), a volume (d1, d2, d3),
        or with ``channel_axis`` a stack of either.
    lam : float or sequence of float
        The weight, finite and >= 0, one number or one per axis, in the
        data's units. It defines the operator, so it cannot be chosen from
        each input: ``None`` and ``"auto"`` are refused (take the weight
        :func:`denoise` chooses for a typical input, ``info.lam``).
    channel_axis : int, optional
        An axis of independent channels, as for :func:`denoise`; each has
        a state of its own.
    rho : float, optional
        ADMM penalty, from 2**-20 to 2**20. Default: the rule of
        :func:`denoise` on cold calls and on calls whose weights changed,
        and 1 on warm calls at unchanged weights, which measured best for them (in
        FISTA deblurring 1164 inner iterations at rho 1 against 1668 at 0.5,
        1758 at 2 and 3180 at the rule's value).
    max_iter : int, optional
        Iteration limit of one call (default that of :func:`denoise`).
    tol : (float, float), optional
        ``(eps_abs, eps_rel)``. Default ``(1e-6, 1e-6)``, not the stopping
        rule of :func:`denoise` (which stops when the picture is done): a
        prox step inside another algorithm needs the minimiser.
    threads : int, optional
        Team size (default: from the size of the work).
    tv : {"anisotropic", "isotropic", "colour"}, optional
        The model, as for :func:`denoise` (``"colour"`` with
        ``channel_axis`` on an image with channels). The isotropic models
        keep their dual variable as the state and stop at the relative
        duality gap ``tol[1]``.

    Attributes
    ----------
    info : DenoiseInfo or None
        The report of the last call (iterations, converged, ...).

    Examples
    --------
    >>> import numpy as np, tvprox
    >>> op = tvprox.TVProx((64, 64), 0.1)
    >>> v = 0.5 + 0.1 * np.random.default_rng(0).standard_normal((64, 64))
    >>> x = op(v, tau=0.5)                 # cold: the state is empty
    >>> x = op(v + 1e-3, tau=0.5)          # warm: a few iterations
    >>> op.info.iterations < 10
    True
    """

    def __init__(self, shape: Sequence[int], lam: Weights, *, channel_axis: Optional[int] = None,
                 rho: Optional[float] = None, max_iter: Optional[int] = None,
                 tol: Tuple[float, float] = (1e-6, 1e-6), threads: Optional[int] = None,
                 tv: str = "anisotropic"):
        self.shape = tuple(_extent(n) for n in shape)
        if _is_auto(lam):
            raise ValueError("TVProx needs a weight: the operator is the prox of lam * TV for one lam; pass a "
                             "number (tvprox.denoise chooses one from the data: its info.lam)")
        self._tv = _model(tv)
        self._channel_last = None
        solved = self.shape
        if self._tv == "colour":
            # One frame whose last axis holds the channels (see denoise).
            if channel_axis is None or len(self.shape) != 3:
                raise ValueError("tv='colour' needs channel_axis and the shape of an image with channels (3-D)")
            self._channel_last = _axis(channel_axis, 3, "channel_axis")
            solved = tuple(np.moveaxis(np.empty(self.shape, dtype=np.uint8), self._channel_last, -1).shape)
            call = _check_call(solved[:2], lam, None, rho, max_iter, tol, False, threads)
            self._call = dataclasses.replace(call, weights=tuple(call.weights) + (call.weights[0],))
        else:
            self._call = _check_call(self.shape, lam, channel_axis, rho, max_iter, tol, False, threads)
        if not all(np.isfinite(self._call.weights)):
            raise ValueError(f"lam must be finite for TVProx (a NaN weight would leave a NaN state); got {lam!r}")
        values, frames = _core.state_values(list(solved), self._call.frame_dim, self._tv)
        rank = len(solved) - (self._call.frame_dim >= 0)
        self._state = np.zeros(values, dtype=np.float64)
        self._filled = np.zeros(frames, dtype=np.uint8)
        # The weights (tau * lam) each frame's state was made at.
        self._weights = np.zeros((frames, rank), dtype=np.float64)
        self.info: Optional[DenoiseInfo] = None

    def __call__(self, v, tau: float = 1.0) -> np.ndarray:
        return self.prox(v, tau)

    def prox(self, v, tau: float = 1.0) -> np.ndarray:
        """``prox_{tau * lam * TV}(v)``, started from the state of the last call."""
        data = _real_array(v, "v")
        if data.shape != self.shape:
            raise ValueError(f"v has shape {data.shape}; this operator was made for {self.shape}")
        step = _tau(tau)
        call = self._call
        started = time.perf_counter()
        if self._channel_last is not None:
            data = np.asfortranarray(np.moveaxis(data, self._channel_last, -1))
        # On copies: kept only when the call succeeds.
        state, filled, weights = self._state.copy(), self._filled.copy(), self._weights.copy()
        x, report, team, schedule = _core.denoise(data, lam=list(call.weights), tau=step, state=state, filled=filled,
                                                  weights=weights, tv=self._tv, **_options(call, verbose=False))
        self._state, self._filled, self._weights = state, filled, weights
        self.info = _report_info(report, call, team, schedule, started, tau=step)
        if self._channel_last is not None:
            x = np.asfortranarray(np.moveaxis(x, -1, self._channel_last))
        return x

    def reset(self) -> None:
        """Forgets the state: the next call starts cold."""
        self._filled[:] = 0


def _extent(n):
    """One extent of TVProx's shape: an integer >= 0 (40.5 is no extent)."""
    e = _integer(n, "shape", "a tuple of integers")
    if e < 0:
        raise ValueError(f"shape must hold extents >= 0; got {e}")
    return e
