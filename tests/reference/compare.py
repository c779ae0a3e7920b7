#!/usr/bin/env python3
"""Compares the driver bit for bit with the reference evaluation.

Generates seeded random problems, runs all of them through reference_runner
in one go, evaluates each with cull_reference.py and compares the survivors
(order included), the final lower bound and R. Exits 1 on the first
unexplained difference, printing the seed, the problem and what differs.

A problem in which equal interval limits with opposite labels could be
ordered either way, with an effect on ub or theta, may legitimately differ
(the engine's sort need not be stable); such a difference is reported as
excused and does not fail the run.
"""

import argparse
import math
import os
import random
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cull_reference as ref  # noqa: E402

DEG = ref.PI / 180.0


# ---------------------------------------------------------------------------
# Problems.

def unit(rng):
    while True:
        v = [rng.gauss(0.0, 1.0) for _ in range(3)]
        n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
        if n > 1e-3:
            return [c / n for c in v]


def rotation(rng):
    w, x, y, z = (rng.gauss(0.0, 1.0) for _ in range(4))
    n = math.sqrt(w * w + x * x + y * y + z * z)
    w, x, y, z = w / n, x / n, y / n, z / n
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def times(M, v):
    return [M[r][0] * v[0] + M[r][1] * v[1] + M[r][2] * v[2] for r in range(3)]


def tilt(rng, v, angle):
    """v turned by angle towards a random perpendicular direction."""
    w = unit(rng)
    d = w[0] * v[0] + w[1] * v[1] + w[2] * v[2]
    w = [w[k] - d * v[k] for k in range(3)]
    n = math.sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2])
    if n < 1e-9:
        return list(v)
    return [math.cos(angle) * v[k] + math.sin(angle) * w[k] / n for k in range(3)]


def near_antipode(rng):
    """A direction at or next to z = -1, where the frame is made through the antipode."""
    choice = rng.random()
    if choice < 0.4:
        return [0.0, 0.0, -rng.choice([1.0, 2.0, 0.5])]
    # A sideways part of about sqrt(2e-12) puts z near -0.999999999999.
    side = 1.4142135623730951e-6 * rng.uniform(0.3, 1.7)
    a = rng.uniform(0.0, 2.0 * math.pi)
    return [side * math.cos(a), side * math.sin(a), -1.0]


def problem(seed, index):
    rng = random.Random("%d/%d" % (seed, index))
    shape = rng.random()
    if shape < 0.05:
        count = rng.randint(0, 3)
    elif shape < 0.09:
        count = rng.randint(61, 150)
    else:
        count = rng.randint(4, 60)

    kind = rng.random()
    if kind < 0.80:
        eps = rng.uniform(0.5, 10.0) * DEG
    else:
        # The ends of the range, eps beyond a right angle, and eps below the
        # pole test's own width.
        eps = rng.choice([0.0, ref.PI, math.nextafter(ref.PI, 0.0), rng.uniform(1.6, 3.1),
                          rng.uniform(1e-8, 2e-6)])
    noise = min(eps, 0.3) * 0.95

    # The identity and half-turns put the azimuths of exact inliers in a
    # candidate's frame on top of each other or opposite: cos(phi) = +-1.
    turn = rng.random()
    axis = unit(rng)
    if turn < 0.1:
        Q = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    elif turn < 0.18:
        Q = [[2.0 * axis[r] * axis[c] - (1.0 if r == c else 0.0) for c in range(3)]
             for r in range(3)]
    else:
        Q = rotation(rng)
    halfTurn = 0.1 <= turn < 0.18
    exact = 0.7 if turn < 0.18 else 0.1
    # Lengths other than 1 make the unit copies of x and Q x differ in their
    # last bits, which carries cos(phi) just past 1.
    scaled = 0.4 if turn < 0.1 else 0.08
    inlierFraction = rng.uniform(0.05, 0.6)
    # A small pool of directions makes exact repeats and equal limits common.
    pool = [unit(rng) for _ in range(rng.randint(2, 6))] if rng.random() < 0.1 else None
    X, Y = [], []
    inliers = 0
    for k in range(count):
        x = list(rng.choice(pool)) if pool else unit(rng)
        if rng.random() < inlierFraction:
            y = tilt(rng, times(Q, x), rng.uniform(0.0, noise)) if rng.random() > exact else times(Q, x)
            inliers += 1
        else:
            y = list(rng.choice(pool)) if pool and rng.random() < 0.5 else unit(rng)
        event = rng.random()
        if k and event < 0.04:
            j = rng.randrange(k)
            x, y = list(X[j]), list(Y[j])
        elif k and event < 0.07:
            j = rng.randrange(k)
            x = [-c for c in X[j]]
            y = [-c for c in Y[j]] if rng.random() < 0.7 else y
        elif event < 0.09:
            if rng.random() < 0.5:
                x = [0.0, 0.0, 0.0]
            else:
                y = [0.0, 0.0, 0.0]
        elif event < 0.115:
            if rng.random() < 0.5:
                x = near_antipode(rng)
            else:
                y = near_antipode(rng)
        elif event < 0.13:
            # The pole itself gives frames that are exactly the identity.
            x = [0.0, 0.0, 1.0]
            y = times(Q, x) if rng.random() < 0.7 else [0.0, 0.0, 1.0]
        elif halfTurn and event < 0.18:
            # The fixed axis of the half-turn: its frame sees every exact
            # inlier at an azimuth gap of pi.
            x, y = list(axis), list(axis)
        if rng.random() < scaled:
            # Now and then lengths whose squares overflow or underflow.
            extreme = rng.random() < 0.1
            lengthX = 10.0 ** (rng.choice([-200.0, 200.0]) if extreme else rng.uniform(-3.0, 3.0))
            lengthY = 10.0 ** (rng.choice([-200.0, 200.0]) if extreme else rng.uniform(-3.0, 3.0))
            x = [c * lengthX for c in x]
            y = [c * lengthY for c in y]
        X.append(x)
        Y.append(y)
    if halfTurn and count and rng.random() < 0.5:
        X[0], Y[0] = list(axis), list(axis)

    if rng.random() < 0.5:
        lowerBound = rng.randint(-3, count + 2)
    else:
        lowerBound = max(-3, min(count + 2, inliers + rng.randint(-3, 3)))
    return {"count": count, "eps": eps, "lowerBound": lowerBound,
            "repeat": rng.random() < 0.5, "X": X, "Y": Y}


def encode(problems):
    out = [str(len(problems))]
    for p in problems:
        out.append("%d %s %d %d" % (p["count"], float(p["eps"]).hex(), p["lowerBound"], int(p["repeat"])))
        out.append(" ".join(float(c).hex() for column in p["X"] for c in column))
        out.append(" ".join(float(c).hex() for column in p["Y"] for c in column))
    return "\n".join(out) + "\n"


def decode(text, count):
    lines = text.split("\n")
    if len(lines) < 3 * count:
        raise ValueError("runner wrote %d lines for %d problems" % (len(lines), count))
    results = []
    for k in range(count):
        n, lbOut, intact = (int(t) for t in lines[3 * k].split())
        ids = [int(t) for t in lines[3 * k + 1].split()]
        R = [float.fromhex(t) for t in lines[3 * k + 2].split()]
        results.append({"n": n, "lowerBoundOut": lbOut, "intact": intact, "ids": ids, "R": R})
    return results


# ---------------------------------------------------------------------------
# Comparison.

def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def same_double(a, b):
    # NaN signs and payloads are not values the formulas define.
    return bits(a) == bits(b) or (a != a and b != b)


def first_difference(got, expected_ids, expected_lb, expected_R):
    if got["intact"] != 1:
        return "the driver wrote into the caller's X or Y"
    if got["n"] != len(expected_ids):
        return "survivor count: C++ %d, reference %d" % (got["n"], len(expected_ids))
    if len(got["ids"]) != got["n"]:
        return "runner printed %d ids for n = %d" % (len(got["ids"]), got["n"])
    for k, (a, b) in enumerate(zip(got["ids"], expected_ids)):
        if a != b:
            return "survivor at position %d: C++ column %d, reference column %d" % (k, a, b)
    if got["lowerBoundOut"] != expected_lb:
        return "lowerBoundOut: C++ %d, reference %d" % (got["lowerBoundOut"], expected_lb)
    if len(got["R"]) != 9:
        return "runner printed %d entries of R" % len(got["R"])
    for k in range(9):
        if not same_double(got["R"][k], expected_R[k]):
            return "R[%d] (row %d, column %d): C++ %s, reference %s" % (
                k, k % 3, k // 3, got["R"][k].hex(), expected_R[k].hex())
    return None


def reproduced_by(p, got):
    """Which order of equal limits, if any, gives the driver's result."""
    try:
        for order in ref.TIE_ORDERS[1:]:
            ref.TIE_ORDER = order
            ids, lb, R, _ = ref._cull(p["X"], p["Y"], p["count"], p["eps"], p["lowerBound"],
                                      p["repeat"])
            if first_difference(got, ids, lb, R) is None:
                return " (the order '%s' reproduces the C++ result)" % order
    finally:
        ref.TIE_ORDER = ref.TIE_ORDERS[0]
    return " (none of the tried orders reproduces it)"


# ---------------------------------------------------------------------------
# Documented values of the geometry, so that a slip in the reference itself
# shows up here and is not blamed on the C++.

def self_check():
    failures = []

    def near(name, actual, expected, unit=1.0, digits=2):
        tolerance = 0.5 * 10.0 ** -digits * unit * 1.02
        if not abs(actual - expected * unit) <= tolerance:
            failures.append("%s = %r, expected about %r" % (name, actual, expected * unit))

    def exact(name, actual, expected):
        if not same_double(actual, expected):
            failures.append("%s = %r, expected %r" % (name, actual, expected))

    near("chordSolve(0.1, 0.2)", ref.chordSolve(0.1, 0.2), 0.14)
    near("chordSolve(0.7, 0.1)", ref.chordSolve(0.7, 0.1), 1.05)
    near("chordSolve(0.3, 0.95)", ref.chordSolve(0.3, 0.95), 0.20)
    near("chordSolve(0.2, C1)", ref.chordSolve(0.2, ref.C1), 0.41)
    exact("chordSolve(0, 0)", ref.chordSolve(0.0, 0.0), 0.0)
    exact("chordSolve(-0, 0)", ref.chordSolve(-0.0, 0.0), -0.0)
    e = 0.05
    near("bndAlpha(0.5, 1, eps)", ref.bndAlpha(0.5, 1.0, e), 1.86, e)
    near("bndAlpha(0.02, 1, eps)", ref.bndAlpha(0.02, 1.0, e), 1.38, e)
    exact("bndAlpha(0.02) = bndAlphaAway(-0.02)", ref.bndAlpha(0.02, 1.0, e),
          ref.bndAlphaAway(-0.02, 1.0, e))
    near("bndAlpha(0, 1, eps)", ref.bndAlpha(0.0, 1.0, e), 1.41, e)
    near("bndAlphaAway(0.5, 1, eps)", ref.bndAlphaAway(0.5, 1.0, e), 2.12, e)
    near("bndAlpha(0.5, 0.03, eps)", ref.bndAlpha(0.5, 0.03, e), -0.32)
    t = math.tan(e)
    for betax, g, lo, hi in ((1.0, 0.3, 0.69, 0.71), (1.0, -0.3, 1.29, 1.31),
                             (3.0, 0.2, 0.98, 0.65)):
        l, h = ref.feasibleRegrionAngles(t, math.cos(betax), betax, g, e)
        near("lo(%g, %g)" % (betax, g), l, lo, e)
        near("hi(%g, %g)" % (betax, g), h, hi, e)
    l, h = ref.feasibleRegrionAngles(t, math.cos(0.08), 0.08, -0.9, e)
    exact("lo(0.08, -0.9)", l, 0.08)
    near("hi(0.08, -0.9)", h, 1.94, e)
    l, h = ref.feasibleRegrionAngles(t, math.cos(3.1), 3.1, -1.0, e)
    exact("lo(3.1, -1)", l, e + e)
    exact("hi(3.1, -1)", h, ref.PI - 3.1)
    l, h = ref.feasibleRegrionAngles(t, math.cos(1.0), 1.0, 1.0 - 1e-13, e)
    exact("lo(1, 1 - 1e-13)", l, 0.0)
    for phi, lower, upper in ((1.0, 0.82, 1.20), (2.9, 2.60, 3.21), (5.0, 4.78, 5.20),
                              (0.01, -0.12, 0.14), (ref.PI, 2.83, 3.45)):
        ok, a, b = ref.angularBoundingInterval(phi, 1.0, 1.02, e)
        if not ok:
            failures.append("angularBoundingInterval(%g) gave no bound" % phi)
        near("lower(%g)" % phi, a, lower)
        near("upper(%g)" % phi, b, upper)
    if ref.angularBoundingInterval(0.2, 0.12, 0.1, e)[0]:
        failures.append("angularBoundingInterval(0.2, 0.12, 0.1) gave a bound")
    if ref.angularBoundingInterval(3.0, 0.2, 0.2, e)[0]:
        failures.append("angularBoundingInterval(3, 0.2, 0.2) gave a bound")
    ok, a, b = ref.angularBoundingInterval(1.0, 1.0, 1.02, 0.0)
    exact("lower with eps 0", a, 1.0)
    exact("upper with eps 0", b, 1.0)
    # One correspondence with lowerBound 0 raises the bound to 1 and survives.
    ids, lb, R, _ = ref._cull([[1.0, 0.0, 0.0]], [[0.0, 1.0, 0.0]], 1, 0.1, 0, False)
    if ids != [0] or lb != 1 or all(v == 0.0 for v in R):
        failures.append("single correspondence: ids %r, lowerBound %d" % (ids, lb))
    return failures


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runner", required=True, help="path of reference_runner")
    parser.add_argument("--problems", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=20240607)
    parser.add_argument("--only", type=int, default=None, help="compare only this problem index")
    parser.add_argument("--stats", action="store_true", help="print the branches reached")
    parser.add_argument("--threads", default="1",
                        help="comma-separated thread counts to run the driver with, each "
                             "compared with the one reference evaluation (e.g. 1,2,4,8)")
    parser.add_argument("--share", type=int, default=3,
                        help="positions a thread takes at a time when threads > 1; small, so "
                             "that small problems split")
    args = parser.parse_args()
    thread_counts = [int(t) for t in args.threads.split(",")]

    failures = self_check()
    if failures:
        for f in failures:
            print("reference self-check: " + f)
        return 1

    start = time.time()
    indices = [args.only] if args.only is not None else list(range(args.problems))
    problems = [problem(args.seed, k) for k in indices]
    runs = {}
    for threads in thread_counts:
        command = [args.runner]
        if threads > 1:
            command += ["--threads", str(threads), "--share", str(args.share)]
        run = subprocess.run(command, input=encode(problems), capture_output=True, text=True)
        if run.returncode != 0:
            print("runner with %d threads failed with status %d: %s" % (
                threads, run.returncode, run.stderr.strip()))
            return 1
        runs[threads] = decode(run.stdout, len(problems))

    matched = excused = removing = raising = 0
    for position, (index, p) in enumerate(zip(indices, problems)):
        ids, lb, R, trace = ref._cull(p["X"], p["Y"], p["count"], p["eps"], p["lowerBound"],
                                      p["repeat"])
        where = "seed %d, problem %d (N %d, eps %s, lowerBound %d, repeat %s)" % (
            args.seed, index, p["count"], p["eps"].hex(), p["lowerBound"], p["repeat"])
        first = runs[thread_counts[0]][position]
        for threads in thread_counts:
            got = runs[threads][position]
            # Every thread count gives the first one's bits, excused ties included.
            same = first_difference(got, first["ids"], first["lowerBoundOut"], first["R"])
            if same is not None:
                print("MISMATCH between %d and %d threads, %s: %s" % (
                    thread_counts[0], threads, where, same))
                return 1
        difference = first_difference(first, ids, lb, R)
        if difference is None:
            matched += 1
        elif trace.tiesMatter:
            excused += 1
            print("excused, equal limits with opposite labels: %s: %s%s" % (
                where, difference, reproduced_by(p, first)))
        else:
            print("MISMATCH %s: %s" % (where, difference))
            print("reproduce: %s --runner %s --seed %d --only %d --threads %s" % (
                sys.argv[0], args.runner, args.seed, index, args.threads))
            return 1
        removing += len(ids) < p["count"]
        raising += lb > p["lowerBound"]

    print("%d problems (seed %d, threads %s): %d identical, %d excused by ties; %d removed "
          "something, %d raised the lower bound; %.1f s" % (
              len(problems), args.seed, args.threads, matched, excused, removing, raising,
              time.time() - start))
    if args.stats:
        for name, n in sorted(ref.OUTCOMES.items()):
            print("  %-40s %d" % (name, n))
    # A generator that stopped pruning or raising, or a tie test that excuses
    # too much, would make the comparison hollow.
    if args.only is None and len(problems) >= 100:
        if removing < len(problems) // 10 or raising < len(problems) // 10:
            print("too few problems exercise removal or a raised lower bound")
            return 1
        if excused > len(problems) // 50:
            print("too many differences excused by ties: %d" % excused)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
