"""The isotropic and colour models measured against scikit-image's
denoise_tv_chambolle (run as a black box, the same model) on its bundled
photographs, with noise draws of this script's own:

  model     ours and the peer at the same weight, both run long: the same
            minimiser (so the weights compare one to one);
  psnr      PSNR at each method's best weight of a grid (lambda / sigma =
            2^(k/4)), ours stopped at a certified gap of 1e-4, the peer at its
            defaults;
  time      time to a relative objective gap of 1e-4 on one thread (ours:
            its certified stop; the peer: the fewest iterations whose result
            meets the gap against our optimum, found by bisection), the
            fastest of interleaved runs;
  auto      the automatic weight with the isotropic model against its best
            grid weight, on photographs held out of every tuning;
  colour    colour TV against per-channel TV (ours and the peer's) on the
            colour photographs: PSNR at the best weights and the one-channel
            speckle rate (pixels whose error in one channel exceeds the mean
            of the channels' errors by more than 0.10);
  speckle   for the two photographs where colour TV's speckle rate is above
            the peer's: the noise estimate of each channel, the rate over
            the weight grid, the automatic weight's, and the channel of each
            dot at the best weight (one draw each).

    python studies/isotropic_study.py [--quick]   (prints markdown tables)
    python studies/isotropic_study.py --time      (the time table only: make bench)
    python studies/isotropic_study.py --colour [--draws N]   (the colour table only)
    python studies/isotropic_study.py --speckle   (the speckle details only)

Run in the package's environment (build/python-venv); it needs Debian's
python3-skimage (scripts/install-deps.sh bench installs it).
"""
import argparse
import time

import numpy as np
from skimage import color, data
from skimage.restoration import denoise_tv_chambolle

import tvprox

GRID = [2.0 ** (k / 4) for k in range(-6, 5)]  # lambda / sigma, 0.35 to 2
GREY = ["camera", "coins", "moon", "brick", "text"]
HELD_OUT = {"hubble": lambda: color.rgb2gray(data.hubble_deep_field())[:512, :512],
            "retina": lambda: color.rgb2gray(data.retina())[400:912, 400:912],
            "clock": lambda: data.clock() / 255.0,
            "rocket": lambda: color.rgb2gray(data.rocket()),
            "immunohistochemistry": lambda: color.rgb2gray(data.immunohistochemistry())}
COLOUR = {name: (lambda n=name: getattr(data, n)() / 255.0) for name in ["chelsea", "astronaut", "coffee"]}
# Colour photographs no choice of the colour model looked at.
COLOUR_HELD_OUT = {"rocket": lambda: data.rocket() / 255.0,
                   "immunohistochemistry": lambda: data.immunohistochemistry() / 255.0,
                   "hubble": lambda: data.hubble_deep_field()[:512, :512] / 255.0,
                   "retina": lambda: data.retina()[400:912, 400:912] / 255.0}


def grey(name):
    im = getattr(data, name)()
    return color.rgb2gray(im) if im.ndim == 3 else im / 255.0


def noisy(x, sigma, seed):
    return x + sigma * np.random.default_rng(seed).standard_normal(x.shape)


def psnr(x, ref):
    return 10 * np.log10(1.0 / np.mean((x - ref) ** 2))


def objective(x, y, lam):
    """0.5 |x - y|^2 + lam sum |grad x|_2, forward differences, Neumann; the
    norm over the axes and the channels (last axis) of a colour image."""
    d0 = np.zeros_like(x)
    d1 = np.zeros_like(x)
    d0[:-1] = x[1:] - x[:-1]
    d1[:, :-1] = x[:, 1:] - x[:, :-1]
    g2 = d0 ** 2 + d1 ** 2
    if x.ndim == 3:
        g2 = g2.sum(axis=2)
    return 0.5 * np.sum((x - y) ** 2) + lam * np.sum(np.sqrt(g2))


def ours(y, lam, **kw):
    return tvprox.denoise(y, lam, tv="isotropic", threads=1, **kw)


def peer(y, lam, **kw):
    return denoise_tv_chambolle(y, weight=lam, **kw)


def model_check():
    y = noisy(grey("camera")[128:256, 128:256], 0.1, 1)
    a = ours(y, 0.1, tol=(0, 1e-10), max_iter=20000)
    b = peer(y, 0.1, eps=1e-12, max_num_iter=20000)
    print("\n## Model\n")
    print("camera 128^2, sigma 0.1, lambda 0.1, both run long: max |ours - peer| = %.2e, objectives %.8f / %.8f\n"
          % (np.max(np.abs(a - b)), objective(a, y, 0.1), objective(b, y, 0.1)))


def best(fn, y, clean, sigma):
    scores = [(psnr(fn(y, f * sigma), clean), f) for f in GRID]
    return max(scores)


def psnr_table(names, sigma):
    print("\n## PSNR at each method's best weight (sigma %.2f)\n" % sigma)
    print("| image | ours (isotropic) dB | peer dB | ours - peer | ours anisotropic dB |")
    print("|---|---|---|---|---|")
    diffs = []
    for k, name in enumerate(names):
        clean = grey(name)
        y = noisy(clean, sigma, 100 + k)
        o, p = best(ours, y, clean, sigma), best(peer, y, clean, sigma)
        a = best(lambda v, l: tvprox.denoise(v, l, threads=1), y, clean, sigma)
        diffs.append(o[0] - p[0])
        print("| %s | %.2f | %.2f | %+.3f | %.2f |" % (name, o[0], p[0], o[0] - p[0], a[0]))
    print("\nmedian ours - peer: %+.3f dB, worst %+.3f dB\n" % (np.median(diffs), min(diffs)))


def timed(fn, reps=3):
    t = []
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t.append(time.perf_counter() - t0)
    return min(t)


def time_table(names, sigma):
    print("\n## Time to a relative gap of 1e-4, one thread (sigma %.2f, lambda = 0.7 sigma)\n" % sigma)
    print("| image | ours ms (iterations) | peer ms (iterations) | ours / peer |")
    print("|---|---|---|---|")
    for k, name in enumerate(names):
        clean = grey(name)
        y = noisy(clean, sigma, 200 + k)
        lam = 0.7 * sigma
        x_star = ours(y, lam, tol=(0, 1e-9), max_iter=100000)
        p_star = objective(x_star, y, lam)

        def gap(x):
            return (objective(x, y, lam) - p_star) / p_star

        lo, hi = 1, 16
        while gap(peer(y, lam, eps=1e-14, max_num_iter=hi)) > 1e-4 and hi < 20000:
            lo, hi = hi, 2 * hi
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if gap(peer(y, lam, eps=1e-14, max_num_iter=mid)) > 1e-4:
                lo = mid
            else:
                hi = mid
        info = tvprox.denoise(y, lam, tv="isotropic", threads=1, return_info=True)[1]
        to, tp = [], []
        for _ in range(3):  # interleaved
            to.append(timed(lambda: ours(y, lam), 1))
            tp.append(timed(lambda: peer(y, lam, eps=1e-14, max_num_iter=hi), 1))
        print("| %s | %.1f (%d) | %.1f (%d) | %.3f |" % (name, 1e3 * min(to), info.iterations + 1, 1e3 * min(tp), hi,
                                                      min(to) / min(tp)))


def auto_table(sigmas):
    print("\n## The automatic weight, isotropic model, held-out photographs\n")
    print("| image | sigma | best grid dB | automatic dB | loss dB |")
    print("|---|---|---|---|---|")
    losses = []
    for k, (name, load) in enumerate(HELD_OUT.items()):
        clean = load()
        for s in sigmas:
            y = noisy(clean, s, 300 + k)
            b = best(ours, y, clean, s)
            a = psnr(tvprox.denoise(y, None, tv="isotropic", threads=1), clean)
            losses.append(b[0] - a)
            print("| %s | %.2f | %.2f | %.2f | %.2f |" % (name, s, b[0], a, b[0] - a))
    print("\nmedian loss %.2f dB, worst %.2f dB\n" % (np.median(losses), max(losses)))


def speckle(x, clean):
    e = np.abs(x - clean)
    return 100.0 * np.mean(np.any(e - e.mean(axis=2, keepdims=True) > 0.10, axis=2))


def colour_table(sigma, draws):
    """Means over `draws` noise draws per image. The peer's per-channel result
    stops at its default tolerance; ours per channel is the same model run to
    its certified gap (the peer's minimiser), so the two speckle columns per
    channel tell the model from the peer's stopping point; colour at a gap of
    1e-6 (at its best weight) tells whether our stop matters."""
    print("\n## Colour TV against per-channel TV (sigma %.2f, best weights, means of %d draws)\n" % (sigma, draws))
    print("| image | colour dB | per-channel isotropic dB | peer per-channel dB | colour speckle % "
          "| colour, gap 1e-6, speckle % | per-channel isotropic speckle % | peer speckle % | draws colour <= peer |")
    print("|---|---|---|---|---|---|---|---|---|")
    col = lambda v, l, **kw: tvprox.denoise(v, l, tv="colour", channel_axis=-1, threads=1, **kw)
    per = lambda v, l: tvprox.denoise(v, l, tv="isotropic", channel_axis=-1, threads=1)
    pee = lambda v, l: denoise_tv_chambolle(v, weight=l, channel_axis=-1)
    for k, (name, load) in enumerate(list(COLOUR.items()) + list(COLOUR_HELD_OUT.items())):
        clean = load()
        rows = []
        for d in range(draws):
            y = noisy(clean, sigma, 400 + k + 10 * d)
            c, p, q = best(col, y, clean, sigma), best(per, y, clean, sigma), best(pee, y, clean, sigma)
            tight = col(y, c[1] * sigma, tol=(0, 1e-6), max_iter=100000)
            rows.append((c[0], p[0], q[0], speckle(col(y, c[1] * sigma), clean), speckle(tight, clean),
                         speckle(per(y, p[1] * sigma), clean), speckle(pee(y, q[1] * sigma), clean)))
        m = np.mean(rows, axis=0)
        wins = sum(r[3] <= r[6] for r in rows)
        label = name + (" (held out)" if name in COLOUR_HELD_OUT else "")
        print("| %s | %.2f | %.2f | %.2f | %.4f | %.4f | %.4f | %.4f | %d of %d |" % ((label,) + tuple(m) + (wins, draws)))


def speckle_details(sigma):
    """The first draw of the colour table's chelsea and immunohistochemistry."""
    print("\n## Colour TV's speckle in detail (sigma %.2f, first draw)\n" % sigma)
    col = lambda v, l, **kw: tvprox.denoise(v, l, tv="colour", channel_axis=-1, threads=1, **kw)
    names = list(COLOUR) + list(COLOUR_HELD_OUT)
    loads = {**COLOUR, **COLOUR_HELD_OUT}
    for name in ("chelsea", "immunohistochemistry"):
        clean = loads[name]()
        y = noisy(clean, sigma, 400 + names.index(name))
        rows = [(f, psnr(col(y, f * sigma), clean), speckle(col(y, f * sigma), clean)) for f in GRID]
        f, db, rate = max(rows, key=lambda r: r[1])
        xa, info = tvprox.denoise(y, None, tv="colour", channel_axis=-1, threads=1, return_info=True)
        e = np.abs(col(y, f * sigma) - clean)
        excess = e - e.mean(axis=2, keepdims=True)
        dots = np.any(excess > 0.10, axis=2)
        by_channel = np.bincount(np.argmax(excess, axis=2)[dots], minlength=3)
        print("- %s: noise estimates per channel %s; grid (lambda / sigma: dB, speckle %%) %s; best %.2f; "
              "automatic lambda / sigma %.2f: %.2f dB, speckle %.4f %%; dots at the best weight by channel %s"
              % (name, np.round(tvprox.estimate_sigma(y, channel_axis=-1), 4),
                 ", ".join("%.2f: %.2f, %.4f" % r for r in rows), f, info.lam[0] / sigma, psnr(xa, clean),
                 speckle(xa, clean), by_channel.tolist()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--colour", action="store_true", help="only the colour table")
    ap.add_argument("--draws", type=int, default=3, help="noise draws per image in the colour table")
    ap.add_argument("--speckle", action="store_true", help="only the speckle details")
    ap.add_argument("--time", action="store_true",
                    help="only the time table against the peer, on three photographs (make bench runs this)")
    args = ap.parse_args()
    if args.time:
        time_table(GREY[:3], 0.1)
        return
    if args.colour:
        colour_table(0.2, args.draws)
        return
    if args.speckle:
        speckle_details(0.2)
        return
    names = GREY[:2] if args.quick else GREY
    model_check()
    psnr_table(names, 0.1)
    time_table(names[:2] if args.quick else names[:3], 0.1)
    auto_table((0.1,) if args.quick else (0.05, 0.1, 0.2))
    colour_table(0.2, 1 if args.quick else args.draws)
    speckle_details(0.2)


if __name__ == "__main__":
    main()
