"""How a solve behaves in a Python program: the team size changes nothing but
the speed and is restored, other threads run during a solve, repeated calls
keep no memory, Ctrl-C stops a long solve, a failed allocation is a
MemoryError."""
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import numpy as np
import pytest

import tvprox
from tvprox import _core
from tvcases import denoise_counted, phantom, phantom3d, same_bits

IMAGE = phantom(61, 47, 0.1, 31)
VOLUME = phantom3d(17, 13, 11, 0.1, 32)


@pytest.mark.parametrize("y", [IMAGE, VOLUME], ids=["image", "volume"])
@pytest.mark.parametrize("tol", [(0.0, 0.0), (1e-4, 1e-4)], ids=["fixed count", "converging"])
def test_the_team_size_does_not_change_the_result(y, tol):
    runs = {t: denoise_counted(y, 0.1, rho=1.5, max_iter=40, tol=tol, threads=t) for t in (None, 1, 2, 3, 8)}
    x, n = runs[1]
    for threads, (xt, nt) in runs.items():
        assert nt == n, threads
        assert same_bits(xt, x), threads


def test_the_team_size_is_restored_after_the_call():
    before = _core.max_threads()
    for threads in (1, 2, 5):
        tvprox.denoise(IMAGE, 0.1, max_iter=2, threads=threads)
        tvprox.denoise(VOLUME, 0.1, max_iter=2, threads=threads)
        tvprox.prox1d(IMAGE, 0.1, threads=threads)
        assert _core.max_threads() == before


@pytest.mark.parametrize("omp_num_threads", ["1", "3"])
def test_omp_num_threads_stays_the_default(omp_num_threads):
    # A team of one is as much a setting to restore as any other.
    code = ("import numpy as np, tvprox; from tvprox import _core\n"
            "tvprox.denoise(np.ones((8, 8)), 0.1, max_iter=2)\n"
            "tvprox.denoise(np.ones((8, 8, 8)), 0.1, max_iter=2, threads=2)\n"
            "tvprox.denoise(np.ones((8, 8)), 0.1, max_iter=2, threads=2)\n"
            "tvprox.denoise(np.ones((8, 8, 3)), 0.1, max_iter=2, threads=2, channel_axis=-1)\n"
            "tvprox.prox1d(np.ones((8, 8)), 0.1, threads=2)\n"
            "print(_core.max_threads())")
    out = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, OMP_NUM_THREADS=omp_num_threads),
                         check=True, capture_output=True, text=True).stdout
    assert out.strip() == omp_num_threads


# Team sizes far beyond the machine: each call runs on the largest team
# worth having and gives the bits of a call that asks for it.
HUGE_TEAMS = [100000, 10**6, 2**31 - 1, 2**63 - 1, 10**30]
HUGE_TEAM_CALLS = {
    "image": lambda t: denoise_counted(IMAGE, 0.1, max_iter=5, tol=(0, 0), threads=t),
    "volume": lambda t: denoise_counted(VOLUME, 0.1, max_iter=5, tol=(0, 0), threads=t),
    "channels": lambda t: denoise_counted(np.stack([IMAGE] * 3, -1), 0.1, max_iter=5, tol=(0, 0), threads=t,
                                          channel_axis=-1),
    "prox1d": lambda t: (tvprox.prox1d(np.tile(IMAGE, (8, 8)), 0.1, threads=t), 0),
}


@pytest.mark.parametrize("threads", HUGE_TEAMS)
@pytest.mark.parametrize("call", HUGE_TEAM_CALLS)
def test_a_huge_team_is_clamped_to_the_processors(call, threads):
    x, n = HUGE_TEAM_CALLS[call](threads)
    xm, nm = HUGE_TEAM_CALLS[call](_core.max_team())
    assert np.array_equal(n, nm) and same_bits(x, xm)
    if call != "prox1d":
        _, info = tvprox.denoise(IMAGE, 0.1, max_iter=1, threads=threads, return_info=True)
        assert info.threads == _core.max_team() == len(os.sched_getaffinity(0))


def test_the_team_limit_is_the_affinity_mask():
    code = "from tvprox import _core; print(_core.max_team())"
    out = subprocess.run(["taskset", "-c", "0,1", sys.executable, "-c", code], check=True, capture_output=True,
                         text=True).stdout
    assert out.strip() == "2"


# The default team: (elements of a frame, frames, OMP_NUM_THREADS cap, idle processors) and
# the team; one thread per 2^17 elements of work, and from 2^18 elements of
# work at least the idle processors.
DEFAULT_TEAMS = [
    (0, 1, None, 0, 1), (64 * 64, 1, None, 0, 1), (2**17, 1, None, 0, 1), (2**18 - 1, 1, None, 0, 1),
    (2**18, 1, None, 0, 2), (512 * 512, 1, None, 0, 2), (1024 * 1024, 1, None, 0, 8), (64 * 64, 100, None, 0, 3),
    (2**17, 2**40, None, 0, "all"), (2048 * 2048, 1, None, 0, "all"), (2**31 - 1, 2**40, None, 0, "all"),
    (2**22, 1, 1, 0, 1), (2**22, 1, 2, 0, 2), (64 * 64, 1, None, 64, 1), (2**18 - 1, 1, None, 64, 1),
    (512 * 512, 1, None, 6, 6), (1024 * 1024, 1, None, 12, 12), (512 * 512, 1, 2, 6, 2),
]


@pytest.mark.parametrize("elements, frames, cap, idle, team", DEFAULT_TEAMS,
                         ids=[f"{e} x {f} cap {c} idle {i}" for e, f, c, i, _ in DEFAULT_TEAMS])
def test_the_default_team_grows_with_the_work(elements, frames, cap, idle, team):
    expected = min(32 if team == "all" else team, _core.max_team(), cap or _core.max_team())
    code = f"from tvprox import _core; print(_core.default_team({elements}, {frames}, {idle}))"
    # (dask's workers set OMP_NUM_THREADS in this process's environment)
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    if cap:
        env["OMP_NUM_THREADS"] = str(cap)
    out = subprocess.run([sys.executable, "-c", code], env=env, check=True, capture_output=True, text=True).stdout
    assert int(out) == expected


def test_a_call_without_threads_takes_the_default_team():
    # (from 2^18 elements the team depends on the idle processors at the time
    # of the call: between the rule's and all)
    for y in (IMAGE, VOLUME, np.zeros((512, 600))):
        _, info = tvprox.denoise(y, 0.1, max_iter=1, return_info=True)
        assert _core.default_team(y.size, 1, 0) <= info.threads <= _core.default_team(y.size, 1, 2**20)
    assert 0 <= _core.idle_processors() <= _core.max_team()


def test_solves_on_several_python_threads_at_once():
    expected = denoise_counted(IMAGE, 0.1, max_iter=40, tol=(0, 0))
    results = [None] * 4

    def run(i):
        results[i] = denoise_counted(IMAGE, 0.1, max_iter=40, tol=(0, 0), threads=1 + i % 2)

    workers = [threading.Thread(target=run, args=(i,)) for i in range(len(results))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for x, n in results:
        assert n == expected[1] and same_bits(x, expected[0])


def long_image():
    return phantom(160, 160, 0.1, 33)


LONG_SOLVES = pytest.mark.parametrize(
    "y, threads", [(long_image(), 1), (long_image(), 3), (phantom3d(40, 40, 40, 0.1, 36), None)],
    ids=["2-D serial", "2-D parallel", "3-D"])


def iterations_lasting(seconds, y, threads):
    """An iteration limit that keeps a solve of y (tolerances 0) going for
    about that long, measured on a short run."""
    start = time.monotonic()
    tvprox.denoise(y, 0.1, max_iter=10, tol=(0, 0), threads=threads)
    per_iteration = (time.monotonic() - start) / 10
    return int(seconds / per_iteration) + 10, per_iteration


@LONG_SOLVES
def test_other_python_threads_run_during_a_solve(y, threads):
    max_iter, _ = iterations_lasting(0.5, y, threads)
    stalls = []  # (from, to) of every pause of more than a millisecond
    running = threading.Event()
    stop = threading.Event()

    def beat():
        last = time.monotonic()
        running.set()
        while not stop.is_set():
            now = time.monotonic()
            if now - last > 1e-3:
                stalls.append((last, now))
            last = now

    t = threading.Thread(target=beat)
    t.start()
    running.wait()
    try:
        start = time.monotonic()
        tvprox.denoise(y, 0.1, max_iter=max_iter, tol=(0, 0), threads=threads)
        end = time.monotonic()
    finally:
        stop.set()
        t.join()
    # A solve holding the GIL would stop the other thread for its whole
    # length, but for a switch interval (5 ms) at its start.
    longest = max([min(b, end) - max(a, start) for a, b in stalls] + [0])
    assert longest < (end - start) / 2


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_repeated_calls_keep_no_memory(capsys):
    y = phantom(96, 80, 0.1, 34)
    v = phantom3d(24, 20, 16, 0.1, 35)

    def calls():
        tvprox.denoise(y, 0.1, max_iter=3, threads=1)
        tvprox.denoise(y, (0.1, 0.2), max_iter=3, verbose=True)
        tvprox.denoise(v, 0.1, max_iter=3)
        tvprox.prox1d(y, 0.1, axis=0)
        with pytest.raises(TypeError):
            tvprox.denoise(y + 1j, 0.1)

    for _ in range(10):
        calls()
    tracemalloc.start()
    rss = resident_bytes()
    traced = tracemalloc.get_traced_memory()[0]
    for _ in range(100):
        calls()
    # The work arrays of one round take about 1 MB (malloc, seen in the
    # resident size); numpy's arrays are traced.
    grown_traced = tracemalloc.get_traced_memory()[0] - traced
    tracemalloc.stop()
    grown_rss = resident_bytes() - rss
    capsys.readouterr()
    assert grown_traced < 256 * 1024
    assert grown_rss < 16 * 2**20


@LONG_SOLVES
def test_ctrl_c_stops_a_long_solve(y, threads):
    max_iter, per_iteration = iterations_lasting(30, y, threads)
    timer = threading.Timer(0.3, os.kill, args=(os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt, match=r"^interrupted by the user after \d+ iterations$") as stop:
            tvprox.denoise(y, 0.1, max_iter=max_iter, tol=(0, 0), threads=threads)
    finally:
        timer.cancel()
    completed = int(str(stop.value).split()[-2])
    assert 1 <= completed < max_iter
    stopped_after = time.monotonic() - start
    # A solve that ignored the signal would run for its whole half minute.
    assert stopped_after < 0.3 + 5 + 3 * per_iteration
    # Nothing is left behind: the next call runs normally.
    x, n = denoise_counted(IMAGE, 0.1, max_iter=5, tol=(0, 0), threads=threads)
    assert n == 5


def dithered_ramp(n):
    """A ramp with every other sample lowered by two steps: one line whose
    exact scan takes far more steps than samples (each segment is scanned
    again over a stretch that grows with the square root of the length), so
    that one uninterrupted pass over it takes some 16 s at 2e6 samples."""
    y = np.arange(n) / n
    y[1::2] -= 2.0 / n
    return y


LONG_LINE = dithered_ramp(2 * 10**6)


# Each front-end's call on the line, and what its KeyboardInterrupt says
# (prox1d's is the signal handler's own).
@pytest.mark.parametrize("call, says", [
    pytest.param(lambda threads: tvprox.prox1d(LONG_LINE, 1.0, threads=threads), r"^$", id="prox1d"),
    pytest.param(lambda threads: tvprox.denoise(LONG_LINE[None, :], 1.0, threads=threads),
                 r"^interrupted by the user after 0 iterations$", id="denoise"),
    pytest.param(lambda threads: tvprox.TVProx((1, LONG_LINE.size), 1.0, threads=threads)(LONG_LINE[None, :]),
                 r"^interrupted by the user after 0 iterations$", id="TVProx"),
])
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_a_call_inside_one_long_line(call, says, threads):
    timer = threading.Timer(0.3, os.kill, args=(os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt, match=says):
            call(min(threads, len(os.sched_getaffinity(0))))
    finally:
        timer.cancel()
    stopped_after = time.monotonic() - start
    # Without a look at the signal inside the line, the call runs on for the
    # whole scan of its line (some 16 s for prox1d); the bound leaves room for a
    # loaded machine (bench/ measures the delay itself).
    assert stopped_after < 0.3 + 5, f"stopped {stopped_after:.2f} s after the call began"
    # Nothing is left behind: the next calls run normally.
    x, n = denoise_counted(IMAGE, 0.1, max_iter=5, tol=(0, 0), threads=threads)
    assert n == 5
    assert same_bits(tvprox.prox1d(LONG_LINE[:5000], 1.0), _core.prox1d_lines(LONG_LINE[None, :5000], 1.0, 1)[0])


def test_a_signal_handler_exception_is_what_the_call_raises():
    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop()

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = threading.Timer(0.3, os.kill, args=(os.getpid(), signal.SIGUSR1))
    timer.start()
    try:
        with pytest.raises(Stop):
            tvprox.denoise(long_image(), 0.1, max_iter=2**31 - 1, tol=(0, 0))
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)


# Run in a child whose address space is limited so that the output array fits
# but the work arrays do not; afterwards the address space must be back where
# it was, and a smaller solve must work.
MEMORY_CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import tvprox

    def mapped():
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))

    shape = (2000, 2000) if sys.argv[1] == "2" else (160, 160, 160)
    # Not constant (a constant is returned without a solve), and taken as it
    # is, without a copy.
    y = np.asfortranarray(np.arange(np.prod(shape), dtype=np.float64).reshape(shape) % 7)
    tvprox.denoise(y[:4, :4] if y.ndim == 2 else y[:4, :4, :4], 0.1, max_iter=2, threads=1)
    base = mapped()
    resource.setrlimit(resource.RLIMIT_AS, (base + 2 * y.nbytes, resource.RLIM_INFINITY))
    for _ in range(3):
        try:
            tvprox.denoise(y, 0.1, max_iter=2, threads=1)
        except MemoryError as e:
            print("MemoryError:", e)
        else:
            print("no error")
    print("growth", mapped() - base)
    x, info = tvprox.denoise(y[:50, :50] if y.ndim == 2 else y[:20, :20, :20], 0.1, max_iter=2, tol=(0, 0),
                             threads=1, return_info=True)
    print("small solve", info.iterations)
""")


@pytest.mark.parametrize("ndim", ["2", "3"])
def test_out_of_memory_is_a_memory_error_and_frees_everything(ndim):
    # A fixed mmap threshold: malloc then hands every large block back to the
    # system when it is freed (otherwise it raises the threshold after the
    # first such block, keeps the next in its heap, and the address space
    # shows a block that is free but not returned).
    env = dict(os.environ, OMP_NUM_THREADS="1", MALLOC_MMAP_THRESHOLD_="131072")
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, ndim], env=env, check=True,
                         capture_output=True, text=True).stdout.splitlines()
    assert out[:3] == [out[0]] * 3 and out[0].startswith("MemoryError: not enough memory for the work arrays"), out
    assert int(out[3].split()[1]) < 2**20, out
    assert out[4] == "small solve 2", out
