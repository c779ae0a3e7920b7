#!/usr/bin/env python3
"""Solve many rotation problems at once on a Dask cluster with cull.solve.

A list of seeded problems (as the demo makes them: random directions, a
planted rotation, its inliers and outliers) is solved on Dask workers, a
LocalCluster of worker processes on this machine by default, or the workers
of the scheduler given with --scheduler. Each worker runs several problems at
once on its threads, as cull.solve releases the GIL while it works. Then every
problem is solved once more here, one by one on one thread, and each result
must be the same bit for bit: rotation, inliers, counts, status and cubes.

Needs Debian's python3-dask and python3-distributed, and the cull package on
every worker (apt-get install python3-dask python3-distributed).

    python3 examples/many_problems.py                         # 2 workers here
    python3 examples/many_problems.py --workers 4 --worker-threads 2
    python3 examples/many_problems.py --scheduler tcp://10.0.0.5:8786
"""

import argparse
import time

import numpy as np

from cull_demo import synthetic_problem


def solve_problem(X, Y, eps, threads):
    """One problem, as a worker runs it: the parts of cull.solve's result as
    plain values, and the seconds the call took there."""
    import cull

    start = time.perf_counter()
    result = cull.solve(X, Y, eps, threads=threads)
    return tuple(result), time.perf_counter() - start


def same(first, second):
    """Whether two results of solve_problem agree bit for bit."""
    (R1, inliers1, *rest1), (R2, inliers2, *rest2) = first, second
    return R1.tobytes() == R2.tobytes() and np.array_equal(inliers1, inliers2) and rest1 == rest2


def make_problems(count, sizes, outliers, eps_degrees, seed):
    """count seeded problems, cycling through the sizes: (X, Y, eps, Q)."""
    problems = []
    for k in range(count):
        n = sizes[k % len(sizes)]
        eps = np.radians(eps_degrees)
        X, Y, Q, _ = synthetic_problem(n, outliers, eps, seed + k)
        problems.append((X, Y, eps, Q))
    return problems


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Solve many rotation problems on a Dask cluster with cull.solve, and check each against a serial run.",
        epilog="On an existing cluster, every worker's Python needs the cull package of the same version.")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (tcp://host:8786); default: a LocalCluster here")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster (default 2)")
    parser.add_argument("--worker-threads", type=int, default=2, help="threads of each LocalCluster worker, problems run at once (default 2)")
    parser.add_argument("--solve-threads", type=int, default=1, help="threads inside each cull.solve call (default 1)")
    parser.add_argument("--problems", type=int, default=24, help="how many problems (default 24)")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000, 4000], help="correspondences per problem, in turn (default 1000 2000 4000)")
    parser.add_argument("--outliers", type=float, default=0.95, help="share of outliers (default 0.95)")
    parser.add_argument("--eps", type=float, default=2.0, help="inlier angle in degrees (default 2)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the first problem (default 1)")
    parser.add_argument("--no-serial", action="store_true", help="skip the serial run and its check")
    arguments = parser.parse_args(argv)
    if arguments.problems < 1 or arguments.workers < 1 or arguments.worker_threads < 1:
        parser.error("--problems, --workers and --worker-threads must be positive")
    if not 0 <= arguments.outliers < 1:
        parser.error("--outliers must lie in [0, 1)")
    if min(arguments.sizes) < 1:
        parser.error("--sizes must be positive")
    return arguments


def main(argv=None):
    """Runs the example and returns what it printed, as a dict."""
    from dask.distributed import Client, LocalCluster

    arguments = parse_arguments(argv)
    problems = make_problems(arguments.problems, arguments.sizes, arguments.outliers, arguments.eps, arguments.seed)

    if arguments.scheduler:
        cluster = None
        client = Client(arguments.scheduler)
    else:
        cluster = LocalCluster(n_workers=arguments.workers, threads_per_worker=arguments.worker_threads,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        workers = client.scheduler_info()["workers"]
        threads = sum(worker["nthreads"] for worker in workers.values())
        start = time.perf_counter()
        futures = [client.submit(solve_problem, X, Y, eps, arguments.solve_threads, pure=False)
                   for X, Y, eps, _ in problems]
        distributed = client.gather(futures)
        cluster_seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    results = [result for result, _ in distributed]
    certified = sum(result[4] == "certified" for result in results)
    errors = [np.degrees(np.arccos(np.clip((np.trace(result[0].T @ Q) - 1.0) / 2.0, -1.0, 1.0)))
              for result, (_, _, _, Q) in zip(results, problems)]
    work_seconds = sum(seconds for _, seconds in distributed)
    report = dict(results=results, certified=certified, max_error=max(errors), identical=None)
    where = arguments.scheduler or "a LocalCluster"
    print("problems       %d (N = %s, %g %% outliers, eps %g degrees)"
          % (len(problems), ", ".join(str(n) for n in sorted(set(arguments.sizes))), 100 * arguments.outliers, arguments.eps))
    print("cluster        %s: %d workers, %d threads, %d per call" % (where, len(workers), threads, arguments.solve_threads))
    print("certified      %d of %d; rotation within %.3f degrees of the planted one" % (certified, len(problems), max(errors)))
    print("time           %.2f s on the cluster, %.2f s of calls" % (cluster_seconds, work_seconds))
    if not arguments.no_serial:
        start = time.perf_counter()
        serial = [solve_problem(X, Y, eps, 1)[0] for X, Y, eps, _ in problems]
        serial_seconds = time.perf_counter() - start
        identical = sum(same(a, b) for a, b in zip(results, serial))
        report["identical"] = identical
        print("serial         %.2f s here on one thread; %.1f times as fast on the cluster"
              % (serial_seconds, serial_seconds / cluster_seconds))
        print("identical      %d of %d results the same bit for bit as the serial run" % (identical, len(problems)))
        if identical != len(problems):
            raise SystemExit("many_problems: a result on the cluster differs from the serial run")
    return report


if __name__ == "__main__":
    main()
