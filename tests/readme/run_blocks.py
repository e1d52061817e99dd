"""Runs the code blocks of README.md and of the documentation's pages
(docs/**/*.md) as a reader pastes them, so that neither can drift from what
the project does.

Every fenced block must name its language. Blocks of `octave`, `python` and
`sh` run, in the order of their file, each in a fresh process:
  octave  in octave-cli, in a scratch folder that looks like the project
          folder to the block (build/octave, build/dist and examples/ are
          links to the real ones); the built modules are on the path unless
          the block uses pkg, which installs into the scratch HOME
  python  the interpreter of the package's virtual environment, running the
          block saved as a script, in the scratch folder
  sh      bash -e in the project folder, with HOME the scratch home (so ~/
          is scratch too) and TVPROX_DIST_DIR the scratch build/dist (so
          make dist writes the package there, for the octave blocks that
          install it)
README.md's blocks run first, then the pages' in the order of their paths;
a block whose code already ran (a page repeating the README's) is not run
again. Also the pictures: every picture an example writes is named in the
README or a page, and every picture of docs/ that they show is one an
example writes; and the table of what each make target installs names the
packages that scripts/install-deps.sh --list gives for its profile.

Blocks whose info string also says `no-run` (they need root, a network, a
running cluster, MATLAB, or would rebuild the project's own folders), and
blocks of `text` or `matlab`, are shown only; the pages' MyST directives
(```{toctree}) are not code. A block fails on a non-zero
exit or an Octave error.

    python3 run_blocks.py --readme README.md [--pages docs] --source-dir DIR --module-dir DIR
        --python VENV_PYTHON [--octave octave-cli] [--work DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

RUN = ("octave", "python", "sh")
SHOWN = ("text", "matlab")
FENCE = re.compile(r"^```(.*)$")


def blocks(text):
    """(line, language, options, code) of every fenced block."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        info = m.group(1).split()
        start = i + 1
        i += 1
        while i < len(lines) and lines[i] != "```":
            i += 1
        if i == len(lines):
            raise SystemExit(f"line {start}: a code block is never closed")
        language = info[0] if info else ""
        found.append((start, language, info[1:], "\n".join(lines[start:i]) + "\n"))
        i += 1
    return found


def picture_faults(documents, source):
    """The pictures the examples write against those the README and the
    pages name; documents: (path, text) pairs."""
    written = set()
    for script in (source / "examples").iterdir():
        if script.suffix in (".m", ".py"):
            written |= set(re.findall(r"""['"]([\w-]+\.png)['"]""", script.read_text()))
    shown = set()
    named = set()
    for path, text in documents:
        for picture in re.findall(r"!\[[^\]]*\]\(([\w./-]+\.png)\)", text):
            shown.add((source / path).parent.joinpath(picture).resolve())
        named |= set(re.findall(r"(?:docs|build/demo|\.\.|\()/?([\w-]+\.png)", text))
    faults = [f"examples write {name}, which neither the README nor a page names" for name in sorted(written - named)]
    for picture in sorted(shown):
        where = picture.relative_to(source) if picture.is_relative_to(source) else picture
        if picture.name not in written:
            faults.append(f"{where} is shown, and no example writes it")
        elif not picture.exists():
            faults.append(f"{where} is shown, and is not there")
        elif picture.parent != source / "docs":
            faults.append(f"{where} is shown from outside docs/")
    if not written:
        faults.append("no example writes a picture")
    return faults


def install_faults(readme, source):
    """The table (README or a page) of what make demo/docs/test/bench install against
    scripts/install-deps.sh --list."""
    faults = []
    documented = {}
    for target, cell in re.findall(r"^\| `make (demo|docs|test|bench)` \| (.*) \|$", readme, re.M):
        names = set(re.findall(r"`([a-z0-9][a-z0-9.+-]*)`", cell)) - {"make demo"}
        if "all of the above" in cell:
            names |= set().union(*documented.values()) if documented else set()
        elif "all of `make demo`'s" in cell:
            names |= documented.get("demo", set())
        documented[target] = names
    for target in ("demo", "docs", "test", "bench"):
        listed = subprocess.run(["bash", str(source / "scripts" / "install-deps.sh"), "--list", target],
                                capture_output=True, text=True, check=True).stdout.split()
        # gnuplot-nox is asked for only where no gnuplot is installed.
        want, have = set(listed) - {"gnuplot-nox"}, documented.get(target, set()) - {"gnuplot-nox"}
        if want != have:
            faults.append(f"make {target}: the table names {sorted(have - want)} too many "
                          f"and {sorted(want - have)} too few")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--pages", help="a folder whose *.md files (and its subfolders') run too")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--module-dir", required=True)
    parser.add_argument("--python", required=True)
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--work")
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()

    source = Path(args.source_dir).resolve()
    work = Path(args.work or tempfile.mkdtemp(prefix="readme-"))
    if work.exists():
        shutil.rmtree(work)
    home = work / "home"
    project = work / "project"
    (project / "build").mkdir(parents=True)
    home.mkdir()
    (project / "build" / "octave").symlink_to(Path(args.module_dir).resolve())
    # What make dist writes from an sh block, the octave blocks install.
    (work / "dist").mkdir()
    (project / "build" / "dist").symlink_to(work / "dist")
    (project / "examples").symlink_to(source / "examples")
    env = dict(os.environ, HOME=str(home), TVPROX_DEMO_DIR=str(work / "demo"), TVPROX_DIST_DIR=str(work / "dist"))

    readme = Path(args.readme).resolve()
    files = [readme] + (sorted(Path(args.pages).resolve().rglob("*.md")) if args.pages else [])
    documents = [(f.relative_to(source) if f.is_relative_to(source) else f, f.read_text()) for f in files]
    failures = 0
    faults = picture_faults(documents, source) + install_faults("\n".join(t for _, t in documents), source)
    for fault in faults:
        print(f"FAILED pictures: {fault}")
        failures += 1
    counts = {language: 0 for language in RUN}
    shown = 0
    already = set()
    found = [(name, b) for name, text in documents for b in blocks(text)]
    for name, (line, language, options, code) in found:
        where = f"{name}:{line} ({language})"
        if language.startswith("{"):
            # A MyST directive of the site ({toctree}, {note}), not code.
            continue
        if language in RUN and "no-run" not in options and (language, code) in already:
            shown += 1
            continue
        already.add((language, code))
        if language not in RUN + SHOWN:
            print(f"FAILED {where}: a code block must name its language ({', '.join(RUN + SHOWN)})")
            failures += 1
            continue
        if language in SHOWN or "no-run" in options:
            shown += 1
            continue
        if language == "octave":
            script = work / f"block_{len(already)}.m"
            script.write_text(code)
            path = [] if re.search(r"^\s*pkg\b", code, re.M) else ["-p", str(Path(args.module_dir).resolve())]
            command = [args.octave, "--no-gui", "--norc", "--no-history", "--quiet"] + path + [str(script)]
            run = dict(args=command, cwd=project)
        elif language == "python":
            # Saved as a script and run as one, as a reader would (a
            # LocalCluster's worker processes import the script).
            script = work / f"block_{len(already)}.py"
            script.write_text(code)
            run = dict(args=[str(Path(args.python).absolute()), str(script)], cwd=project)
        else:
            run = dict(args=["bash", "-e", "-c", code], cwd=source)
        try:
            result = subprocess.run(**run, env=env, text=True, capture_output=True, timeout=args.timeout)
            status, output = result.returncode, result.stdout + result.stderr
        except subprocess.TimeoutExpired:
            status, output = "timeout", ""
        octave_error = language == "octave" and re.search(r"^error: (?!ignoring const execution_exception)",
                                                          output, re.M)
        if status != 0 or octave_error:
            print(f"FAILED {where}: exit {status}\n{code}--- output ---\n{output}")
            failures += 1
        else:
            counts[language] += 1
            print(f"ok {where}")
    ran = sum(counts.values())
    print(f"readme: {ran} blocks run ({', '.join(f'{v} {k}' for k, v in counts.items())}), "
          f"{shown} shown only, {failures} failed")
    if failures == 0:
        shutil.rmtree(work)
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
