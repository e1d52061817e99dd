"""progress=True: a tqdm bar over the iterations or the channels, labelled
while the automatic weight's search runs; the core's reports behind it; the
result unchanged."""
import numpy as np
import pytest

import tvprox
from tvprox import _core
from tvcases import phantom, same_bits

IMAGE = phantom(96, 80, 0.1, 51)


@pytest.mark.parametrize("lam, channel_axis, label", [
    (None, None, "tvprox: choosing lambda"),
    (0.1, None, "tvprox: denoising"),
    (0.1, -1, "channel"),
], ids=["automatic", "given", "channels"])
def test_the_bar_is_drawn_and_changes_nothing(capsys, lam, channel_axis, label):
    y = np.stack([IMAGE] * 3, -1) if channel_axis is not None else IMAGE
    options = dict(channel_axis=channel_axis) if channel_axis is not None else {}
    plain = tvprox.denoise(y, lam, threads=1, **options)
    shown = tvprox.denoise(y, lam, threads=1, progress=True, **options)
    assert same_bits(plain, shown)
    err = capsys.readouterr().err
    assert label in err, err


def test_the_core_reports_the_search_then_the_iterations():
    calls = []
    data = np.asfortranarray(IMAGE)
    x, report, _, _, chosen = _core.denoise(data, threads=1, automatic=True, progress=lambda *a: calls.append(a))
    assert calls, "no report"
    searching = [c[4] for c in calls]
    # The search first, then the final solve; never back.
    assert searching[0] and not searching[-1]
    assert searching == sorted(searching, reverse=True)
    frame, frames, done, iteration, _ = calls[-1]
    assert (frame, frames, done) == (0, 1, 1)
    assert iteration == report["iterations"][0]  # the iterations run
    final = [c[3] for c in calls if not c[4] and c[2] == 0]
    assert final == sorted(final) and final[-1] <= iteration


def test_frames_are_counted_to_the_end():
    calls = []
    stack = np.asfortranarray(np.stack([IMAGE[:32, :32]] * 12, -1))
    _core.denoise(stack, lam=[0.1], threads=2, frame_dim=2, progress=lambda *a: calls.append(a))
    done = [c[2] for c in calls]
    assert done == sorted(done) and done[-1] == 12 and all(c[1] == 12 for c in calls)


def test_an_exception_in_the_callback_stops_the_call():
    def fail(*_):
        raise RuntimeError("from the callback")

    with pytest.raises(RuntimeError, match="from the callback"):
        _core.denoise(np.asfortranarray(IMAGE), lam=[0.1], eps_abs=0.0, eps_rel=0.0, threads=1, progress=fail)
