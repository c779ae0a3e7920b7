"""Independent reference evaluation of the pruning pass, in plain Python.

Every formula is evaluated one rounded double operation at a time, in the
order the design writes it: Python floats are IEEE doubles and Python never
fuses a product into a sum, and math.sin & co. call the same C library as the
C++ build. The wrappers below only restore the IEEE results (NaN, +-inf) where
Python would raise instead.

Directions are lists of 3-element lists; rotations are 3x3 lists of rows,
except the result R, nine floats column-major like the C++ side.
"""

import collections
import math

PI = 3.141592653589793
TWO_PI = 6.283185307179586
QUARTER_PI = 0.7853981633974483
POLE_TOLERANCE = 1e-12
FRAME_LIMIT = -0.9999
EPS_FLOOR = 1e-6

# How often each classification outcome occurred, so that the comparison can
# show which branches its problems reached.
OUTCOMES = collections.Counter()

NAN = float("nan")
INF = float("inf")

# The three chord-bound constants are what double arithmetic gives from the
# double sqrt(2) and pi; the nearest doubles to the exact values differ.
C1 = (math.sqrt(2.0) * 2.0) / PI
C2 = (4.0 - math.sqrt(2.0) * 2.0) / PI
C3 = math.sqrt(2.0) - 1.0
assert C1 == 0.9003163161571062 and C2 == 0.37292322857805654 and C3 == 0.41421356237309515


# ---------------------------------------------------------------------------
# IEEE behaviour where Python raises.

def div(a, b):
    """a / b with IEEE semantics for a zero divisor (Python raises there)."""
    if b != 0.0 or b != b:
        return a / b
    if a != a or a == 0.0:
        return NAN
    negative = (math.copysign(1.0, a) < 0.0) != (math.copysign(1.0, b) < 0.0)
    return -INF if negative else INF


def _ieee(function):
    def wrapped(x):
        try:
            return function(x)
        except ValueError:  # domain error: the C library returns NaN
            return NAN
    return wrapped


sin = _ieee(math.sin)
cos = _ieee(math.cos)
tan = _ieee(math.tan)
asin = _ieee(math.asin)
acos = _ieee(math.acos)
sqrt = _ieee(math.sqrt)


# ---------------------------------------------------------------------------
# Feasible region angles.

def feasibleRegrionAngles(tanEps, cx, betax, cosPhi, eps):
    t = tanEps
    g = cosPhi
    if abs(g - 1.0) < 1e-12:
        return 0.0, 0.0
    if abs(g + 1.0) < 1e-12:
        w = eps + eps
        lo = w
        hi = w
        if betax - w < 0.0:
            lo = betax
        if betax + w > PI:
            hi = PI - betax
        return lo, hi
    S = sqrt(1.0 - cx * cx)
    E = S * g
    P = t * E
    F = t * t + 1.0
    cxMinusP = cx - P
    l = div(sqrt(F - cxMinusP * cxMinusP) + (P - cx) * t, F)
    if l > 0.0:
        # A root that rounding carries above 1 (at a tangency) is taken as 1.
        if l > 1.0:
            l = 1.0
            OUTCOMES["slack root held at 1"] += 1
        if l > E - div(cx, t):
            v = betax - asin(l)
        else:
            v = betax - (PI - asin(l))
        lo = v if v > 0.0 else 0.0
    else:
        lo = betax
    Q = P + cx
    m = div(sqrt(F - Q * Q) + Q * t, F)
    if m > 0.0:
        if m > 1.0:
            m = 1.0
            OUTCOMES["slack root held at 1"] += 1
        if div(cx, t) + E > m:
            v = asin(m) - betax
        else:
            v = (PI - asin(m)) - betax
        hi = v if v > 0.0 else 0.0
    else:
        hi = PI - betax
    return lo, hi


# ---------------------------------------------------------------------------
# Azimuth bound solvers.

def chordSolve(A, B):
    alpha1 = div(A, C1 - B)
    if 0.0 <= alpha1 <= QUARTER_PI:
        return alpha1
    return div(C3 - A, B - C2)


def bndAlphaAway(a, beta, eps):
    h = sin(eps * 0.5)
    inv = div(1.0, sin(beta))
    A = ((a + a) * h + eps) * inv
    B = (h + h) * inv
    return chordSolve(A, B)


def bndAlpha(a, beta, eps):
    inv = div(1.0, sin(beta))
    deltaPrime = asin(sin(eps) * inv)
    h = sin(eps * 0.5)
    if a > deltaPrime:
        A = ((a + a) * h + eps) * inv
        B = (-(h + h)) * inv
        return chordSolve(A, B)
    return bndAlphaAway(-a, beta, eps)


# ---------------------------------------------------------------------------
# Bounding interval.

def uncertaintyAngles(delta, phi, betax, eps):
    """(ok, lowerExt, upperExt)."""
    h = sin(eps * 0.5)
    Sb = sin(betax)
    s = phi + delta
    d = phi - delta
    if s <= PI:
        if ((s + s) + PI) * h + eps >= Sb:
            return False, NAN, NAN
        upperExt = bndAlphaAway(s, betax, eps)
        T = div(sin(h * TWO_PI + eps), Sb)
        if T <= 1.0:
            g = asin(T)
            if not (g > upperExt):
                upperExt = g
    else:
        upperExt = bndAlpha(TWO_PI - s, betax, eps)
    if d > 0.0:
        if ((d + d) + PI) * h + eps >= Sb:
            return False, NAN, NAN
        lowerExt = bndAlpha(d, betax, eps)
    else:
        lowerExt = bndAlphaAway(-d, betax, eps)
    return True, lowerExt, upperExt


def angularBoundingInterval(phi, betax, betay, eps):
    """(ok, lower, upper)."""
    delta = asin(div(sin(eps), sin(betay)))
    if phi < PI:
        ok, L, U = uncertaintyAngles(delta, phi, betax, eps)
    else:
        # The mirrored gap swaps which edge is the lower one.
        ok, U, L = uncertaintyAngles(delta, TWO_PI - phi, betax, eps)
    if not ok:
        return False, NAN, NAN
    return True, (phi - delta) - L, (phi + delta) + U


# ---------------------------------------------------------------------------
# Candidate frame and pair classification.

def _alignNear(v):
    vx, vy, vz = v
    s = sqrt(2.0 * (1.0 + vz))
    r = div(1.0, s)
    qx = r * vy
    qy = -(r * vx)
    qw = s * 0.5
    tx = qx + qx
    ty = qy + qy
    return [
        [1.0 - ty * qy, qx * ty, qw * ty],
        [qx * ty, 1.0 - tx * qx, -(qw * tx)],
        [-(qw * ty), qw * tx, 1.0 - (ty * qy + tx * qx)],
    ]


def alignToPole(v):
    # Near the antipode the frame is made for -v and then turned half about
    # the x axis: rows 1 and 2 change sign.
    if v[2] < FRAME_LIMIT:
        OUTCOMES["frame through the antipode"] += 1
        A = _alignNear([-v[0], -v[1], -v[2]])
        return [A[0], [-c for c in A[1]], [-c for c in A[2]]]
    return _alignNear(v)


def apply(M, v):
    # Each row's three products are added left to right.
    return [(M[r][0] * v[0] + M[r][1] * v[1]) + M[r][2] * v[2] for r in range(3)]


def _finite(x):
    return x == x and x != INF and x != -INF


def classify(X, Y, count, i, eps, tanEps, lowerBound, Rx, Ry):
    """(certain, intervals, labels) with labels a list of (limit, label)."""
    poleReach = (eps + eps) + 1.5e-6
    antipodeReach = (PI - (eps + eps)) - 1.5e-6
    certain = 1
    intervals = 0
    labels = []
    for k in range(count):
        if certain + intervals + (count - k) < lowerBound:
            break
        if k == i:
            continue
        xp = apply(Rx, X[k])
        yp = apply(Ry, Y[k])
        cx = xp[2]
        cy = yp[2]
        if cy > 1.0:
            cy = 1.0
        if cy < -1.0:
            cy = -1.0
        betay = acos(cy)
        if 1.0 - cx < POLE_TOLERANCE:
            if 1.0 - cy <= POLE_TOLERANCE or betay <= poleReach:
                certain += 1
                OUTCOMES["x at pole, certain"] += 1
            else:
                OUTCOMES["x at pole, skipped"] += 1
            continue
        if cx + 1.0 < POLE_TOLERANCE:
            if cy + 1.0 <= POLE_TOLERANCE or betay >= antipodeReach:
                certain += 1
                OUTCOMES["x at antipode, certain"] += 1
            else:
                OUTCOMES["x at antipode, skipped"] += 1
            continue
        betax = acos(cx)
        if 1.0 - cy < POLE_TOLERANCE or cy + 1.0 < POLE_TOLERANCE:
            certain += 1
            OUTCOMES["y at pole or antipode"] += 1
            continue
        cosPhi = div(xp[0] * yp[0] + xp[1] * yp[1],
                     sqrt((yp[0] * yp[0] + yp[1] * yp[1]) * (xp[0] * xp[0] + xp[1] * xp[1])))
        # Held in [-1, 1] like cy; a NaN stays NaN.
        if cosPhi > 1.0:
            cosPhi = 1.0
            OUTCOMES["cosPhi held at 1"] += 1
        elif cosPhi < -1.0:
            cosPhi = -1.0
            OUTCOMES["cosPhi held at -1"] += 1
        lo, hi = feasibleRegrionAngles(tanEps, cx, betax, cosPhi, eps)
        loWide = lo + eps
        hiWide = hi + eps
        if betax > betay:
            if betax - betay > hiWide + eps:
                OUTCOMES["polar angles apart"] += 1
                continue
        else:
            if betay - betax > loWide + eps:
                OUTCOMES["polar angles apart"] += 1
                continue
        if ((betax - loWide) - eps <= 0.0 or (hiWide + betax) + eps >= PI
                or betay - eps <= 0.0 or betay + eps >= PI):
            certain += 1
            OUTCOMES["band reaches a pole"] += 1
            continue
        if xp[0] * yp[1] - xp[1] * yp[0] >= 0.0:
            phi = acos(cosPhi)
        else:
            phi = TWO_PI - acos(cosPhi)
        ok, lower, upper = angularBoundingInterval(phi, betax, betay, eps)
        if not ok:
            certain += 1
            OUTCOMES["no bound"] += 1
            continue
        # An end that is not a finite number gives no usable bound.
        if not (_finite(lower) and _finite(upper)):
            certain += 1
            OUTCOMES["interval end not finite"] += 1
            continue
        if lower <= 0.0 and upper >= TWO_PI:
            certain += 1
            OUTCOMES["whole circle"] += 1
            continue
        if lower < 0.0:
            a, b, wrapped = lower + TWO_PI, upper, True
        elif upper > TWO_PI:
            a, b, wrapped = lower, upper - TWO_PI, True
        else:
            wrapped = False
        if not wrapped:
            labels.append((lower, 1))
            labels.append((upper, -1))
            intervals += 1
            OUTCOMES["plain interval"] += 1
            continue
        if b >= a:
            certain += 1
            OUTCOMES["wrapped, arcs meet"] += 1
            continue
        labels.append((0.0, 1))
        labels.append((b, -1))
        labels.append((a, 1))
        labels.append((TWO_PI, -1))
        intervals += 1
        OUTCOMES["wrapped interval"] += 1
    return certain, intervals, labels


# ---------------------------------------------------------------------------
# Interval sweep.

def _ties_matter(ordered, certain, thetaIsZero):
    """Whether an unstable sort could change ub or theta.

    Records with equal limits may come in any order. Within one group of equal
    limits the running sum at the group's end is fixed, but its peak inside the
    group lies between the "closes first" and "opens first" orders. ub can then
    change when those extremes give different maxima; theta can change when a
    mixed group before the first sure peak may or may not reach the peak.
    Equal limits with different zero signs matter only when theta is a zero.
    """
    groups = []
    run = certain
    j = 0
    while j < len(ordered):
        k = j
        plus = minus = 0
        zeroSigns = set()
        # The first record always joins, so a limit that equals nothing (NaN)
        # still forms a group of its own.
        while k < len(ordered) and (k == j or ordered[k][0] == ordered[j][0]):
            if ordered[k][1] > 0:
                plus += 1
            else:
                minus += 1
            if ordered[k][0] == 0.0:
                zeroSigns.add(math.copysign(1.0, ordered[k][0]))
            k += 1
        end = run + plus - minus
        highest = run + plus if plus else run - 1
        if minus == 0:
            lowest = end
        elif plus == 0:
            lowest = run - 1
        else:
            lowest = max(run - 1, end)
        groups.append((plus > 0 and minus > 0, highest, lowest, len(zeroSigns) > 1))
        run = end
        j = k
    ubLow = max([certain] + [g[2] for g in groups])
    ubHigh = max([certain] + [g[1] for g in groups])
    if ubLow != ubHigh:
        return True
    if ubLow > certain:
        for mixed, highest, lowest, _ in groups:
            if lowest >= ubLow:
                break
            if mixed and highest >= ubLow:
                return True
    return thetaIsZero and any(g[3] for g in groups)


# How records with equal limits are ordered. The engine's sort may order them
# any way; the comparison tries the other orders to explain a difference.
TIE_ORDERS = ("stable", "reversed", "opens first", "closes first")
TIE_ORDER = "stable"


def _order(labels):
    if TIE_ORDER == "reversed":
        return sorted(reversed(labels), key=lambda record: record[0])
    if TIE_ORDER == "opens first":
        return sorted(labels, key=lambda record: (record[0], -record[1]))
    if TIE_ORDER == "closes first":
        return sorted(labels, key=lambda record: (record[0], record[1]))
    return sorted(labels, key=lambda record: record[0])


def sweep(labels, certain):
    """(ub, theta, tiesMatter)."""
    m = len(labels)
    if m == 0:
        return certain, 0.0, False
    ordered = _order(labels)
    run = certain
    best = certain
    g = 0
    for l in range(m):
        run = run + ordered[l][1]
        if run > best:
            best = run
            g = l
    theta = (ordered[g][0] + ordered[g + 1][0]) * 0.5
    return best, theta, _ties_matter(ordered, certain, theta == 0.0)


# ---------------------------------------------------------------------------
# Candidate rotation check.

def inlierResidual(R, x, y, limit):
    """|R x - y|^2 one coordinate at a time, R nine floats column-major; stops
    as soon as a partial sum exceeds limit."""
    u = (R[0] * x[0] + R[3] * x[1]) + R[6] * x[2]
    e = u - y[0]
    d = e * e
    if d > limit:
        return d
    u = (R[1] * x[0] + R[4] * x[1]) + R[7] * x[2]
    e = u - y[1]
    d = d + e * e
    if d > limit:
        return d
    u = (R[2] * x[0] + R[5] * x[1]) + R[8] * x[2]
    e = u - y[2]
    return d + e * e


def check(X, Y, live, Rc, chordSq, lowerBound, dist):
    """Inliers of the candidate rotation Rc itself, by the test callers count with."""
    m = 0
    for k in range(live):
        if not (m + (live - k) > lowerBound):
            break
        d = inlierResidual(Rc, X[k], Y[k], chordSq)
        dist[k] = d
        if d <= chordSq:
            m += 1
    return m


def candidateRotation(Rx, Ry, theta):
    ct = cos(theta)
    st = sin(theta)
    R = [0.0] * 9
    for j in range(3):
        M0 = ct * Rx[0][j] - st * Rx[1][j]
        M1 = st * Rx[0][j] + ct * Rx[1][j]
        M2 = Rx[2][j]
        for r in range(3):
            R[r + 3 * j] = (Ry[0][r] * M0 + Ry[1][r] * M1) + Ry[2][r] * M2
    return R


# ---------------------------------------------------------------------------
# Pruning loop and drivers.

class Trace:
    """What the reference noticed on the way: whether the sort order of equal
    limits could have changed the outcome."""

    def __init__(self):
        self.tiesMatter = False


def cull(ids, X, Y, count, eps, lowerBound, R, trace):
    """One pass; returns (n, lowerBoundOut). ids, X, Y, R are changed in place."""
    h = sin(eps * 0.5)
    chordSq = (4.0 * h) * h
    # The classification works at eps held at EPS_FLOOR or above; the
    # rotation check counts at eps itself.
    if eps < EPS_FLOOR:
        eps = EPS_FLOOR
        OUTCOMES["eps raised to the floor"] += 1
    tanEps = tan(eps)
    if count <= 0:
        return 0, lowerBound
    pending = [True] * count
    dist = [0.0] * count
    live = count
    lb = lowerBound
    p = 0
    while True:
        i = p
        while i < live and not pending[i]:
            i += 1
        if i >= live:
            break
        Rx = alignToPole(X[i])
        Ry = alignToPole(Y[i])
        certain, intervals, labels = classify(X, Y, live, i, eps, tanEps, lb, Rx, Ry)
        remove = certain + intervals < lb
        if remove:
            OUTCOMES["removed by the first decision"] += 1
        else:
            if not labels:
                OUTCOMES["sweep without labels"] += 1
            ub, theta, tiesMatter = sweep(labels, certain)
            if tiesMatter:
                trace.tiesMatter = True
                OUTCOMES["equal limits whose order could matter"] += 1
            Rc = candidateRotation(Rx, Ry, theta)
            m = check(X, Y, live, Rc, chordSq, lb, dist)
            if m > lb:
                for k in range(i + 1, live):
                    pending[k] = dist[k] > chordSq
                R[:] = Rc
                lb = m
                OUTCOMES["lower bound raised"] += 1
            remove = ub < lb
            if remove:
                OUTCOMES["removed by the second decision"] += 1
        if not remove:
            p = i + 1
            continue
        last = live - 1
        live = last
        if i == last:
            break
        X[i] = X[last]
        Y[i] = Y[last]
        ids[i] = ids[last]
        pending[i] = pending[last]
        p = i
    return live, lb


def cullRep(ids, X, Y, count, eps, lowerBound, R, trace):
    n, lbOut = cull(ids, X, Y, count, eps, lowerBound, R, trace)
    lb = lbOut
    if n >= count:
        return count, lb
    passRotation = [0.0] * 9
    while True:
        m, lbOut = cull(ids, X, Y, n, eps, lb, passRotation, trace)
        if lbOut > lb:
            R[:] = passRotation
            lb = lbOut
        if m >= n:
            return n, lb
        n = m


SMALLEST_NORMAL = 2.2250738585072014e-308


def unitCopy(columns):
    copy = []
    for x, y, z in columns:
        s = (x * x + y * y) + z * z
        if s == INF or s < SMALLEST_NORMAL:
            m = max(abs(x), abs(y), abs(z))
            if 0.0 < m < INF:
                OUTCOMES["column scaled before its norm"] += 1
                x, y, z = div(x, m), div(y, m), div(z, m)
                s = (x * x + y * y) + z * z
        norm = sqrt(s)
        copy.append([div(x, norm), div(y, norm), div(z, norm)])
    return copy


def _cull(X, Y, count, eps, lowerBound, repeat):
    """Reference of the driver on 3 x count column lists.

    Returns (survivor ids, lowerBoundOut, R as nine floats, trace)."""
    Xu = unitCopy(X[:count])
    Yu = unitCopy(Y[:count])
    # A column whose copy is not finite has no direction: it is dropped
    # before the first pass, the others keep their order.
    ids = [k for k in range(count) if all(_finite(c) for c in Xu[k] + Yu[k])]
    if len(ids) < count:
        OUTCOMES["columns without a direction dropped"] += count - len(ids)
    Xu = [Xu[k] for k in ids]
    Yu = [Yu[k] for k in ids]
    count = len(ids)
    R = [0.0] * 9
    trace = Trace()
    if repeat:
        n, lbOut = cullRep(ids, Xu, Yu, count, eps, lowerBound, R, trace)
    else:
        n, lbOut = cull(ids, Xu, Yu, count, eps, lowerBound, R, trace)
    return ids[:n], lbOut, R, trace
