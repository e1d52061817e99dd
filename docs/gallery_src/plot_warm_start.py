"""
A prox step, warm-started
=========================

``tvprox.TVProx`` keeps the solver's state from one call to the next, so
that a sequence of nearby inputs (the iterates of a reconstruction
algorithm) takes a few iterations per call where cold starts take tens,
once the inputs settle; right after a large change, a warm start can take
longer than a cold one.
"""
import matplotlib.pyplot as plt
import numpy as np

import tvprox

rng = np.random.default_rng(3)
base = np.kron(rng.random((8, 8)) > 0.5, np.ones((12, 12))).astype(float)
op = tvprox.TVProx(base.shape, 0.1, tol=(1e-6, 1e-6))
warm, cold = [], []
noisy = base + 0.1 * rng.standard_normal(base.shape)
for k in range(15):
    # Inputs that settle down, as an outer algorithm's iterates do.
    v = noisy + 0.01 * 0.5**k * rng.standard_normal(base.shape)
    op(v)
    warm.append(op.info.iterations)
    _, info = tvprox.denoise(v, 0.1, tol=(1e-6, 1e-6), max_iter=5000, return_info=True)
    cold.append(info.iterations)

fig, ax = plt.subplots(figsize=(7, 3.8))
ax.plot(cold, "-o", label="cold start (tvprox.denoise)")
ax.plot(warm, "-s", label="warm start (tvprox.TVProx)")
ax.set_xlabel("call")
ax.set_ylabel("iterations")
ax.set_title("iterations per prox call, tolerance 1e-6")
ax.legend()
fig.tight_layout()
