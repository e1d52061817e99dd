"""Test data and the independent references the Python tests compare with.

- ``phantom`` and ``phantom3d`` are the test images of the C++ tests
  (tests/cpp/support/tvReference.cpp): the same generator, the same values
  bit for bit on a platform whose libm gives the same log and cos.
- ``reference_solve`` runs the host-free C++ solvers of
  tests/tools/reference_solve.cpp, the tool the Octave tests compare the
  modules with, on the same input.
- ``octave_solve`` runs the Octave modules themselves.
"""
import math
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

_MASK = 2**64 - 1
_MUL = 6364136223846793005
_ADD = 1442695040888963407


class Random:
    """tvref::Random: a 64-bit LCG, uniform from its top 53 bits, normal by Box-Muller."""

    def __init__(self, seed):
        self.state = (seed * _MUL + _ADD) & _MASK

    def uniform(self):
        self.state = (self.state * _MUL + _ADD) & _MASK
        return (self.state >> 11) * (1.0 / 9007199254740992.0)

    def normal(self):
        u1 = 1.0 - self.uniform()
        u2 = self.uniform()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(6.283185307179586 * u2)


def phantom(M, N, sigma, seed):
    """tvref::phantom: two rectangles on a background plus noise, M x N."""
    rng = Random(seed)
    y = np.empty((M, N), order="F")
    for c in range(N):
        for r in range(M):
            v = 0.2
            if M // 4 <= r < (3 * M) // 4 and N // 5 <= c < N // 2:
                v = 0.8
            if r >= M // 2 and c >= (2 * N) // 3:
                v = 0.5
            y[r, c] = v + sigma * rng.normal()
    return y


def phantom3d(d1, d2, d3, sigma, seed):
    """tvref::phantom3d: two nested boxes and a ball plus noise, d1 x d2 x d3."""
    rng = Random(seed)
    y = np.empty((d1, d2, d3), order="F")
    for k in range(d3):
        for j in range(d2):
            for i in range(d1):
                v = 0.2
                if d1 <= 4 * i < 3 * d1 and d2 <= 4 * j < 3 * d2 and d3 <= 4 * k < 3 * d3:
                    v = 0.6
                    if 5 * d1 <= 12 * i < 7 * d1 and 5 * d2 <= 12 * j < 7 * d2 and 5 * d3 <= 12 * k < 7 * d3:
                        v = 0.9
                di, dj, dk = (i + 0.5) / d1 - 0.8, (j + 0.5) / d2 - 0.8, (k + 0.5) / d3 - 0.8
                if di * di + dj * dj + dk * dk < 0.04:
                    v = 0.4
                y[i, j, k] = v + sigma * rng.normal()
    return y


def same_bits(a, b):
    """Equal shapes and equal float64 bits, element by element (NaNs included)."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def modules_count(info):
    """The count the Octave modules return as their second output, from a
    DenoiseInfo: the iterations run, less one where the solve converged (0
    where nothing was solved); one per channel with channel_axis."""
    count = np.maximum(np.asarray(info.iterations) - np.asarray(info.converged), 0)
    return count if count.ndim else int(count)


def denoise_counted(y, lam=None, **options):
    """tvprox.denoise's x with the modules' count: (x, count)."""
    import tvprox
    x, info = tvprox.denoise(y, lam, return_info=True, **options)
    return x, modules_count(info)


def solver_input(y, lam, rho, max_iter, tol):
    """The input file of reference_solve (and of the Octave runner): the
    extents, lambda, rho, maxIter, epsAbs, epsRel, then the data in
    column-major order, as doubles."""
    header = list(y.shape) + [lam, rho, max_iter, tol[0], tol[1]]
    return np.concatenate([np.array(header, dtype=np.float64), np.ravel(y, order="F")]).tobytes()


def solver_output(raw, shape):
    """(x, iterations) from an output file of reference_solve: the count, then the data."""
    v = np.frombuffer(raw, dtype=np.float64)
    return v[1:].reshape(shape, order="F"), int(v[0])


def _tool_from_env(name):
    """The path in the environment variable, or a skip when it is unset. A
    path that is set must work: the build passes it, and a broken one fails."""
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set")
    assert Path(path).exists(), f"{name}={path} does not exist"
    return path


def reference_solve(module, y, lam, rho, max_iter, tol):
    """(x, iterations) of reference_solve MODULE, on one thread."""
    tool = _tool_from_env("TVPROX_REFERENCE")
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d, "in"), Path(d, "out")
        src.write_bytes(solver_input(y, lam, rho, max_iter, tol))
        subprocess.run([tool, module, str(src), str(dst)], check=True,
                       env=dict(os.environ, OMP_NUM_THREADS="1"))
        return solver_output(dst.read_bytes(), y.shape)


# Reads each input file, calls the module as a MATLAB user would and writes
# the count and the result in reference_solve's format.
_OCTAVE_RUNNER = r"""
function run_cases(list)
  names = strsplit(fileread(list), "\n");
  for i = 1:numel(names)
    if isempty(names{i}), continue; end
    parts = strsplit(names{i}, " ");
    module = parts{1};
    fid = fopen(parts{2}, 'rb'); v = fread(fid, Inf, 'double'); fclose(fid);
    dims = 2 + strcmp(module, 'volumeproxpar');
    shape = v(1:dims).';
    p = v(dims + 1:dims + 5);
    y = reshape(v(dims + 6:end), [shape 1]);
    [x, n] = feval(module, y, p(1), p(2), p(3), [p(4) p(5)], 0);
    fid = fopen(parts{3}, 'wb'); fwrite(fid, [n; x(:)], 'double'); fclose(fid);
  end
end
"""


def octave_solve(calls):
    """Runs every (module, y, lam, rho, max_iter, tol) of ``calls`` through
    the Octave module of that name, in one Octave process; returns the list
    of (x, iterations)."""
    module_dir = _tool_from_env("TVPROX_MODULE_DIR")
    octave = shutil.which("octave-cli")
    assert octave, "TVPROX_MODULE_DIR is set but octave-cli is not on PATH"
    with tempfile.TemporaryDirectory() as d:
        Path(d, "run_cases.m").write_text(_OCTAVE_RUNNER)
        lines = []
        for i, (module, y, lam, rho, max_iter, tol) in enumerate(calls):
            src, dst = Path(d, f"{i}.in"), Path(d, f"{i}.out")
            src.write_bytes(solver_input(y, lam, rho, max_iter, tol))
            lines.append(f"{module} {src} {dst}")
        Path(d, "cases.txt").write_text("\n".join(lines) + "\n")
        subprocess.run([octave, "--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                        f"addpath('{module_dir}'); addpath('{d}'); run_cases('{d}/cases.txt');"],
                       check=True, stdout=subprocess.DEVNULL)
        return [solver_output(Path(d, f"{i}.out").read_bytes(), call[1].shape)
                for i, call in enumerate(calls)]


# Calls tvdenoise on each input file with the options of its line and writes
# the result and the fields of info: the count of frames K, then per frame
# iterations, converged, dualResidual, dualTolerance, primalResidual,
# primalTolerance, rho, then threads, the schedule (0 whole team, 1 frame per
# thread), then x.
_TVDENOISE_RUNNER = r"""
function run_tvdenoise(list)
  names = strsplit(fileread(list), "\n");
  for i = 1:numel(names)
    if isempty(names{i}), continue; end
    parts = strsplit(names{i}, " ");
    fid = fopen(parts{1}, 'rb'); v = fread(fid, Inf, 'double'); fclose(fid);
    shape = v(2:1 + v(1)).';
    fid = fopen(parts{2}, 'rb'); y = fread(fid, Inf, 'double'); fclose(fid);
    y = reshape(y, [shape 1]);
    options = eval(parts{3});
    % The pseudo-option 'single', true: y as single data.
    asSingle = find(strcmp(options(1:2:end), 'single'));
    if ~isempty(asSingle)
      options(2 * asSingle - 1:2 * asSingle) = [];
      y = single(y);
    end
    [x, info] = tvdenoise(y, eval(parts{4}), options{:});
    K = numel(info.iterations);
    rho = info.rho; if isscalar(rho), rho = repmat(rho, 1, K); end
    out = [K; info.iterations(:); info.converged(:); info.dualResidual(:); info.dualTolerance(:); ...
           info.primalResidual(:); info.primalTolerance(:); rho(:); info.threads; ...
           strcmp(info.schedule, 'frame per thread'); double(x(:))];
    fid = fopen(parts{5}, 'wb'); fwrite(fid, out, 'double'); fclose(fid);
  end
end
"""


def _octave_value(v):
    """A Python number or sequence written as an Octave expression, without spaces."""
    if isinstance(v, str):
        return "'" + v + "'"
    if np.ndim(v) == 0:
        return repr(float(v)).replace("inf", "Inf").replace("nan", "NaN")
    return "[" + ",".join(_octave_value(e) for e in np.ravel(v)) + "]"


def tvdenoise_solve(calls):
    """Runs tvdenoise in Octave on every (y, lam, options) of ``calls``, the
    options a dict of tvdenoise's names ('rho', 'frames', 'threads', ...,
    and 'single': True to call it on single(y));
    returns for each (x, report) with report a dict of info's fields (the
    per-frame ones as arrays) and 'threads' and 'schedule'."""
    module_dir = _tool_from_env("TVPROX_MODULE_DIR")
    octave = shutil.which("octave-cli")
    assert octave, "TVPROX_MODULE_DIR is set but octave-cli is not on PATH"
    with tempfile.TemporaryDirectory() as d:
        Path(d, "run_tvdenoise.m").write_text(_TVDENOISE_RUNNER)
        lines = []
        for i, (y, lam, options) in enumerate(calls):
            head, data, dst = Path(d, f"{i}.head"), Path(d, f"{i}.in"), Path(d, f"{i}.out")
            head.write_bytes(np.array([y.ndim] + list(y.shape), dtype=np.float64).tobytes())
            data.write_bytes(np.ravel(y, order="F").astype(np.float64).tobytes())
            opts = "{" + ",".join(f"'{k}',{_octave_value(v)}" for k, v in options.items()) + "}"
            lines.append(f"{head} {data} {opts} {_octave_value(lam)} {dst}")
        Path(d, "cases.txt").write_text("\n".join(lines) + "\n")
        subprocess.run([octave, "--no-gui", "--norc", "--no-history", "--quiet", "--eval",
                        f"addpath('{module_dir}'); addpath('{d}'); run_tvdenoise('{d}/cases.txt');"],
                       check=True, stdout=subprocess.DEVNULL)
        results = []
        for i, (y, _, _) in enumerate(calls):
            v = np.frombuffer(Path(d, f"{i}.out").read_bytes(), dtype=np.float64)
            K = int(v[0])
            fields = ["iterations", "converged", "dualResidual", "dualTolerance", "primalResidual",
                      "primalTolerance", "rho"]
            report = {f: v[1 + j * K:1 + (j + 1) * K] for j, f in enumerate(fields)}
            rest = v[1 + len(fields) * K:]
            report["threads"], report["schedule"] = int(rest[0]), ("whole team", "frame per thread")[int(rest[1])]
            results.append((rest[2:].reshape(y.shape, order="F"), report))
        return results


def rule_delta(y):
    """The rho rule's delta: the median |y[m+1] - y[m]| in Fortran order
    (2^20 differences evenly spaced when there are more)."""
    flat = np.ravel(y, order="F")
    pairs = flat.size - 1
    step = -(-pairs // 2**20)
    first = np.arange(0, pairs, step)
    return float(np.median(np.abs(flat[first + 1] - flat[first])))


def picture_edges(x, delta):
    """The share of the total variation of x in its differences above
    2 delta (the same walk as picture_concentration)."""
    d = np.concatenate([np.abs(np.diff(x, axis=a)).ravel(order="F") for a in range(x.ndim) if x.shape[a] > 1])
    d = d[::-(-d.size // 2**20)]
    total = d.sum()
    return float(d[d > 2 * delta].sum() / total) if total > 0 else 1.0


def picture_concentration(x):
    """The share of the total variation of x in its largest 5 % of
    differences (along axis 0, then 1, then 2, each in Fortran order; every
    step-th of them past 2^20), written out."""
    d = np.concatenate([np.abs(np.diff(x, axis=a)).ravel(order="F") for a in range(x.ndim) if x.shape[a] > 1])
    d = d[::-(-d.size // 2**20)]
    total = d.sum()
    if not total > 0:
        return 1.0
    top = max(1, int(0.05 * d.size))
    return float(np.sort(d)[::-1][:top].sum() / total)


def rule_tolerances(shape, lam, share):
    """(share * lam * sqrt(n) / size term, 0): an image's size term is
    max(M, N), a volume's sqrt(n)."""
    geometry = 1.0 if len(shape) == 3 else math.sqrt(shape[0] * shape[1]) / max(shape)
    return (share * float(np.mean(lam)) * geometry, 0.0)


def two_pass(y, lam, automatic=False, max_iter=500, **options):
    """The stop of a call without tol written out with explicit tolerances:
    the picture pass at 2^-5 of the weight; kept when its result's
    concentration is below 0.71, or below 0.8 with less than 0.3 of its
    total variation in steps above 2 delta, and (a given weight) the weight
    is at least 0.8 delta; else the solve at 2^-12. (x, count, which pass)."""
    import tvprox
    y = np.asfortranarray(y)
    first, info = tvprox.denoise(y, lam, tol=rule_tolerances(y.shape, lam, 2.0 ** -5), max_iter=max_iter,
                                 return_info=True, **options)
    delta = rule_delta(y)
    floor = automatic or float(np.mean(lam)) >= 0.8 * delta
    c = picture_concentration(first)
    if info.converged and floor and (c < 0.71 or (c < 0.8 and picture_edges(first, delta) < 0.3)):
        return first, modules_count(info), "picture"
    x, info = tvprox.denoise(y, lam, tol=rule_tolerances(y.shape, lam, 2.0 ** -12), max_iter=max_iter,
                             return_info=True, **options)
    return x, modules_count(info), "tight"
