"""The fixed cost of a call in both front-ends, side by side: tvprox.denoise
in this Python process and tvdenoise in one Octave process beside it, each
on images of 512^2 and 2048^2 and volumes of 64^3 and 128^3 (noise 0.1
about 0.5), one thread, the rule's rho. A call's set-up (the checks, the
rho rule's sample and median, the certificate's test, allocation, the
initial line passes, the boundary's conversions) is the time of a call with
maxIter 0; one iteration is (time at 10 iterations - time at 0) / 10, with
tolerances 0. Prints a markdown table of the set-up in iterations per
front-end; the goal is at most 1. A second table gives the automatic
weight's noise estimate in iterations of 512^2 and 2048^2 solves. The runs are interleaved (Python 0, Python
10, Octave 0, Octave 10, ...), the fastest of --repeats counts.

    build/python-venv/bin/python bench/fixed_cost.py --build build [--repeats 5] [--dtype single]
"""
import argparse
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import tvprox

sys.path.insert(0, str(Path(__file__).resolve().parent))
from python_octave import Octave  # noqa: E402  (the Octave process beside this one)

SHAPES = ((512, 512), (2048, 2048), (64, 64, 64), (128, 128, 128))
LAM = 0.1
STEPS = 10


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the CMake build directory (its octave/ holds the modules)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--dtype", choices=("double", "single"), default="double")
    args = parser.parse_args()
    module_dir = Path(args.build, "octave").resolve()
    octave = Octave(module_dir, 1) if (module_dir / "tvdenoise_mex.mex").exists() else None
    if octave is None:
        print(f"({module_dir} holds no built modules: Python only)\n")
    dtype = np.float32 if args.dtype == "single" else np.float64
    print(f"### The fixed cost of a call ({args.dtype}, one thread, the fastest of {args.repeats} interleaved runs)\n")
    print("set-up = a call with maxIter 0; iteration = (10 iterations - 0) / 10, tolerances 0; "
          "set-up / iteration, goal at most 1.\n")
    print("| shape | Python set-up (ms) | Python iteration (ms) | Python set-up / iteration | "
          "Octave set-up (ms) | Octave iteration (ms) | Octave set-up / iteration |")
    print("|---|---|---|---|---|---|---|")
    rng = np.random.default_rng(5)
    for shape in SHAPES:
        y = np.asfortranarray(0.5 + 0.1 * rng.standard_normal(shape)).astype(dtype, order="F")
        calls = [lambda: tvprox.denoise(y, LAM, max_iter=0, threads=1, channel_axis=None),
                 lambda: tvprox.denoise(y, LAM, max_iter=STEPS, tol=(0, 0), threads=1, channel_axis=None)]
        if octave is not None:
            with tempfile.TemporaryDirectory() as d:
                data = Path(d, "y.bin")
                data.write_bytes(np.ravel(y.astype(np.float64), order="F").tobytes())
                extents = " ".join(str(n) for n in shape)
                cast = "single" if args.dtype == "single" else "double"
                octave.run(f"fid = fopen('{data}', 'rb'); y = {cast}(reshape(fread(fid, Inf, 'double'), "
                           f"[{extents}])); fclose(fid); printf('= ok\\n');")
            for iterations, tol in ((0, ""), (STEPS, ", 'tol', [0 0]")):
                statement = (f"t = tic; x = tvdenoise(y, {LAM}, 'maxIter', {iterations}, 'threads', 1{tol}); "
                             f"printf('= %.9f\\n', toc(t));")
                calls.append(lambda s=statement: octave.run(s))
        best = [np.inf] * len(calls)
        for _ in range(args.repeats):
            for i, call in enumerate(calls):
                started = time.perf_counter()
                answer = call()
                seconds = float(answer) if isinstance(answer, str) else time.perf_counter() - started
                best[i] = min(best[i], seconds)
        row = [" x ".join(map(str, shape))]
        for at in range(0, len(best), 2):
            setup, step = best[at], (best[at + 1] - best[at]) / STEPS
            row += [f"{1e3 * setup:.2f}", f"{1e3 * step:.2f}", f"{setup / step:.2f}"]
        row += ["-"] * (7 - len(row))
        print("| " + " | ".join(row) + " |")
    if octave is not None:
        octave.close()
    noise_estimate_rows(rng, dtype, args.repeats)
    return 0


def noise_estimate_rows(rng, dtype, repeats):
    """The automatic weight's noise estimate (tvprox.estimate_sigma: patch
    sums, eigenvalues, reselections) in iterations of a solve of the same
    image, on the camera photograph (its 512^2 and 2048^2 as 4 x 4 blocks
    of it) with noise 0.05; both on the process's team (make bench: one
    thread). Goal at most 1."""
    from skimage import data
    camera = data.camera().astype(np.float64) / 255.0
    team = tvprox._core.max_threads()
    print(f"\n### The noise estimate of an automatic weight ({np.dtype(dtype).name}, the fastest of {repeats} "
          "interleaved runs)\n")
    print(f"team of {team}.\n")
    print("| shape | estimate (ms) | iteration (ms) | estimate / iteration |")
    print("|---|---|---|---|")
    for scale in (1, 4):
        clean = np.kron(camera, np.ones((scale, scale)))
        y = np.asfortranarray(clean + 0.05 * rng.standard_normal(clean.shape)).astype(dtype, order="F")
        calls = [lambda: tvprox.estimate_sigma(y),
                 lambda: tvprox.denoise(y, LAM, max_iter=0, threads=team, channel_axis=None),
                 lambda: tvprox.denoise(y, LAM, max_iter=STEPS, tol=(0, 0), threads=team, channel_axis=None)]
        best = [np.inf] * len(calls)
        for _ in range(repeats):
            for i, call in enumerate(calls):
                started = time.perf_counter()
                call()
                best[i] = min(best[i], time.perf_counter() - started)
        step = (best[2] - best[1]) / STEPS
        print(f"| {' x '.join(map(str, y.shape))} | {1e3 * best[0]:.2f} | {1e3 * step:.2f} | {best[0] / step:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
