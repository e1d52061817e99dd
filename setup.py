"""Build of the Python package tvprox: the extension tvprox._core, compiled
from the solver sources with the flags of numeric-flags.txt and OpenMP, and
the pure-Python package in python/tvprox. The metadata is in pyproject.toml.

    pip install .                                # where PyPI is reachable
    pip install --no-build-isolation --no-index .   # with Debian's setuptools and pybind11
"""
import os
import shlex
import sysconfig
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent

# Flags that let the compiler reorder or fuse floating-point operations; any
# of them changes results in the last bits.
REASSOCIATING = ("-ffast-math", "-Ofast", "-fassociative-math", "-funsafe-math-optimizations")


# The solver libraries of sources.txt that the extension is built from.
SOLVER_LIBRARIES = ("planarprox_solver", "planarproxpar_solver", "volumeproxpar_solver", "tvdenoise_frames")


def solver_sources():
    """The C++ sources compiled into the extension, relative to the project
    root: the files of the solver libraries in sources.txt (the kernel, the
    console sink and the three solvers with their stopping tests), the same
    units the modules compile, without the MEX gateways."""
    entries = {}
    for line in (ROOT / "sources.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line or ":" not in line:
            continue
        head, parts = line.split(":", 1)
        words = head.split()
        if len(words) >= 2 and words[0] in ("library", "group", "module"):
            entries[words[1]] = parts.split()

    def files_of(name, seen):
        for part in entries[name]:
            if part in entries:
                yield from files_of(part, seen)
            elif part not in seen:
                seen.add(part)
                yield part

    seen = set()
    return [f for lib in SOLVER_LIBRARIES for f in files_of(lib, seen)]


def numeric_flags():
    """The flags of numeric-flags.txt ('#' starts a comment), refusing a list
    without -ffp-contract=off and any reassociating flag, there or in the
    flags the compiler inherits from the environment and from Python's build."""
    text = (ROOT / "numeric-flags.txt").read_text()
    flags = shlex.split(" ".join(line.split("#", 1)[0] for line in text.splitlines()))
    if "-ffp-contract=off" not in flags:
        raise SystemExit("numeric-flags.txt must contain -ffp-contract=off")
    inherited = [os.environ.get(v, "") for v in ("CFLAGS", "CXXFLAGS", "CPPFLAGS")]
    inherited += [sysconfig.get_config_var(v) or "" for v in ("CFLAGS", "CCSHARED")]
    for flag in flags + shlex.split(" ".join(inherited)):
        if flag in REASSOCIATING:
            raise SystemExit(f"refusing a flag that reassociates floating point: {flag}")
    return flags


VERSION = (ROOT / "VERSION").read_text().strip()

# The units compile side by side; TVPROX_BUILD_JOBS sets how many at once.
ParallelCompile("TVPROX_BUILD_JOBS", default=min(8, os.cpu_count() or 1)).install()

core = Pybind11Extension(
    "tvprox._core",
    sources=solver_sources() + ["python/src/tvprox_core.cpp"],
    include_dirs=["."],
    cxx_std=17,
    # After Python's own flags, so that these take precedence. Python builds
    # extensions with -fwrapv, which makes signed overflow defined and so
    # keeps GCC from widening the solvers' 32-bit indices in their loops:
    # about 8 % of a 1024^2 solve on one thread. Nothing here relies on
    # wrapping, so it is turned off again.
    extra_compile_args=numeric_flags() + ["-fno-wrapv", "-fopenmp"],
    extra_link_args=["-fopenmp"],
    define_macros=[("TVPROX_VERSION", f'"{VERSION}"')],
)

setup(
    version=VERSION,
    packages=["tvprox"],
    package_dir={"": "python"},
    ext_modules=[core],
    cmdclass={"build_ext": build_ext},
    # Beside, not inside, the CMake build's files in build/.
    options={"build": {"build_base": "build/python-build"}},
)
