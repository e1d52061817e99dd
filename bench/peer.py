"""The default call against a peer, side by side: tvprox.denoise against
scikit-image's denoise_tv_chambolle (run as a black box) on 512 x 512 grey
photographs with white Gaussian noise of sigma 0.05, 0.1 and 0.2, one
thread. Prints markdown tables of the ratios the targets name:

- the default calls, tvprox.denoise(y) and denoise_tv_chambolle(y): time
  ratio and PSNR;
- a given weight at each method's best weight (the best of a grid, each
  method's own), tvprox.denoise(y, lam) with the default stopping against
  denoise_tv_chambolle(y, weight=w): time ratio and PSNR;
- an 8-bit image and the same image in [0, 1]: the count of each and the
  largest difference of the results (the 8-bit one divided by 255);
- float32 against float64: time ratios and the chosen weight;
- the fixed cost of a call (max_iter 0) against one iteration;
- the targets: the default call within 3 times the peer's default at no
  less than the peer's best hand-tuned PSNR minus 0.1 dB, a given weight
  within 1.5 times the peer at each method's best weight at equal or better
  PSNR, and the automatic weight's search within 2 plain solves (the default
  call's time less that of its final solve, over the final solve's);
- with --large-team-only, and nothing else: 2048 x 2048 with the default
  team, tvprox.denoise(y) against denoise_tv_chambolle(y), run without
  OMP_NUM_THREADS=1 (make bench runs it on its own line); indicative on a
  shared machine.

Every time is the fastest of --repeats runs, the two methods interleaved
(ours, the peer's, ours, ...) so that a shared machine's load falls on both
alike.

    OMP_NUM_THREADS=1 build/python-venv/bin/python bench/peer.py [--repeats 3] [--quick]
"""
import argparse
import time

import numpy as np

import tvprox

SIGMAS = (0.05, 0.1, 0.2)
SCENES = ("camera", "astronaut", "moon")


def scene(name):
    import skimage.color
    import skimage.data as data

    a = getattr(data, name)()
    if a.ndim == 3:
        a = skimage.color.rgb2gray(a[..., :3])
    a = np.asarray(a, dtype=np.float64)
    return a / 255.0 if a.max() > 1.5 else a


def psnr(x, clean):
    return float(10 * np.log10(1.0 / np.mean((x - clean) ** 2)))


def fastest(calls, repeats):
    """The fastest time of each call, the calls interleaved; and each call's last result."""
    best = [np.inf] * len(calls)
    results = [None] * len(calls)
    for _ in range(repeats):
        for i, call in enumerate(calls):
            started = time.perf_counter()
            results[i] = call()
            best[i] = min(best[i], time.perf_counter() - started)
    return best, results


def main():
    from skimage.restoration import denoise_tv_chambolle as peer

    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="one scene")
    parser.add_argument("--large-team-only", action="store_true",
                        help="only 2048 x 2048 with the default team")
    args = parser.parse_args()
    if args.large_team_only:
        large_with_default_team(peer, args.repeats)
        return
    scenes = SCENES[:1] if args.quick else SCENES
    cases = []
    for i, name in enumerate(scenes):
        clean = scene(name)
        for j, sigma in enumerate(SIGMAS):
            rng = np.random.default_rng(4200 + 10 * i + j)
            cases.append((name, sigma, clean, np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape))))

    print("### The default calls\n")
    print("One thread; time: the fastest of the runs, interleaved. ratio = tvprox.denoise(y) / "
          "denoise_tv_chambolle(y).\n")
    print("| scene | sigma | tvprox time (s) | peer time (s) | time ratio | tvprox PSNR | peer PSNR | "
          "tvprox iterations | search / final solve |")
    print("|---|---|---|---|---|---|---|---|---|")
    defaults = {}
    targets = []
    for name, sigma, clean, y in cases:
        x, info = tvprox.denoise(y, threads=1, return_info=True)
        lam = float(info.lam[0])
        geometry = np.sqrt(y.size) / max(y.shape)
        # The final solve alone: the pass the default call stopped at, with
        # its tolerance given.
        final = {}
        for share in (2.0 ** -5, 2.0 ** -12):
            _, fi = tvprox.denoise(y, lam, tol=(share * lam * geometry, 0.0), threads=1, return_info=True)
            final[share] = fi.iterations
        share = 2.0 ** -5 if final[2.0 ** -5] == info.iterations else 2.0 ** -12
        (t_ours, t_peer, t_final), (ours, theirs, _) = fastest(
            [lambda: tvprox.denoise(y, threads=1, return_info=True), lambda: peer(y),
             lambda: tvprox.denoise(y, lam, tol=(share * lam * geometry, 0.0), threads=1)], args.repeats)
        x, info = ours
        defaults[(name, sigma)] = psnr(x, clean)
        targets.append({"case": (name, sigma), "default": t_ours / t_peer, "search": (t_ours - t_final) / t_final})
        print(f"| {name} | {sigma:g} | {t_ours:.3f} | {t_peer:.3f} | {t_ours / t_peer:.1f} | {psnr(x, clean):.2f} | "
              f"{psnr(theirs, clean):.2f} | {info.iterations} | {(t_ours - t_final) / t_final:.2f} |")

    print("\n### A given weight, each method at its best\n")
    print("The best weight of each method from its own grid: lam = 2^(k/4) sigma (k = -8 .. 4) for tvprox "
          "(default stopping), weight = 2^(k/4) / 100 (k = 0 .. 26) for the peer (its default stopping). "
          "ratio = tvprox.denoise(y, lam) / denoise_tv_chambolle(y, weight=w); 'auto' the default call's PSNR "
          "minus the peer's best.\n")
    print("| scene | sigma | tvprox lam/sigma | peer weight | time ratio | tvprox PSNR | peer PSNR | "
          "auto minus peer's best (dB) |")
    print("|---|---|---|---|---|---|---|---|")
    for name, sigma, clean, y in cases:
        ours = [(psnr(tvprox.denoise(y, 2 ** (k / 4) * sigma, threads=1), clean), 2 ** (k / 4))
                for k in range(-8, 5)]
        theirs = [(psnr(peer(y, weight=2 ** (k / 4) / 100), clean), 2 ** (k / 4) / 100) for k in range(0, 27)]
        p_ours, r = max(ours)
        p_peer, w = max(theirs)
        (t_ours, t_peer), _ = fastest([lambda: tvprox.denoise(y, r * sigma, threads=1), lambda: peer(y, weight=w)],
                                      args.repeats)
        print(f"| {name} | {sigma:g} | {r:.2f} | {w:.3f} | {t_ours / t_peer:.2f} | {p_ours:.2f} | {p_peer:.2f} | "
              f"{defaults[(name, sigma)] - p_peer:+.2f} |")
        t = [t for t in targets if t["case"] == (name, sigma)][0]
        t.update(given=t_ours / t_peer, given_psnr=p_ours - p_peer, auto_psnr=defaults[(name, sigma)] - p_peer)

    print("\n### The targets\n")
    print("Each target's ratio over the cases above (median, range) and the cases that meet it.\n")
    print("| target | median | range | cases met |")
    print("|---|---|---|---|")
    for label, key, bound, below in (
            ("default call: time / peer's default (at most 3)", "default", 3.0, True),
            ("default call: PSNR minus peer's best weight (at least -0.1 dB)", "auto_psnr", -0.1, False),
            ("given weight at each one's best: time / peer's (at most 1.5)", "given", 1.5, True),
            ("given weight at each one's best: PSNR difference (at least 0 dB)", "given_psnr", 0.0, False),
            ("automatic weight's search / final solve (at most 2)", "search", 2.0, True)):
        v = [t[key] for t in targets]
        met = sum(1 for x in v if (x <= bound if below else x >= bound))
        print(f"| {label} | {np.median(v):.2f} | {min(v):.2f} to {max(v):.2f} | {met} of {len(v)} |")

    print("\n### An 8-bit image and the same image in [0, 1]\n")
    print("The noisy image rounded to 8 bits, and that divided by 255: the counts and the largest difference "
          "of the results (the 8-bit one divided by 255), for the automatic weight and for lam = sigma "
          "(255 sigma for the 8-bit image).\n")
    print("| scene | sigma | call | count, 8-bit | count, [0, 1] | largest difference |")
    print("|---|---|---|---|---|---|")
    for name, sigma, clean, y in cases:
        y8 = np.clip(np.round(255 * y), 0, 255).astype(np.uint8)
        y01 = y8 / 255.0
        for label, a8, a01 in (("auto", {}, {}), ("lam = sigma", {"lam": 255 * sigma}, {"lam": sigma})):
            # The 8-bit data in their own units (preserve_range), not mapped to [0, 1].
            x8, i8 = tvprox.denoise(y8, threads=1, preserve_range=True, return_info=True, **a8)
            x01, i01 = tvprox.denoise(y01, threads=1, return_info=True, **a01)
            n8, n01 = i8.iterations, i01.iterations
            scale = 255.0 if np.max(x8) > 1.5 else 1.0
            print(f"| {name} | {sigma:g} | {label} | {n8} | {n01} | {np.max(np.abs(x8 / scale - x01)):.2e} |")

    print("\n### Single precision\n")
    print("float32 data against the same values in float64: time ratios (float32 / float64) of the default "
          "call and of a given weight (lam = sigma), and the chosen weights' ratio (the search runs in float32 "
          "too, SURE's sums in double).\n")
    print("| scene | sigma | default call: time ratio | lam = sigma: time ratio | chosen weight ratio |")
    print("|---|---|---|---|---|")
    for name, sigma, clean, y in cases:
        y32 = y.astype(np.float32)
        y64 = np.asfortranarray(y32.astype(np.float64))
        (t32, t64, f32, f64), (r32, r64, _, _) = fastest(
            [lambda: tvprox.denoise(y32, threads=1, return_info=True),
             lambda: tvprox.denoise(y64, threads=1, return_info=True),
             lambda: tvprox.denoise(y32, sigma, threads=1), lambda: tvprox.denoise(y64, sigma, threads=1)],
            args.repeats)
        print(f"| {name} | {sigma:g} | {t32 / t64:.2f} | {f32 / f64:.2f} | {r32[1].lam[0] / r64[1].lam[0]:.6f} |")

    print("\n### The fixed cost of a call\n")
    print("tvprox.denoise(y, 0.1) with max_iter 0 (the call's set-up: checks, the rho rule's sample, "
          "allocation, the initial passes, the Python boundary) against one iteration's time, (time at 10 "
          "iterations - time at 0) / 10, tol (0, 0); one thread.\n")
    print("| shape | set-up (s) | one iteration (s) | set-up / iteration |")
    print("|---|---|---|---|")
    rng = np.random.default_rng(5)
    for shape in ((512, 512), (2048, 2048), (64, 64, 64), (128, 128, 128)):
        y = np.asfortranarray(0.5 + 0.1 * rng.standard_normal(shape))
        (t0, t10), _ = fastest([lambda: tvprox.denoise(y, 0.1, max_iter=0, threads=1, channel_axis=None),
                                lambda: tvprox.denoise(y, 0.1, max_iter=10, tol=(0, 0), threads=1,
                                                       channel_axis=None)], args.repeats)
        step = (t10 - t0) / 10
        print(f"| {' x '.join(map(str, shape))} | {t0:.4f} | {step:.4f} | {t0 / step:.2f} |")


def large_with_default_team(peer, repeats):
    """2048 x 2048 grey photographs (astronaut and camera, 512 x 512, taken
    up four times by cubic interpolation) at sigma 0.05, 0.1 and 0.2:
    tvprox.denoise(y) on its default team against denoise_tv_chambolle(y)."""
    import skimage.transform

    print("\n### 2048 x 2048 with the default team\n")
    print("tvprox.denoise(y) on its default team (from 2^18 elements the processors the process may use that "
          "nothing else runs on; 'threads' the team it took) against denoise_tv_chambolle(y); ratio = tvprox / "
          "peer. Indicative on a shared machine.\n")
    print("| scene | sigma | tvprox time (s) | peer time (s) | time ratio | tvprox PSNR | peer PSNR | threads |")
    print("|---|---|---|---|---|---|---|---|")
    for i, name in enumerate(("astronaut", "camera")):
        clean = np.clip(skimage.transform.resize(scene(name), (2048, 2048), order=3), 0, 1)
        for j, sigma in enumerate(SIGMAS):
            rng = np.random.default_rng(4300 + 10 * i + j)
            y = np.asfortranarray(clean + sigma * rng.standard_normal(clean.shape))
            (t_ours, t_peer), (ours, theirs) = fastest([lambda: tvprox.denoise(y, return_info=True),
                                                        lambda: peer(y)], repeats)
            x, info = ours
            print(f"| {name} | {sigma:g} | {t_ours:.3f} | {t_peer:.3f} | {t_ours / t_peer:.2f} | "
                  f"{psnr(x, clean):.2f} | {psnr(theirs, clean):.2f} | {info.threads} |")


if __name__ == "__main__":
    main()
