"""Build of the Python package tvprox: the extension tvprox._core, compiled
from the solver sources with the flags of numeric-flags.txt and OpenMP, and
the pure-Python package in python/tvprox. The metadata is in pyproject.toml.

    pip install .                                # where PyPI is reachable
    pip install --no-build-isolation --no-index .   # with Debian's setuptools and pybind11
"""
import os
import re
import shlex
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent

# The flags that let the compiler reorder, fuse or approximate floating-point
# operations: any of them changes results in the last bits. The same list as
# cmake/tvproxLists.cmake and build_modules.m (the test build_lists holds
# all three to it).
REFUSED_FLAGS = ("-ffast-math", "-Ofast", "-fassociative-math", "-funsafe-math-optimizations",
                 "-freciprocal-math", "-ffp-contract=fast", "-ffp-contract=on")

NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
SOURCE = re.compile(r".*\.(cpp|cc|c)\Z")


def fail(message):
    raise SystemExit(f"setup.py: {message}")


def read_sources(root=ROOT):
    """sources.txt read by the rule in its header, as CMake and
    build_modules.m read it: a dict with "modules" and "extensions", each a
    list of (name, openmp, files) in file order, and "mfiles". Any malformed
    line is an error naming it."""
    defined = {}  # library or group -> (files, openmp)
    taken = set()
    out = {"modules": [], "extensions": [], "mfiles": []}
    text = (root / "sources.txt").read_text()
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"sources.txt:{number}"
        if ":" not in line:
            fail(f'{where}: expected "<kind> <name>: <part> ..."')
        head_text, parts_text = line.split(":", 1)
        head, parts = head_text.split(), parts_text.split()
        kind = head[0] if head else ""
        if kind == "mfiles":
            if len(head) > 1:
                fail(f"{where}: mfiles takes no name")
            if not parts:
                fail(f"{where}: mfiles lists no file")
            for part in parts:
                if not part.endswith(".m"):
                    fail(f"{where}: {part} is not a .m file")
                if not (root / part).exists():
                    fail(f"{where}: no file {part}")
            out["mfiles"] += parts
            continue
        if kind not in ("library", "group", "module", "extension"):
            fail(f'{where}: unknown kind "{kind}" (library, group, module, extension or mfiles)')
        name = head[1] if len(head) > 1 else ""
        if not NAME.match(name):
            fail(f"{where}: {kind} needs a name of letters, digits and _")
        if name in taken:
            fail(f"{where}: {name} is defined twice")
        taken.add(name)
        openmp = False
        for option in head[2:]:
            if option != "openmp":
                fail(f'{where}: unknown option "{option}" (openmp)')
            openmp = True
        if not parts:
            fail(f"{where}: {kind} {name} lists no part")
        files, own = [], []
        for part in parts:
            if part in defined:
                part_files, part_openmp, part_kind = defined[part]
                files += part_files
                openmp = openmp or part_openmp
                if part_kind != "library":
                    own += part_files
            elif SOURCE.match(part):
                if not (root / part).exists():
                    fail(f"{where}: no file {part}")
                files.append(part)
                own.append(part)
            else:
                fail(f"{where}: {part} is neither a source file nor a name defined above")
        files = list(dict.fromkeys(files))
        own = list(dict.fromkeys(own))
        if kind == "module":
            if not own:
                fail(f"{where}: module {name} has no source file of its own (its gateway)")
            help_file = str(Path(own[-1]).parent / f"{name}.m")
            if not (root / help_file).exists():
                fail(f"{where}: module {name} has no help file {help_file}")
            out["modules"].append((name, openmp, files))
        elif kind == "extension":
            out["extensions"].append((name, openmp, files))
        else:
            defined[name] = (files, openmp, kind)
    if not out["modules"]:
        fail("sources.txt lists no module")
    return out


def numeric_flags(root=ROOT):
    """The flags of numeric-flags.txt (text after # is a comment, every other
    word a flag beginning with -), refusing a list without -ffp-contract=off
    and any flag of REFUSED_FLAGS, there or in the flags the compiler
    inherits from the environment and from Python's build."""
    text = (root / "numeric-flags.txt").read_text()
    flags = shlex.split(" ".join(line.split("#", 1)[0] for line in text.splitlines()))
    for flag in flags:
        if not flag.startswith("-"):
            fail(f'numeric-flags.txt: "{flag}" is not a flag (flags begin with -)')
    if "-ffp-contract=off" not in flags:
        fail("numeric-flags.txt must contain -ffp-contract=off")
    inherited = [os.environ.get(v, "") for v in ("CFLAGS", "CXXFLAGS", "CPPFLAGS")]
    inherited += [sysconfig.get_config_var(v) or "" for v in ("CFLAGS", "CCSHARED")]
    for flag in flags + shlex.split(" ".join(inherited)):
        if flag in REFUSED_FLAGS:
            fail(f"refusing a flag that reassociates floating point: {flag}")
    return flags


def print_lists(root=ROOT):
    """What this reader made of the lists, in the form every reader prints
    for the test build_lists."""
    lists = read_sources(root)
    flags = numeric_flags(root)
    for kind in ("modules", "extensions"):
        for name, openmp, files in lists[kind]:
            print(f"{kind[:-1]} {name}{' openmp' if openmp else ''}: {' '.join(files)}")
    print(f"mfiles: {' '.join(lists['mfiles'])}")
    print(f"flags: {' '.join(flags)}")


def extensions():
    """The extensions of sources.txt, compiled with the flags of
    numeric-flags.txt (after Python's own, so that these take precedence)."""
    from pybind11.setup_helpers import Pybind11Extension

    # Python builds extensions with -fwrapv, which makes signed overflow
    # defined and so keeps GCC from widening the solvers' 32-bit indices in
    # their loops: about 8 % of a 1024^2 solve on one thread
    # (bench/python_octave.py). Nothing here relies on wrapping.
    flags = numeric_flags() + ["-fno-wrapv"]
    built = []
    for name, openmp, files in read_sources()["extensions"]:
        omp = ["-fopenmp"] if openmp else []
        built.append(Pybind11Extension(
            f"tvprox.{name}",
            sources=files,
            include_dirs=["."],
            cxx_std=17,
            extra_compile_args=flags + omp,
            extra_link_args=omp,
            define_macros=[("TVPROX_VERSION", f'"{VERSION}"')],
        ))
    return built


VERSION = (ROOT / "VERSION").read_text().strip()

def build():
    from pybind11.setup_helpers import ParallelCompile, build_ext
    from setuptools import setup

    # The units compile side by side; TVPROX_BUILD_JOBS sets how many at once.
    ParallelCompile("TVPROX_BUILD_JOBS", default=min(8, os.cpu_count() or 1)).install()
    setup(
        version=VERSION,
        packages=["tvprox"],
        package_dir={"": "python"},
        ext_modules=extensions(),
        cmdclass={"build_ext": build_ext},
        # Beside, not inside, the CMake build's files in build/.
        options={"build": {"build_base": "build/python-build"}},
    )


if sys.argv[1:] == ["--lists"]:
    # python3 setup.py --lists: what this reader made of sources.txt and
    # numeric-flags.txt, building nothing.
    print_lists()
else:
    build()
