"""The same solve through the two front-ends, side by side: tvprox.denoise in
this Python process, and in one Octave process kept open beside it the
module (planarprox on one thread, planarproxpar or volumeproxpar on more)
and tvdenoise. The runs are interleaved (Python, module, tvdenoise, Python,
...) so that the load of a shared machine falls on all of them alike, and
the fastest of each counts. Every run must give the same bits as the
others. Prints a markdown table of the times and their ratios to the module.

    build/python-venv/bin/python bench/python_octave.py --build build
    ... --shape 2048 2048 --threads 1 --iterations 20 --repeats 4

Each time is of the whole call as a user makes it (conversion of the input,
the output array, the solve), with rho given, so that neither front-end's
default rule is timed.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import tvprox


def phantom(shape, seed=1):
    """Piecewise-constant blocks plus Gaussian noise (sigma 0.1), float64 in Fortran order."""
    rng = np.random.default_rng(seed)
    grids = np.meshgrid(*[np.arange(n) / n for n in shape], indexing="ij")
    inside = np.ones(shape, dtype=bool)
    for g in grids:
        inside &= (g > 0.25) & (g < 0.75)
    y = np.where(inside, 0.8, 0.2) + 0.1 * rng.standard_normal(shape)
    return np.asfortranarray(y)


class Octave:
    """An octave-cli process that reads statements from a pipe and answers each
    request with one line."""

    def __init__(self, module_dir, threads):
        # The modules' team is the OpenMP default of the process, which the
        # runtime reads from the environment when it starts.
        self.process = subprocess.Popen(
            ["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, bufsize=1, env=dict(os.environ, OMP_NUM_THREADS=str(threads)))
        self.run(f"addpath('{module_dir}'); printf('= ready\\n');")

    def run(self, statements):
        """Runs the statements, which print their answer as a line starting
        with '= '; other lines (a module's own, such as volumeproxpar's
        dimensions) are passed over."""
        self.process.stdin.write(statements + " fflush(stdout);\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("octave-cli ended; see its messages above")
            if line.startswith("= "):
                return line[2:].strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def digest(x, count):
    return hashlib.sha256(np.concatenate([[float(count)], np.ravel(x, order="F")]).tobytes()).hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the CMake build directory (its octave/ holds the modules)")
    parser.add_argument("--shape", type=int, nargs="+", default=[2048, 2048])
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--iterations", type=int, default=20, help="iterations of every run (tolerances 0)")
    parser.add_argument("--repeats", type=int, default=4)
    parser.add_argument("--lam", type=float, default=0.1)
    parser.add_argument("--rho", type=float, default=2.0)
    args = parser.parse_args()

    module_dir = Path(args.build, "octave").resolve()
    if not (module_dir / "tvdenoise_mex.mex").exists():
        raise SystemExit(f"{module_dir} holds no built modules; build the project first")
    shape = tuple(args.shape)
    if len(shape) not in (2, 3):
        raise SystemExit("--shape takes two or three extents")
    module = ("planarprox" if args.threads == 1 else "planarproxpar") if len(shape) == 2 else "volumeproxpar"
    y = phantom(shape)
    threads = args.threads
    maxIter = args.iterations

    octave = Octave(module_dir, threads)
    with tempfile.TemporaryDirectory() as d:
        data = Path(d, "y.bin")
        data.write_bytes(np.ravel(y, order="F").tobytes())
        extents = " ".join(str(n) for n in shape)
        octave.run(f"fid = fopen('{data}', 'rb'); y = reshape(fread(fid, Inf, 'double'), [{extents}]); "
                   f"fclose(fid); printf('= ok\\n');")
    settings = f"{args.lam}, {args.rho}, {maxIter}, [0 0], 0"
    calls = {
        f"Octave {module}": f"t = tic; [x, n] = {module}(y, {settings}); s = toc(t);",
        "Octave tvdenoise": (f"t = tic; [x, info] = tvdenoise(y, {args.lam}, 'rho', {args.rho}, 'maxIter', "
                             f"{maxIter}, 'tol', [0 0], 'threads', {threads}); s = toc(t); n = info.iterations;"),
    }
    # The count as the module reports it, then the result, hashed in Octave.
    hashing = ("h = hash('sha256', char(typecast([double(n); x(:)], 'uint8')).'); "
               "printf('= %.9f %s\\n', s, h(1:16));")

    def python_run():
        start = time.perf_counter()
        x, info = tvprox.denoise(y, args.lam, rho=args.rho, max_iter=maxIter, tol=(0, 0), threads=threads,
                                 return_info=True)
        seconds = time.perf_counter() - start
        n = info.iterations - int(info.converged)  # the modules' count
        return seconds, digest(x, n)

    names = ["Python tvprox.denoise"] + list(calls)
    best = {name: float("inf") for name in names}
    hashes = {name: set() for name in names}
    for _ in range(args.repeats):
        for name in names:
            if name.startswith("Python"):
                seconds, h = python_run()
            else:
                seconds, h = octave.run(calls[name] + " " + hashing).split()
                seconds = float(seconds)
            best[name] = min(best[name], seconds)
            hashes[name].add(h)
    octave.close()

    base = best[f"Octave {module}"]
    print(f"{' x '.join(map(str, shape))}, {threads} thread(s), {maxIter} iterations, best of {args.repeats} "
          f"interleaved runs")
    print()
    print("| front-end | seconds | / module |")
    print("|---|---|---|")
    for name in names:
        print(f"| {name} | {best[name]:.3f} | {best[name] / base:.3f} |")
    # tvdenoise reports iterations run (count + converged); with tolerances 0
    # nothing converges, so every count is maxIter and the bits compare.
    distinct = set().union(*hashes.values())
    if len(distinct) != 1:
        print(f"\nresults differ between runs or front-ends: {hashes}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
