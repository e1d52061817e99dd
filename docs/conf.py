"""Sphinx configuration of the tvprox documentation site.

Built by `make docs` (scripts/build-docs.sh), which runs Sphinx on a copy of
this folder with TVPROX_SOURCE_DIR naming the project folder: the Octave and
MATLAB reference is generated here from the help texts of the .m files, the
Python API is read from the installed package's docstrings, and the gallery's
examples run while the site is built.
"""
import os
import re
from pathlib import Path

import tvprox

SOURCE = Path(os.environ.get("TVPROX_SOURCE_DIR", Path(__file__).resolve().parent.parent))
HERE = Path(__file__).resolve().parent

project = "tvprox"
author = "the tvprox authors"
copyright = "the tvprox authors, BSD 3-Clause licence"
release = (SOURCE / "VERSION").read_text().strip()
version = release
if tvprox.__version__ != release:
    raise RuntimeError(f"the installed package is tvprox {tvprox.__version__}, the source {release}: "
                       "reinstall it (scripts/python-env.sh)")

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "gallery_src/README.txt", "**.ipynb_checkpoints"]
myst_heading_anchors = 3
myst_enable_extensions = ["dollarmath"]

# numpydoc: the sections of the docstrings; no class-member tables (the
# members are documented on their own).
numpydoc_show_class_members = False
numpydoc_validation_checks = set()
autodoc_member_order = "bysource"

html_theme = "pydata_sphinx_theme"
html_title = f"tvprox {release}"
html_theme_options = {"show_prev_next": True, "navigation_depth": 3}
html_static_path = []

sphinx_gallery_conf = {
    "examples_dirs": "gallery_src",
    "gallery_dirs": "gallery",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
    "default_thumb_file": None,
    "min_reported_time": 1,
    "plot_gallery": "True",
}


# The Octave and MATLAB reference, from the help blocks of the .m files: the
# first block of comment lines, the same text `help NAME` prints.
OCTAVE_FUNCTIONS = [
    ("tvdenoise", "tvdenoise/tvdenoise.m"),
    ("planarprox", "planarprox/planarprox.m"),
    ("planarproxpar", "planarproxpar/planarproxpar.m"),
    ("volumeproxpar", "volumeproxpar/volumeproxpar.m"),
    ("build_modules", "build_modules.m"),
]


def help_text(path):
    """The help block of an .m file: its leading comment lines after an
    optional function line, the `%` and one space stripped."""
    lines = path.read_text().splitlines()
    start = 1 if lines and lines[0].startswith("function") else 0
    while start < len(lines) and not lines[start].startswith("%"):
        start += 1
    block = []
    for line in lines[start:]:
        if not line.startswith("%"):
            break
        block.append(re.sub(r"^% ?", "", line))
    if not block:
        raise RuntimeError(f"{path}: no help block")
    return "\n".join(block).rstrip() + "\n"


def write_octave_reference():
    out = HERE / "api" / "octave.md"
    parts = ["# Octave and MATLAB reference\n",
             "The help texts of the functions, as `help NAME` prints them in Octave or MATLAB "
             "(generated from the `.m` files when the site is built). `help tvprox` lists them.\n",
             "```text\n" + help_text(SOURCE / "Contents.m") + "```\n"]
    for name, file in OCTAVE_FUNCTIONS:
        parts.append(f"## {name}\n")
        parts.append(f"From `{file}`.\n")
        parts.append("```text\n" + help_text(SOURCE / file) + "```\n")
    out.write_text("\n".join(parts))


write_octave_reference()
