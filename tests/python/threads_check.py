"""Calls of the module from several Python threads at once, each call on
engine threads of its own: the answers are the serial ones. Run by the
hardening script under ThreadSanitizer, which fails it on any data race in
the module; it runs under a plain build as well."""

import threading
import numpy as np
import cull

def problem(seed, n=2000, inliers=100):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((n, 3))
    Y = rng.standard_normal((n, 3))
    Q = np.linalg.qr(rng.standard_normal((3, 3)))[0]
    Q *= np.linalg.det(Q)
    Y[:inliers] = X[:inliers] @ Q.T
    return X, Y

problems = [problem(s) for s in range(4)]
eps = np.radians(2.0)
serial = [(cull.prune(X, Y, eps, threads=1), cull.solve(X, Y, eps, threads=1)) for X, Y in problems]
results = [None] * len(problems)

def work(k):
    X, Y = problems[k]
    results[k] = (cull.prune(X, Y, eps, threads=3), cull.solve(X, Y, eps, threads=3))

threads = [threading.Thread(target=work, args=(k,)) for k in range(len(problems))]
for t in threads: t.start()
for t in threads: t.join()
for (p0, s0), (p1, s1) in zip(serial, results):
    assert np.array_equal(p0.kept, p1.kept) and p0.lower_bound == p1.lower_bound
    assert np.array_equal(p0.R, p1.R) and np.array_equal(s0.R, s1.R)
    assert np.array_equal(s0.inliers, s1.inliers) and s0.upper_bound == s1.upper_bound
print("python threads: the same answers from", len(problems), "Python threads, 3 engine threads each")
